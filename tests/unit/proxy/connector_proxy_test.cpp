/*
 * Tests UpdateClient::configureConnectorProxy against a fake platform (IE proxy settings,
 * registry, proxy.dat, message boxes) and a fake SOAP client that records each property write. A
 * table of DecisionRow cases drives one parameterized test over two roads: the manual road when
 * useProxy is set, and the automatic road, where script evaluation goes through a scripted
 * override of resolveProxyForUrl. Each row checks the writes, the stored host, port and useProxy,
 * and what was read and freed. Further tests cover the error box text, registry values read before
 * deciding, refused or throwing writes, a missing dispatch interface, and state carried from one
 * call to the next.
 */
#include "module/update_client.h"
#include "common/hresult_error.h"
#include "common/text.h"
#include "proxy/proxy_list.h"
#include "service/soap_client_caller.h"

#include "fake_proxy_platform.h"
#include "tests/support/fake_soap_client.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zv {
namespace {

using test::FakeProxyPlatform;
using test::FakeSoapClient;
using test::proxyRecord;

// Passed as the url of each evaluation; a row with an empty endpoint checks that no evaluation is
// made.
constexpr const char* kEndpoint = "http://localhost:8080/ZidoVoredu/Update";
// The script URL in wide form, as the IE settings give it; kScript is the narrow form that
// resolveProxyForUrl must receive.
constexpr const wchar_t* kScriptW = L"http://127.0.0.1:8081/proxy.pac";
constexpr const char* kScript = "http://127.0.0.1:8081/proxy.pac";
// The key that RegistrySettingsAreReadBeforeTheDecision and the carry-over tests fill in the fake
// registry.
constexpr const char* kSettingsKey = UpdateClient::kMorvalentKey;  // no Zelvant key here

using Writes = std::vector<std::pair<std::string, std::string>>;

// An UpdateClient whose script evaluation is scripted: it records the calls
// and answers with `result`, filling the list from `proxyText` on 0.
class ScriptedClient : public UpdateClient {
public:
    // Any nonzero result leaves the list untouched, as a failed evaluation would.
    int32_t resolveProxyForUrl(const char* url, const char* autoConfigUrl, ProxyList& list) override {
        evaluations.emplace_back(url, autoConfigUrl);
        if (result == 0) list.setFromText(proxyText);
        return result;
    }
    int32_t result = 0;
    std::string proxyText;
    std::vector<std::pair<std::string, std::string>> evaluations;
};

// Each wide character is cast to char, which holds for the ASCII names and values used here.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class ConnectorProxyTest : public ::testing::Test {
protected:
    // Members are built in declaration order, and soap is declared before connector, so soap
    // exists when adopt takes it.
    ConnectorProxyTest() : connector(adopt(soap)) {
        fake.ieProxy = L"static.example:8080";  // never applied
        fake.ieProxyBypass = L"<local>";
        copyToField(client.proxyServer, "manual.example");
        client.proxyPort = 3128;
        copyToField(client.proxyPassword, "pw");
        client.endpointUrl = kEndpoint;
    }
    // Takes a reference on the fixture-owned soap before wrapping it, so the connector's pointer
    // holds one of its own.
    static ComPtr<IDispatch> adopt(FakeSoapClient& s) {
        s.AddRef();
        return ComPtr<IDispatch>(&s);
    }
    // The connector property writes, in order; every value must be a VT_BSTR.
    Writes writes() const {
        Writes out;
        // A non-BSTR value shows as "<vt N>", so a wrong type fails the comparison visibly instead
        // of matching by text.
        for (const auto& [name, value] : soap.puts) {
            out.emplace_back(narrow(name),
                             value.vt == VT_BSTR ? narrow(value.text) : "<vt " + std::to_string(value.vt) + ">");
        }
        return out;
    }

    FakeProxyPlatform fake;  // before the client: its construction reads the registry
    ScriptedClient client;
    FakeSoapClient soap;
    SoapClientCaller connector;
};

