#include "platform/platform_calls.h"

namespace zv {
namespace {

FILE* crtFopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int crtFseek(FILE* file, long offset, int origin) { return std::fseek(file, offset, origin); }
size_t crtFread(void* buffer, size_t size, size_t count, FILE* file) { return std::fread(buffer, size, count, file); }
int crtFclose(FILE* file) { return std::fclose(file); }

PlatformCalls makeReal() {
    return PlatformCalls{
        &::RegOpenKeyExA,
        &::RegQueryValueExA,
        &::RegCloseKey,
        &::WinHttpGetIEProxyConfigForCurrentUser,
        &::WinHttpOpen,
        &::WinHttpSetTimeouts,
        &::WinHttpGetProxyForUrl,
        &::WinHttpCloseHandle,
        &::GlobalFree,
        &::GetLastError,
        &::MessageBoxA,
        &crtFopen,
        &crtFseek,
        &crtFread,
        &crtFclose,
        &::CoCreateInstance,
        &::OleRun,
        &::TrySubmitThreadpoolCallback,
        &::GetModuleHandleExW,
        &::FreeLibraryWhenCallbackReturns,
        &::FreeLibrary,
        &::CreateEventW,
        &::SetEvent,
        &::WaitForSingleObject,
        &::CloseHandle,
        &::GetModuleFileNameW,
        &::GetFileAttributesW,
        &::CreateActCtxW,
        &::ActivateActCtx,
        &::DeactivateActCtx,
        &::ReleaseActCtx,
    };
}

}  // namespace

// Both tables are function-local statics: they are ready on first use, also
// when that use comes from another static object's constructor (UpdateClient
// reads the registry while the module loads).
const PlatformCalls& realPlatform() {
    static const PlatformCalls real = makeReal();
    return real;
}

PlatformCalls& platform() {
    static PlatformCalls current = realPlatform();
    return current;
}

}  // namespace zv
