// The SOAP client object: reads a WSDL in MSSoapInit2, keeps the connector's
// properties, and offers each WSDL operation as a late-bound method.
#pragma once

#include "soapclient/com/connector_settings.h"
#include "soapclient/com/interfaces.h"
#include "soapclient/com/module.h"
#include "soapclient/wsdl/service_description.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zvsoap {

class SoapClientObject final : public ISoapClient, public ISupportErrorInfo {
public:
    // A new object asked for `riid`; deleted again when it lacks it.
    static HRESULT create(REFIID riid, void** out) noexcept;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;

    STDMETHODIMP MSSoapInit2(VARIANT wsdlFile, VARIANT wsmlFile, BSTR serviceName, BSTR port, BSTR nameSpace) override;
    STDMETHODIMP get_ConnectorProperty(BSTR name, VARIANT* value) override;
    STDMETHODIMP put_ConnectorProperty(BSTR name, VARIANT value) override;

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    SoapClientObject() = default;
    ~SoapClientObject() = default;

    HRESULT invokeInit(WORD flags, const DISPPARAMS& params, UINT* argError);
    HRESULT invokeConnectorProperty(WORD flags, const DISPPARAMS& params, VARIANT* result, UINT* argError);
    HRESULT invokeOperation(size_t index, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                            UINT* argError);

    std::atomic<ULONG> refs_{1};
    ModuleLock moduleLock_;
    std::mutex mutex_;  // guards the two members below
    std::shared_ptr<const ServiceDescription> description_;
    ConnectorSettings settings_;
};

}  // namespace zvsoap
