// Owners of the platform handles the component holds. They use the project's
// UniqueResource template with release functions called directly (WinHTTP's
// through the exchange's table, winhttp_calls.h): the component is a product
// of its own and does not go through ZVDLL's seam.
#pragma once

#include "platform/unique_resource.h"
#include "soapclient/winhttp_calls.h"

#include <windows.h>
#include <winhttp.h>

namespace zvsoap {

struct CloseHandleRelease {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
struct RegCloseKeyRelease {
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
struct LocalFreeRelease {
    void operator()(HLOCAL memory) const noexcept { ::LocalFree(memory); }
};
struct WinHttpCloseHandleRelease {
    void operator()(HINTERNET h) const noexcept { winHttp().closeHandle(h); }
};

// A file handle; INVALID_HANDLE_VALUE is stored as null (see openFile()).
using UniqueHandle = zv::UniqueResource<HANDLE, CloseHandleRelease>;
using UniqueKey = zv::UniqueResource<HKEY, RegCloseKeyRelease>;
using UniqueInternet = zv::UniqueResource<HINTERNET, WinHttpCloseHandleRelease>;
// Memory the system allocated for the caller with LocalAlloc (security
// descriptors, for example).
using UniqueLocal = zv::UniqueResource<HLOCAL, LocalFreeRelease>;

static_assert(sizeof(UniqueHandle) == sizeof(HANDLE));
static_assert(sizeof(UniqueInternet) == sizeof(HINTERNET));

// CreateFileW whose failure is an empty owner (GetLastError tells why).
inline UniqueHandle openFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags) {
    HANDLE h = ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

}  // namespace zvsoap
