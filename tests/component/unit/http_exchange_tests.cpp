// The exchange carrying out the proxy credentials policy, against a fake
// WinHTTP that plays the network: each request it is sent is recorded (verb,
// body, a Proxy-Authorization header of its own, WinHTTP credentials set on
// it) and answered from a script.
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/transport/http_exchange.h"
#include "soapclient/transport/winhttp_calls.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zvsoap {
namespace {

// One answer of the fake network: a drop before any answer, or a status
// with the schemes of its Proxy-Authenticate.
struct Answer {
    bool drop = false;
    DWORD status = 200;
    DWORD offered = 0;
};
constexpr Answer kDrop{true, 0, 0};
constexpr Answer kOk{false, 200, 0};
constexpr Answer challenge(DWORD offered) { return {false, 407, offered}; }

// One request as it went out.
struct Sent {
    std::wstring verb;
    bool body = false;
    std::wstring header;    // its own Proxy-Authorization, if any
    DWORD credentials = 0;  // the scheme of WinHttpSetCredentials for the proxy, if any
    bool operator==(const Sent&) const = default;
};
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "{" << std::string(s.verb.begin(), s.verb.end()) << (s.body ? " body" : " no body") << " header \""
        << std::string(s.header.begin(), s.header.end()) << "\" credentials " << s.credentials << "}";
}

struct FakeNet {
    std::deque<Answer> script;
    std::vector<Sent> sent;
    struct Request {
        std::wstring verb;
        std::wstring header;
        DWORD credentials = 0;
        Answer answer;
    };
    std::map<HINTERNET, Request> requests;
    uintptr_t next = 0x100;
    // The TLS versions this WinHTTP knows, and the sets it was asked for.
    DWORD tlsKnown = ~0u;
    std::vector<DWORD> tlsAsked;
};
FakeNet* net = nullptr;

HINTERNET newHandle() { return reinterpret_cast<HINTERNET>(net->next++); }

HINTERNET WINAPI fakeOpen(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) { return newHandle(); }
HINTERNET WINAPI fakeConnect(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD) { return newHandle(); }
HINTERNET WINAPI fakeOpenRequest(HINTERNET, LPCWSTR verb, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD) {
    const HINTERNET h = newHandle();
    net->requests[h].verb = verb;
    return h;
}
BOOL WINAPI fakeSetTimeouts(HINTERNET, int, int, int, int) { return TRUE; }
BOOL WINAPI fakeSetOption(HINTERNET, DWORD option, LPVOID value, DWORD) {
    if (option != WINHTTP_OPTION_SECURE_PROTOCOLS) return TRUE;
    const DWORD asked = *static_cast<DWORD*>(value);
    net->tlsAsked.push_back(asked);
    if (asked & ~net->tlsKnown) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
BOOL WINAPI fakeQueryOption(HINTERNET, DWORD, LPVOID, LPDWORD) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
}
BOOL WINAPI fakeAddRequestHeaders(HINTERNET h, LPCWSTR text, DWORD, DWORD) {
    const std::wstring line = text;
    const std::wstring name = L"Proxy-Authorization:";
    if (line.compare(0, name.size(), name) != 0) return TRUE;
    net->requests[h].header = line.size() > name.size() ? line.substr(name.size() + 1) : L"";
    return TRUE;
}
BOOL WINAPI fakeSetCredentials(HINTERNET h, DWORD target, DWORD scheme, LPCWSTR, LPCWSTR, LPVOID) {
    if (target == WINHTTP_AUTH_TARGET_PROXY) net->requests[h].credentials = scheme;
    return TRUE;
}
BOOL WINAPI fakeSendRequest(HINTERNET h, LPCWSTR, DWORD, LPVOID, DWORD length, DWORD, DWORD_PTR) {
    FakeNet::Request& r = net->requests[h];
    net->sent.push_back({r.verb, length > 0, r.header, r.credentials});
    if (net->script.empty()) {
        ::SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return FALSE;
    }
    r.answer = net->script.front();
    net->script.pop_front();
    return TRUE;
}
BOOL WINAPI fakeReceiveResponse(HINTERNET h, LPVOID) {
    if (net->requests[h].answer.drop) {
        ::SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
        return FALSE;
    }
    return TRUE;
}
BOOL WINAPI fakeQueryHeaders(HINTERNET h, DWORD query, LPCWSTR, LPVOID buffer, LPDWORD size, LPDWORD) {
    if (query == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER)) {
        *static_cast<DWORD*>(buffer) = net->requests[h].answer.status;
        *size = sizeof(DWORD);
        return TRUE;
    }
    ::SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
    return FALSE;
}
BOOL WINAPI fakeQueryAuthSchemes(HINTERNET h, LPDWORD supported, LPDWORD first, LPDWORD target) {
    const DWORD offered = net->requests[h].answer.offered;
    if (!offered) {
        ::SetLastError(ERROR_INVALID_OPERATION);
        return FALSE;
    }
    *supported = offered;
    *first = offered;
    *target = WINHTTP_AUTH_TARGET_PROXY;
    return TRUE;
}
BOOL WINAPI fakeCloseHandle(HINTERNET) { return TRUE; }

