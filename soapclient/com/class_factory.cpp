#include "soapclient/com/class_factory.h"

#include "soapclient/com/module.h"
#include "soapclient/com/soap_client_object.h"

namespace zvsoap {

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() {
    lockModule();
    return 2;
}

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    unlockModule();
    return 1;
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return SoapClientObject::create(riid, out);
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        lockModule();
    } else {
        unlockModule();
    }
    return S_OK;
}

ClassFactory& soapClientFactory() noexcept {
    static ClassFactory factory;
    return factory;
}

}  // namespace zvsoap
