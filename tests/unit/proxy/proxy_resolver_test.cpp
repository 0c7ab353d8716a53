/*
 * Tests UpdateClient::resolveProxyForUrl against the fake platform. It covers how each
 * WinHttpGetProxyForUrl answer maps to the result code and the ProxyList, when the session is
 * kept, closed or reopened, and the single auto-logon retry after a login failure. Later cases
 * swap single entries through platform() to hold the evaluation on a worker thread. They check
 * that a caller who gives up reports a timeout, while the worker still frees what it gets back and
 * closes the session afterwards. The last group counts the module reference taken for the
 * evaluation and checks it is let go on each path.
 */
#include "module/update_client.h"
#include "proxy/proxy_list.h"

#include "fake_proxy_platform.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

namespace zv {
namespace {

using test::FakeProxyPlatform;
using test::ProxyAnswer;

constexpr const char* kUrl = "http://localhost:8080/ZidoVoredu/Update";
constexpr const char* kScript = "http://127.0.0.1:8081/proxy.pac";
constexpr DWORD kTimeout = ERROR_WINHTTP_TIMEOUT;                     // 12002
constexpr DWORD kLogin = ERROR_WINHTTP_LOGIN_FAILURE;                 // 12015
constexpr DWORD kBadScript = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;     // 12166
constexpr DWORD kNoScript = ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;  // 12167
constexpr DWORD kService = ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR;    // 12178

// Failures carry no strings. Their access type is never read, because the fake returns before it
// writes info.
ProxyAnswer fails(DWORD error) { return {FALSE, error, 0, nullptr, nullptr}; }
ProxyAnswer answers(DWORD access, const wchar_t* proxy, const wchar_t* bypass = nullptr) {
    return {TRUE, 0, access, proxy, bypass};
}

const std::string kOpenH1 = "open h1";
// Resolve, connect, send and receive timeouts, in the order the fake logs them.
const std::string kTimeoutsH1 = "timeouts h1 10000 10000 5000 5000";

class ProxyResolverTest : public ::testing::Test {
protected:
    FakeProxyPlatform fake;  // before the client: its construction reads the registry
    UpdateClient client;
    ProxyList list;
    // Every case starts from a list holding "untouched", so a row that expects it shows the list
    // was never written.
    ProxyResolverTest() { list.setFromText("untouched"); }
};

struct ResolveRow {
    const char* name;
    std::vector<ProxyAnswer> answers;
    // 0 on success and -2 for a failed open or an answer with the default access type; otherwise
    // the WinHTTP error.
    int32_t result;
    std::vector<BOOL> autoLogon;  // per WinHttpGetProxyForUrl call
    // A closed session leaves winHttpSession null, and the test checks this.
    bool sessionClosed;
    std::vector<std::string> list;
};
// Failures name the row.
void PrintTo(const ResolveRow& row, std::ostream* os) { *os << row.name; }

class ResolveOutcome : public ProxyResolverTest, public ::testing::WithParamInterface<ResolveRow> {};

// Every query must carry the same session, URL, script URL and flags; only autoLogon varies, FALSE
// on the first call and TRUE on a retry.
TEST_P(ResolveOutcome, FollowsThePlatformAnswer) {
    const ResolveRow& row = GetParam();
    fake.answers.assign(row.answers.begin(), row.answers.end());

    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), row.result);

    EXPECT_EQ(list.entries(), row.list);
    ASSERT_EQ(fake.queries.size(), row.autoLogon.size());
    for (size_t i = 0; i < fake.queries.size(); ++i) {
        const auto& q = fake.queries[i];
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(q.autoLogon, row.autoLogon[i]);
        EXPECT_EQ(q.session, FakeProxyPlatform::handle(1));
        EXPECT_EQ(q.url, L"http://localhost:8080/ZidoVoredu/Update");
        EXPECT_EQ(q.scriptUrl, L"http://127.0.0.1:8081/proxy.pac");
        EXPECT_EQ(q.flags, 0x10002u);
        EXPECT_EQ(q.autoDetectFlags, 0u);
        EXPECT_TRUE(q.reservedClear);
        EXPECT_TRUE(q.infoZeroed);
    }
    // One open with its timeouts, one query per expected call, and a close only when the row says
    // so.
    std::vector<std::string> events = {kOpenH1, kTimeoutsH1};
    for (size_t i = 0; i < row.autoLogon.size(); ++i) events.push_back("query h1");
    if (row.sessionClosed) events.push_back("close h1");
    EXPECT_EQ(fake.events, events);
    EXPECT_EQ(client.winHttpSession, row.sessionClosed ? nullptr : FakeProxyPlatform::handle(1));
    // Checked on every path, including failures and access types whose strings are ignored.
    EXPECT_TRUE(fake.everyStringFreedOnce());
}