class ExchangeTest : public ::testing::Test {
protected:
    ExchangeTest() {
        net = &net_;
        WinHttpCalls& c = seam_.calls();
        c.open = &fakeOpen;
        c.connect = &fakeConnect;
        c.openRequest = &fakeOpenRequest;
        c.setTimeouts = &fakeSetTimeouts;
        c.setOption = &fakeSetOption;
        c.queryOption = &fakeQueryOption;
        c.addRequestHeaders = &fakeAddRequestHeaders;
        c.setCredentials = &fakeSetCredentials;
        c.sendRequest = &fakeSendRequest;
        c.receiveResponse = &fakeReceiveResponse;
        c.queryHeaders = &fakeQueryHeaders;
        c.queryAuthSchemes = &fakeQueryAuthSchemes;
        c.closeHandle = &fakeCloseHandle;
    }
    ~ExchangeTest() override { net = nullptr; }

    // One call's exchange; S_OK or the failure's code.
    HRESULT post(const std::wstring& url, const ConnectorSettings& settings) {
        const Endpoint endpoint = *parseEndpoint(url);
        Cancellation cancellation;
        try {
            HttpExchange http(endpoint, settings, cancellation);
            http.post(L"urn:op", "<Envelope/>");
            return S_OK;
        } catch (const Failure& f) {
            return f.code();
        }
    }

    FakeNet net_;

private:
    ScopedWinHttp seam_;
};

// alice:pw in Basic.
constexpr wchar_t kBasicAlice[] = L"Basic YWxpY2U6cHc=";

ConnectorSettings through(const wchar_t* proxy) {
    ConnectorSettings s;
    s.proxyServer = proxy;
    s.proxyUser = L"alice";
    s.proxyPassword = L"pw";
    return s;
}

struct ExchangeRow {
    const char* name;
    const wchar_t* url;
    const wchar_t* proxy;  // each row its own, so the process-wide memory of one row leaves the others alone
    std::vector<Answer> script;
    HRESULT result;
    std::vector<Sent> sent;
};
void PrintTo(const ExchangeRow& row, std::ostream* os) { *os << row.name; }

const Sent kBare{L"POST", true, L"", 0};
const Sent kProbe{L"HEAD", false, L"", 0};
const Sent kBasicInHeader{L"POST", true, kBasicAlice, 0};

const ExchangeRow kExchanges[] = {
    {"ChallengeOnADirectConnectionIsNeverAnswered",
     L"http://origin.test/s",
     L"",
     {challenge(1)},
     ZVSOAP_E_PROXY_AUTH,
     {kBare}},
    {"ResettingBasicProxyIsProbedThenAnsweredInTheHeader",
     L"http://origin.test/s",
     L"p1.test:3128",
     {kDrop, challenge(WINHTTP_AUTH_SCHEME_BASIC), kOk},
     S_OK,
     {kBare, kProbe, kBasicInHeader}},
    {"ResettingNtlmOnlyProxyNeverSeesBasic",
     L"http://origin.test/s",
     L"p2.test:3128",
     {kDrop, challenge(WINHTTP_AUTH_SCHEME_NTLM), challenge(WINHTTP_AUTH_SCHEME_NTLM)},
     ZVSOAP_E_PROXY_AUTH,
     {kBare, kProbe, {L"POST", true, L"", WINHTTP_AUTH_SCHEME_NTLM}}},
    {"TunnelsBasicChallengeGoesToWinHttpNotIntoTheRequest",
     L"https://origin.test/s",
     L"p3.test:3128",
     {challenge(WINHTTP_AUTH_SCHEME_BASIC), kOk},
     S_OK,
     {kBare, {L"POST", true, L"", WINHTTP_AUTH_SCHEME_BASIC}}},
    {"TunnelsDropIsTriedAgainWithoutAProbe",
     L"https://origin.test/s",
     L"p4.test:3128",
     {kDrop, kOk},
     S_OK,
     {kBare, kBare}},
    {"RefusedBasicIsNotSentTwice",
     L"http://origin.test/s",
     L"p5.test:3128",
     {challenge(WINHTTP_AUTH_SCHEME_BASIC), challenge(WINHTTP_AUTH_SCHEME_BASIC)},
     ZVSOAP_E_PROXY_AUTH,
     {kBare, kBasicInHeader}},
    {"NegotiateTakenOverBasicWithItsHeaderNeverSet",
     L"http://origin.test/s",
     L"p6.test:3128",
     {challenge(WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NEGOTIATE), kOk},
     S_OK,
     {kBare, {L"POST", true, L"", WINHTTP_AUTH_SCHEME_NEGOTIATE}}},
    {"ProxyThatNeverAnswersFailsAfterItsDrops",
     L"http://origin.test/s",
     L"p7.test:3128",
     std::vector<Answer>(10, kDrop),
     ZVSOAP_E_CONNECTION_LOST,
     {kBare, kProbe, kBare, kBare, kBare, kBare, kBare, kBare, kBare}},
};

