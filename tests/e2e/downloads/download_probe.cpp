// zv_download_probe: calls the download exports of ZVDLL.dll with argument
// forms that a command line cannot carry (a null directory, a null BSTR) and
// reports what a host can observe afterwards, one line per call:
//
//   <label> rc=<export result> [vt=0x<type> ...]
//
//   zv_download_probe [--dll PATH] [--temp DIR] [--memory] CALL [+ CALL ...]
//
// Calls (DIR and NAME are texts; "-null" passes a null pointer, "-empty" an
// empty text):
//   file DIR                      ZVDLL_GetInstallFile
//   file2 N DIR                   ZVDLL_GetInstallFile2
//   file3 N NAME                  ZVDLL_GetInstallFile3 (NAME as a BSTR)
//   file4 N NAME A B OUTFILE      ZVDLL_GetInstallFile4; a byte array is
//                                 written to OUTFILE, any other result is
//                                 described on the line
//   loader N DIR                  ZVDLL_GetZVTLoaderFile
//   loader-ex N M DIR             ZVDLL_GetZVTLoaderFileEx
//   cd DIR                        changes the current folder (rc=0, or the
//                                 error code)
//   ls DIR                        lists the entries of a folder, from inside
//                                 this process (count=, names= joined by '|')
//   version                       ZVDLL_GetUpdateVersion
//   version2 N                    ZVDLL_GetUpdateVersion2
//   config N TEXT                 ZVDLL_GetConfigXML; the text queries add
//                                 the text they received (value=, or
//                                 value=null) when they return 0
//   mark FILE                     creates an empty FILE (rc=0, or the error)
//   wait FILE S                   waits up to S seconds until FILE exists
//                                 (rc=0, or 1 when it never came), so that a
//                                 test can change things between two calls
//
// --temp DIR sets TEMP and TMP of the process before the DLL is loaded.
//
// Every call's line also gives its duration in milliseconds (ms=), and with
// --memory the process's peak working set before and after it (peak_before=,
// peak_after=, in bytes). Exit status: 0 when every line was printed, 2 for a
// usage error or a DLL that cannot be loaded; export results are on the
// lines, not in the status.
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>
#include <shellapi.h>

#include "common/bstr.h"
#include "common/text.h"
#include "common/variant.h"
#include "tests/support/zvdll_exports.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using zv::UniqueBstr;
using zv::UniqueVariant;

namespace {

std::string utf8(const wchar_t* w, size_t length) {
    return w ? zv::utf8FromWide(std::wstring_view(w, length)) : std::string();
}

// A text argument: its value, or none for "-null".
struct TextArg {
    bool null = false;
    std::wstring text;
    const wchar_t* pointer() const { return null ? nullptr : text.c_str(); }
};

TextArg textArg(const std::wstring& s) {
    if (s == L"-null") return {true, {}};
    if (s == L"-empty") return {false, {}};
    return {false, s};
}

// Printable form of a text value on a result line: quoted, with '"', '\' and
// control characters escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

unsigned long long peakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PeakWorkingSetSize;
}

