#include "soapclient/http_exchange.h"

#include "soapclient/errors.h"
#include "soapclient/failure.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace zvsoap {
namespace {

constexpr wchar_t kUserAgent[] = L"ZVSoap/1.0";
constexpr size_t kBufferBytes = 64 * 1024;
// Fresh attempts after dropped connections, per call (the Timeout bounds them too).
constexpr int kMaxFreshAttempts = 8;

std::wstring hostText(const Endpoint& e) { return e.host + L":" + std::to_wstring(e.port); }

std::wstring queryHeader(HINTERNET request, DWORD query) {
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                               WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

void setOption(HINTERNET h, DWORD option, DWORD value) { ::WinHttpSetOption(h, option, &value, sizeof(value)); }

// The proxies, with user and password, whose Basic challenge these
// credentials have answered in this process. A later exchange through the
// same proxy with the same credentials sends them with its first request, as
// a browser does within a protection space it knows: that saves the 407 round
// trip of every call, and with it the race against a proxy that resets the
// connection with its 407 while the request body is still unread.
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
        case WSAETIMEDOUT:
            return ZVSOAP_E_TIMEOUT;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case WSAECONNREFUSED:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            return ZVSOAP_E_CONNECT;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return afterConnect ? ZVSOAP_E_CONNECTION_LOST : ZVSOAP_E_CONNECT;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_HEADER_NOT_FOUND:
            return ZVSOAP_E_CONNECTION_LOST;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return ZVSOAP_E_TLS;
        default:
            return ZVSOAP_E_TRANSPORT;
    }
}

HttpExchange::HttpExchange(const Endpoint& endpoint, const ConnectorSettings& settings, Cancellation& cancellation)
    : endpoint_(endpoint), settings_(settings), cancellation_(cancellation) {
    const bool proxied = !settings.proxyServer.empty();
    session_.reset(::WinHttpOpen(kUserAgent, proxied ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 proxied ? settings.proxyServer.c_str() : WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) failWith(::GetLastError(), Stage::Connect);
    const int t = static_cast<int>(settings.timeoutMs);
    ::WinHttpSetTimeouts(session_.get(), t, t, t, t);
    connection_.reset(::WinHttpConnect(session_.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection_) failWith(::GetLastError(), Stage::Connect);
    openRequest();
}

void HttpExchange::openRequest() {
    if (HINTERNET old = cancellation_.take()) ::WinHttpCloseHandle(old);
    request_ = nullptr;
    HINTERNET request = ::WinHttpOpenRequest(connection_.get(), L"POST", endpoint_.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             endpoint_.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) failWith(::GetLastError(), Stage::Connect);
    request_ = request;
    cancellation_.publish(request);
    const int t = static_cast<int>(settings_.timeoutMs);
    ::WinHttpSetTimeouts(request, t, t, t, t);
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
           error == ERROR_WINHTTP_RESEND_REQUEST ||
           (awaitingAnswer && error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
}

}  // namespace

// Basic credentials go out as the request's own Proxy-Authorization header,
// so the next request carries them: WinHTTP as Wine has it would first send
// the request without them once more and meet a second 407, and a proxy that
// closes the connection with its 407 then often resets it before the answer
// is read. The other schemes need WinHTTP's handshake: WinHttpSetCredentials.
void HttpExchange::applyCredentials(DWORD scheme) {
    if (scheme == WINHTTP_AUTH_SCHEME_BASIC) {
        const std::wstring pair = settings_.proxyUser + L":" + settings_.proxyPassword;
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, pair.data(), static_cast<int>(pair.size()), nullptr, 0,
                                            nullptr, nullptr);
        std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, pair.data(), static_cast<int>(pair.size()), utf8.data(), n, nullptr,
                              nullptr);
        DWORD chars = 0;
        const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
        ::CryptBinaryToStringW(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<DWORD>(utf8.size()), flags,
                               nullptr, &chars);
        std::wstring encoded(chars, L'\0');
        if (chars && ::CryptBinaryToStringW(reinterpret_cast<const BYTE*>(utf8.data()),
                                            static_cast<DWORD>(utf8.size()), flags, encoded.data(), &chars)) {
            encoded.resize(chars);
            std::wstring header = L"Proxy-Authorization: Basic ";
            for (wchar_t c : encoded) {
                if (c != L'\r' && c != L'\n' && c != L'\0') header += c;
            }
            if (::WinHttpAddRequestHeaders(request_, header.c_str(), static_cast<DWORD>(-1),
                                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                return;
            }
        }
        fail(ZVSOAP_E_PROXY_AUTH, L"The proxy credentials cannot be used.");
    }
    // Basic credentials sent after a drop give way to WinHTTP's handshake
    // (a replace with no value removes the header; none there is no error).
    ::WinHttpAddRequestHeaders(request_, L"Proxy-Authorization:", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_REPLACE);
    if (!::WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, scheme, settings_.proxyUser.c_str(),
                                 settings_.proxyPassword.c_str(), nullptr)) {
        fail(ZVSOAP_E_PROXY_AUTH,
             L"The proxy credentials cannot be used (error " + std::to_wstring(::GetLastError()) + L").");
    }
}

