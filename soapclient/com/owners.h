// Owners of the platform handles the component holds. The component is a
// product of its own and does not go through ZVDLL's seam: kernel, registry
// and LocalAlloc resources use the directly releasing owners of
// common/win_owners.h, WinHTTP handles go through the exchange's table
// (winhttp_calls.h).
#pragma once

#include "common/win_owners.h"
#include "soapclient/transport/winhttp_calls.h"

#include <windows.h>
#include <winhttp.h>

namespace zvsoap {

using zv::win::openFile;
using zv::win::UniqueFileHandle;
using zv::win::UniqueKey;
using zv::win::UniqueLocal;

struct WinHttpCloseHandleRelease {
    void operator()(HINTERNET h) const noexcept { winHttp().closeHandle(h); }
};
using UniqueInternet = zv::UniqueResource<HINTERNET, WinHttpCloseHandleRelease>;
static_assert(sizeof(UniqueInternet) == sizeof(HINTERNET));

}  // namespace zvsoap
