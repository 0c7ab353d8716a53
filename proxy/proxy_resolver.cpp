// Evaluation of the user's proxy script through WinHTTP, over one session that
// UpdateClient keeps for the life of the process.
#include "module/update_client.h"
#include "platform/platform_calls.h"
#include "common/text.h"
#include "platform/unique_resource.h"
#include "proxy/proxy_list.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace zv {
namespace {

constexpr DWORD kResolveTimeoutMs = 10000;
constexpr DWORD kConnectTimeoutMs = 10000;
constexpr DWORD kSendTimeoutMs = 5000;
constexpr DWORD kReceiveTimeoutMs = 5000;

// Script URL used when the settings name none.
constexpr const wchar_t* kFallbackScriptUrl = L"x.pac";

constexpr int32_t kNoAnswer = -2;

// Takes the strings that WinHttpGetProxyForUrl allocated out of `info`; the
// returned owners free them with GlobalFree.
struct ProxyInfoStrings {
    UniqueGlobal proxy;
    UniqueGlobal bypass;
};
ProxyInfoStrings adoptStrings(WINHTTP_PROXY_INFO& info) noexcept {
    ProxyInfoStrings owned{UniqueGlobal(reinterpret_cast<HGLOBAL>(info.lpszProxy)),
                           UniqueGlobal(reinterpret_cast<HGLOBAL>(info.lpszProxyBypass))};
    info.lpszProxy = nullptr;
    info.lpszProxyBypass = nullptr;
    return owned;
}

// The longest the caller waits for one evaluation: what the session's
// timeouts add up to. WinHTTP fetches the script itself, and some WinHTTPs
// (Wine's) fetch it on a session of their own that has no timeout at all, so
// a script server that accepts the connection and never answers would hold
// the caller for good.
constexpr DWORD kEvaluationLimitMs = kResolveTimeoutMs + kConnectTimeoutMs + kSendTimeoutMs + kReceiveTimeoutMs;

// One evaluation, shared by the caller and the thread-pool thread that runs
// it. When the caller stops waiting, the thread keeps the state alive until
// the platform call returns, and the strings it may then hand back are freed
// with the state.
struct Evaluation {
    HINTERNET session = nullptr;  // borrowed from UpdateClient, or owned by `abandoned`
    std::wstring target;
    std::wstring scriptUrl;
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    WINHTTP_PROXY_INFO info = {};
    BOOL ok = FALSE;
    DWORD error = ERROR_SUCCESS;
    UniqueHandle done;  // set once the fields above hold the outcome
    // The session the caller gave up on at the limit. WinHTTP forbids closing
    // a handle that a call is still using, so it is closed with the state,
    // when the last of the two threads lets go: after the call has returned
    // (and before the event, which is released last).
    UniqueWinHttp abandoned;

    ~Evaluation() { (void)adoptStrings(info); }

