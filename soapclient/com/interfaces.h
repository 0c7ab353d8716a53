// The component's two dual interfaces. Callers may use either the vtable or
// IDispatch by name; both reach the same code.
#pragma once

#include <oaidl.h>

namespace zvsoap {

// IID kIidISoapClient. By name: "MSSoapInit2" (method, DISPID 1) and
// "ConnectorProperty" (indexed property, DISPID 2), then the WSDL's operations.
struct ISoapClient : public IDispatch {
    // wsdlFile and wsmlFile are VT_BSTR (or a reference to one); wsmlFile must
    // be empty. serviceName and port may be empty to take the only service and
    // its first SOAP port; an empty nameSpace is not checked.
    virtual HRESULT STDMETHODCALLTYPE MSSoapInit2(VARIANT wsdlFile, VARIANT wsmlFile, BSTR serviceName, BSTR port,
                                                  BSTR nameSpace) = 0;
    // The caller owns the VARIANT written to `value`.
    virtual HRESULT STDMETHODCALLTYPE get_ConnectorProperty(BSTR name, VARIANT* value) = 0;
    // `value` is borrowed; the component keeps a copy.
    virtual HRESULT STDMETHODCALLTYPE put_ConnectorProperty(BSTR name, VARIANT value) = 0;
};

// IID kIidIReceivedAttachment. By name: "SaveToFile" (method, DISPID 1).
struct IReceivedAttachment : public IDispatch {
    // Writes the attachment to `path`, replacing the file atomically when
    // `overwrite` is VARIANT_TRUE and refusing an existing one otherwise.
    virtual HRESULT STDMETHODCALLTYPE SaveToFile(BSTR path, VARIANT_BOOL overwrite) = 0;
};

inline constexpr DISPID kDispidMSSoapInit2 = 1;
inline constexpr DISPID kDispidConnectorProperty = 2;
// Operation i of the WSDL (in document order) has DISPID kDispidFirstOperation + i.
inline constexpr DISPID kDispidFirstOperation = 0x100;
inline constexpr DISPID kDispidSaveToFile = 1;

}  // namespace zvsoap
