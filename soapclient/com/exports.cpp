// The DLL's five entry points. No exception leaves them.
#include "soapclient/com/class_factory.h"
#include "soapclient/com/guids.h"
#include "soapclient/com/module.h"
#include "soapclient/wsdl/msxml_factory.h"
#include "soapclient/com/registration.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        zvsoap::setModuleHandle(instance);
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != zvsoap::kClsidSoapClient) return CLASS_E_CLASSNOTAVAILABLE;
    return zvsoap::soapClientFactory().QueryInterface(riid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (zvsoap::moduleInUse()) return S_FALSE;
    zvsoap::releaseMsxmlClassObjects();  // the module may go: nothing of it may stay held
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return zvsoap::registerServer(zvsoap::Scope::Machine); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return zvsoap::unregisterServer(); }

// `regsvr32 /n /i:user` registers for the current user only (no administrator
// needed), `regsvr32 /u /n /i:user` removes that registration; "machine" or
// no text is DllRegisterServer's registration.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command) {
    const std::optional<zvsoap::Scope> scope = zvsoap::scopeOfInstallCommand(command);
    if (!scope) return E_INVALIDARG;
    return install ? zvsoap::registerServer(*scope) : zvsoap::unregisterServer(*scope);
}
