/* A 32-bit host program in C that links against ZVDLL through its import
 * library and calls all nine functions. It is built to prove that the names
 * a host's compiler emits for include/zvdll.h resolve to the DLL's exports. */
#include <stdio.h>

#include "zvdll.h"

int main(void) {
    BSTR text = NULL;
    BSTR name = SysAllocString(L"package");
    VARIANT bytes;
    int failures = 0;

    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) return 2;
    VariantInit(&bytes);

    if (ZVDLL_GetUpdateVersion(&text) == 0)
        SysFreeString(text);
    else
        ++failures;
    text = NULL;
    if (ZVDLL_GetUpdateVersion2(1, &text) == 0)
        SysFreeString(text);
    else
        ++failures;
    text = NULL;
    if (ZVDLL_GetConfigXML(1, name, &text) == 0)
        SysFreeString(text);
    else
        ++failures;
    failures += ZVDLL_GetInstallFile(L"C:\\Temp\\") != 0;
    failures += ZVDLL_GetInstallFile2(5, L"C:\\Temp\\") != 0;
    failures += ZVDLL_GetInstallFile3(1, name) != 0;
    failures += ZVDLL_GetInstallFile4(1, name, 2, 3, &bytes) != 0;
    VariantClear(&bytes);
    failures += ZVDLL_GetZVTLoaderFile(1, L"C:\\Temp") != 0;
    failures += ZVDLL_GetZVTLoaderFileEx(1, 2, L"C:\\Temp") != 0;

    SysFreeString(name);
    CoUninitialize();
    printf("%d of 9 calls failed\n", failures);
    return failures == 0 ? 0 : 1;
}
