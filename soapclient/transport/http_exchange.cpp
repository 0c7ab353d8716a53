#include "soapclient/transport/http_exchange.h"

#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/transport/winhttp_calls.h"

#include "common/text.h"

#include "zv_version.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace zvsoap {
namespace {

constexpr wchar_t kUserAgent[] = L"ZVSoap/" ZV_VERSION_WTEXT;
constexpr size_t kBufferBytes = 64 * 1024;

static_assert(kSchemeBasic == WINHTTP_AUTH_SCHEME_BASIC && kSchemeNtlm == WINHTTP_AUTH_SCHEME_NTLM &&
              kSchemeDigest == WINHTTP_AUTH_SCHEME_DIGEST && kSchemeNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE);

// TLS versions asked of WinHTTP, best first. A WinHTTP that does not know a
// flag refuses the whole set (Windows 7 and 8 with TLS 1.3), so the next set
// is tried; when every set is refused the session keeps WinHTTP's default.
constexpr DWORD kSecureProtocolSets[] = {
    WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3,
    WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1,
};

void askForModernTls(HINTERNET session) {
    for (DWORD protocols : kSecureProtocolSets) {
        if (winHttp().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) return;
    }
}

std::wstring hostText(const Endpoint& e) { return e.host + L":" + std::to_wstring(e.port); }

std::wstring queryHeader(HINTERNET request, DWORD query) {
    DWORD bytes = 0;
    winHttp().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                           WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!winHttp().queryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                                WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

void setOption(HINTERNET h, DWORD option, DWORD value) { winHttp().setOption(h, option, &value, sizeof(value)); }

// The proxies that offered Basic, as the strongest scheme allowed, to a user
// in a challenge this process read: "proxy\nuser", never a password. A later
// exchange through the same proxy for the same user sends Basic with its
// first request, as a browser does within a protection space it knows: that
// saves the 407 round trip of every call, and with it the race against a
// proxy that resets the connection with its 407 while the request body is
// still unread.
class BasicProxyMemory {
public:
    static BasicProxyMemory& instance() {
        static BasicProxyMemory memory;
        return memory;
    }
    bool knows(const std::wstring& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.count(key) != 0;
    }
    void remember(const std::wstring& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keys_.size() >= kMaxKeys) keys_.clear();
        keys_.insert(key);
    }
    void forget(const std::wstring& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.erase(key);
    }

private:
    static constexpr size_t kMaxKeys = 16;
    std::mutex mutex_;
    std::set<std::wstring> keys_;
};

}  // namespace

HRESULT transportResult(DWORD error, bool afterConnect) {
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT: return ZVSOAP_E_TIMEOUT;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case WSAECONNREFUSED:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH: return ZVSOAP_E_CONNECT;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED: return afterConnect ? ZVSOAP_E_CONNECTION_LOST : ZVSOAP_E_CONNECT;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_HEADER_NOT_FOUND: return ZVSOAP_E_CONNECTION_LOST;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return ZVSOAP_E_TLS;
        default: return ZVSOAP_E_TRANSPORT;
    }
}