// The session survives script errors 12167 and 12166 but is closed after 12002 and 12178. A login
// failure (12015) is retried once with auto-logon. A second 12015 ends the call and leaves the
// third queued answer unused.
const ResolveRow kResolveRows[] = {
    {"DirectConnectionGivesOneEmptyEntry", {answers(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr)}, 0, {FALSE}, false, {""}},
    {"DirectConnectionFreesWhateverItReturned",
     {answers(WINHTTP_ACCESS_TYPE_NO_PROXY, L"ignored:1", L"<local>")},
     0,
     {FALSE},
     false,
     {""}},
    {"NamedProxiesAreSplit",
     {answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"a.example:8080;b.example:3128", L"<local>")},
     0,
     {FALSE},
     false,
     {"a.example:8080", "b.example:3128"}},
    {"NamedWithoutTextGivesOneEmptyEntry",
     {answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr)},
     0,
     {FALSE},
     false,
     {""}},
    {"DefaultAccessTypeLeavesTheListUntouched",
     {answers(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, L"a.example:8080", L"<local>")},
     -2,
     {FALSE},
     false,
     {"untouched"}},
    {"ScriptDownloadFailureKeepsTheSession", {fails(kNoScript)}, 12167, {FALSE}, false, {"untouched"}},
    {"BadScriptKeepsTheSession", {fails(kBadScript)}, 12166, {FALSE}, false, {"untouched"}},
    {"TimeoutClosesTheSession", {fails(kTimeout)}, 12002, {FALSE}, true, {"untouched"}},
    {"ServiceErrorClosesTheSession", {fails(kService)}, 12178, {FALSE}, true, {"untouched"}},
    {"LoginFailureRetriesOnceWithAutoLogon",
     {fails(kLogin), answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"p.example:8080")},
     0,
     {FALSE, TRUE},
     false,
     {"p.example:8080"}},
    {"LoginFailureThenTimeoutClosesTheSession",
     {fails(kLogin), fails(kTimeout)},
     12002,
     {FALSE, TRUE},
     true,
     {"untouched"}},
    {"SecondLoginFailureIsFinal",
     {fails(kLogin), fails(kLogin), answers(1, nullptr)},
     12015,
     {FALSE, TRUE},
     false,
     {"untouched"}},
};

INSTANTIATE_TEST_SUITE_P(Answers, ResolveOutcome, ::testing::ValuesIn(kResolveRows), zv::test::RowName());

// The timeout nulls the session, so the next call opens h2 and sets its timeouts again before it
// queries.
TEST_F(ProxyResolverTest, ClosedSessionIsOpenedAgainWithItsTimeouts) {
    fake.answers = {fails(kTimeout), answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"p.example:1")};
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 12002);
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 0);
    EXPECT_EQ(fake.events, (std::vector<std::string>{kOpenH1, kTimeoutsH1, "query h1", "close h1", "open h2",
                                                     "timeouts h2 10000 10000 5000 5000", "query h2"}));
    EXPECT_EQ(client.winHttpSession, FakeProxyPlatform::handle(2));
}

// A script failure keeps h1, so the second call queries it without another open.
TEST_F(ProxyResolverTest, OpenSessionServesLaterCalls) {
    fake.answers = {fails(kNoScript), answers(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr)};
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 12167);
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 0);
    EXPECT_EQ(fake.events, (std::vector<std::string>{kOpenH1, kTimeoutsH1, "query h1", "query h1"}));
}

// The failed open uses no handle number, so the retry opens h1, and no query is made while there
// is no session.
TEST_F(ProxyResolverTest, FailingOpenGivesMinusTwoAndTheNextCallTriesAgain) {
    fake.openResults = {false};
    fake.answers = {answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"p.example:1")};
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), -2);
    EXPECT_EQ(client.winHttpSession, nullptr);
    EXPECT_EQ(list.entries(), std::vector<std::string>{"untouched"});
    EXPECT_TRUE(fake.queries.empty());

    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 0);
    EXPECT_EQ(fake.events, (std::vector<std::string>{"open failed", kOpenH1, kTimeoutsH1, "query h1"}));
    EXPECT_EQ(list.entries(), std::vector<std::string>{"p.example:1"});
}

TEST_F(ProxyResolverTest, EmptyScriptUrlBecomesXPac) {
    fake.answers = {answers(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr)};
    EXPECT_EQ(client.resolveProxyForUrl(kUrl, "", list), 0);
    ASSERT_EQ(fake.queries.size(), 1u);
    EXPECT_EQ(fake.queries[0].scriptUrl, L"x.pac");
}

