/*
 * Implements the SOAP client object's late-bound dispatch. GetIDsOfNames maps the two fixed names
 * to their DISPIDs, and any operation name of the current service description to
 * kDispidFirstOperation plus that operation's index. Invoke then routes each DISPID to a helper
 * that unpacks the arguments. MSSoapInit2 reads the WSDL and checks its endpoint; then, under
 * mutex_, it replaces description_ and resets settings_. The connector property accessors read and
 * write settings_ under the same lock, while operation calls copy both members under it and run
 * outside it. Until MSSoapInit2 succeeds, properties answer ZVSOAP_E_NOT_INITIALIZED and operation
 * DISPIDs answer DISP_E_MEMBERNOTFOUND.
 */
#include "soapclient/com/soap_client_object.h"

#include "soapclient/transport/endpoint.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/com/guids.h"
#include "soapclient/request/operation_call.h"
#include "soapclient/com/trace.h"
#include "soapclient/com/variant_args.h"
#include "soapclient/wsdl/wsdl_reader.h"

#include "common/com_ptr.h"
#include "common/bstr.h"

#include <new>

namespace zvsoap {
namespace {

// The comparison is ordinal and ignores case. A null name on either side never matches, so a null
// first entry in the caller's names array ends as DISP_E_UNKNOWNNAME.
bool sameName(const wchar_t* a, const wchar_t* b) {
    return a && b && ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Copies by the BSTR's stored length, so embedded nulls are kept; a null BSTR becomes the empty
// string.
std::wstring bstrText(BSTR s) { return s ? std::wstring(s, ::SysStringLen(s)) : std::wstring(); }

// rgvarg holds the arguments last-first: positional argument i is here.
const VARIANT& positional(const DISPPARAMS& params, UINT i) { return params.rgvarg[params.cArgs - 1 - i]; }

// The index is given in rgvarg order, the order IDispatch::Invoke reports in: with 3 arguments,
// positional 0 is reported as 2.
HRESULT typeMismatch(const DISPPARAMS& params, UINT i, UINT* argError) {
    if (argError) *argError = params.cArgs - 1 - i;
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

HRESULT SoapClientObject::create(REFIID riid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The object starts with refs_ at 1. A successful QueryInterface adds a second reference, so
    // after the Release below the caller holds the only one. On E_NOINTERFACE that Release deletes
    // the object.
    SoapClientObject* object = new (std::nothrow) SoapClientObject();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();  // the QueryInterface reference, if any, keeps it alive
    return hr;
}

STDMETHODIMP SoapClientObject::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    // IUnknown, IDispatch and ISoapClient all return the same ISoapClient base pointer, which
    // keeps the object's IUnknown identity the same across queries.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidISoapClient) {
        *out = static_cast<ISoapClient*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) SoapClientObject::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) SoapClientObject::Release() {
    const ULONG left = --refs_;
    // The count is taken from the decrement itself and not read from refs_ afterwards, because the
    // member no longer exists once the object is deleted.
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP SoapClientObject::GetTypeInfoCount(UINT* count) {
    // No type information is offered, so every name must go through GetIDsOfNames.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP SoapClientObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP SoapClientObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    // Each id starts as unknown, so the entries for parameter names stay DISPID_UNKNOWN when the
    // call is refused.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (sameName(names[0], L"MSSoapInit2")) {
        ids[0] = kDispidMSSoapInit2;
    } else if (sameName(names[0], L"ConnectorProperty")) {
        ids[0] = kDispidConnectorProperty;
    } else if (names[0]) {
        std::shared_ptr<const ServiceDescription> description;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The shared_ptr copy keeps this description alive after the lock is released, even if
            // MSSoapInit2 replaces description_ in the meantime.
            description = description_;
        }
        if (description) {
            const size_t index = description->find(names[0]);
            // For example, the operation at index 3 gets kDispidFirstOperation + 3; Invoke
            // subtracts the same base to recover the index.
            if (index != std::wstring::npos) ids[0] = kDispidFirstOperation + static_cast<DISPID>(index);
        }
    }
    // Arguments are positional only: any parameter name is unknown.
    if (ids[0] == DISPID_UNKNOWN || count > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

STDMETHODIMP SoapClientObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* exception, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    DISPPARAMS none{};
    // A null params pointer is treated as a call with no arguments.
    const DISPPARAMS& p = params ? *params : none;
    if (p.cArgs && !p.rgvarg) return E_INVALIDARG;
    // The result is emptied before dispatch, so a member that fails still leaves a valid VT_EMPTY.
    if (result) ::VariantInit(result);
    if (id == kDispidMSSoapInit2) return invokeInit(flags, p, argError);
    if (id == kDispidConnectorProperty) return invokeConnectorProperty(flags, p, result, argError);
    // An id that maps past the current operations list is rejected in invokeOperation. Ids below
    // this base, other than the two fixed members, fall through to DISP_E_MEMBERNOTFOUND.
    if (id >= kDispidFirstOperation) {
        return invokeOperation(static_cast<size_t>(id - kDispidFirstOperation), flags, p, result, exception, argError);
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT SoapClientObject::invokeInit(WORD flags, const DISPPARAMS& p, UINT* argError) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (p.cNamedArgs) return DISP_E_NONAMEDARGS;
    // The WSDL and WSML positions are required, though the WSML may be passed as missing. Service
    // name, port and namespace are optional, which gives 2 to 5 arguments.
    if (p.cArgs < 2 || p.cArgs > 5) return DISP_E_BADPARAMCOUNT;
    BSTR texts[3] = {nullptr, nullptr, nullptr};  // borrowed from the caller's arguments
    // Positionals 2, 3 and 4 fill texts[0], texts[1] and texts[2]. With 3 arguments only texts[0],
    // the service name, is set; the others stay null and become empty strings in MSSoapInit2.
    for (UINT i = 2; i < p.cArgs; ++i) {
        const VARIANT& arg = positional(p, i);
        if (isMissing(arg)) continue;
        const std::optional<BSTR> s = bstrArgument(arg);
        if (!s) return typeMismatch(p, i, argError);
        texts[i - 2] = *s;
    }
    const VARIANT& wsdl = positional(p, 0);
    const VARIANT& wsml = positional(p, 1);
    if (!bstrArgument(wsdl)) return typeMismatch(p, 0, argError);
    // A missing WSML passes this check, and MSSoapInit2 treats it as no WSML at all.
    if (!isMissing(wsml) && !bstrArgument(wsml)) return typeMismatch(p, 1, argError);
    return MSSoapInit2(followReference(wsdl), followReference(wsml), texts[0], texts[1], texts[2]);
}

STDMETHODIMP SoapClientObject::MSSoapInit2(VARIANT wsdlFile, VARIANT wsmlFile, BSTR serviceName, BSTR port,
                                           BSTR nameSpace) {
    // An exception from fail, readWsdlFile or an allocation is turned into an HRESULT by
    // failureResult. Nothing has been stored by then, because description_ and settings_ are only
    // assigned after every check.
    try {
        const std::optional<std::wstring> wsdl = stringArgument(wsdlFile);
        if (!wsdl) return DISP_E_TYPEMISMATCH;
        if (!isMissing(wsmlFile)) {
            const std::optional<std::wstring> wsml = stringArgument(wsmlFile);
            if (!wsml) return DISP_E_TYPEMISMATCH;
            // Only a non-empty WSML text fails; an empty one counts as no WSML.
            if (!wsml->empty()) fail(ZVSOAP_E_WSML_UNSUPPORTED, L"WSML type mappings are not supported.");
        }
        WsdlSelection selection{bstrText(serviceName), bstrText(port), bstrText(nameSpace)};
        std::shared_ptr<const ServiceDescription> description = readWsdlFile(*wsdl, selection);
        // This check runs before anything is stored, so an unusable endpoint leaves the previous
        // description and settings in place.
        if (!parseEndpoint(description->endpointUrl)) {
            fail(ZVSOAP_E_BAD_ENDPOINT_URL,
                 L"The port's soap:address is not an http or https URL: " + description->endpointUrl);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Re-initialising resets every connector property to its default and then sets the new
        // endpoint, so properties put before this call are lost.
        settings_ = ConnectorSettings{};
        settings_.endpointUrl = description->endpointUrl;
        description_ = std::move(description);
        clearErrorInfo();
        trace(L"init " + *wsdl + L" -> " + hresultText(S_OK));
        return S_OK;
    } catch (...) {
        const HRESULT hr = failureResult();
        trace(L"init -> " + hresultText(hr));
        return hr;
    }
}

HRESULT SoapClientObject::invokeConnectorProperty(WORD flags, const DISPPARAMS& p, VARIANT* result, UINT* argError) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // On a property put, Automation passes the value as the named argument DISPID_PROPERTYPUT
        // in rgvarg[0], which leaves the property name in rgvarg[1].
        if (p.cNamedArgs != 1 || !p.rgdispidNamedArgs || p.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            return DISP_E_PARAMNOTFOUND;
        }
        if (p.cArgs != 2) return DISP_E_BADPARAMCOUNT;
        const std::optional<BSTR> name = bstrArgument(p.rgvarg[1]);
        if (!name) {
            if (argError) *argError = 1;
            return DISP_E_TYPEMISMATCH;
        }
        const HRESULT hr = put_ConnectorProperty(*name, followReference(p.rgvarg[0]));
        // A value of the wrong type is reported against rgvarg[0], which holds the value being
        // put.
        if (hr == DISP_E_TYPEMISMATCH && argError) *argError = 0;
        return hr;
    }
    // Both the property-get and the method-call syntax read the property, for example
    // ConnectorProperty("Timeout").
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
    if (p.cNamedArgs) return DISP_E_NONAMEDARGS;
    if (p.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    const std::optional<BSTR> name = bstrArgument(p.rgvarg[0]);
    if (!name) return typeMismatch(p, 0, argError);
    VARIANT value;
    ::VariantInit(&value);
    const HRESULT hr = get_ConnectorProperty(*name, &value);
    // When there is no result slot, the fetched value is cleared so that a string value is freed.
    if (result) {
        *result = value;  // the caller now owns the value
    } else {
        ::VariantClear(&value);
    }
    return hr;
}

STDMETHODIMP SoapClientObject::get_ConnectorProperty(BSTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    ::VariantInit(value);
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // Before a successful MSSoapInit2, no property can be read.
        if (!description_) return ZVSOAP_E_NOT_INITIALIZED;
        return getConnectorProperty(settings_, bstrText(name), value);
    } catch (...) {
        return failureResult();
    }
}

STDMETHODIMP SoapClientObject::put_ConnectorProperty(BSTR name, VARIANT value) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::wstring property = bstrText(name);
        const HRESULT hr = description_ ? putConnectorProperty(settings_, property, value) : ZVSOAP_E_NOT_INITIALIZED;
        if (tracing()) {
            // For ProxyUser and ProxyPassword, a string value is traced only by its length.
            const bool hidden =
                ::CompareStringOrdinal(property.c_str(), -1, L"ProxyPassword", -1, TRUE) == CSTR_EQUAL ||
                ::CompareStringOrdinal(property.c_str(), -1, L"ProxyUser", -1, TRUE) == CSTR_EQUAL;
            trace(L"put " + property + L" " + traceValue(value, hidden) + L" -> " + hresultText(hr));
        }
        return hr;
    } catch (...) {
        return failureResult();
    }
}