HttpExchange::HttpExchange(const Endpoint& endpoint, const ConnectorSettings& settings, Cancellation& cancellation)
    : endpoint_(endpoint), settings_(settings), cancellation_(cancellation) {
    const bool proxied = !settings.proxyServer.empty();
    session_.reset(winHttp().open(kUserAgent, proxied ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  proxied ? settings.proxyServer.c_str() : WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) failWith(::GetLastError(), Stage::Connect);
    askForModernTls(session_.get());
    const int t = static_cast<int>(settings.timeoutMs);
    winHttp().setTimeouts(session_.get(), t, t, t, t);
    connection_.reset(winHttp().connect(session_.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection_) failWith(::GetLastError(), Stage::Connect);
    openRequest(L"POST");
}

void HttpExchange::openRequest(const wchar_t* verb) {
    if (HINTERNET old = cancellation_.take()) winHttp().closeHandle(old);
    request_ = nullptr;
    HINTERNET request =
        winHttp().openRequest(connection_.get(), verb, endpoint_.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                              WINHTTP_DEFAULT_ACCEPT_TYPES, endpoint_.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) failWith(::GetLastError(), Stage::Connect);
    request_ = request;
    cancellation_.publish(request);  // the cancellation owns it from here on
    const int t = static_cast<int>(settings_.timeoutMs);
    winHttp().setTimeouts(request, t, t, t, t);
    setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, settings_.timeoutMs);
    // A redirect is the server's answer, not a new place to post to.
    setOption(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    setOption(request, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
    // Only the credentials given as properties are ever sent.
    setOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
}

namespace {

// The connection went away before any answer came: worth one fresh attempt.
// A reset that comes before the first byte of the answer is reported by
// Wine's WinHTTP either as the reset or as an answer with no status line,
// so the latter counts too while the answer is awaited.
bool isDroppedConnection(DWORD error, bool awaitingAnswer) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == ERROR_WINHTTP_CONNECTION_ERROR ||
           error == ERROR_WINHTTP_RESEND_REQUEST || (awaitingAnswer && error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
}

std::wstring basicHeader(const std::wstring& user, const std::wstring& password) {
    const std::string utf8 = zv::utf8FromWide(user + L":" + password);
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    const auto* bytes = reinterpret_cast<const BYTE*>(utf8.data());
    ::CryptBinaryToStringW(bytes, static_cast<DWORD>(utf8.size()), flags, nullptr, &chars);
    std::wstring encoded(chars, L'\0');
    if (!chars || !::CryptBinaryToStringW(bytes, static_cast<DWORD>(utf8.size()), flags, encoded.data(), &chars)) {
        return {};
    }
    encoded.resize(chars);
    std::wstring header = L"Proxy-Authorization: Basic ";
    for (wchar_t c : encoded) {
        if (c != L'\r' && c != L'\n' && c != L'\0') header += c;
    }
    return header;
}

}  // namespace

// Basic to a proxy in the clear goes as the request's own header, so that
// this very request carries it: WinHTTP as Wine has it would first send the
// request without it once more and meet a second 407, and a proxy that closes
// with its 407 then often resets the connection before the answer is read.
// Everything else is WinHTTP's: WinHttpSetCredentials for the proxy target.
void HttpExchange::applyCredentials(uint32_t scheme, Carrier carrier) {
    if (carrier != Carrier::RequestHeader) {
        // A replace with no value removes the header; none there is no error.
        winHttp().addRequestHeaders(request_, L"Proxy-Authorization:", static_cast<DWORD>(-1),
                                    WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    switch (carrier) {
        case Carrier::None: return;
        case Carrier::RequestHeader: {
            const std::wstring header = basicHeader(settings_.proxyUser, settings_.proxyPassword);
            if (header.empty() || !winHttp().addRequestHeaders(request_, header.c_str(), static_cast<DWORD>(-1),
                                                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                fail(ZVSOAP_E_PROXY_AUTH, L"The proxy credentials cannot be used.");
            }
            return;
        }
        case Carrier::ProxyCredentials:
            if (!winHttp().setCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, scheme, settings_.proxyUser.c_str(),
                                          settings_.proxyPassword.c_str(), nullptr)) {
                fail(ZVSOAP_E_PROXY_AUTH,
                     L"The proxy credentials cannot be used (error " + std::to_wstring(::GetLastError()) + L").");
            }
            return;
    }
}

bool HttpExchange::exchange(const std::wstring& headers, void* data, DWORD length, DWORD& error) {
    checkCancelled();
    if (!winHttp().sendRequest(request_, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                               headers.empty() ? 0 : static_cast<DWORD>(-1), data, length, length, 0)) {
        error = ::GetLastError();
        failedAt_ = Stage::Connect;
        return false;
    }
    if (!winHttp().receiveResponse(request_, nullptr)) {
        error = ::GetLastError();
        failedAt_ = Stage::Receive;
        return false;
    }
    return true;
}

void HttpExchange::checkCancelled() const {
    if (cancellation_.cancelled()) fail(ZVSOAP_E_TIMEOUT, L"The call was stopped at its deadline.");
}

void HttpExchange::failWith(DWORD error, Stage stage) const {
    checkCancelled();
    const HRESULT hr = transportResult(error, stage != Stage::Connect);
    std::wstring what;
    switch (hr) {
        case ZVSOAP_E_TIMEOUT: what = L"The server did not answer in time"; break;
        case ZVSOAP_E_CONNECT: what = L"No connection could be made to " + hostText(endpoint_); break;
        case ZVSOAP_E_CONNECTION_LOST: what = L"The connection to " + hostText(endpoint_) + L" failed"; break;
        case ZVSOAP_E_TLS: what = L"TLS with " + hostText(endpoint_) + L" failed (certificate or handshake)"; break;
        default: what = L"The HTTP exchange with " + hostText(endpoint_) + L" failed"; break;
    }
    if (!settings_.proxyServer.empty()) what += L" through the proxy " + settings_.proxyServer;
    fail(hr, what + L" (error " + std::to_wstring(error) + L").");
}

std::wstring HttpExchange::basicMemoryKey() const {
    if (settings_.proxyServer.empty() || settings_.proxyUser.empty()) return {};
    return settings_.proxyServer + L'\n' + settings_.proxyUser;
}

void HttpExchange::readChallenge(ProxyAuthInput& in) const {
    DWORD offered = 0;
    DWORD first = 0;
    DWORD target = 0;
    in.offered = winHttp().queryAuthSchemes(request_, &offered, &first, &target) ? offered : 0;
    // A certificate of the origin means the tunnel is up: the 407 came
    // through it, from the origin, and is no proxy's challenge.
    in.insideTunnel = false;
    if (endpoint_.secure) {
        PCCERT_CONTEXT cert = nullptr;
        DWORD size = sizeof(cert);
        if (winHttp().queryOption(request_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
            ::CertFreeCertificateContext(cert);
            in.insideTunnel = true;
        }
    }
}

void HttpExchange::post(const std::wstring& soapAction, const std::string& body) {
    std::wstring action;
    for (wchar_t c : soapAction) {
        if (c != L'"' && c != L'\r' && c != L'\n') action += c;
    }
    // Accept names every form of response the component reads: a server that
    // offers MTOM only to a client that says it reads XOP (the JAX-WS RI does
    // so) would otherwise send attachments inline.
    const std::wstring headers =
        L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + action +
        L"\"\r\nAccept: text/xml, application/xop+xml, multipart/related, application/dime\r\n";
    void* data = const_cast<char*>(body.data());
    const DWORD length = static_cast<DWORD>(body.size());

    ProxyAuthInput in;
    in.proxyConfigured = !settings_.proxyServer.empty();
    in.secure = endpoint_.secure;
    in.haveUser = !settings_.proxyUser.empty();
    in.allowed = settings_.authSchemes;
    const std::wstring memoryKey = basicMemoryKey();
    in.basicKnown = !memoryKey.empty() && BasicProxyMemory::instance().knows(memoryKey);
    DWORD error = 0;
    for (;;) {
        const ProxyAuthDecision decision = decideProxyAuth(in);
        if (!memoryKey.empty() && decision.memory == BasicMemory::Remember) {
            BasicProxyMemory::instance().remember(memoryKey);
        } else if (!memoryKey.empty() && decision.memory == BasicMemory::Forget) {
            BasicProxyMemory::instance().forget(memoryKey);
        }
        switch (decision.action) {
            case ProxyAuthAction::Accept: readResponseHeaders(); return;
            case ProxyAuthAction::Fail:
                fail(decision.code, std::wstring(decision.reason) +
                                        (in.proxyConfigured ? L" Proxy: " + settings_.proxyServer + L"." : L""));
            case ProxyAuthAction::FailTransport: failWith(error, failedAt_);
            case ProxyAuthAction::Send:
            case ProxyAuthAction::Probe: break;
        }
        const bool probe = decision.action == ProxyAuthAction::Probe;
        // A challenge is answered on its own request, where WinHTTP keeps the
        // handshake; after a drop, and around the probe, a new one is opened.
        if (probe || in.probing || in.step == Step::Dropped) openRequest(probe ? L"HEAD" : L"POST");
        if (in.step == Step::Answered && in.status == HTTP_STATUS_PROXY_AUTH_REQ) ++in.challengesAnswered;
        applyCredentials(decision.scheme, decision.carrier);
        in.sent = decision.scheme;
        in.sentBy = decision.carrier;
        in.probing = probe;
        in.probed = in.probed || probe;
        const bool answered =
            probe ? exchange(std::wstring(), nullptr, 0, error) : exchange(headers, data, length, error);
        if (!answered) {
            if (!isDroppedConnection(error, failedAt_ == Stage::Receive)) failWith(error, failedAt_);
            in.step = Step::Dropped;
            ++in.drops;
            continue;
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!winHttp().queryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            failWith(::GetLastError(), Stage::Receive);
        }
        status_ = status;
        in.step = Step::Answered;
        in.status = status;
        in.offered = 0;
        in.insideTunnel = false;
        if (status == HTTP_STATUS_PROXY_AUTH_REQ) readChallenge(in);
    }
}

void HttpExchange::readResponseHeaders() {
    contentType_ = queryHeader(request_, WINHTTP_QUERY_CONTENT_TYPE);
    const std::wstring length = queryHeader(request_, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty()) {
        uint64_t n = 0;
        bool digits = true;
        for (wchar_t c : length) {
            if (c < L'0' || c > L'9' || n > (UINT64_MAX / 10)) {
                digits = false;
                break;
            }
            n = n * 10 + (c - L'0');
        }
        if (digits) contentLength_ = n;
    }
}

size_t HttpExchange::read(uint8_t* data, size_t size) {
    if (bufferAt_ == bufferEnd_) {
        if (ended_) return 0;
        checkCancelled();
        DWORD available = 0;
        if (!winHttp().queryDataAvailable(request_, &available)) failWith(::GetLastError(), Stage::Body);
        if (buffer_.empty()) buffer_.resize(kBufferBytes);
        DWORD got = 0;
        if (available > 0) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(available, buffer_.size()));
            if (!winHttp().readData(request_, buffer_.data(), want, &got)) failWith(::GetLastError(), Stage::Body);
        }
        if (got == 0) {
            ended_ = true;
            if (contentLength_ && received_ < *contentLength_) {
                fail(ZVSOAP_E_TRUNCATED_RESPONSE, L"The response ended after " + std::to_wstring(received_) + L" of " +
                                                      std::to_wstring(*contentLength_) + L" bytes.");
            }
            return 0;
        }
        received_ += got;
        bufferAt_ = 0;
        bufferEnd_ = got;
    }
    const size_t n = std::min(size, bufferEnd_ - bufferAt_);
    std::memcpy(data, buffer_.data() + bufferAt_, n);
    bufferAt_ += n;
    return n;
}

}  // namespace zvsoap
