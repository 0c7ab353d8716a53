/*
 * Provides the shared fixture for the service tests. The constructor stores itself in gFixture,
 * routes the IE proxy query to a fake that returns the fixture's ieAutoConfigUrl, and builds a
 * RecordingClient with no settings key; the destructor destroys that client before clearing
 * gFixture. The respond helpers wrap text or a SAFEARRAY in a VARIANT for the fake SOAP client to
 * answer with, and the check helpers read what that client recorded. Only one fixture can be live
 * at a time, because the fake proxy query reads gFixture.
 */
#include "tests/unit/service/service_fixture.h"

#include "common/text.h"

#include <cstring>

namespace zv::test {
namespace {

ServiceTest* gFixture = nullptr;

wchar_t* globalCopy(const std::string& text) {
    const std::wstring wide = wideFromAnsi(text.c_str());
    // GlobalAlloc, because the caller of the WinHTTP proxy query frees its strings with
    // GlobalFree.
    auto* out = static_cast<wchar_t*>(::GlobalAlloc(GMEM_FIXED, (wide.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return out;
}

BOOL WINAPI fakeIeProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    *config = {};
    if (!gFixture->ieAutoConfigUrl.empty()) config->lpszAutoConfigUrl = globalCopy(gFixture->ieAutoConfigUrl);
    return TRUE;
}

}  // namespace

ServiceTest::ServiceTest() {
    gFixture = this;
    seam_.calls().winHttpGetIEProxyConfigForCurrentUser = &fakeIeProxyConfig;
    // Built with no settings key: the defaults, and no install directory.
    client_ = std::make_unique<RecordingClient>();
    soap().endpoint = L"http://localhost:8080/ZidoVoredu";
}

ServiceTest::~ServiceTest() {
    client_.reset();
    gFixture = nullptr;
}

void ServiceTest::setInstallDir(const char* dir) { copyToField(client_->installDir, dir); }

void ServiceTest::setRegistryTimeout(uint32_t seconds) {
    // The client was built without a Zelvant key, so it reads the Morvalent one.
    registry_.setNumber(UpdateClient::kMorvalentKey, "Timeout", seconds);
}

void ServiceTest::respondWithText(const wchar_t* text, UINT length) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text ? ::SysAllocStringLen(text, length) : nullptr;
    respond(v);
}

void ServiceTest::respondWithBytes(VARTYPE elementType, std::vector<unsigned char> bytes) {
    SAFEARRAY* array = ::SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    ::SafeArrayAccessData(array, &data);
    // Only byte arrays receive the given bytes; other element types get an array of the right
    // length without them.
    if (elementType == VT_UI1) std::memcpy(data, bytes.data(), bytes.size());
    ::SafeArrayUnaccessData(array);
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_ARRAY | elementType;
    v.parray = array;
    respond(v);
}

LONG ServiceTest::writtenTimeout() {
    LONG value = 0;
    int writes = 0;
    for (const auto& [name, arg] : component_.client().puts) {
        if (name != L"Timeout") continue;
        ++writes;
        EXPECT_EQ(arg.vt, VT_I4);
        value = arg.i4;
    }
    // A missing or repeated Timeout write fails the test; the last value written is returned.
    EXPECT_EQ(writes, 1);
    return value;
}

void ServiceTest::expectClientReleased() {
    EXPECT_EQ(soap().refs, 1u) << "AddRef " << soap().addRefs << ", Release " << soap().releases;
}

}  // namespace zv::test
