#include "soapclient/transport/proxy_auth.h"

#include "soapclient/com/errors.h"

#include <initializer_list>

namespace zvsoap {
namespace {

ProxyAuthDecision sendWith(uint32_t scheme, Carrier carrier, BasicMemory memory = BasicMemory::Keep) {
    ProxyAuthDecision d;
    d.action = ProxyAuthAction::Send;
    d.scheme = scheme;
    d.carrier = scheme ? carrier : Carrier::None;
    d.memory = memory;
    return d;
}

ProxyAuthDecision failWith(const wchar_t* reason, BasicMemory memory = BasicMemory::Keep) {
    ProxyAuthDecision d;
    d.action = ProxyAuthAction::Fail;
    d.code = ZVSOAP_E_PROXY_AUTH;
    d.reason = reason;
    d.memory = memory;
    return d;
}

ProxyAuthDecision just(ProxyAuthAction action) {
    ProxyAuthDecision d;
    d.action = action;
    return d;
}

// Basic in a plain request's own header; everything else, and anything for
// a tunnel, through WinHTTP's credentials for the proxy.
Carrier carrierFor(uint32_t scheme, bool secure) {
    return scheme == kSchemeBasic && !secure ? Carrier::RequestHeader : Carrier::ProxyCredentials;
}

ProxyAuthDecision onChallenge(const ProxyAuthInput& in) {
    if (!in.proxyConfigured) {
        return failWith(L"A server that is no proxy of this call asked for proxy credentials (HTTP 407).");
    }
    if (in.insideTunnel)
        return failWith(L"The server behind the proxy's tunnel asked for proxy credentials (HTTP 407).");
    if (!in.offered) return failWith(L"The proxy asks for authentication but offers no scheme.");
    const uint32_t scheme = strongestScheme(in.offered & in.allowed);
    // Only a user's own credentials are remembered for, or forgotten.
    const BasicMemory memory = !in.haveUser             ? BasicMemory::Keep
                               : scheme == kSchemeBasic ? BasicMemory::Remember
                                                        : BasicMemory::Forget;
    if (!scheme) return failWith(L"The proxy offers no authentication scheme that WinHTTPAuthScheme allows.", memory);
    if (!in.haveUser) return failWith(L"The proxy asks for credentials and no ProxyUser is set.");
    if (in.challengesAnswered > 0 || in.sent == scheme) return failWith(L"The proxy refused the credentials.", memory);
    return sendWith(scheme, carrierFor(scheme, in.secure), memory);
}

}  // namespace

uint32_t strongestScheme(uint32_t schemes) {
    for (uint32_t scheme : {kSchemeNegotiate, kSchemeNtlm, kSchemeDigest, kSchemeBasic}) {
        if (schemes & scheme) return scheme;
    }
    return 0;
}

ProxyAuthDecision decideProxyAuth(const ProxyAuthInput& in) {
    switch (in.step) {
        case Step::Start:
            // Basic from the first request saves the 407 round trip, and the
            // race against a proxy that resets with its 407 unread; only to a
            // proxy known to want it, and never towards a tunnel (WinHTTP
            // would answer the origin's challenges with it).
            if (in.proxyConfigured && !in.secure && in.haveUser && in.basicKnown &&
                strongestScheme(in.allowed & kSchemeBasic) == kSchemeBasic) {
                return sendWith(kSchemeBasic, Carrier::RequestHeader);
            }
            return sendWith(0, Carrier::None);

        case Step::Dropped:
            if (in.drops > kMaxDrops) return just(ProxyAuthAction::FailTransport);
            // A proxy may close with its 407 while the body is unread, and
            // the reset loses the 407. A request without a body lets it be
            // read. A tunnel's CONNECT has no body to begin with.
            if (in.proxyConfigured && !in.secure && !in.sent && !in.probed) return just(ProxyAuthAction::Probe);
            return sendWith(in.sent, in.sentBy);

        case Step::Answered:
            if (in.status == 407) return onChallenge(in);
            // Let through without credentials: now the request itself.
            if (in.probing) return sendWith(0, Carrier::None);
            return just(ProxyAuthAction::Accept);
    }
    return failWith(L"The proxy exchange reached an unknown state.");
}

}  // namespace zvsoap
