#include "tests/support/fake_soap_client.h"

#include "service/soap_client_caller.h"

#include <algorithm>
#include <cwctype>

namespace zv::test {
namespace {

constexpr DISPID kInitId = 1;
constexpr DISPID kConnectorPropertyId = 2;
constexpr DISPID kSaveToFileId = 3;
constexpr DISPID kFirstOperationId = 100;

bool sameName(const std::wstring& a, const wchar_t* b) {
    const std::wstring other(b ? b : L"");
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

RecordedArg record(const VARIANT& v) {
    RecordedArg a;
    a.vt = v.vt;
    if (v.vt == VT_I4) a.i4 = v.lVal;
    if (v.vt == VT_BOOL) a.boolean = v.boolVal;
    if (v.vt == VT_BSTR) {
        a.bstr = v.bstrVal;
        if (v.bstrVal) a.text.assign(v.bstrVal, ::SysStringLen(v.bstrVal));
    }
    return a;
}

RecordedCall recordCall(const std::wstring& name, WORD flags, const DISPPARAMS* params) {
    RecordedCall call;
    call.name = name;
    call.flags = flags;
    if (params) {
        call.namedArgs = params->cNamedArgs;
        if (params->cNamedArgs && params->rgdispidNamedArgs) call.firstNamedArg = params->rgdispidNamedArgs[0];
        for (UINT i = 0; i < params->cArgs; ++i) call.args.push_back(record(params->rgvarg[i]));
    }
    return call;
}

// What a component leaves in the exception record with DISP_E_EXCEPTION: new
// strings that belong to the caller.
HRESULT describe(HRESULT hr, EXCEPINFO* info, const wchar_t* source) {
    if (hr != DISP_E_EXCEPTION || !info) return hr;
    *info = {};
    info->bstrSource = ::SysAllocString(source);
    info->bstrDescription = ::SysAllocString(L"the double was told to fail");
    info->bstrHelpFile = ::SysAllocString(L"fake.hlp");
    info->scode = E_FAIL;
    return hr;
}

FakeComponent* gActive = nullptr;

HRESULT WINAPI fakeCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* out) {
    *out = nullptr;
    FakeComponent& c = *gActive;
    ++c.creations;
    if (FAILED(c.createResult)) return c.createResult;
    if (!IsEqualCLSID(clsid, kClsidSoapClient) || outer || context != 7) return REGDB_E_CLASSNOTREG;
    return c.client().QueryInterface(riid, out);
}

HRESULT WINAPI fakeOleRun(LPUNKNOWN) { return gActive->runResult; }

}  // namespace

// ---------------------------------------------------------------- attachment

FakeAttachment::FakeAttachment() = default;
FakeAttachment::~FakeAttachment() = default;

STDMETHODIMP FakeAttachment::QueryInterface(REFIID riid, void** out) {
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        (offerAttachmentInterface && IsEqualIID(riid, kIidIReceivedAttachment))) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) FakeAttachment::AddRef() {
    maxRefs = std::max(maxRefs, ++refs);
    return refs;
}
STDMETHODIMP_(ULONG) FakeAttachment::Release() { return --refs; }
STDMETHODIMP FakeAttachment::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}
STDMETHODIMP FakeAttachment::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    *info = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP FakeAttachment::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count == 1 && sameName(L"SaveToFile", names[0])) {
        ids[0] = kSaveToFileId;
        return S_OK;
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP FakeAttachment::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* info, UINT*) {
    if (id != kSaveToFileId || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!params || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
    const VARIANT& overwrite = params->rgvarg[0];
    const VARIANT& path = params->rgvarg[1];
    if (path.vt != VT_BSTR || overwrite.vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
    saves.emplace_back(path.bstrVal ? std::wstring(path.bstrVal, ::SysStringLen(path.bstrVal)) : std::wstring(),
                       overwrite.boolVal);
    if (result) ::VariantInit(result);
    return describe(saveResult, info, L"FakeAttachment");
}

// --------------------------------------------------------------- SOAP client

FakeSoapClient::FakeSoapClient() = default;
FakeSoapClient::~FakeSoapClient() {
    response.reset();  // may hold a reference to the attachment
    delete attachment;
}

void FakeSoapClient::respondWithAttachment() {
    if (!attachment) attachment = new FakeAttachment;
    response.reset();
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = attachment;
    attachment->AddRef();
    response = UniqueVariant(v);
}

STDMETHODIMP FakeSoapClient::QueryInterface(REFIID riid, void** out) {
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        (offerSoapClientInterface && IsEqualIID(riid, kIidISoapClient))) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) FakeSoapClient::AddRef() {
    ++addRefs;
    return ++refs;
}
STDMETHODIMP_(ULONG) FakeSoapClient::Release() {
    ++releases;
    return --refs;
}
STDMETHODIMP FakeSoapClient::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}
STDMETHODIMP FakeSoapClient::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    *info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FakeSoapClient::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (count != 1) return E_INVALIDARG;
    const wchar_t* name = names[0];
    lookedUp.emplace_back(name ? name : L"");
    if (sameName(L"MSSoapInit2", name)) {
        ids[0] = kInitId;
        return S_OK;
    }
    if (sameName(L"ConnectorProperty", name)) {
        ids[0] = kConnectorPropertyId;
        return S_OK;
    }
    if (FAILED(lookupResult)) {
        ids[0] = DISPID_UNKNOWN;
        return lookupResult;
    }
    for (size_t i = 0; i < operations.size(); ++i) {
        if (sameName(operations[i], name)) {
            ids[0] = kFirstOperationId + static_cast<DISPID>(i);
            return S_OK;
        }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP FakeSoapClient::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* info, UINT*) {
    if (id == kInitId) {
        calls.push_back(recordCall(L"MSSoapInit2", flags, params));
        return describe(initResult, info, L"FakeSoapClient");
    }
    if (id == kConnectorPropertyId) {
        RecordedCall call = recordCall(L"ConnectorProperty", flags, params);
        calls.push_back(call);
        if (flags & DISPATCH_PROPERTYGET) {
            if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
            if (!sameName(L"EndPointURL", params->rgvarg[0].bstrVal)) return DISP_E_UNKNOWNNAME;
            if (result) {
                ::VariantInit(result);
                result->vt = VT_BSTR;
                result->bstrVal = ::SysAllocStringLen(endpoint.data(), static_cast<UINT>(endpoint.size()));
            }
            return describe(endpointResult, info, L"FakeSoapClient");
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params || params->cArgs != 2 || params->rgvarg[1].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
            const std::wstring name = call.args[1].text;
            puts.emplace_back(name, call.args[0]);
            // The recorded BSTR belongs to the caller and is gone after the call.
            puts.back().second.bstr = nullptr;
            auto it = putResults.find(name);
            return describe(it == putResults.end() ? S_OK : it->second, info, L"FakeSoapClient");
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    const DISPID index = id - kFirstOperationId;
    if (index < 0 || static_cast<size_t>(index) >= operations.size()) return DISP_E_MEMBERNOTFOUND;
    calls.push_back(recordCall(operations[static_cast<size_t>(index)], flags, params));
    if (FAILED(invokeResult) && !respondOnFailure) return describe(invokeResult, info, L"FakeSoapClient");
    if (result) {
        // The caller's VARIANT receives a copy of the configured response.
        // A null string stays null (Wine's VariantCopy would make it empty).
        if (response.type() == VT_BSTR && !response.get().bstrVal) {
            ::VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = nullptr;
        } else {
            ::VariantCopy(result, const_cast<VARIANT*>(&response.get()));
        }
    }
    return describe(invokeResult, info, L"FakeSoapClient");
}

const RecordedCall* FakeSoapClient::lastOperation() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->name != L"MSSoapInit2" && it->name != L"ConnectorProperty") return &*it;
    }
    return nullptr;
}

size_t FakeSoapClient::operationCount() const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const RecordedCall& c) {
        return c.name != L"MSSoapInit2" && c.name != L"ConnectorProperty";
    }));
}

// ----------------------------------------------------------------- component

FakeComponent::FakeComponent() : client_(new FakeSoapClient) {
    gActive = this;
    seam_.calls().coCreateInstance = &fakeCoCreateInstance;
    seam_.calls().oleRun = &fakeOleRun;
}

FakeComponent::~FakeComponent() {
    gActive = nullptr;
    delete client_;
}

}  // namespace zv::test