// The rest of a GetInstallFile4 line: the VARIANT as the export left it.
// A byte array goes to `outFile`, whole.
std::string describeResult(const VARIANT& v, const std::wstring& outFile) {
    char head[64];
    std::snprintf(head, sizeof(head), " vt=0x%04x", v.vt);
    std::string line = head;
    if (v.vt & VT_ARRAY) {
        SAFEARRAY* array = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
        if (!array) return line + " array=null";
        VARTYPE element = VT_EMPTY;
        ::SafeArrayGetVartype(array, &element);
        const UINT dims = ::SafeArrayGetDim(array);
        LONG lower = 0, upper = -1;
        if (dims >= 1) {
            ::SafeArrayGetLBound(array, 1, &lower);
            ::SafeArrayGetUBound(array, 1, &upper);
        }
        const unsigned long long count = static_cast<unsigned long long>(upper - lower + 1);
        std::snprintf(head, sizeof(head), " element=0x%04x dims=%u lbound=%ld count=%llu", element, dims, lower, count);
        line += head;
        if (v.vt == (VT_ARRAY | VT_UI1) && dims == 1) {
            void* data = nullptr;
            if (FAILED(::SafeArrayAccessData(array, &data))) return line + " access=failed";
            HANDLE f = ::CreateFileW(outFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
            DWORD written = 0;
            const bool ok = f != INVALID_HANDLE_VALUE &&
                            ::WriteFile(f, data, static_cast<DWORD>(count), &written, nullptr) && written == count;
            if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
            ::SafeArrayUnaccessData(array);
            line += ok ? " written=1" : " written=0";
        }
        return line;
    }
    switch (v.vt) {
        case VT_BSTR: return line + " value=" + quoted(utf8(v.bstrVal, ::SysStringLen(v.bstrVal)));
        case VT_I4: return line + " value=" + std::to_string(v.lVal);
        case VT_DISPATCH: return line + (v.pdispVal ? " value=object" : " value=null");
        default: return line;
    }
}

// The entries of `folder` (without "." and ".."): their number and names.
// Files that are open with delete-on-close still show here, which a look
// from outside after the process ended would miss.
int listFolder(const std::wstring& folder, std::string& extra) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    unsigned count = 0;
    std::string names;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (count++) names += '|';
        names += utf8(name.data(), name.size());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    extra = " count=" + std::to_string(count) + " names=" + quoted(names);
    return 0;
}

// The text a query handed over, for its result line.
std::string describeText(int rc, BSTR text) {
    if (rc != 0) return {};
    if (!text) return " value=null";
    return " value=" + quoted(utf8(text, ::SysStringLen(text)));
}

int markFile(const std::wstring& path) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    ::CloseHandle(f);
    return 0;
}

int waitForFile(const std::wstring& path, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        ::Sleep(100);
    }
    return 1;
}

class Probe {
public:
    Probe(HMODULE dll, bool memory) : dll_(dll), memory_(memory) {}

    // One call; false for a usage error.
    bool run(const std::vector<std::wstring>& a) {
        const std::string cmd = a.empty() ? std::string() : utf8(a[0].data(), a[0].size());
        auto need = [&](size_t n) { return a.size() == n + 1; };
        auto num = [&](size_t i) { return static_cast<int>(std::wcstol(a[i].c_str(), nullptr, 10)); };
        std::string extra;
        int rc = 0;
        const unsigned long long peakBefore = memory_ ? peakWorkingSet() : 0;
        LARGE_INTEGER start, end, frequency;
        ::QueryPerformanceFrequency(&frequency);
        ::QueryPerformanceCounter(&start);

        if (cmd == "file" && need(1)) {
            auto fn = get(zv::exports::kGetInstallFile);
            if (!fn) return false;
            const TextArg dir = textArg(a[1]);
            rc = fn(dir.pointer());
        } else if (cmd == "file2" && need(2)) {
            auto fn = get(zv::exports::kGetInstallFile2);
            if (!fn) return false;
            const TextArg dir = textArg(a[2]);
            rc = fn(num(1), dir.pointer());
        } else if (cmd == "file3" && need(2)) {
            auto fn = get(zv::exports::kGetInstallFile3);
            if (!fn) return false;
            const TextArg name = textArg(a[2]);
            // Owned here for the call; the export only borrows it.
            UniqueBstr package(name.null ? nullptr
                                         : ::SysAllocStringLen(name.text.data(), static_cast<UINT>(name.text.size())));
            rc = fn(num(1), package.get());
        } else if (cmd == "file4" && need(5)) {
            auto fn = get(zv::exports::kGetInstallFile4);
            if (!fn) return false;
            const TextArg name = textArg(a[2]);
            UniqueBstr text(name.null ? nullptr
                                      : ::SysAllocStringLen(name.text.data(), static_cast<UINT>(name.text.size())));
            // The caller's VARIANT: handed in empty, cleared here afterwards
            // whatever the export returned.
            UniqueVariant result;
            rc = fn(num(1), text.get(), num(3), num(4), result.receive());
            extra = describeResult(result.get(), a[5]);
        } else if (cmd == "version" && need(0)) {
            auto fn = get(zv::exports::kGetUpdateVersion);
            if (!fn) return false;
            UniqueBstr out;
            rc = fn(out.receive());
            extra = describeText(rc, out.get());
        } else if (cmd == "version2" && need(1)) {
            auto fn = get(zv::exports::kGetUpdateVersion2);
            if (!fn) return false;
            UniqueBstr out;
            rc = fn(num(1), out.receive());
            extra = describeText(rc, out.get());
        } else if (cmd == "config" && need(2)) {
            auto fn = get(zv::exports::kGetConfigXML);
            if (!fn) return false;
            const TextArg text = textArg(a[2]);
            UniqueBstr argument(text.null ? nullptr
                                          : ::SysAllocStringLen(text.text.data(), static_cast<UINT>(text.text.size())));
            UniqueBstr out;
            rc = fn(num(1), argument.get(), out.receive());
            extra = describeText(rc, out.get());
        } else if (cmd == "mark" && need(1)) {
            rc = markFile(a[1]);
        } else if (cmd == "wait" && need(2)) {
            rc = waitForFile(a[1], num(2));
        } else if (cmd == "cd" && need(1)) {
            rc = ::SetCurrentDirectoryW(a[1].c_str()) ? 0 : static_cast<int>(::GetLastError());
        } else if (cmd == "ls" && need(1)) {
            rc = listFolder(a[1], extra);
        } else if (cmd == "loader" && need(2)) {
            auto fn = get(zv::exports::kGetZVTLoaderFile);
            if (!fn) return false;
            const TextArg dir = textArg(a[2]);
            rc = fn(num(1), dir.pointer());
        } else if (cmd == "loader-ex" && need(3)) {
            auto fn = get(zv::exports::kGetZVTLoaderFileEx);
            if (!fn) return false;
            const TextArg dir = textArg(a[3]);
            rc = fn(num(1), num(2), dir.pointer());
        } else {
            std::fprintf(stderr, "zv_download_probe: bad call '%s' (%zu arguments)\n", cmd.c_str(),
                         a.size() ? a.size() - 1 : 0);
            return false;
        }

        ::QueryPerformanceCounter(&end);
        const double ms =
            1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
        std::printf("%s rc=%d%s ms=%.1f", cmd.c_str(), rc, extra.c_str(), ms);
        if (memory_) std::printf(" peak_before=%llu peak_after=%llu", peakBefore, peakWorkingSet());
        std::printf("\n");
        std::fflush(stdout);
        return true;
    }

private:
    template <typename Fn>
    Fn get(const zv::exports::Export<Fn>& e) {
        return zv::exports::findOrSay(dll_, e, "zv_download_probe");
    }

