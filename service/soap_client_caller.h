// The SOAP client component as the library uses it. It is reached only through
// the IDispatch of its ISoapClient interface, by name (GetIDsOfNames, then
// Invoke), so any component that implements the class will do.
#pragma once

#include "common/com_ptr.h"
#include "common/soap_client_ids.h"
#include "common/variant.h"

#include <oaidl.h>

#include <utility>

namespace zv {

class SoapClientCaller {
public:
    SoapClientCaller() noexcept = default;
    // Adopts one reference to an already created client (tests hand in a
    // double this way).
    explicit SoapClientCaller(ComPtr<IDispatch> dispatch) noexcept : dispatch_(std::move(dispatch)) {}
    SoapClientCaller(SoapClientCaller&&) noexcept = default;
    SoapClientCaller& operator=(SoapClientCaller&&) noexcept = default;

    // CoCreateInstance (IUnknown, context 7; inside the side-by-side
    // context when ZVSoap.dll is beside ZVDLL.dll), OleRun, QueryInterface for
    // ISoapClient; the IUnknown is released. Returns the first failing result.
    HRESULT create();

    bool empty() const noexcept { return !dispatch_; }
    IDispatch* dispatch() const noexcept { return dispatch_.get(); }
    void reset() noexcept { dispatch_.reset(); }

    // "MSSoapInit2". Throws HResultError with a negative result.
    void msSoapInit2(const wchar_t* wsdlPath, const wchar_t* serviceName, const wchar_t* portName,
                     const wchar_t* nameSpace);

    // "ConnectorProperty" read. Returns Invoke's result; `value` receives the
    // property (the caller owns it). Throws E_POINTER without a client.
    HRESULT getConnectorProperty(const wchar_t* name, UniqueVariant& value);

    // "ConnectorProperty" write; `value` is borrowed. Returns the result for
    // callers that want it (the library's callers ignore it). Throws
    // HResultError(E_POINTER) when no client is held, E_OUTOFMEMORY when the
    // name cannot be allocated.
    HRESULT putConnectorProperty(const wchar_t* name, const VARIANT& value);

    // Remote operations, late bound.
    HRESULT getIdOfName(const wchar_t* name, DISPID& id);
    // `params` holds the arguments last-first; `result` is written by Invoke.
    HRESULT invokeMethod(DISPID id, DISPPARAMS& params, VARIANT* result);

private:
    ComPtr<IDispatch> dispatch_;
};

// Calls the method `name` of `object` through its IDispatch: GetIDsOfNames,
// then Invoke with DISPATCH_METHOD. `args` (last-first, `count` of them) are
// borrowed. Returns the first failing result, else Invoke's. Texts left in the
// exception record are released unread.
HRESULT callMethodByName(IDispatch* object, const wchar_t* name, VARIANT* args, UINT count, VARIANT* result);

}  // namespace zv