class Exchange : public ExchangeTest, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(Exchange, SendsWhatThePolicyDecides) {
    const ExchangeRow& row = GetParam();
    net_.script.assign(row.script.begin(), row.script.end());
    EXPECT_EQ(post(row.url, through(row.proxy)), row.result);
    EXPECT_EQ(net_.sent, row.sent);
}

INSTANTIATE_TEST_SUITE_P(Proxies, Exchange, ::testing::ValuesIn(kExchanges), zv::test::RowName());

// What a later call remembers: that the proxy offered Basic to the user, so
// that Basic goes first; for another user, or towards a tunnel, it does not.
TEST_F(ExchangeTest, LaterCallsSendBasicFirstOnlyToTheProxyThatOfferedItToTheUser) {
    net_.script = {challenge(WINHTTP_AUTH_SCHEME_BASIC), kOk};
    ASSERT_EQ(post(L"http://origin.test/s", through(L"remembers.test:1")), S_OK);

    net_.sent.clear();
    net_.script = {kOk};
    EXPECT_EQ(post(L"http://origin.test/s", through(L"remembers.test:1")), S_OK);
    EXPECT_EQ(net_.sent, std::vector<Sent>{kBasicInHeader});

    ConnectorSettings otherUser = through(L"remembers.test:1");
    otherUser.proxyUser = L"bob";
    net_.sent.clear();
    net_.script = {kOk};
    EXPECT_EQ(post(L"http://origin.test/s", otherUser), S_OK);
    EXPECT_EQ(net_.sent, std::vector<Sent>{kBare});

    net_.sent.clear();
    net_.script = {kOk};
    EXPECT_EQ(post(L"https://origin.test/s", through(L"remembers.test:1")), S_OK);
    EXPECT_EQ(net_.sent, std::vector<Sent>{kBare});

    // The proxy now wants NTLM: Basic gives way and is not sent first again.
    net_.sent.clear();
    net_.script = {challenge(WINHTTP_AUTH_SCHEME_NTLM), kOk, kOk};
    EXPECT_EQ(post(L"http://origin.test/s", through(L"remembers.test:1")), S_OK);
    EXPECT_EQ(post(L"http://origin.test/s", through(L"remembers.test:1")), S_OK);
    EXPECT_EQ(net_.sent, (std::vector<Sent>{kBasicInHeader, {L"POST", true, L"", WINHTTP_AUTH_SCHEME_NTLM}, kBare}));
}

// The TLS versions asked for each session: 1.2 and 1.3; from a WinHTTP that
// refuses that set (one that does not know 1.3), 1.0 to 1.2; from one that
// refuses both, its default. The exchange goes on in every case.
struct TlsRow {
    const char* name;
    DWORD known;
    std::vector<DWORD> asked;
};
constexpr DWORD kTls10 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1, kTls11 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1,
                kTls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, kTls13 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
const TlsRow kTlsRows[] = {
    {"KnowsTls13", kTls10 | kTls11 | kTls12 | kTls13, {kTls12 | kTls13}},
    {"KnowsUpToTls12", kTls10 | kTls11 | kTls12, {kTls12 | kTls13, kTls10 | kTls11 | kTls12}},
    {"RefusesTheOption", 0, {kTls12 | kTls13, kTls10 | kTls11 | kTls12}},
};
class SecureProtocols : public ExchangeTest, public ::testing::WithParamInterface<TlsRow> {};

TEST_P(SecureProtocols, AsksForTheNewestVersionsTheWinHttpKnows) {
    net_.tlsKnown = GetParam().known;
    net_.script = {kOk};
    EXPECT_EQ(post(L"https://origin.test/s", ConnectorSettings{}), S_OK);
    EXPECT_EQ(net_.tlsAsked, GetParam().asked);
}
INSTANTIATE_TEST_SUITE_P(WinHttpVersions, SecureProtocols, ::testing::ValuesIn(kTlsRows), zv::test::RowName());

}  // namespace
}  // namespace zvsoap
