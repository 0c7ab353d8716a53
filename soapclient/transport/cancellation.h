// Lets the calling thread stop an exchange that runs on a worker thread. The
// worker publishes its WinHTTP request handle here; cancel() takes it and
// closes it, which makes a blocked synchronous WinHTTP call return. Whoever
// takes the handle closes it, so it is closed exactly once.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace zvsoap {

class Cancellation {
public:
    bool cancelled() const noexcept { return cancelled_.load(); }
    // Called by the waiting thread; it never blocks on WinHTTP (the handle is
    // closed on a thread of its own).
    void cancel() noexcept;
    // The worker's request handle; closed at once when already cancelled.
    void publish(HINTERNET request) noexcept;
    // The worker takes its handle back to close it; null when cancel() took it.
    HINTERNET take() noexcept;

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    HINTERNET request_ = nullptr;
};

// The worker's "done" for the thread that waits for it: an SRW lock and a
// condition variable, which hold no kernel object (an event would cost its
// creation, a duplicate for the worker and two closes on every call). Lives
// in the job both threads share, so it outlives whichever of them ends last.
class Completion {
public:
    // Called once by the worker, when it has finished.
    void signal() noexcept;
    // True when signal() was called within `ms` milliseconds (INFINITE: no
    // limit); false at the deadline.
    bool waitFor(DWORD ms) noexcept;

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    bool done_ = false;  // guarded by lock_
};

// Runs `work` on a thread of the process's thread pool (threads are reused:
// creating one per call costs more than a loopback exchange). A reference to
// this module is held until the callback has returned, so the code cannot be
// unloaded under it. False when nothing could be queued; `work` is then not run.
bool submitWorkImpl(void (*run)(void*), void (*drop)(void*), void* context) noexcept;

template <typename Work>
bool submitWork(Work work) {
    auto* heap = new (std::nothrow) Work(std::move(work));
    if (!heap) return false;
    return submitWorkImpl([](void* w) { (*static_cast<Work*>(w))(); }, [](void* w) { delete static_cast<Work*>(w); },
                          heap);
}

}  // namespace zvsoap
