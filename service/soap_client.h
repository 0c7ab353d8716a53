// The SOAP client component as the library uses it. It is reached only through
// the IDispatch of its ISoapClient interface, by name (GetIDsOfNames, then
// Invoke), so any component that implements the class will do.
#pragma once

#include "platform/com_ptr.h"
#include "platform/unique_variant.h"

#include <oaidl.h>

#include <utility>

namespace zv {

// {7F017F97-9257-11D5-87EA-00B0D0BE6479}
inline constexpr CLSID kClsidSoapClient30 = {
    0x7F017F97, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// {7F017F92-9257-11D5-87EA-00B0D0BE6479}
inline constexpr IID kIidISoapClient = {
    0x7F017F92, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// {C0C9F1C0-0039-427B-8ACC-AD172FE557A8}
inline constexpr IID kIidIReceivedAttachment = {
    0xC0C9F1C0, 0x0039, 0x427B, {0x8A, 0xCC, 0xAD, 0x17, 0x2F, 0xE5, 0x57, 0xA8}};

class SoapClient {
public:
    SoapClient() noexcept = default;
    // Adopts one reference to an already created client (tests hand in a
    // double this way).
    explicit SoapClient(ComPtr<IDispatch> dispatch) noexcept : dispatch_(std::move(dispatch)) {}
    SoapClient(SoapClient&&) noexcept = default;
    SoapClient& operator=(SoapClient&&) noexcept = default;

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
HRESULT callMethodByName(IDispatch* object, const wchar_t* name, VARIANT* args, UINT count,
                         VARIANT* result);

}  // namespace zv
