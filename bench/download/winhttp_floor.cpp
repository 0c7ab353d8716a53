// zv-bench-winhttp-floor: the floor of the download benchmarks. A bare
// synchronous WinHTTP client, no COM, no SOAP parsing: it POSTs a request
// body read from a file to a loopback service and writes the response body,
// as it arrives, to a file, reading and writing in the component's sizes.
// The download benchmark gives it the SOAP request ZVDLL.dll makes (the
// same operation and argument), so both fetch the same response bytes from
// the same server in the same Wine prefix; what ZVDLL adds on top (the message parser, the
// component's temporary file, the copy into the target) is what the ratio
// shows.
//
//   zv-bench-winhttp-floor HOST PORT PATH SOAPACTION REQUEST_FILE OUT_FILE
//
// Prints one line: floor rc=0 ms=<duration> bytes=<body bytes> status=<HTTP>
// peak_before=<bytes> peak_after=<bytes> (the process's peak working set
// before and after the fetch). rc is 0, or the Windows error of the step
// that failed. The duration covers the request through the last byte
// written, as the export call's duration does on the ZVDLL side.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <winhttp.h>

#include "common/win_owners.h"
#include "platform/unique_resource.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBufferBytes = 64 * 1024;   // what the component reads at a time
constexpr size_t kWriteBytes = 256 * 1024;  // what its temporary files write at a time

using zv::UniqueWinHttp;

using zv::win::UniqueFileHandle;

UniqueFileHandle openFile(const wchar_t* path, DWORD access, DWORD disposition) {
    return zv::win::openFile(path, access, access == GENERIC_READ ? FILE_SHARE_READ : 0, disposition,
                             FILE_ATTRIBUTE_NORMAL);
}

unsigned long long peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PeakWorkingSetSize;
}

bool readWhole(const wchar_t* path, std::string& out) {
    const UniqueFileHandle f = openFile(path, GENERIC_READ, OPEN_EXISTING);
    if (!f) return false;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(f.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
    return true;
}

struct Result {
    DWORD error = 0;
    DWORD status = 0;
    unsigned long long bytes = 0;
};

Result fetch(const wchar_t* host, INTERNET_PORT port, const wchar_t* path, const std::wstring& soapAction,
             std::string& body, const wchar_t* outPath) {
    Result r;
    auto failed = [&r] {
        r.error = ::GetLastError();
        return r;
    };
    UniqueWinHttp session(::WinHttpOpen(L"zv-bench-winhttp-floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed();
    UniqueWinHttp connection(::WinHttpConnect(session.get(), host, port, 0));
    if (!connection) return failed();
    UniqueWinHttp request(::WinHttpOpenRequest(connection.get(), L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return failed();
    const std::wstring headers = L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + soapAction + L"\"\r\n";
    if (!::WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), body.data(),
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
        return failed();
    }
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return failed();
    DWORD size = sizeof(r.status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &r.status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return failed();
    }
    const UniqueFileHandle out = openFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    if (!out) return failed();
    // Reads as the component does (what is available, at most 64 KiB), and
    // writes in 256 KiB pieces as its temporary files do.
    std::vector<char> buffer(kBufferBytes);
    std::vector<char> pending;
    pending.reserve(kWriteBytes);
    auto flush = [&] {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(pending.size());
        const bool ok = n == 0 || (::WriteFile(out.get(), pending.data(), n, &written, nullptr) && written == n);
        pending.clear();
        return ok;
    };
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) return failed();
        if (available == 0) break;
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer.data(), available < kBufferBytes ? available : kBufferBytes,
                               &got)) {
            return failed();
        }
        if (got == 0) break;
        if (pending.size() + got > kWriteBytes && !flush()) return failed();
        pending.insert(pending.end(), buffer.data(), buffer.data() + got);
        r.bytes += got;
    }
    if (!flush()) return failed();
    return r;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc != 7) {
        std::fprintf(stderr, "usage: zv-bench-winhttp-floor HOST PORT PATH SOAPACTION REQUEST_FILE OUT_FILE\n");
        return 2;
    }
    std::string body;
    if (!readWhole(argv[5], body)) {
        std::fprintf(stderr, "cannot read the request file\n");
        return 2;
    }
    const INTERNET_PORT port = static_cast<INTERNET_PORT>(std::wcstoul(argv[2], nullptr, 10));
    const unsigned long long peakBefore = peakWorkingSet();
    LARGE_INTEGER frequency, started, ended;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&started);
    const Result r = fetch(argv[1], port, argv[3], argv[4], body, argv[6]);
    ::QueryPerformanceCounter(&ended);
    const double ms =
        1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("floor rc=%lu ms=%.1f bytes=%llu status=%lu peak_before=%llu peak_after=%llu\n", r.error, ms, r.bytes,
                r.status, peakBefore, peakWorkingSet());
    ::LocalFree(argv);
    return 0;
}
