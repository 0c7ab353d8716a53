// Fakes of the platform entries that proxy resolution uses: the registry (the
// shared in-memory one), WinHTTP's proxy functions, GlobalFree,
// GetLastError, the message box and the C run-time file functions (serving
// proxy.dat from memory). They record what they were asked so that tests can
// assert on calls, arguments and order. One instance at a time.
#pragma once

#include "tests/support/fake_registry.h"
#include "tests/support/scoped_platform.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

// One answer of WinHttpGetProxyForUrl.
struct ProxyAnswer {
    BOOL ok = TRUE;
    DWORD error = 0;  // GetLastError after a failure
    DWORD accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const wchar_t* proxy = nullptr;   // allocated with GlobalAlloc when not null
    const wchar_t* bypass = nullptr;  // likewise
};

// One WinHttpGetProxyForUrl call as the library made it.
struct ProxyQuery {
    HINTERNET session = nullptr;
    std::wstring url;
    DWORD flags = 0;
    DWORD autoDetectFlags = 0;
    std::wstring scriptUrl;
    bool reservedClear = false;  // lpvReserved null and dwReserved 0
    BOOL autoLogon = FALSE;
    bool infoZeroed = false;  // the proxy info was zero on entry
};

struct MessageBoxCall {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT style = 0;
};

// proxy.dat as 1640 bytes: user at 0, password at 128, switch at 512.
std::string proxyRecord(const std::string& user, const std::string& password, uint32_t disable);

class FakeProxyPlatform {
public:
    FakeProxyPlatform();
    ~FakeProxyPlatform();
    FakeProxyPlatform(const FakeProxyPlatform&) = delete;
    FakeProxyPlatform& operator=(const FakeProxyPlatform&) = delete;

    // --- registry: no keys until a test makes them; the client reads its
    // settings from the Morvalent key (UpdateClient::kMorvalentKey) ---
    FakeRegistry registry;

    // --- WinHttpGetIEProxyConfigForCurrentUser ---
    BOOL ieResult = TRUE;
    DWORD ieError = 0;
    BOOL ieAutoDetect = FALSE;
    const wchar_t* ieAutoConfigUrl = nullptr;  // allocated with GlobalAlloc when not null
    const wchar_t* ieProxy = nullptr;
    const wchar_t* ieProxyBypass = nullptr;
    int ieCalls = 0;

    // --- session and evaluation ---
    std::deque<bool> openResults;     // per WinHttpOpen; true when empty
    std::deque<ProxyAnswer> answers;  // per WinHttpGetProxyForUrl; failure 12167 when empty
    std::vector<std::string> events;  // "open h1", "open failed", "timeouts h1 10000 ...", "query h1", "close h1"
    std::vector<ProxyQuery> queries;
    static HINTERNET handle(int n) { return reinterpret_cast<HINTERNET>(static_cast<uintptr_t>(0x1000 + n)); }

    // --- GlobalFree bookkeeping of every string the fakes allocated ---
    std::vector<HGLOBAL> allocated;
    std::vector<HGLOBAL> freed;
    // Every allocated string freed exactly once, and nothing else freed.
    bool everyStringFreedOnce() const;

    // --- message box ---
    std::vector<MessageBoxCall> boxes;

    // --- proxy.dat, served from memory; nullopt: no file ---
    std::optional<std::string> proxyDat;
    int fileOpens = 0;
    int fileCloses = 0;
    std::vector<std::string> openModes;

    // Implementation state used by the fake functions.
    DWORD lastError = 0;
    int opened = 0;
    size_t filePosition = 0;
    HGLOBAL allocString(const wchar_t* text);

private:
    ScopedPlatform seam_;
};

}  // namespace zv::test
