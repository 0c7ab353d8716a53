// Owners of kernel, registry and LocalAlloc resources released by calling the
// system directly. They are for code outside ZVDLL's platform seam: the
// component, the host programs and the benchmarks. ZVDLL itself holds its
// resources in the seam's owners (platform/unique_resource.h).
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

namespace zv::win {

struct CloseHandleRelease {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
struct RegCloseKeyRelease {
    void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
struct LocalFreeRelease {
    void operator()(HLOCAL memory) const noexcept { ::LocalFree(memory); }
};

// A handle that is null when absent (events, threads).
using UniqueHandle = UniqueResource<HANDLE, CloseHandleRelease>;
// A file handle; INVALID_HANDLE_VALUE when absent, as CreateFileW fails.
using UniqueFileHandle = UniqueResource<HANDLE, CloseHandleRelease, InvalidHandleEmpty>;
using UniqueKey = UniqueResource<HKEY, RegCloseKeyRelease>;
// Memory the system allocated for the caller with LocalAlloc (security
// descriptors, for example).
using UniqueLocal = UniqueResource<HLOCAL, LocalFreeRelease>;

static_assert(sizeof(UniqueHandle) == sizeof(HANDLE));
static_assert(sizeof(UniqueFileHandle) == sizeof(HANDLE));

// CreateFileW whose failure is an empty owner (GetLastError tells why).
inline UniqueFileHandle openFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return UniqueFileHandle(::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr));
}

}  // namespace zv::win
