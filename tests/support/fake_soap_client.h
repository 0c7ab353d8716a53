// A test double of the SOAP client component: an in-process IDispatch object
// that the seam's creation functions hand out. It records what the library
// asks of it (operation names, argument lists with BSTR pointer identity,
// connector property writes, reference counts) and answers as configured.
// A call configured to fail with DISP_E_EXCEPTION fills the exception record
// with new strings (source, description, help file), as a component does; the
// caller must free them.
#pragma once

#include "common/variant.h"
#include "tests/support/scoped_platform.h"

#include <oaidl.h>

#include <map>
#include <string>
#include <vector>

namespace zv::test {

// One argument as the library passed it.
struct RecordedArg {
    VARTYPE vt = VT_EMPTY;
    LONG i4 = 0;
    BSTR bstr = nullptr;  // the pointer itself, to check identity
    std::wstring text;    // its contents at the time of the call
    VARIANT_BOOL boolean = 0;
};

struct RecordedCall {
    std::wstring name;  // method or property name
    WORD flags = 0;     // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT
    UINT namedArgs = 0;
    DISPID firstNamedArg = 0;
    std::vector<RecordedArg> args;  // as in rgvarg: last argument first
};

// The received attachment: answers SaveToFile by name through IDispatch.
class FakeAttachment final : public IDispatch {
public:
    FakeAttachment();
    ~FakeAttachment();

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override;

    // Configuration.
    bool offerAttachmentInterface = true;  // QueryInterface(IReceivedAttachment)
    HRESULT saveResult = S_OK;
    // Record of SaveToFile calls: path and overwrite flag.
    std::vector<std::pair<std::wstring, VARIANT_BOOL>> saves;
    ULONG refs = 1;  // the creator's reference
    ULONG maxRefs = 1;
};

class FakeSoapClient final : public IDispatch {
public:
    FakeSoapClient();
    ~FakeSoapClient();

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override;

    // --- configuration ---
    bool offerSoapClientInterface = true;  // QueryInterface(ISoapClient)
    HRESULT initResult = S_OK;             // "MSSoapInit2"
    HRESULT endpointResult = S_OK;         // "ConnectorProperty" get of "EndPointURL"
    std::wstring endpoint = L"http://localhost:8080/ZidoVoredu";
    std::map<std::wstring, HRESULT> putResults;  // per property name; default S_OK
    // Remote operations the "WSDL" offers, by name; GetIDsOfNames fails with
    // DISP_E_UNKNOWNNAME for others (or with lookupResult when set).
    std::vector<std::wstring> operations = {L"GetUpdateVersion", L"GetUpdateVersion2", L"GetConfigXML",
                                            L"GetInstallFile2",  L"GetInstallFile3",   L"GetInstallFile4",
                                            L"GetZVTLoaderFile", L"GetZVTLoaderFileEx"};
    HRESULT lookupResult = S_OK;
    HRESULT invokeResult = S_OK;    // of a remote operation
    bool respondOnFailure = false;  // a failing invokeResult still fills the result
    UniqueVariant response;         // copied into the result of a remote operation
    // Makes the response a VT_DISPATCH holding `attachment` (one reference per call).
    void respondWithAttachment();
    FakeAttachment* attachment = nullptr;  // owned through its own count

    // --- record ---
    std::vector<std::wstring> lookedUp;  // GetIDsOfNames, in order
    std::vector<RecordedCall> calls;     // Invoke, in order
    // Connector property writes, in order: name and a copy of the value.
    std::vector<std::pair<std::wstring, RecordedArg>> puts;
    const RecordedCall* lastOperation() const;  // last remote operation invoked
    size_t operationCount() const;
    ULONG refs = 1;  // the creator's reference
    ULONG addRefs = 0;
    ULONG releases = 0;
};

// Routes the seam's CoCreateInstance to a FakeSoapClient for the duration of
// a test, and lets a test fail CoCreateInstance or OleRun.
class FakeComponent {
public:
    FakeComponent();
    ~FakeComponent();

    FakeSoapClient& client() { return *client_; }
    HRESULT createResult = S_OK;
    HRESULT runResult = S_OK;
    int creations = 0;

private:
    ScopedPlatform seam_;
    FakeSoapClient* client_;
};

}  // namespace zv::test