    // The platform call, with its one retry; GetLastError is read on the
    // thread that made the call.
    void run() noexcept {
        ok = platform().winHttpGetProxyForUrl(session, target.c_str(), &options, &info);
        error = ok ? ERROR_SUCCESS : platform().getLastError();
        if (!ok && error == ERROR_WINHTTP_LOGIN_FAILURE) {
            // One more attempt, logging on when the script's server asks;
            // never a third. A failed call fills no strings; any it left are
            // freed here.
            (void)adoptStrings(info);
            options.fAutoLogonIfChallenged = TRUE;
            ok = platform().winHttpGetProxyForUrl(session, target.c_str(), &options, &info);
            error = ok ? ERROR_SUCCESS : platform().getLastError();
        }
    }
};

// What a thread-pool callback is handed: its evaluation and a reference to
// this module, let go only after the callback has returned, so that the
// library cannot be unloaded under a thread still inside the platform call.
struct EvaluationWork {
    std::shared_ptr<Evaluation> evaluation;
    HMODULE module = nullptr;
};

void CALLBACK runEvaluation(PTP_CALLBACK_INSTANCE instance, void* context) {
    std::unique_ptr<EvaluationWork> work(static_cast<EvaluationWork*>(context));
    work->evaluation->run();
    platform().setEvent(work->evaluation->done.get());
    const HMODULE module = work->module;
    // The evaluation ends here when the caller gave up on it, and closes the
    // session it abandoned; still under this module's reference.
    work.reset();
    if (module) platform().freeLibraryWhenCallbackReturns(instance, module);
}

// Runs the evaluation on a thread-pool thread and waits for it at most
// kEvaluationLimitMs; false when it did not end in time. When it cannot be
// handed to the pool, it runs on the calling thread, unbounded.
bool evaluateWithLimit(const std::shared_ptr<Evaluation>& evaluation) {
    evaluation->done.reset(platform().createEventW(nullptr, TRUE, FALSE, nullptr));
    std::unique_ptr<EvaluationWork> work;
    if (evaluation->done) work.reset(new (std::nothrow) EvaluationWork{evaluation});
    if (work) {
        platform().getModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&runEvaluation),
                                      &work->module);
        const HMODULE module = work->module;
        if (platform().trySubmitThreadpoolCallback(&runEvaluation, work.get(), nullptr)) {
            (void)work.release();  // the callback owns it now
            return platform().waitForSingleObject(evaluation->done.get(), kEvaluationLimitMs) == WAIT_OBJECT_0;
        }
        if (module) platform().freeLibrary(module);
    }
    evaluation->run();
    return true;
}

}  // namespace

bool UpdateClient::openWinHttpSession() {
    // The handle is stored even when null, so a failed open leaves no session.
    winHttpSession = platform().winHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!winHttpSession) return false;
    platform().winHttpSetTimeouts(winHttpSession, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                                  kReceiveTimeoutMs);
    return true;
}

void UpdateClient::closeWinHttpSession() {
    // The session moves from this object to the owner, which closes it.
    UniqueWinHttp(std::exchange(winHttpSession, nullptr)).reset();
}

int32_t UpdateClient::resolveProxyForUrl(const char* url, const char* autoConfigUrl, ProxyList& list) {
    if (!winHttpSession && !openWinHttpSession()) return kNoAnswer;

    auto evaluation = std::make_shared<Evaluation>();
    evaluation->session = winHttpSession;
    evaluation->scriptUrl = autoConfigUrl && *autoConfigUrl ? wideFromAnsi(autoConfigUrl) : kFallbackScriptUrl;
    WINHTTP_AUTOPROXY_OPTIONS& options = evaluation->options;
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL | WINHTTP_AUTOPROXY_RUN_INPROCESS;
    options.dwAutoDetectFlags = 0;
    options.lpszAutoConfigUrl = evaluation->scriptUrl.c_str();
    options.lpvReserved = nullptr;
    options.dwReserved = 0;
    options.fAutoLogonIfChallenged = FALSE;
    evaluation->target = wideFromAnsi(url);

    if (!evaluateWithLimit(evaluation)) {
        // Given up as a timeout. The worker may still be inside the platform
        // call with the session: it moves to the evaluation, which closes it
        // once that call has returned, and the next call opens a fresh one.
        evaluation->abandoned.reset(std::exchange(winHttpSession, nullptr));
        return static_cast<int32_t>(ERROR_WINHTTP_TIMEOUT);
    }
    const BOOL ok = evaluation->ok;
    const DWORD error = evaluation->error;
    WINHTTP_PROXY_INFO& info = evaluation->info;
    // Whatever strings the platform returned are ours from here on.
    const ProxyInfoStrings owned = adoptStrings(info);
    const auto* proxyText = reinterpret_cast<const wchar_t*>(owned.proxy.get());

    if (!ok) {
        if (error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR) {
            closeWinHttpSession();  // the next call starts with a fresh session
        }
        return static_cast<int32_t>(error);
    }

    switch (info.dwAccessType) {
        case WINHTTP_ACCESS_TYPE_NO_PROXY: list.clear(); return 0;
        case WINHTTP_ACCESS_TYPE_NAMED_PROXY: list.setFromText(ansiFromWide(proxyText)); return 0;
        default: return kNoAnswer;
    }
}

}  // namespace zv
