#include "service/soap_client_caller.h"

#include "service/component_activation.h"

#include "common/hresult_error.h"
#include "platform/platform_calls.h"
#include "common/bstr.h"

namespace zv {
namespace {

// One Invoke. Texts the component leaves in the exception record are released
// unread; only the result code counts.
HRESULT invokeDispatch(IDispatch* dispatch, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
    EXCEPINFO info = {};
    UINT argError = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, &info, &argError);
    UniqueBstr(info.bstrSource).reset();
    UniqueBstr(info.bstrDescription).reset();
    UniqueBstr(info.bstrHelpFile).reset();
    return hr;
}

// GetIDsOfNames, then Invoke. `args` are last-first, as Automation wants
// them; `named` is the one named-argument id or nullptr.
HRESULT invokeByName(IDispatch* dispatch, const wchar_t* member, WORD flags, VARIANT* args, UINT count, DISPID* named,
                     VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {args, named, count, named ? 1u : 0u};
    return invokeDispatch(dispatch, id, flags, params, result);
}

}  // namespace

HRESULT SoapClientCaller::create() {
    dispatch_.reset();
    ComPtr<IUnknown> unknown;
    HRESULT hr;
    {
        // ZVSoap.dll beside ZVDLL.dll, when it is there, before the registry.
        const ComponentActivation sideBySide;
        hr = platform().coCreateInstance(kClsidSoapClient, nullptr, 7, IID_IUnknown, unknown.receiveVoid());
    }
    if (FAILED(hr)) return hr;
    hr = platform().oleRun(unknown.get());
    if (FAILED(hr)) return hr;
    // ISoapClient is dual: its pointer is an IDispatch.
    hr = unknown->QueryInterface(kIidISoapClient, dispatch_.receiveVoid());
    // A pointer handed back with a failure is not kept.
    if (FAILED(hr)) dispatch_.reset();
    return hr;
}

void SoapClientCaller::msSoapInit2(const wchar_t* wsdlPath, const wchar_t* serviceName, const wchar_t* portName,
                                   const wchar_t* nameSpace) {
    if (!dispatch_) throwHResult(E_POINTER);
    UniqueBstr wsdl = makeBstr(wsdlPath);
    UniqueBstr wsml = makeBstr(L"");
    UniqueBstr service = makeBstr(serviceName);
    UniqueBstr port = makeBstr(portName);
    UniqueBstr ns = makeBstr(nameSpace);
    // Arguments last-first; the BSTRs stay owned by the locals above.
    VARIANT args[5] = {borrowedBstrVariant(ns.get()), borrowedBstrVariant(port.get()),
                       borrowedBstrVariant(service.get()), borrowedBstrVariant(wsml.get()),
                       borrowedBstrVariant(wsdl.get())};
    UniqueVariant result;
    throwIfFailed(invokeByName(dispatch_.get(), L"MSSoapInit2", DISPATCH_METHOD, args, 5, nullptr, result.receive()));
}

HRESULT SoapClientCaller::getConnectorProperty(const wchar_t* name, UniqueVariant& value) {
    if (!dispatch_) throwHResult(E_POINTER);
    UniqueBstr property = makeBstr(name);
    VARIANT args[1] = {borrowedBstrVariant(property.get())};
    value.reset();
    return invokeByName(dispatch_.get(), L"ConnectorProperty", DISPATCH_PROPERTYGET, args, 1, nullptr, value.receive());
}

HRESULT SoapClientCaller::putConnectorProperty(const wchar_t* name, const VARIANT& value) {
    if (!dispatch_) throwHResult(E_POINTER);
    UniqueBstr property = makeBstr(name);
    // The value is borrowed: Invoke reads it and the caller clears it.
    VARIANT args[2] = {value, borrowedBstrVariant(property.get())};
    DISPID named = DISPID_PROPERTYPUT;
    return invokeByName(dispatch_.get(), L"ConnectorProperty", DISPATCH_PROPERTYPUT, args, 2, &named, nullptr);
}

HRESULT SoapClientCaller::getIdOfName(const wchar_t* name, DISPID& id) {
    if (!dispatch_) throwHResult(E_POINTER);
    LPOLESTR member = const_cast<LPOLESTR>(name);
    return dispatch_->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_SYSTEM_DEFAULT, &id);
}

HRESULT SoapClientCaller::invokeMethod(DISPID id, DISPPARAMS& params, VARIANT* result) {
    if (!dispatch_) throwHResult(E_POINTER);
    return invokeDispatch(dispatch_.get(), id, DISPATCH_METHOD, params, result);
}

HRESULT callMethodByName(IDispatch* object, const wchar_t* name, VARIANT* args, UINT count, VARIANT* result) {
    if (!object) throwHResult(E_POINTER);
    return invokeByName(object, name, DISPATCH_METHOD, args, count, nullptr, result);
}

}  // namespace zv