// The manual proxy with user alice: four writes in this order, with WinHTTPAuthScheme sent as the
// text "27".
const Writes kManualWithAlice = {{"ProxyServer", "manual.example:3128"},
                                 {"ProxyUser", "alice"},
                                 {"ProxyPassword", "pw"},
                                 {"WinHTTPAuthScheme", "27"}};

// One row of the decision: the state before the call and what must follow.
// The settings key is missing, so the fields below are what the call sees.
struct DecisionRow {
    const char* name;
    // True makes the IE settings call fail with ERROR_FILE_NOT_FOUND, which must show one box.
    bool ieFails = false;
    // 1 selects the manual road, which ignores the script.
    int32_t useProxy = 0;
    const char* server = "manual.example";
    int32_t port = 3128;
    const char* user = "";
    const char* password = "pw";
    const wchar_t* scriptUrl = kScriptW;  // nullptr: the settings name no script
    BOOL autoDetect = FALSE;
    const char* endpoint = kEndpoint;
    int32_t discovery = 0;       // result of the script evaluation
    std::string proxyText = {};  // what the script named, on 0
    // What the fake serves as proxy.dat; nullopt means the open fails, so an open is counted but
    // no close.
    std::optional<std::string> proxyDat = {};
    // Expected.
    Writes writes = {};
    int32_t useProxyAfter = 0;
    // Whether resolveProxyForUrl was called exactly once, with the endpoint and the narrow script
    // URL.
    bool evaluated = false;
    // Whether proxy.dat was opened, which happens only after a discovered entry was taken.
    bool readsFile = false;
    const char* serverAfter = nullptr;  // nullptr: unchanged
    int32_t portAfter = -1;             // -1: unchanged
};
// Failures name the row.
void PrintTo(const DecisionRow& row, std::ostream* os) { *os << row.name; }

class Decision : public ConnectorProxyTest, public ::testing::WithParamInterface<DecisionRow> {};

TEST_P(Decision, WritesTheChosenProxy) {
    const DecisionRow& row = GetParam();
    // A row's ieFails maps to the BOOL the fake IE settings call returns.
    fake.ieResult = row.ieFails ? FALSE : TRUE;
    fake.ieError = ERROR_FILE_NOT_FOUND;
    fake.ieAutoConfigUrl = row.scriptUrl;
    fake.ieAutoDetect = row.autoDetect;
    fake.proxyDat = row.proxyDat;
    client.useProxy = row.useProxy;
    copyToField(client.proxyServer, row.server);
    client.proxyPort = row.port;
    copyToField(client.proxyUser, row.user);
    copyToField(client.proxyPassword, row.password);
    client.endpointUrl = row.endpoint;
    client.result = row.discovery;
    client.proxyText = row.proxyText;

    client.configureConnectorProxy(connector);

    EXPECT_EQ(writes(), row.writes);
    EXPECT_EQ(client.useProxy, row.useProxyAfter);
    // A null serverAfter means the server must still be the one the row set.
    EXPECT_EQ(client.proxyServer, std::string(row.serverAfter ? row.serverAfter : row.server));
    EXPECT_EQ(client.proxyPort, row.portAfter == -1 ? row.port : row.portAfter);
    // A failing IE settings call shows exactly one box; a successful one shows none.
    EXPECT_EQ(fake.boxes.size(), row.ieFails ? 1u : 0u);
    ASSERT_EQ(client.evaluations.size(), row.evaluated ? 1u : 0u);
    if (row.evaluated) {
        EXPECT_EQ(client.evaluations[0].first, row.endpoint);
        EXPECT_EQ(client.evaluations[0].second, kScript);
    }
    EXPECT_EQ(fake.fileOpens, row.readsFile ? 1 : 0);
    // A close is expected only when the file was opened and the fake had content to serve.
    EXPECT_EQ(fake.fileCloses, row.readsFile && row.proxyDat ? 1 : 0);
    // Checks that every string the call allocated was freed exactly once.
    EXPECT_TRUE(fake.everyStringFreedOnce());
}

