// The nine exports. Each is the guard around one operation of the
// process-wide UpdateClient.
#include "zvdll.h"

#include "module/export_guard.h"
#include "module/update_client.h"

namespace zv {

// Built by the run-time's static initialisation, before DllMain runs.
static UpdateClient gUpdateClient;

UpdateClient& theUpdateClient() { return gUpdateClient; }

}  // namespace zv

using zv::exportGuard;
using zv::theUpdateClient;

extern "C" {

int WINAPI ZVDLL_GetUpdateVersion(BSTR* result) {
    return exportGuard([&] { return theUpdateClient().getUpdateVersion(result); });
}
int WINAPI ZVDLL_GetUpdateVersion2(int arg1, BSTR* result) {
    return exportGuard([&] { return theUpdateClient().getUpdateVersion2(arg1, result); });
}
int WINAPI ZVDLL_GetConfigXML(int arg1, BSTR arg2, BSTR* result) {
    return exportGuard([&] { return theUpdateClient().getConfigXML(arg1, arg2, result); });
}
int WINAPI ZVDLL_GetInstallFile(const wchar_t* targetDir) {
    return exportGuard([&] { return theUpdateClient().getInstallFile2(5, targetDir); });
}
int WINAPI ZVDLL_GetInstallFile2(int arg1, const wchar_t* targetDir) {
    return exportGuard([&] { return theUpdateClient().getInstallFile2(arg1, targetDir); });
}
int WINAPI ZVDLL_GetInstallFile3(int arg1, BSTR packageName) {
    return exportGuard([&] { return theUpdateClient().getInstallFile3(arg1, packageName); });
}
int WINAPI ZVDLL_GetInstallFile4(int arg1, BSTR arg2, int arg3, int arg4, VARIANT* result) {
    return exportGuard([&] { return theUpdateClient().getInstallFile4(arg1, arg2, arg3, arg4, result); });
}
int WINAPI ZVDLL_GetZVTLoaderFile(int arg1, const wchar_t* targetDir) {
    return exportGuard([&] { return theUpdateClient().getZVTLoaderFile(arg1, targetDir); });
}
int WINAPI ZVDLL_GetZVTLoaderFileEx(int arg1, int arg2, const wchar_t* targetDir) {
    return exportGuard([&] { return theUpdateClient().getZVTLoaderFileEx(arg1, arg2, targetDir); });
}

}  // extern "C"
