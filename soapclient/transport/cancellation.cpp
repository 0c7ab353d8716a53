#include "soapclient/transport/cancellation.h"

#include "soapclient/transport/winhttp_calls.h"

namespace zvsoap {
namespace {

struct WorkStart {
    void (*run)(void*);
    void (*drop)(void*);
    void* context;
    HMODULE module;
};

void CALLBACK workMain(PTP_CALLBACK_INSTANCE instance, void* parameter) {
    WorkStart start = *static_cast<WorkStart*>(parameter);
    delete static_cast<WorkStart*>(parameter);
    start.run(start.context);
    start.drop(start.context);
    if (start.module) ::FreeLibraryWhenCallbackReturns(instance, start.module);
}

}  // namespace

bool submitWorkImpl(void (*run)(void*), void (*drop)(void*), void* context) noexcept {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&workMain), &module);
    auto* start = new (std::nothrow) WorkStart{run, drop, context, module};
    if (start && ::TrySubmitThreadpoolCallback(workMain, start, nullptr)) return true;
    delete start;
    drop(context);
    if (module) ::FreeLibrary(module);
    return false;
}

void Completion::signal() noexcept {
    ::AcquireSRWLockExclusive(&lock_);
    done_ = true;
    ::ReleaseSRWLockExclusive(&lock_);
    ::WakeAllConditionVariable(&changed_);
}

bool Completion::waitFor(DWORD ms) noexcept {
    const ULONGLONG deadline = ms == INFINITE ? 0 : ::GetTickCount64() + ms;
    ::AcquireSRWLockExclusive(&lock_);
    while (!done_) {
        DWORD left = INFINITE;
        if (ms != INFINITE) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) break;
            left = static_cast<DWORD>(deadline - now);
        }
        // A wake-up without a signal (or a timed-out sleep) goes round again.
        ::SleepConditionVariableSRW(&changed_, &lock_, left, 0);
    }
    const bool done = done_;
    ::ReleaseSRWLockExclusive(&lock_);
    return done;
}

void Cancellation::cancel() noexcept {
    HINTERNET request = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        request = request_;
        request_ = nullptr;
    }
    if (!request) return;
    if (!submitWork([request] { winHttp().closeHandle(request); })) winHttp().closeHandle(request);
}

void Cancellation::publish(HINTERNET request) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cancelled_) {
            request_ = request;
            return;
        }
    }
    winHttp().closeHandle(request);
}

HINTERNET Cancellation::take() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    HINTERNET request = request_;
    request_ = nullptr;
    return request;
}

}  // namespace zvsoap