HRESULT SoapClientObject::invokeOperation(size_t index, WORD flags, const DISPPARAMS& p, VARIANT* result,
                                          EXCEPINFO* exception, UINT* argError) {
    // Both members are copied under the lock and the call runs unlocked. A slow remote call
    // therefore does not block property access, and it sees one consistent snapshot.
    std::shared_ptr<const ServiceDescription> description;
    ConnectorSettings settings;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        description = description_;
        settings = settings_;
    }
    // After re-initialisation, an id from an earlier description can exceed the current operation
    // count; it is then reported as a missing member.
    if (!description || index >= description->operations.size()) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    const Operation& operation = description->operations[index];
    const HRESULT hr = callOperation(operation, settings, p, result, exception, argError);
    if (tracing()) {
        std::wstring why;
        if (FAILED(hr)) {
            zv::ComPtr<IErrorInfo> info;
            // GetErrorInfo takes the error object away from the thread, which is why it is set
            // again once its description has been copied.
            if (::GetErrorInfo(0, info.receive()) == S_OK && info) {
                zv::UniqueBstr text;
                info->GetDescription(text.receive());
                if (text) why = L" " + std::wstring(text.get(), text.length());
                ::SetErrorInfo(0, info.get());  // put back for the caller
            }
        }
        // The proxy user is traced only as whether one is set; neither the user name nor the
        // password is written.
        trace(L"call " + operation.name + L" Timeout=" + std::to_wstring(settings.timeoutMs) + L" ProxyServer=\"" +
              settings.proxyServer + L"\" ProxyUser=" + (settings.proxyUser.empty() ? L"no" : L"yes") +
              L" WinHTTPAuthScheme=" + std::to_wstring(settings.authSchemes) + L" -> " + hresultText(hr) + why);
    }
    return hr;
}

STDMETHODIMP SoapClientObject::InterfaceSupportsErrorInfo(REFIID riid) {
    // Rich error information is declared for ISoapClient and IDispatch only; every other
    // interface, IUnknown included, gets S_FALSE.
    return riid == kIidISoapClient || riid == IID_IDispatch ? S_OK : S_FALSE;
}

}  // namespace zvsoap
