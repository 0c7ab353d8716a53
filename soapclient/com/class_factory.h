// The class factory of the SOAP client class. One static instance; its
// reference count is the module lock count, so it never deletes itself.
#pragma once

#include <unknwn.h>

namespace zvsoap {

class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // Refuses aggregation; the new object is deleted if it lacks `riid`.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;
};

ClassFactory& soapClientFactory() noexcept;

}  // namespace zvsoap
