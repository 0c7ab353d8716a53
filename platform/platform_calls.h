// The platform seam: every operating-system call that the library makes goes
// through one table of function pointers. Production binds the real functions;
// a test swaps single entries (see tests/support/scoped_platform.h) and puts
// them back when it ends. Nothing else in the library calls these functions
// directly.
#pragma once

#include <windows.h>
#include <winhttp.h>
#include <ole2.h>

#include <cstdio>

namespace zv {

struct PlatformCalls {
    // Registry, read only.
    decltype(&::RegOpenKeyExA) regOpenKeyExA;
    decltype(&::RegQueryValueExA) regQueryValueExA;
    decltype(&::RegCloseKey) regCloseKey;

    // WinHTTP proxy functions, with the helpers their results need.
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) winHttpGetIEProxyConfigForCurrentUser;
    decltype(&::WinHttpOpen) winHttpOpen;
    decltype(&::WinHttpSetTimeouts) winHttpSetTimeouts;
    decltype(&::WinHttpGetProxyForUrl) winHttpGetProxyForUrl;
    decltype(&::WinHttpCloseHandle) winHttpCloseHandle;
    decltype(&::GlobalFree) globalFree;
    decltype(&::GetLastError) getLastError;

    // The one message the library ever shows.
    decltype(&::MessageBoxA) messageBoxA;

    // C run-time buffered files.
    FILE* (*fopen)(const char* path, const char* mode);
    int (*fseek)(FILE* file, long offset, int origin);
    size_t (*fread)(void* buffer, size_t size, size_t count, FILE* file);
    int (*fclose)(FILE* file);

    // Creation of the SOAP client component.
    decltype(&::CoCreateInstance) coCreateInstance;
    decltype(&::OleRun) oleRun;

    // The process's thread pool, for a proxy script evaluation that the caller
    // waits for only so long: the callback, the module reference it holds,
    // and the event the caller waits on.
    decltype(&::TrySubmitThreadpoolCallback) trySubmitThreadpoolCallback;
    decltype(&::GetModuleHandleExW) getModuleHandleExW;
    decltype(&::FreeLibraryWhenCallbackReturns) freeLibraryWhenCallbackReturns;
    decltype(&::FreeLibrary) freeLibrary;
    decltype(&::CreateEventW) createEventW;
    decltype(&::SetEvent) setEvent;
    decltype(&::WaitForSingleObject) waitForSingleObject;
    decltype(&::CloseHandle) closeHandle;

    // The side-by-side component: ZVSoap.dll found beside the module, and
    // the activation context of the module's manifest around its creation.
    decltype(&::GetModuleFileNameW) getModuleFileNameW;
    decltype(&::GetFileAttributesW) getFileAttributesW;
    decltype(&::CreateActCtxW) createActCtxW;
    decltype(&::ActivateActCtx) activateActCtx;
    decltype(&::DeactivateActCtx) deactivateActCtx;
    decltype(&::ReleaseActCtx) releaseActCtx;
};

// The table in force. Production code reads it on every call; it is only
// written by tests.
PlatformCalls& platform();

// The table bound to the real functions.
const PlatformCalls& realPlatform();

}  // namespace zv
