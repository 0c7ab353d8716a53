// One synchronous WinHTTP POST of a SOAP request, run on the exchange's
// worker thread: the named proxy from "ProxyServer" (a direct connection
// without it), WinHTTP's own TLS with certificate errors as failures, and the
// body read as it arrives. Which proxy credentials go with which request is
// decided by decideProxyAuth (proxy_auth.h); the exchange carries the
// decisions out through the WinHTTP table (winhttp_calls.h).
#pragma once

#include "soapclient/response/byte_source.h"
#include "soapclient/transport/cancellation.h"
#include "soapclient/com/connector_settings.h"
#include "soapclient/transport/endpoint.h"
#include "soapclient/com/owners.h"
#include "soapclient/transport/proxy_auth.h"

#include <optional>
#include <string>
#include <vector>

namespace zvsoap {

class HttpExchange final : public ByteSource {
public:
    HttpExchange(const Endpoint& endpoint, const ConnectorSettings& settings, Cancellation& cancellation);
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Sends the request and receives the response headers. Throws Failure.
    void post(const std::wstring& soapAction, const std::string& body);

    DWORD status() const noexcept { return status_; }
    const std::wstring& contentType() const noexcept { return contentType_; }
    std::optional<uint64_t> contentLength() const noexcept { return contentLength_; }

    // The body. Throws Failure(ZVSOAP_E_TRUNCATED_RESPONSE) when it ends
    // before the declared Content-Length, and the transport's failures.
    size_t read(uint8_t* data, size_t size) override;

private:
    enum class Stage { Connect, Receive, Body };
    // A new request handle for `verb` in place of the last one.
    void openRequest(const wchar_t* verb);
    // Puts the credentials of `scheme` on the request by `carrier`, and takes
    // off a Proxy-Authorization header that an earlier attempt added when
    // they go otherwise or not at all.
    void applyCredentials(uint32_t scheme, Carrier carrier);
    // After a 407: the schemes offered, and whether TLS with the origin is up.
    void readChallenge(ProxyAuthInput& in) const;
    void readResponseHeaders();
    // Sends the request and waits for the response headers; false with the
    // error (and failedAt_) when either fails.
    bool exchange(const std::wstring& headers, void* data, DWORD length, DWORD& error);
    [[noreturn]] void failWith(DWORD error, Stage stage) const;
    void checkCancelled() const;
    // The proxy and user, for the memory of proxies that offered Basic;
    // empty without either.
    std::wstring basicMemoryKey() const;

    const Endpoint& endpoint_;
    const ConnectorSettings& settings_;
    Cancellation& cancellation_;
    UniqueInternet session_;
    UniqueInternet connection_;
    // Closes the request handle, unless cancel() took it, before the
    // connection and session go.
    struct RequestRelease {
        Cancellation& cancellation;
        ~RequestRelease() {
            if (HINTERNET request = cancellation.take()) winHttp().closeHandle(request);
        }
    } requestRelease_{cancellation_};
    HINTERNET request_ = nullptr;  // owned through cancellation_ (see Cancellation)
    Stage failedAt_ = Stage::Connect;
    DWORD status_ = 0;
    std::wstring contentType_;
    std::optional<uint64_t> contentLength_;
    uint64_t received_ = 0;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
    size_t bufferAt_ = 0;
    size_t bufferEnd_ = 0;
};

// The HRESULT and text for a WinHTTP (or Winsock) error code.
HRESULT transportResult(DWORD error, bool afterConnect);

}  // namespace zvsoap
