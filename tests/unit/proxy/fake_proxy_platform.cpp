/*
 * Implements the fake platform. The constructor points the seam's call table at free functions,
 * and each of them reaches the one live FakeProxyPlatform through gFake, so only one instance may
 * exist at a time and it must outlive every faked call. Each fake records what it was asked in the
 * instance's public vectors and counters, and takes its outcome from the queues and fields a test
 * set beforehand. Strings handed to the code under test come from allocString, which logs each
 * block in allocated. fakeGlobalFree logs each handle in freed, so everyStringFreedOnce can
 * compare the two lists. proxy.dat is served from proxyDat through the shared filePosition.
 */
#include "fake_proxy_platform.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace zv::test {
namespace {

// Every fake dereferences this without a check, so faked calls need a live instance.
FakeProxyPlatform* gFake = nullptr;
char gFileToken;  // the address stands for the open proxy.dat
// Only the address is used: fseek, fread and fclose compare against it to recognise the fake file,
// and nothing is ever read through it.
FILE* const kFakeFile = reinterpret_cast<FILE*>(&gFileToken);

// Names a handle by its offset from the base that FakeProxyPlatform::handle adds: handle(1) is
// 0x1001, which prints as "h1".
std::string handleName(HINTERNET h) { return "h" + std::to_string(reinterpret_cast<uintptr_t>(h) - 0x1000); }

// Counts every call. With ieResult FALSE it only sets the error GetLastError will report and
// leaves config untouched. Otherwise each non-null string becomes a fresh GlobalAlloc copy that
// the caller must free.
BOOL WINAPI fakeGetIEProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    FakeProxyPlatform& f = *gFake;
    ++f.ieCalls;
    if (!f.ieResult) {
        f.lastError = f.ieError;
        return FALSE;
    }
    config->fAutoDetect = f.ieAutoDetect;
    config->lpszAutoConfigUrl = static_cast<LPWSTR>(f.allocString(f.ieAutoConfigUrl));
    config->lpszProxy = static_cast<LPWSTR>(f.allocString(f.ieProxy));
    config->lpszProxyBypass = static_cast<LPWSTR>(f.allocString(f.ieProxyBypass));
    return TRUE;
}

// One queued result is consumed per call even when the arguments are rejected, so the queue stays
// aligned with the number of calls. Arguments other than null strings, no-proxy access and zero
// flags are logged, and the call fails without setting lastError.
HINTERNET WINAPI fakeWinHttpOpen(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
    FakeProxyPlatform& f = *gFake;
    const bool succeeds = f.openResults.empty() ? true : f.openResults.front();
    if (!f.openResults.empty()) f.openResults.pop_front();
    if (agent || access != WINHTTP_ACCESS_TYPE_NO_PROXY || proxy || bypass || flags) {
        f.events.push_back("open with unexpected arguments");
        return nullptr;
    }
    if (!succeeds) {
        f.events.push_back("open failed");
        f.lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // Handles are numbered per instance and only successful opens count: the first gives h1, a
    // reopen gives h2.
    const HINTERNET h = FakeProxyPlatform::handle(++f.opened);
    f.events.push_back("open " + handleName(h));
    return h;
}

BOOL WINAPI fakeWinHttpSetTimeouts(HINTERNET h, int resolve, int connect, int send, int receive) {
    gFake->events.push_back("timeouts " + handleName(h) + " " + std::to_string(resolve) + " " +
                            std::to_string(connect) + " " + std::to_string(send) + " " + std::to_string(receive));
    return TRUE;
}

// Snapshots the options and the state of info before anything is written, so tests can check that
// the caller cleared the reserved fields and zeroed info.
BOOL WINAPI fakeWinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                                      WINHTTP_PROXY_INFO* info) {
    FakeProxyPlatform& f = *gFake;
    ProxyQuery q;
    q.session = session;
    q.url = url ? url : L"";
    q.flags = options->dwFlags;
    q.autoDetectFlags = options->dwAutoDetectFlags;
    q.scriptUrl = options->lpszAutoConfigUrl ? options->lpszAutoConfigUrl : L"";
    q.reservedClear = options->lpvReserved == nullptr && options->dwReserved == 0;
    q.autoLogon = options->fAutoLogonIfChallenged;
    q.infoZeroed = info->dwAccessType == 0 && !info->lpszProxy && !info->lpszProxyBypass;
    f.queries.push_back(q);
    f.events.push_back("query " + handleName(session));

    ProxyAnswer a;
    // With nothing queued, the call fails as an unloadable script.
    if (f.answers.empty()) {
        a.ok = FALSE;
        a.error = ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
    } else {
        a = f.answers.front();
        f.answers.pop_front();
    }
    // A failure writes nothing into info. Success copies both strings into new blocks, so even a
    // direct-connection answer can hand back strings that must be freed.
    if (!a.ok) {
        f.lastError = a.error;
        return FALSE;
    }
    info->dwAccessType = a.accessType;
    info->lpszProxy = static_cast<LPWSTR>(f.allocString(a.proxy));
    info->lpszProxyBypass = static_cast<LPWSTR>(f.allocString(a.bypass));
    return TRUE;
}

// Only logs: the handles are plain numbers, so there is nothing to release.
BOOL WINAPI fakeWinHttpCloseHandle(HINTERNET h) {
    gFake->events.push_back("close " + handleName(h));
    return TRUE;
}