// One character apart: the last two rows show that 63 characters are stored and 64 refused.
const std::string kHost63(63, 'h');
const std::string kHost64(64, 'h');

// With the defaults (useProxy 0 and a script URL) each row takes the automatic road. The first
// entry of the script's answer is split at its first colon and its host and atoi-style port are
// stored: no port gives 80, "http" gives 0, " -12x" gives -12, and 99999999999 is held at
// 2147483647. The entry itself is written unchanged. If proxy.dat's third field is 1, the proxy is
// stopped after host and port are stored, and nothing is written.
const DecisionRow kDecisionRows[] = {
    {.name = "IeSettingsFailureWithoutManualProxyWritesNothing", .ieFails = true},
    {.name = "IeSettingsFailureStillAppliesTheManualProxy",
     .ieFails = true,
     .useProxy = 1,
     .user = "alice",
     .writes = kManualWithAlice,
     .useProxyAfter = 1},
    {.name = "ManualProxyWithoutUserWritesTheServerOnly",
     .useProxy = 1,
     .password = "unused",
     .writes = {{"ProxyServer", "manual.example:3128"}},
     .useProxyAfter = 1},
    {.name = "ManualProxyWithUserWritesAllFour",
     .useProxy = 1,
     .user = "alice",
     .writes = kManualWithAlice,
     .useProxyAfter = 1},
    {.name = "ManualProxyWithEmptyPasswordStillWritesIt",
     .useProxy = 1,
     .user = "alice",
     .password = "",
     .writes = {{"ProxyServer", "manual.example:3128"},
                {"ProxyUser", "alice"},
                {"ProxyPassword", ""},
                {"WinHTTPAuthScheme", "27"}},
     .useProxyAfter = 1},
    {.name = "ManualProxyWithoutServerIsAColonAndThePort",
     .useProxy = 1,
     .server = "",
     .port = 80,
     .writes = {{"ProxyServer", ":80"}},
     .useProxyAfter = 1},
    {.name = "NoScriptUrlWritesNothingEvenWithAutoDetect",
     .scriptUrl = nullptr,
     .autoDetect = TRUE,
     .proxyText = "found.example:8080"},
    {.name = "NoEndpointSkipsTheScript", .endpoint = "", .proxyText = "found.example:8080"},
    {.name = "FailedDiscoveryWritesNothing", .discovery = 12167, .proxyText = "found.example:8080", .evaluated = true},
    {.name = "NoAnswerWritesNothing", .discovery = -2, .proxyText = "found.example:8080", .evaluated = true},
    {.name = "DirectConnectionWritesNothing", .proxyText = "", .evaluated = true},
    {.name = "EmptyFirstEntryWritesNothing", .proxyText = ";later.example:8080", .evaluated = true},
    {.name = "SwitchInProxyDatStopsTheProxyButKeepsHostAndPort",
     .proxyText = "found.example:8080",
     .proxyDat = proxyRecord("bob", "secret", 1),
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 8080},
    {.name = "DiscoveredProxyWithoutUserWritesTheEntryOnly",
     .proxyText = "found.example:8080",
     .writes = {{"ProxyServer", "found.example:8080"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 8080},
    {.name = "DiscoveredProxyTakesCredentialsFromProxyDat",
     .proxyText = "found.example:8080",
     .proxyDat = proxyRecord("bob", "secret", 0),
     .writes = {{"ProxyServer", "found.example:8080"},
                {"ProxyUser", "bob"},
                {"ProxyPassword", "secret"},
                {"WinHTTPAuthScheme", "27"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 8080},
    {.name = "DiscoveredProxyKeepsEarlierCredentialsWithoutProxyDat",
     .user = "alice",
     .proxyText = "found.example:8080",
     .writes = {{"ProxyServer", "found.example:8080"},
                {"ProxyUser", "alice"},
                {"ProxyPassword", "pw"},
                {"WinHTTPAuthScheme", "27"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 8080},
    {.name = "EntryWithoutPortGoesOutWithoutPort",
     .proxyText = "found.example",
     .writes = {{"ProxyServer", "found.example"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 80},
    {.name = "EntryWithNonNumericPortStoresPortZero",
     .proxyText = "found.example:http",
     .writes = {{"ProxyServer", "found.example:http"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 0},
    {.name = "EntryWithTwoColonsIsCutAtTheFirst",
     .proxyText = "found.example:81:82",
     .writes = {{"ProxyServer", "found.example:81:82"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 81},
    {.name = "PortIsReadLikeAtoi",
     .proxyText = "found.example: -12x",
     .writes = {{"ProxyServer", "found.example: -12x"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = -12},
    {.name = "PortBeyond32BitsIsHeldAtTheLimit",
     .proxyText = "found.example:99999999999",
     .writes = {{"ProxyServer", "found.example:99999999999"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "found.example",
     .portAfter = 2147483647},
    {.name = "OnlyTheFirstEntryIsUsed",
     .proxyText = "first.example:1;second.example:2",
     .writes = {{"ProxyServer", "first.example:1"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = "first.example",
     .portAfter = 1},
    {.name = "HostOfSixtyThreeCharactersIsStored",
     .proxyText = kHost63 + ":8080",
     .writes = {{"ProxyServer", kHost63 + ":8080"}},
     .useProxyAfter = 1,
     .evaluated = true,
     .readsFile = true,
     .serverAfter = kHost63.c_str(),
     .portAfter = 8080},
    {.name = "HostTooLongForTheFieldIsRefused", .proxyText = kHost64 + ":8080", .evaluated = true},
};

INSTANTIATE_TEST_SUITE_P(Rows, Decision, ::testing::ValuesIn(kDecisionRows), zv::test::RowName());

// The error the IE settings call fails with, and the exact text the box must show for it.
struct BoxRow {
    const char* name;
    DWORD error;
    const char* text;
};
// Failures name the row.
void PrintTo(const BoxRow& row, std::ostream* os) { *os << row.name; }

class IeSettingsFailure : public ConnectorProxyTest, public ::testing::WithParamInterface<BoxRow> {};

// The box has no owner window, an empty caption and the plain MB_OK style.
TEST_P(IeSettingsFailure, ShowsTheCodeInAPlainBox) {
    fake.ieResult = FALSE;
    fake.ieError = GetParam().error;
    client.configureConnectorProxy(connector);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].owner, nullptr);
    EXPECT_EQ(fake.boxes[0].text, GetParam().text);
    EXPECT_EQ(fake.boxes[0].caption, "");
    EXPECT_EQ(fake.boxes[0].style, static_cast<UINT>(MB_OK));
}

// 0x80070005 is shown as a signed 32-bit number: 2147942405 minus 4294967296 gives -2147024891.
const BoxRow kBoxRows[] = {
    {"SmallCode", 2, "WinHttpGetIEProxyConfigForCurrentUser Error,Code:2"},
    {"WinHttpCode", 12029, "WinHttpGetIEProxyConfigForCurrentUser Error,Code:12029"},
    {"HighBitCodeIsSigned", 0x80070005, "WinHttpGetIEProxyConfigForCurrentUser Error,Code:-2147024891"},
};

INSTANTIATE_TEST_SUITE_P(Codes, IeSettingsFailure, ::testing::ValuesIn(kBoxRows), zv::test::RowName());

// Registry values replace the fixture's manual settings before the decision: UseProxy 1 takes the
// manual road with reg.example:8888, so the script is never evaluated. With no user, only the
// server is written.
TEST_F(ConnectorProxyTest, RegistrySettingsAreReadBeforeTheDecision) {
    fake.registry.setNumber(kSettingsKey, "UseProxy", 1);
    fake.registry.setText(kSettingsKey, "ProxyServer", "reg.example");
    fake.registry.setNumber(kSettingsKey, "ProxyPort", 8888);
    fake.ieAutoConfigUrl = kScriptW;
    client.configureConnectorProxy(connector);
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "reg.example:8888"}}));
    EXPECT_TRUE(client.evaluations.empty());
}

// A put that returns a failing HRESULT is skipped without throwing. The fake records each attempt
// even when it answers with an error, so all four names still appear.
TEST_F(ConnectorProxyTest, RefusedWritesAreSkippedAndTheRestWritten) {
    client.useProxy = 1;
    copyToField(client.proxyUser, "alice");
    soap.putResults[L"ProxyServer"] = E_FAIL;
    soap.putResults[L"ProxyUser"] = DISP_E_MEMBERNOTFOUND;
    EXPECT_NO_THROW(client.configureConnectorProxy(connector));
    EXPECT_EQ(writes(), kManualWithAlice);
}

// Returns the HRESULT carried by an HResultError, or S_OK when f returns normally; other
// exceptions pass through.
HRESULT codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HResultError& e) {
        return e.code();
    }
    return S_OK;
}

// With no dispatch interface, the manual road raises E_POINTER, and the strings built for the
// writes are still freed.
TEST_F(ConnectorProxyTest, ClientWithoutInterfaceRaisesEPointerOnTheManualRoad) {
    SoapClientCaller empty;
    client.useProxy = 1;
    EXPECT_EQ(codeOf([&] { client.configureConnectorProxy(empty); }), E_POINTER);
    EXPECT_TRUE(fake.everyStringFreedOnce());
}

// On the automatic road, host, port and useProxy come from the discovered entry and are stored
// before the first write fails with E_POINTER.
TEST_F(ConnectorProxyTest, ClientWithoutInterfaceKeepsWhatTheAutomaticRoadStored) {
    SoapClientCaller empty;
    fake.ieAutoConfigUrl = kScriptW;
    client.proxyText = "found.example:8080";
    EXPECT_EQ(codeOf([&] { client.configureConnectorProxy(empty); }), E_POINTER);
    EXPECT_EQ(client.useProxy, 1);
    EXPECT_STREQ(client.proxyServer, "found.example");
    EXPECT_EQ(client.proxyPort, 8080);
    EXPECT_TRUE(fake.everyStringFreedOnce());
}

// Forwards to a FakeSoapClient, except that the write of one named property
// fails as a failed allocation of its name or value does: HResultError
// (E_OUTOFMEMORY) raised on the path of that write.
class FailingWrite final : public IDispatch {
public:
    FailingWrite(IDispatch& inner, std::wstring failing) : inner_(inner), failing_(std::move(failing)) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return inner_.GetTypeInfoCount(count); }
    STDMETHODIMP GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override { return inner_.GetTypeInfo(i, lcid, info); }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return inner_.GetIDsOfNames(riid, names, count, lcid, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* info, UINT* arg) override {
        // In DISPPARAMS the arguments are in reverse order, so rgvarg[1] is the first one: the
        // property name, which is matched here against the failing name.
        if ((flags & DISPATCH_PROPERTYPUT) && params && params->cArgs == 2 && params->rgvarg[1].vt == VT_BSTR &&
            failing_ == params->rgvarg[1].bstrVal) {
            throw HResultError(E_OUTOFMEMORY);
        }
        return inner_.Invoke(id, riid, lcid, flags, params, result, info, arg);
    }
    ULONG refs = 1;

private:
    IDispatch& inner_;
    std::wstring failing_;
};

// proxy.dat supplies bob and secret. The ProxyPassword write throws, so ProxyServer and ProxyUser
// stay written, nothing after them goes out, and the stored user is already bob.
TEST_F(ConnectorProxyTest, OutOfMemoryEndsTheOperationAndKeepsEarlierWrites) {
    FailingWrite failing(soap, L"ProxyPassword");
    SoapClientCaller failingConnector{ComPtr<IDispatch>(&failing)};
    fake.ieAutoConfigUrl = kScriptW;
    client.proxyText = "found.example:8080";
    fake.proxyDat = proxyRecord("bob", "secret", 0);
    EXPECT_EQ(codeOf([&] { client.configureConnectorProxy(failingConnector); }), E_OUTOFMEMORY);
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "found.example:8080"}, {"ProxyUser", "bob"}}));
    EXPECT_EQ(client.useProxy, 1);
    EXPECT_STREQ(client.proxyUser, "bob");
    EXPECT_TRUE(fake.everyStringFreedOnce());
}

// When the key exists but has no UseProxy value, a useProxy set by discovery stays set into the
// next call, which then takes the manual road.
TEST_F(ConnectorProxyTest, DiscoveredProxyCarriesOverWhileUseProxyIsMissing) {
    fake.registry.createKey(kSettingsKey);  // but no "UseProxy" value
    fake.ieAutoConfigUrl = kScriptW;
    client.proxyText = "carried.example";
    fake.proxyDat = proxyRecord("dave", "pw1", 0);
    client.configureConnectorProxy(connector);
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "carried.example"},
                                {"ProxyUser", "dave"},
                                {"ProxyPassword", "pw1"},
                                {"WinHTTPAuthScheme", "27"}}));

    // The next call takes the stored host and port and the credentials last
    // read: no evaluation, and proxy.dat is not read again.
    soap.puts.clear();
    // A third field of 1 would stop the proxy if proxy.dat were read; it is not read, so dave's
    // credentials remain.
    fake.proxyDat = proxyRecord("erin", "pw2", 1);
    client.configureConnectorProxy(connector);
    EXPECT_EQ(client.evaluations.size(), 1u);
    EXPECT_EQ(fake.fileOpens, 1);
    // The manual road builds server:port from the stored fields, so the port of 80 stored for an
    // entry without a port is now appended.
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "carried.example:80"},
                                {"ProxyUser", "dave"},
                                {"ProxyPassword", "pw1"},
                                {"WinHTTPAuthScheme", "27"}}));

    // A readable "UseProxy" of 0 ends it: the script is evaluated again.
    soap.puts.clear();
    // Once UseProxy reads as 0, the carried-over state ends and the automatic road runs again,
    // reading proxy.dat afresh.
    fake.registry.setNumber(kSettingsKey, "UseProxy", 0);
    fake.proxyDat = proxyRecord("erin", "pw2", 0);
    client.configureConnectorProxy(connector);
    EXPECT_EQ(client.evaluations.size(), 2u);
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "carried.example"},
                                {"ProxyUser", "erin"},
                                {"ProxyPassword", "pw2"},
                                {"WinHTTPAuthScheme", "27"}}));
}

// The first call's proxy.dat switches the proxy off, so it writes nothing and leaves useProxy at
// 0. The second call therefore evaluates again and, with an empty user, writes only the server.
// The puts are not cleared between the calls, so one ProxyServer in total proves that the first
// call wrote nothing.
TEST_F(ConnectorProxyTest, SwitchedOffProxyIsDiscoveredAgainNextCall) {
    fake.registry.createKey(kSettingsKey);
    fake.ieAutoConfigUrl = kScriptW;
    client.proxyText = "found.example:8080";
    fake.proxyDat = proxyRecord("", "", 1);
    client.configureConnectorProxy(connector);
    fake.proxyDat = proxyRecord("", "", 0);
    client.configureConnectorProxy(connector);
    EXPECT_EQ(client.evaluations.size(), 2u);
    EXPECT_EQ(writes(), (Writes{{"ProxyServer", "found.example:8080"}}));
}

}  // namespace
}  // namespace zv
