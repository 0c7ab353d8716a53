// Move-only owners of platform handles, each released through the platform
// seam by the function it is named after: RegCloseKey, WinHttpCloseHandle,
// GlobalFree, fclose, CloseHandle.
#pragma once

#include "platform/platform_calls.h"

#include <cassert>
#include <utility>

namespace zv {

template <typename Handle, typename Release>
class UniqueResource {
public:
    UniqueResource() noexcept = default;
    // Takes ownership of `h`.
    explicit UniqueResource(Handle h) noexcept : h_(h) {}
    UniqueResource(UniqueResource&& other) noexcept : h_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Handle get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Handle{}; }

    void reset(Handle h = Handle{}) noexcept {
        Handle old = std::exchange(h_, h);
        if (old != Handle{}) Release{}(old);
    }
    // Gives up ownership; the caller now owns the handle.
    [[nodiscard]] Handle release() noexcept { return std::exchange(h_, Handle{}); }
    // For an output parameter; the owner must be empty.
    Handle* receive() noexcept {
        assert(h_ == Handle{});
        return &h_;
    }

private:
    Handle h_{};
};

struct RegCloseKeyRelease {
    void operator()(HKEY key) const noexcept { platform().regCloseKey(key); }
};
struct WinHttpCloseHandleRelease {
    void operator()(HINTERNET h) const noexcept { platform().winHttpCloseHandle(h); }
};
struct GlobalFreeRelease {
    void operator()(HGLOBAL h) const noexcept { platform().globalFree(h); }
};
struct FcloseRelease {
    void operator()(FILE* f) const noexcept { platform().fclose(f); }
};
struct CloseHandleRelease {
    void operator()(HANDLE h) const noexcept { platform().closeHandle(h); }
};
struct ReleaseActCtxRelease {
    void operator()(HANDLE h) const noexcept { platform().releaseActCtx(h); }
};

using UniqueRegKey = UniqueResource<HKEY, RegCloseKeyRelease>;
using UniqueWinHttp = UniqueResource<HINTERNET, WinHttpCloseHandleRelease>;
using UniqueGlobal = UniqueResource<HGLOBAL, GlobalFreeRelease>;
using UniqueFile = UniqueResource<FILE*, FcloseRelease>;
// For handles that are null when absent (events, threads), not
// INVALID_HANDLE_VALUE.
using UniqueHandle = UniqueResource<HANDLE, CloseHandleRelease>;
// An activation context; null when absent (CreateActCtxW's
// INVALID_HANDLE_VALUE is never stored).
using UniqueActCtx = UniqueResource<HANDLE, ReleaseActCtxRelease>;

static_assert(sizeof(UniqueRegKey) == sizeof(HKEY));
static_assert(sizeof(UniqueFile) == sizeof(FILE*));

}  // namespace zv