bool HttpExchange::exchange(const std::wstring& headers, void* data, DWORD length, DWORD& error) {
    checkCancelled();
    if (!::WinHttpSendRequest(request_, headers.c_str(), static_cast<DWORD>(-1), data, length, length, 0)) {
        error = ::GetLastError();
        failedAt_ = Stage::Connect;
        return false;
    }
    if (!::WinHttpReceiveResponse(request_, nullptr)) {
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

std::wstring HttpExchange::basicProxyKey() const {
    if (settings_.proxyServer.empty() || settings_.proxyUser.empty() ||
        !(settings_.authSchemes & WINHTTP_AUTH_SCHEME_BASIC)) {
        return {};
    }
    return settings_.proxyServer + L'\n' + settings_.proxyUser + L'\n' + settings_.proxyPassword;
}

DWORD HttpExchange::chooseScheme(DWORD offered) const {
    const DWORD allowed = offered & settings_.authSchemes;
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                         WINHTTP_AUTH_SCHEME_BASIC}) {
        if (allowed & scheme) return scheme;
    }
    return 0;
}

void HttpExchange::post(const std::wstring& soapAction, const std::string& body) {
    std::wstring action;
    for (wchar_t c : soapAction) {
        if (c != L'"' && c != L'\r' && c != L'\n') action += c;
    }
    // Accept names every form of response the component reads: a server that
    // offers MTOM only to a client that says it reads XOP (the JAX-WS RI does
    // so) would otherwise send attachments inline.
    const std::wstring headers = L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + action +
                                 L"\"\r\nAccept: text/xml, application/xop+xml, multipart/related, application/dime\r\n";
    void* data = const_cast<char*>(body.data());
    const DWORD length = static_cast<DWORD>(body.size());
    const std::wstring basicKey = basicProxyKey();
    DWORD scheme = 0;
    if (!basicKey.empty() && BasicProxyMemory::instance().knows(basicKey)) {
        scheme = WINHTTP_AUTH_SCHEME_BASIC;
        applyCredentials(scheme);
    }
    int freshAttempts = 0;
    for (int round = 0;; ++round) {
        DWORD error = 0;
        // A connection dropped before any answer (a kept-alive one the other
        // side has closed, or a proxy that resets it while it closes with
        // its 407) is tried again on a fresh request, with the credentials
        // from the start after a 407; a few times at most. A proxy that
        // resets every request without credentials never lets its 407 be
        // read: when Basic is allowed, the fresh request carries Basic
        // credentials from the start.
        while (!exchange(headers, data, length, error)) {
            const bool awaitingAnswer = failedAt_ == Stage::Receive;
            if (!isDroppedConnection(error, awaitingAnswer) || ++freshAttempts > kMaxFreshAttempts) {
                failWith(error, failedAt_);
            }
            openRequest();
            if (!scheme && !basicKey.empty()) scheme = WINHTTP_AUTH_SCHEME_BASIC;
            if (scheme) applyCredentials(scheme);
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!::WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            failWith(::GetLastError(), Stage::Receive);
        }
        status_ = status;
        const bool sentBasic = scheme == WINHTTP_AUTH_SCHEME_BASIC && !basicKey.empty();
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) {
            if (sentBasic) BasicProxyMemory::instance().remember(basicKey);
            break;
        }
        if (sentBasic) BasicProxyMemory::instance().forget(basicKey);
        if (round == 1) fail(ZVSOAP_E_PROXY_AUTH, L"The proxy " + settings_.proxyServer + L" refused the credentials.");
        DWORD offered = 0;
        DWORD first = 0;
        DWORD target = 0;
        if (!::WinHttpQueryAuthSchemes(request_, &offered, &first, &target)) {
            fail(ZVSOAP_E_PROXY_AUTH, L"The proxy " + settings_.proxyServer + L" asks for authentication but offers no scheme.");
        }
        scheme = chooseScheme(offered);
        if (!scheme) {
            fail(ZVSOAP_E_PROXY_AUTH, L"The proxy " + settings_.proxyServer +
                                          L" offers no authentication scheme that WinHTTPAuthScheme allows.");
        }
        if (settings_.proxyUser.empty()) {
            fail(ZVSOAP_E_PROXY_AUTH, L"The proxy " + settings_.proxyServer + L" asks for credentials and no ProxyUser is set.");
        }
        applyCredentials(scheme);
    }
    contentType_ = queryHeader(request_, WINHTTP_QUERY_CONTENT_TYPE);
    const std::wstring length_ = queryHeader(request_, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length_.empty()) {
        uint64_t n = 0;
        bool digits = true;
        for (wchar_t c : length_) {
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
        if (!::WinHttpQueryDataAvailable(request_, &available)) failWith(::GetLastError(), Stage::Body);
        if (buffer_.empty()) buffer_.resize(kBufferBytes);
        DWORD got = 0;
        if (available > 0) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(available, buffer_.size()));
            if (!::WinHttpReadData(request_, buffer_.data(), want, &got)) failWith(::GetLastError(), Stage::Body);
        }
        if (got == 0) {
            ended_ = true;
            if (contentLength_ && received_ < *contentLength_) {
                fail(ZVSOAP_E_TRUNCATED_RESPONSE, L"The response ended after " + std::to_wstring(received_) +
                                                      L" of " + std::to_wstring(*contentLength_) + L" bytes.");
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
