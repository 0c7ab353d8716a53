// Move-only owners of ZVDLL's platform handles, each released through the
// platform seam (so tests see the release) by the function it is named after:
// RegCloseKey, WinHttpCloseHandle, GlobalFree, fclose, CloseHandle,
// ReleaseActCtx. Code outside the seam uses common/win_owners.h.
#pragma once

#include "common/unique_resource.h"
#include "platform/platform_calls.h"

namespace zv {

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