    HMODULE dll_;
    bool memory_;
};

}  // namespace

int main() {
    // The arguments in UTF-16, so that names outside the ANSI code page
    // reach the exports unchanged.
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv) return 2;
    std::vector<std::wstring> args(argv + 1, argv + argc);
    ::LocalFree(argv);
    std::wstring dllPath = zv::exports::besideExe(L"ZVDLL.dll");
    bool memory = false;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind(L"--", 0) == 0; ++i) {
        if (args[i] == L"--dll" && i + 1 < args.size()) {
            dllPath = args[++i];
        } else if (args[i] == L"--temp" && i + 1 < args.size()) {
            // The folder GetTempPath names in this process, for the
            // component's files of received attachments.
            ::SetEnvironmentVariableW(L"TEMP", args[i + 1].c_str());
            ::SetEnvironmentVariableW(L"TMP", args[++i].c_str());
        } else if (args[i] == L"--memory") {
            memory = true;
        } else {
            std::fprintf(stderr, "zv_download_probe: unknown option '%s'\n",
                         utf8(args[i].data(), args[i].size()).c_str());
            return 2;
        }
    }
    std::vector<std::vector<std::wstring>> calls(1);
    for (; i < args.size(); ++i) {
        if (args[i] == L"+") {
            calls.emplace_back();
        } else {
            calls.back().push_back(args[i]);
        }
    }

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE dll = ::LoadLibraryW(dllPath.c_str());
    if (!dll) {
        std::fprintf(stderr, "zv_download_probe: cannot load ZVDLL.dll (error %lu)\n", ::GetLastError());
        return 2;
    }
    int status = 0;
    {
        Probe probe(dll, memory);
        for (const auto& call : calls) {
            if (!probe.run(call)) {
                status = 2;
                break;
            }
        }
    }
    ::FreeLibrary(dll);
    ::CoUninitialize();
    return status;
}
