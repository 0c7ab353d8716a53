// The proxy credentials policy: which credentials go where, for each thing
// the network can say. One row per situation.
#include "soapclient/com/errors.h"
#include "soapclient/transport/proxy_auth.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zvsoap {
namespace {

constexpr uint32_t kAllowed27 = kSchemeBasic | kSchemeNtlm | kSchemeDigest | kSchemeNegotiate;
constexpr uint32_t kPassport = 0x04;

using A = ProxyAuthAction;
using C = Carrier;
using M = BasicMemory;

// A call through a named proxy, for a user, with the library's "27", to a
// plain http endpoint; rows change what they are about.
constexpr ProxyAuthInput viaProxy() {
    ProxyAuthInput in;
    in.proxyConfigured = true;
    in.haveUser = true;
    in.allowed = kAllowed27;
    return in;
}

constexpr ProxyAuthInput direct() {
    ProxyAuthInput in = viaProxy();
    in.proxyConfigured = false;
    return in;
}

constexpr ProxyAuthInput tunnel(ProxyAuthInput in) {
    in.secure = true;
    return in;
}

constexpr ProxyAuthInput known(ProxyAuthInput in) {
    in.basicKnown = true;
    return in;
}

constexpr ProxyAuthInput allowing(uint32_t schemes, ProxyAuthInput in) {
    in.allowed = schemes;
    return in;
}

constexpr ProxyAuthInput noUser(ProxyAuthInput in) {
    in.haveUser = false;
    return in;
}

constexpr ProxyAuthInput challenged(uint32_t offered, ProxyAuthInput in) {
    in.step = Step::Answered;
    in.status = 407;
    in.offered = offered;
    return in;
}

constexpr ProxyAuthInput answered(uint32_t status, ProxyAuthInput in) {
    in.step = Step::Answered;
    in.status = status;
    return in;
}

constexpr ProxyAuthInput fromBehindTheTunnel(ProxyAuthInput in) {
    in.insideTunnel = true;
    return in;
}

constexpr ProxyAuthInput dropped(int drops, ProxyAuthInput in) {
    in.step = Step::Dropped;
    in.drops = drops;
    return in;
}

constexpr ProxyAuthInput afterSending(uint32_t scheme, Carrier carrier, int challengesAnswered, ProxyAuthInput in) {
    in.sent = scheme;
    in.sentBy = carrier;
    in.challengesAnswered = challengesAnswered;
    return in;
}

constexpr ProxyAuthInput afterTheProbe(ProxyAuthInput in) {
    in.probing = true;
    in.probed = true;
    return in;
}

struct PolicyRow {
    const char* name;
    ProxyAuthInput in;
    A action;
    uint32_t scheme;
    C carrier;
    M memory;
};
void PrintTo(const PolicyRow& row, std::ostream* os) { *os << row.name; }

const PolicyRow kPolicy[] = {
    // The first request.
    {"DirectCallStartsWithoutCredentials", direct(), A::Send, 0, C::None, M::Keep},
    {"UnknownProxyStartsWithoutCredentials", viaProxy(), A::Send, 0, C::None, M::Keep},
    {"ProxyThatOfferedBasicGetsItFirstInTheHeader", known(viaProxy()), A::Send, kSchemeBasic, C::RequestHeader,
     M::Keep},
    {"KnownBasicNeverGoesFirstTowardsATunnel", known(tunnel(viaProxy())), A::Send, 0, C::None, M::Keep},
    {"KnownBasicNotAllowedNowIsNotSent", known(allowing(kSchemeNtlm, viaProxy())), A::Send, 0, C::None, M::Keep},
    {"KnownBasicWithoutUserIsNotSent", known(noUser(viaProxy())), A::Send, 0, C::None, M::Keep},

    // A 407 read.
    {"ChallengeOnADirectConnectionFailsUnanswered", challenged(kSchemeBasic, direct()), A::Fail, 0, C::None, M::Keep},
    {"ChallengeFromBehindTheTunnelFailsUnanswered", fromBehindTheTunnel(challenged(kSchemeBasic, tunnel(viaProxy()))),
     A::Fail, 0, C::None, M::Keep},
    {"BasicChallengeIsAnsweredInThePlainRequestsHeader", challenged(kSchemeBasic, viaProxy()), A::Send, kSchemeBasic,
     C::RequestHeader, M::Remember},
    {"BasicChallengeOfATunnelGoesToWinHttpForTheConnect", challenged(kSchemeBasic, tunnel(viaProxy())), A::Send,
     kSchemeBasic, C::ProxyCredentials, M::Remember},
    {"NtlmBeforeBasicAndBasicForgotten", challenged(kSchemeNtlm | kSchemeBasic, viaProxy()), A::Send, kSchemeNtlm,
     C::ProxyCredentials, M::Forget},
    {"NegotiateBeforeAllOthers", challenged(kAllowed27, viaProxy()), A::Send, kSchemeNegotiate, C::ProxyCredentials,
     M::Forget},
    {"DigestBeforeBasic", challenged(kSchemeDigest | kSchemeBasic, viaProxy()), A::Send, kSchemeDigest,
     C::ProxyCredentials, M::Forget},
    {"OnlyAnAllowedSchemeIsUsed", challenged(kSchemeNtlm | kSchemeBasic, allowing(kSchemeBasic, viaProxy())), A::Send,
     kSchemeBasic, C::RequestHeader, M::Remember},
    {"NoAllowedSchemeFails", challenged(kSchemeNegotiate, allowing(kSchemeBasic, viaProxy())), A::Fail, 0, C::None,
     M::Forget},
    {"PassportIsNeverChosen", challenged(kPassport, allowing(kAllowed27 | kPassport, viaProxy())), A::Fail, 0, C::None,
     M::Forget},
    {"ChallengeWithoutSchemeFails", challenged(0, viaProxy()), A::Fail, 0, C::None, M::Keep},
    {"ChallengeWithoutUserFails", challenged(kSchemeBasic, noUser(viaProxy())), A::Fail, 0, C::None, M::Keep},
    {"SecondChallengeIsARefusal", challenged(kSchemeBasic, afterSending(kSchemeBasic, C::RequestHeader, 1, viaProxy())),
     A::Fail, 0, C::None, M::Remember},
    {"ChallengeOfRememberedBasicIsARefusal",
     challenged(kSchemeBasic, afterSending(kSchemeBasic, C::RequestHeader, 0, known(viaProxy()))), A::Fail, 0, C::None,
     M::Remember},
    {"RememberedBasicMetByNtlmOnlyGivesWayToNtlm",
     challenged(kSchemeNtlm, afterSending(kSchemeBasic, C::RequestHeader, 0, known(viaProxy()))), A::Send, kSchemeNtlm,
     C::ProxyCredentials, M::Forget},

    // A connection dropped before any answer.
    {"DropBeforeCredentialsIsProbedWithoutABody", dropped(1, viaProxy()), A::Probe, 0, C::None, M::Keep},
    {"DroppedProbeIsNotProbedAgain", dropped(2, afterTheProbe(viaProxy())), A::Send, 0, C::None, M::Keep},
    {"DropAfterBasicResendsBasic", dropped(1, afterSending(kSchemeBasic, C::RequestHeader, 1, viaProxy())), A::Send,
     kSchemeBasic, C::RequestHeader, M::Keep},
    {"DropAfterNtlmResendsNtlmNeverBasic", dropped(1, afterSending(kSchemeNtlm, C::ProxyCredentials, 1, viaProxy())),
     A::Send, kSchemeNtlm, C::ProxyCredentials, M::Keep},
    {"DropOnTheWayToATunnelIsTriedAgainBare", dropped(1, tunnel(viaProxy())), A::Send, 0, C::None, M::Keep},
    {"DropOnADirectConnectionIsTriedAgainBare", dropped(1, direct()), A::Send, 0, C::None, M::Keep},
    {"NinthDropFailsWithTheTransportsError", dropped(kMaxDrops + 1, afterTheProbe(viaProxy())), A::FailTransport, 0,
     C::None, M::Keep},

    // The probe answered.
    {"ProbeLetThroughSendsTheRequestBare", answered(200, afterTheProbe(viaProxy())), A::Send, 0, C::None, M::Keep},
    {"ProbesBasicChallengeIsAnsweredWithTheRequest", challenged(kSchemeBasic, afterTheProbe(viaProxy())), A::Send,
     kSchemeBasic, C::RequestHeader, M::Remember},
    {"ProbesNtlmOnlyChallengeNeverGetsBasic", challenged(kSchemeNtlm, afterTheProbe(viaProxy())), A::Send, kSchemeNtlm,
     C::ProxyCredentials, M::Forget},

    // Any other answer is the call's.
    {"AnswerIsAccepted", answered(200, viaProxy()), A::Accept, 0, C::None, M::Keep},
    {"ServerErrorIsAccepted", answered(500, direct()), A::Accept, 0, C::None, M::Keep},
};

class Policy : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(Policy, DecidesTheNextStep) {
    const PolicyRow& row = GetParam();
    const ProxyAuthDecision d = decideProxyAuth(row.in);
    EXPECT_EQ(d.action, row.action);
    EXPECT_EQ(d.scheme, row.scheme);
    EXPECT_EQ(d.carrier, row.carrier);
    EXPECT_EQ(d.memory, row.memory);
    EXPECT_EQ(d.code, row.action == A::Fail ? ZVSOAP_E_PROXY_AUTH : S_OK);
    // Whatever the situation, credentials never travel towards a tunnel in
    // the request itself, and Basic goes only to a proxy that offered it.
    if (row.in.secure) {
        EXPECT_NE(d.carrier, C::RequestHeader);
    }
    if (d.scheme == kSchemeBasic) {
        EXPECT_TRUE(row.in.basicKnown || (row.in.offered & kSchemeBasic) || row.in.sent == kSchemeBasic);
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, Policy, ::testing::ValuesIn(kPolicy), zv::test::RowName());

}  // namespace
}  // namespace zvsoap