// An evaluation the platform does not end in time: the blocked call waits
// for the test's gate, and the library's wait gives up at once (it asks for
// the limit, which is recorded).
struct Stuck {
    static inline HANDLE gate = nullptr;      // opens the blocked call
    static inline HANDLE finished = nullptr;  // set when the worker let go of its event
    // Saved originals that the replacements pass on to.
    static inline decltype(&::WinHttpGetProxyForUrl) answer = nullptr;
    static inline decltype(&::CloseHandle) close = nullptr;
    static inline decltype(&::CreateEventW) create = nullptr;
    static inline HANDLE evaluationEvent = nullptr;  // the event of this test's evaluation
    static inline DWORD waitedMs = 0;

    // Runs on the worker and blocks until the test opens the gate, then returns the fake's queued
    // answer.
    static BOOL WINAPI getProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                                      WINHTTP_PROXY_INFO* info) {
        ::WaitForSingleObject(gate, INFINITE);
        return answer(session, url, options, info);
    }
    // Replaces the library's wait: records the requested limit and reports a timeout at once.
    static DWORD WINAPI giveUp(HANDLE, DWORD ms) {
        waitedMs = ms;
        return WAIT_TIMEOUT;
    }
    static HANDLE WINAPI createEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCWSTR name) {
        const HANDLE h = create(attributes, manual, initial, name);
        // Only the first event created after the test clears evaluationEvent counts as this
        // evaluation's.
        if (!evaluationEvent) evaluationEvent = h;
        return h;
    }
    // The evaluation's event is the last thing its worker releases. A worker
    // of an earlier test may still be letting go of its own event: only this
    // test's counts.
    static BOOL WINAPI closeHandle(HANDLE h) {
        // Decided before the close, because the handle value can be reused once it is closed.
        const bool ours = h == evaluationEvent;
        const BOOL ok = close(h);
        // Signalled only after the close, so the test sees every earlier step of the worker done.
        if (ours) ::SetEvent(finished);
        return ok;
    }
};

TEST_F(ProxyResolverTest, EvaluationOutlastingTheSessionTimeoutsIsATimeout) {
    fake.answers = {answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"late.example:1", L"<local>")};
    // Manual-reset and unsignalled: the worker blocks until SetEvent, and the gate then stays
    // open.
    Stuck::gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Stuck::finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The originals are saved before the swaps, so the replacements can pass through to the fake
    // and to the real event functions.
    Stuck::answer = platform().winHttpGetProxyForUrl;
    Stuck::close = platform().closeHandle;
    Stuck::create = platform().createEventW;
    Stuck::evaluationEvent = nullptr;
    platform().createEventW = &Stuck::createEvent;
    platform().winHttpGetProxyForUrl = &Stuck::getProxyForUrl;
    platform().waitForSingleObject = &Stuck::giveUp;
    platform().closeHandle = &Stuck::closeHandle;

    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), 12002);
    // The wait limit is the sum of the four session timeouts: 10000 + 10000 + 5000 + 5000 = 30000
    // ms.
    EXPECT_EQ(Stuck::waitedMs, 10000u + 10000u + 5000u + 5000u);
    EXPECT_EQ(list.entries(), std::vector<std::string>{"untouched"});
    EXPECT_EQ(client.winHttpSession, nullptr);  // the next call opens a fresh one
    // The worker is still inside the call with the session: it stays open.
    EXPECT_EQ(fake.events, (std::vector<std::string>{kOpenH1, kTimeoutsH1}));

    // The abandoned call returns later; the session is closed only then, and
    // what the call hands back is freed all the same.
    ::SetEvent(Stuck::gate);
    // A bounded wait, so a worker that never releases its event fails the test instead of hanging
    // it.
    ASSERT_EQ(::WaitForSingleObject(Stuck::finished, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(fake.events, (std::vector<std::string>{kOpenH1, kTimeoutsH1, "query h1", "close h1"}));
    // The late answer's proxy and bypass, both freed by the worker after the caller had given up.
    EXPECT_EQ(fake.allocated.size(), 2u);
    EXPECT_TRUE(fake.everyStringFreedOnce());
    ::CloseHandle(Stuck::gate);
    ::CloseHandle(Stuck::finished);
}

// The reference to this module that an evaluation on the thread pool holds,
// so that the library is not unloaded under its worker: taken once and let
// go once on every road, so that the library can still be unloaded after
// it. The module handle stands in for the real one, so a worker of an
// earlier test letting go of the real module does not count.
struct ModuleRefs {
    static inline const HMODULE fakeModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7e570000));
    static inline std::atomic<int> taken{0};
    static inline std::atomic<int> released{0};
    static inline HANDLE releasedEvent = nullptr;
    static inline HANDLE gate = nullptr;  // holds the platform call while set up
    static inline decltype(&::FreeLibrary) freeLibrary = nullptr;
    static inline decltype(&::FreeLibraryWhenCallbackReturns) freeWhenReturns = nullptr;
    static inline decltype(&::WinHttpGetProxyForUrl) answer = nullptr;

    static BOOL WINAPI getModule(DWORD flags, LPCWSTR, HMODULE* out) {
        *out = fakeModule;
        // Counts a reference only when the flags ask for one, so lookups that leave the count
        // unchanged are not counted as taken.
        if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++taken;
        return TRUE;
    }
    // Shared by both release paths, so a direct free and a free when the callback returns count
    // alike.
    static void release() {
        ++released;
        ::SetEvent(releasedEvent);
    }
    static BOOL WINAPI freeLib(HMODULE m) {
        // Any other module goes to the saved entry, so a worker of an earlier test can still let
        // go of the real module.
        if (m != fakeModule) return freeLibrary(m);
        release();
        return TRUE;
    }
    static VOID WINAPI freeWhen(PTP_CALLBACK_INSTANCE instance, HMODULE m) {
        if (m != fakeModule) return freeWhenReturns(instance, m);
        release();
    }
    // Makes the pool submission fail, so the evaluation must take another path.
    static BOOL WINAPI refuse(PTP_SIMPLE_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON) { return FALSE; }
    static DWORD WINAPI giveUp(HANDLE, DWORD) { return WAIT_TIMEOUT; }
    // Blocks on the gate, which starts open unless the row abandons the call.
    static BOOL WINAPI heldCall(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                                WINHTTP_PROXY_INFO* info) {
        ::WaitForSingleObject(gate, INFINITE);
        return answer(session, url, options, info);
    }
};