// Logs before passing the handle on, so a second free of the same handle is still recorded for
// everyStringFreedOnce to catch.
HGLOBAL WINAPI fakeGlobalFree(HGLOBAL h) {
    gFake->freed.push_back(h);
    return ::GlobalFree(h);
}

// Reports only errors the fakes set, never the thread's real last error.
DWORD WINAPI fakeGetLastError() { return gFake->lastError; }

// Null text or caption is stored as "(null)" so every record holds strings; the box always answers
// IDOK.
int WINAPI fakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    gFake->boxes.push_back({owner, text ? text : "(null)", caption ? caption : "(null)", style});
    return IDOK;
}

// Counts every open and records its mode, even for other paths or when proxyDat is empty. Only the
// relative name proxy.dat with data present succeeds, and reading then restarts at 0.
FILE* fakeFopen(const char* path, const char* mode) {
    FakeProxyPlatform& f = *gFake;
    ++f.fileOpens;
    f.openModes.emplace_back(mode);
    if (std::strcmp(path, "proxy.dat") != 0 || !f.proxyDat) return nullptr;
    f.filePosition = 0;
    return kFakeFile;
}

// Only absolute, non-negative seeks on the fake file succeed. A seek past the end is accepted, and
// later reads then return 0.
int fakeFseek(FILE* file, long offset, int origin) {
    if (file != kFakeFile || origin != SEEK_SET || offset < 0) return -1;
    gFake->filePosition = static_cast<size_t>(offset);
    return 0;
}

// Returns whole items only: with 514 bytes left, size 4 and count 200 give 128 items and copy 512
// bytes, leaving 2 bytes unread.
size_t fakeFread(void* buffer, size_t size, size_t count, FILE* file) {
    FakeProxyPlatform& f = *gFake;
    if (file != kFakeFile || size == 0) return 0;
    const std::string& data = *f.proxyDat;
    // A position past the end counts as nothing available, so the subtraction cannot wrap.
    const size_t available = f.filePosition < data.size() ? data.size() - f.filePosition : 0;
    const size_t items = std::min(count, available / size);
    std::memcpy(buffer, data.data() + f.filePosition, items * size);
    f.filePosition += items * size;
    return items;
}

int fakeFclose(FILE* file) {
    // Closing anything but the fake file fails and is not counted.
    if (file != kFakeFile) return EOF;
    ++gFake->fileCloses;
    return 0;
}

}  // namespace

// Builds 1640 zero bytes, writes user at 0 and password at 128 with no added terminators, and
// stores disable little-endian at 512: 0x0201 becomes bytes 01 02 00 00.
std::string proxyRecord(const std::string& user, const std::string& password, uint32_t disable) {
    std::string r(1640, '\0');
    r.replace(0, user.size(), user);
    r.replace(128, password.size(), password);
    for (int i = 0; i < 4; ++i) r[512 + i] = static_cast<char>((disable >> (8 * i)) & 0xFF);
    return r;
}

// Makes this instance the target of every fake and installs the fakes in the seam's call table.
// Entries not set here are left as the seam has them.
FakeProxyPlatform::FakeProxyPlatform() {
    gFake = this;
    PlatformCalls& c = seam_.calls();
    c.winHttpGetIEProxyConfigForCurrentUser = &fakeGetIEProxyConfig;
    c.winHttpOpen = &fakeWinHttpOpen;
    c.winHttpSetTimeouts = &fakeWinHttpSetTimeouts;
    c.winHttpGetProxyForUrl = &fakeWinHttpGetProxyForUrl;
    c.winHttpCloseHandle = &fakeWinHttpCloseHandle;
    c.globalFree = &fakeGlobalFree;
    c.getLastError = &fakeGetLastError;
    c.messageBoxA = &fakeMessageBoxA;
    c.fopen = &fakeFopen;
    c.fseek = &fakeFseek;
    c.fread = &fakeFread;
    c.fclose = &fakeFclose;
}

FakeProxyPlatform::~FakeProxyPlatform() {
    // Strings the library failed to free go back to the heap here; the tests
    // have already judged that.
    for (HGLOBAL h : allocated) {
        // Releases only blocks that fakeGlobalFree never saw, so this cleanup frees no block
        // twice.
        if (std::find(freed.begin(), freed.end(), h) == freed.end()) ::GlobalFree(h);
    }
    gFake = nullptr;
}

// Copies the text with its terminator into a fixed block, so the HGLOBAL is itself the string
// pointer. Null stays null and is not recorded, so a null field adds nothing to allocated.
HGLOBAL FakeProxyPlatform::allocString(const wchar_t* text) {
    if (!text) return nullptr;
    // L"ab" takes (2 + 1) * sizeof(wchar_t) bytes: 6 with the 2-byte wchar_t of Windows.
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL h = ::GlobalAlloc(GMEM_FIXED, bytes);
    std::memcpy(h, text, bytes);
    allocated.push_back(h);
    return h;
}

// The size check catches extra frees of foreign handles. The per-handle count then catches a
// double free paired with a missed one, as in allocated {a, b} and freed {a, a}.
bool FakeProxyPlatform::everyStringFreedOnce() const {
    if (freed.size() != allocated.size()) return false;
    return std::all_of(allocated.begin(), allocated.end(),
                       [this](HGLOBAL h) { return std::count(freed.begin(), freed.end(), h) == 1; });
}

}  // namespace zv::test
