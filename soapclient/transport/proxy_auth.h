// Which proxy credentials go where, and when: a pure decision from what this
// call was configured with, what the network answered and what was already
// tried. HttpExchange carries the decisions out and talks to the network;
// nothing here does.
//
// The rules:
// - credentials go only to the proxy configured for this call, and only on
//   the proxy leg: a plain http request through the proxy may carry them as
//   its own header (the proxy takes it off), an https request only through
//   WinHTTP's credentials for the proxy target, which go on the CONNECT and
//   never inside the tunnel;
// - a 407 without a proxy, or from behind the tunnel, fails the call and
//   nothing is sent;
// - Basic (the password in clear) goes only to a proxy that offered Basic in
//   a challenge this process read, and only when it is the strongest scheme
//   offered and allowed;
// - what is remembered across calls is "this proxy offered Basic to this
//   user", never a password.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zvsoap {

// WinHTTP's scheme bits (WINHTTP_AUTH_SCHEME_*), checked in http_exchange.cpp.
inline constexpr uint32_t kSchemeBasic = 0x01;
inline constexpr uint32_t kSchemeNtlm = 0x02;
inline constexpr uint32_t kSchemeDigest = 0x08;
inline constexpr uint32_t kSchemeNegotiate = 0x10;

// Connections dropped before any answer that one call tries again after.
inline constexpr int kMaxDrops = 8;

// How credentials reach the proxy.
enum class Carrier {
    None,
    // "Proxy-Authorization" on the request itself: a plain http request
    // through a proxy is addressed to the proxy.
    RequestHeader,
    // WinHttpSetCredentials for the proxy target: on the CONNECT of a tunnel
    // only, and with WinHTTP's handshake for the schemes that need one.
    ProxyCredentials,
};

// What the exchange's last step came to.
enum class Step {
    Start,     // nothing sent yet
    Answered,  // the response headers were read (`status`)
    Dropped,   // the connection went away before any answer
};

struct ProxyAuthInput {
    // This call's settings.
    bool proxyConfigured = false;  // a ProxyServer the call goes through
    bool secure = false;           // an https endpoint: a tunnel through the proxy
    bool haveUser = false;         // a ProxyUser is set
    uint32_t allowed = 0;          // WinHTTPAuthScheme
    bool basicKnown = false;       // this proxy offered Basic to this user earlier in the process

    // What the network said.
    Step step = Step::Start;
    uint32_t status = 0;        // Answered: the HTTP status
    uint32_t offered = 0;       // Answered 407: the schemes of Proxy-Authenticate
    bool insideTunnel = false;  // Answered: TLS with the origin was up, so the origin answered

    // What was tried in this call.
    bool probing = false;  // the last request was the body-less probe
    bool probed = false;   // a probe was sent in this call
    uint32_t sent = 0;     // the scheme whose credentials went with the last request
    Carrier sentBy = Carrier::None;
    int challengesAnswered = 0;  // 407s answered with credentials
    int drops = 0;               // dropped connections, this one included
};

enum class ProxyAuthAction {
    Send,           // send the request (again), with `scheme` by `carrier` or none
    Probe,          // send a body-less request without credentials, to read the proxy's challenge
    Accept,         // the answer is the call's response
    Fail,           // fail the call with `code`
    FailTransport,  // fail the call with the transport's error of the drop
};

// What a 407 teaches about the proxy, for the process-wide memory.
enum class BasicMemory { Keep, Remember, Forget };

struct ProxyAuthDecision {
    ProxyAuthAction action = ProxyAuthAction::Fail;
    uint32_t scheme = 0;
    Carrier carrier = Carrier::None;
    HRESULT code = S_OK;          // Fail
    const wchar_t* reason = L"";  // Fail: the description, with the proxy's name to follow
    BasicMemory memory = BasicMemory::Keep;
};

// The strongest of `schemes`: Negotiate, NTLM, Digest, then Basic; 0 for none.
uint32_t strongestScheme(uint32_t schemes);

ProxyAuthDecision decideProxyAuth(const ProxyAuthInput& in);

}  // namespace zvsoap