struct RoadRow {
    const char* name;
    bool poolRefuses;
    bool abandoned;  // the caller gives up while the platform call is held
    int32_t result;
};
void PrintTo(const RoadRow& row, std::ostream* os) { *os << row.name; }

class ModuleReference : public ProxyResolverTest, public ::testing::WithParamInterface<RoadRow> {};

TEST_P(ModuleReference, IsLetGoOnceItsWorkIsDone) {
    const RoadRow& row = GetParam();
    fake.answers = {answers(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"p.example:1")};
    ModuleRefs::taken = 0;
    ModuleRefs::released = 0;
    ModuleRefs::releasedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Signalled for rows that don't abandon the call, so the held call goes on at once. For the
    // abandoned row it stays shut until the test has seen that nothing was released.
    ModuleRefs::gate = ::CreateEventW(nullptr, TRUE, !row.abandoned, nullptr);
    ModuleRefs::freeLibrary = platform().freeLibrary;
    ModuleRefs::freeWhenReturns = platform().freeLibraryWhenCallbackReturns;
    ModuleRefs::answer = platform().winHttpGetProxyForUrl;
    platform().getModuleHandleExW = &ModuleRefs::getModule;
    platform().freeLibrary = &ModuleRefs::freeLib;
    platform().freeLibraryWhenCallbackReturns = &ModuleRefs::freeWhen;
    platform().winHttpGetProxyForUrl = &ModuleRefs::heldCall;
    if (row.poolRefuses) platform().trySubmitThreadpoolCallback = &ModuleRefs::refuse;
    if (row.abandoned) platform().waitForSingleObject = &ModuleRefs::giveUp;

    EXPECT_EQ(client.resolveProxyForUrl(kUrl, kScript, list), row.result);
    // One reference is taken on every path, including the refused submission.
    EXPECT_EQ(ModuleRefs::taken.load(), 1);
    if (row.abandoned) {
        EXPECT_EQ(ModuleRefs::released.load(), 0);  // the worker is still inside the call
        ::SetEvent(ModuleRefs::gate);
    }
    // Waits for the single release; in the abandoned row it can only come after the gate opens.
    ASSERT_EQ(::WaitForSingleObject(ModuleRefs::releasedEvent, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(ModuleRefs::released.load(), 1);
    // Each path makes exactly one query, whichever thread makes it.
    EXPECT_EQ(fake.queries.size(), 1u);
    ::CloseHandle(ModuleRefs::releasedEvent);
    ::CloseHandle(ModuleRefs::gate);
}

// A refused pool still ends in success with one query, so the evaluation happens anyway.
const RoadRow kRoads[] = {
    {"OnThePool", false, false, 0},
    {"OnTheCallersThreadWhenThePoolRefuses", true, false, 0},
    {"WhenTheCallerGaveUp", false, true, 12002},
};

INSTANTIATE_TEST_SUITE_P(Roads, ModuleReference, ::testing::ValuesIn(kRoads), zv::test::RowName());

}  // namespace
}  // namespace zv
