// zvhost: a command-line host for ZVDLL.dll. It loads the DLL by path, calls
// one export per subcommand and prints what came back. An integrator or an
// administrator runs it to check a machine's updater.
//
//   zvhost [--dll PATH] SUBCOMMAND ARGS... [+ SUBCOMMAND ARGS...]
//
// Several subcommands joined by "+" run in one process, one after another.
// Exit status: 0 when every call succeeded, 1 when an export returned -1,
// 2 for a usage error or a DLL that cannot be loaded.
#include <windows.h>
#include <bcrypt.h>
#include <oleauto.h>

#include "common/bstr.h"
#include "common/variant.h"
#include "tests/support/zvdll_exports.h"
#include "tools/zvhost/doctor.h"
#include "tools/zvhost/host_text.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using zv::UniqueBstr;
using zv::UniqueVariant;
using zvhost::narrow;
using zvhost::widen;

namespace {

// Printed to stdout for --help and to stderr when any subcommand slot between "+" separators is
// empty. Each arrow names the file that Host::run describes after the call, built the same way as
// there.
const char kUsage[] =
    "usage: zvhost [--dll PATH] SUBCOMMAND ARGS... [+ SUBCOMMAND ARGS...]\n"
    "\n"
    "Calls one ZVDLL export per subcommand and prints what came back.\n"
    "\n"
    "  version                          ZVDLL_GetUpdateVersion\n"
    "  version2 N                       ZVDLL_GetUpdateVersion2\n"
    "  config N TEXT                    ZVDLL_GetConfigXML\n"
    "  install-file DIR                 ZVDLL_GetInstallFile     -> DIR + ZVClientUpdate.zip\n"
    "  install-file2 N DIR              ZVDLL_GetInstallFile2    -> DIR + ZVClientUpdate.zip\n"
    "  install-file3 N NAME             ZVDLL_GetInstallFile3    -> <install dir>TEMP\\NAME.zip\n"
    "  install-file4 N TEXT N N OUTFILE ZVDLL_GetInstallFile4    -> bytes written to OUTFILE\n"
    "  loader N DIR                     ZVDLL_GetZVTLoaderFile   -> DIR + \\ZVTLoader.zip\n"
    "  loader-ex N N DIR                ZVDLL_GetZVTLoaderFileEx -> DIR + \\ZVTLoader.zip\n"
    "  check                            the doctor: the set-up, then one text query\n"
    "\n"
    "Options:\n"
    "  --dll PATH   the ZVDLL.dll to load (default: ZVDLL.dll beside zvhost.exe)\n"
    "  --version    the versions and paths of zvhost, ZVDLL.dll and the component in use\n"
    "  --help       this text\n"
    "\n"
    "Exit status: 0 all calls succeeded; 1 an export returned -1; 2 usage error or DLL not loaded.\n";

// SHA-256 of `size` bytes, as lower-case hex.
struct Sha256 {
    // Both handles stay null when opening the provider or creating the hash object fails; add then
    // does nothing and hex returns "(unavailable)", so a hashing failure never stops describeFile
    // from printing the path and size.
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256() {
        if (BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    }
    // The hash object is destroyed before the provider it was created from is closed.
    ~Sha256() {
        if (hash) ::BCryptDestroyHash(hash);
        if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    }
    void add(const void* data, ULONG size) {
        if (hash) ::BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0);
    }
    // BCryptFinishHash closes the hash object, so only the first call yields a digest. The 32
    // digest bytes become 64 hex characters.
    std::string hex() {
        unsigned char digest[32] = {};
        if (!hash || !BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof(digest), 0))) return "(unavailable)";
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : digest) {
            // High nibble first: byte 0xa7 gives 0xa7 >> 4 = 10, so 'a', then 0xa7 & 15 = 7, so
            // '7'.
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
        return out;
    }
};

// Prints path, size and SHA-256 of a saved file; false when it is not there.
bool describeFile(const std::wstring& path) {
    // FILE_SHARE_READ makes the open fail while another handle has the file open for writing; the
    // sequential-scan flag matches the single forward pass below.
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::printf("saved: %s (cannot be opened: error %lu)\n", narrow(path.data(), path.size()).c_str(),
                    ::GetLastError());
        return false;
    }
    Sha256 sha;
    // A 1 MiB buffer (1 << 20 = 1048576 bytes). The loop ends when ReadFile fails or reports zero
    // bytes, which is end of file.
    std::vector<unsigned char> buffer(1 << 20);
    // The total is 64-bit, so files over 4 GiB are counted fully even though each read reports a
    // 32-bit DWORD.
    unsigned long long total = 0;
    DWORD got = 0;
    while (::ReadFile(f, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got) {
        sha.add(buffer.data(), got);
        total += got;
    }
    ::CloseHandle(f);
    std::printf("saved: %s\nsize: %llu bytes\nsha256: %s\n", narrow(path.data(), path.size()).c_str(), total,
                sha.hex().c_str());
    return true;
}

// The install directory ZVDLL uses: "SYSPATH" of the settings key that
// "ZelvantNewKey" selects, with a trailing backslash.
std::wstring installDir() {
    // The first key is the default. Only a readable selector value equal to 1 switches to the
    // second key; a missing value, an unopenable key or any other number keeps the default.
    const wchar_t* key = L"SOFTWARE\\KEL-VARIN\\Morvalent\\";
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KEL-VARIN\\Zelvant\\", 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD value = 0, size = sizeof(value);
        if (::RegQueryValueExW(h, L"ZelvantNewKey", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            value == 1)
            key = L"SOFTWARE\\KEL-VARIN\\Zelvant\\";
        ::RegCloseKey(h);
    }
    // Left empty when the key or SYSPATH cannot be read; install-file3 then gets the relative path
    // "TEMP\NAME.zip".
    std::wstring dir;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) == ERROR_SUCCESS) {
        wchar_t buffer[260] = {};
        // One wchar_t (518 of 520 bytes) is held back so the zero-filled buffer keeps a terminator
        // even if the stored string has none. A longer value makes the query fail and leaves dir
        // empty.
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        if (::RegQueryValueExW(h, L"SYSPATH", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS) {
            dir = buffer;
            // "C:\App" becomes "C:\App\"; an empty value becomes "\".
            if (dir.empty() || dir.back() != L'\\') dir += L'\\';
        }
        ::RegCloseKey(h);
    }
    return dir;
}

// Holds a borrowed module handle and never frees it; main keeps the DLL loaded until the Host has
// gone out of scope.
class Host {
public:
    explicit Host(HMODULE dll) : dll_(dll) {}

    // The function-pointer type comes from the export descriptor. Every caller in run treats a
    // null result as exit status 2.
    template <typename Fn>
    Fn get(const zv::exports::Export<Fn>& e) {
        return zv::exports::findOrSay(dll_, e, "zvhost");
    }

    // Runs one subcommand; 0, 1 or 2 as the exit status says.
    int run(const std::vector<std::string>& a) {
        const std::string& cmd = a[0];
        // Exactly n arguments must follow the subcommand name: "config 3 abc" has a.size() == 3 ==
        // 2 + 1.
        auto need = [&](size_t n) {
            if (a.size() == n + 1) return true;
            std::fprintf(stderr, "zvhost: %s takes %zu argument(s); see zvhost --help\n", cmd.c_str(), n);
            return false;
        };
        // atoi turns non-numeric text into 0 with no error, so a mistyped number is passed to the
        // export as 0.
        auto num = [&](size_t i) { return std::atoi(a[i].c_str()); };
        // Used whenever an export returns anything other than 0, not only -1; it yields status 1.
        auto failed = [&](const char* exportName) {
            std::fprintf(stderr, "zvhost: %s returned -1\n", exportName);
            return 1;
        };
        // A null string prints "(null)". The length comes from SysStringLen, so embedded null
        // characters are converted too rather than cutting the text short.
        auto printText = [](BSTR s) {
            if (!s) {
                std::printf("(null)\n");
                return;
            }
            std::printf("%s\n", narrow(s, ::SysStringLen(s)).c_str());
        };

        if (cmd == "version") {
            if (!need(0)) return 2;
            auto fn = get(zv::exports::kGetUpdateVersion);
            if (!fn) return 2;
            UniqueBstr out;
            if (fn(out.receive()) != 0) return failed("ZVDLL_GetUpdateVersion");
            printText(out.get());
            return 0;
        }
        if (cmd == "version2") {
            if (!need(1)) return 2;
            auto fn = get(zv::exports::kGetUpdateVersion2);
            if (!fn) return 2;
            UniqueBstr out;
            if (fn(num(1), out.receive()) != 0) return failed("ZVDLL_GetUpdateVersion2");
            printText(out.get());
            return 0;
        }
        if (cmd == "config") {
            if (!need(2)) return 2;
            auto fn = get(zv::exports::kGetConfigXML);
            if (!fn) return 2;
            // The ANSI argument is widened to UTF-16 and wrapped in a BSTR, because that is the
            // type the export takes.
            UniqueBstr text = zv::makeBstr(widen(a[2].c_str()));
            UniqueBstr out;
            if (fn(num(1), text.get(), out.receive()) != 0) return failed("ZVDLL_GetConfigXML");
            printText(out.get());
            return 0;
        }
        if (cmd == "install-file") {
            if (!need(1)) return 2;
            auto fn = get(zv::exports::kGetInstallFile);
            if (!fn) return 2;
            const std::wstring dir = widen(a[1].c_str());
            if (fn(dir.c_str()) != 0) return failed("ZVDLL_GetInstallFile");
            // No separator is added, so DIR must end in a backslash: "C:\out\" gives
            // "C:\out\ZVClientUpdate.zip", while "C:\out" gives "C:\outZVClientUpdate.zip".
            return describeFile(dir + L"ZVClientUpdate.zip") ? 0 : 1;
        }
        if (cmd == "install-file2") {
            if (!need(2)) return 2;
            auto fn = get(zv::exports::kGetInstallFile2);
            if (!fn) return 2;
            const std::wstring dir = widen(a[2].c_str());
            if (fn(num(1), dir.c_str()) != 0) return failed("ZVDLL_GetInstallFile2");
            return describeFile(dir + L"ZVClientUpdate.zip") ? 0 : 1;
        }
        if (cmd == "install-file3") {
            if (!need(2)) return 2;
            auto fn = get(zv::exports::kGetInstallFile3);
            if (!fn) return 2;
            const std::wstring name = widen(a[2].c_str());
            UniqueBstr package = zv::makeBstr(name);
            if (fn(num(1), package.get()) != 0) return failed("ZVDLL_GetInstallFile3");
            // The caller names only the package. The path comes from the install directory:
            // SYSPATH "C:\Z" and NAME "pkg" give "C:\Z\TEMP\pkg.zip".
            return describeFile(installDir() + L"TEMP\\" + name + L".zip") ? 0 : 1;
        }
        if (cmd == "install-file4") {
            if (!need(5)) return 2;
            auto fn = get(zv::exports::kGetInstallFile4);
            if (!fn) return 2;
            UniqueBstr text = zv::makeBstr(widen(a[2].c_str()));
            UniqueVariant result;
            // Arguments map as a[1] N, a[2] TEXT, a[3] and a[4] the two numbers; a[5] is OUTFILE
            // and is only used after the call.
            if (fn(num(1), text.get(), num(3), num(4), result.receive()) != 0) return failed("ZVDLL_GetInstallFile4");
            // Only an array of one-byte elements is accepted; any other type is reported by its vt
            // in hex, for example 0x8 for a plain BSTR.
            if (result.get().vt != (VT_ARRAY | VT_UI1) || !result.get().parray) {
                std::fprintf(stderr, "zvhost: ZVDLL_GetInstallFile4 gave type 0x%x\n", result.get().vt);
                return 1;
            }
            void* data = nullptr;
            // Only the first dimension is read; with one-byte elements, its element count is the
            // byte count.
            const ULONG size = result.get().parray->rgsabound[0].cElements;
            ::SafeArrayAccessData(result.get().parray, &data);
            const std::wstring out = widen(a[5].c_str());
            // CREATE_ALWAYS replaces any existing OUTFILE, and share mode 0 keeps other handles
            // out while the file is written.
            HANDLE f =
                ::CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            // Success needs the whole array written by a single WriteFile call.
            const bool ok =
                f != INVALID_HANDLE_VALUE && ::WriteFile(f, data, size, &written, nullptr) && written == size;
            // The file is closed before describeFile reopens it, so the size and hash reported are
            // of the bytes that actually reached the disk.
            if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
            ::SafeArrayUnaccessData(result.get().parray);
            // The byte count is printed even when writing failed.
            std::printf("bytes: %lu\n", static_cast<unsigned long>(size));
            if (!ok) {
                std::fprintf(stderr, "zvhost: cannot write %s\n", a[5].c_str());
                return 1;
            }
            return describeFile(out) ? 0 : 1;
        }
        if (cmd == "loader") {
            if (!need(2)) return 2;
            auto fn = get(zv::exports::kGetZVTLoaderFile);
            if (!fn) return 2;
            const std::wstring dir = widen(a[2].c_str());
            if (fn(num(1), dir.c_str()) != 0) return failed("ZVDLL_GetZVTLoaderFile");
            // Here a backslash is added, unlike install-file, so DIR is given without a trailing
            // one.
            return describeFile(dir + L"\\ZVTLoader.zip") ? 0 : 1;
        }
        if (cmd == "loader-ex") {
            if (!need(3)) return 2;
            auto fn = get(zv::exports::kGetZVTLoaderFileEx);
            if (!fn) return 2;
            const std::wstring dir = widen(a[3].c_str());
            if (fn(num(1), num(2), dir.c_str()) != 0) return failed("ZVDLL_GetZVTLoaderFileEx");
            return describeFile(dir + L"\\ZVTLoader.zip") ? 0 : 1;
        }
        if (cmd == "check") {
            if (!need(0)) return 2;
            return zvhost::check(dll_);
        }
        // An unknown name returns 2, which makes main stop the rest of a "+" chain.
        std::fprintf(stderr, "zvhost: unknown subcommand '%s'; see zvhost --help\n", cmd.c_str());
        return 2;
    }

private:
    HMODULE dll_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Used unless --dll gives another path.
    std::wstring dllPath = zv::exports::besideExe(L"ZVDLL.dll");
    size_t i = 0;
    bool versions = false;
    // Options are read only before the first argument that does not start with "--"; any later
    // "--" text belongs to a subcommand. A final "--dll" with no path reaches the unknown-option
    // error.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--version") {
            versions = true;
            continue;
        }
        if (args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[i] == "--dll" && i + 1 < args.size()) {
            // A later --dll overrides an earlier one.
            dllPath = widen(args[++i].c_str());
            continue;
        }
        std::fprintf(stderr, "zvhost: unknown option '%s'; see zvhost --help\n", args[i].c_str());
        return 2;
    }
    // Starts with one empty command, and each "+" opens another: "a x + b" gives [[a, x], [b]],
    // while "a +" or a leading "+" leaves an empty command that the check below rejects.
    std::vector<std::vector<std::string>> commands(1);
    for (; i < args.size(); ++i) {
        if (args[i] == "+") {
            commands.emplace_back();
        } else {
            commands.back().push_back(args[i]);
        }
    }
    // "--version" alone clears the single empty command so that only the versions print. With no
    // arguments at all, [[]] stays and produces the usage error.
    if (versions && commands.size() == 1 && commands[0].empty()) commands.clear();
    for (const auto& c : commands) {
        if (c.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE dll = ::LoadLibraryW(dllPath.c_str());
    if (!dll) {
        std::fprintf(stderr, "zvhost: cannot load %s (error %lu)\n", narrow(dllPath.data(), dllPath.size()).c_str(),
                     ::GetLastError());
        return 2;
    }
    // Versions print before any subcommand; a component that cannot be created starts the status
    // at 1.
    int status = versions ? zvhost::printVersions(dll) : 0;
    {
        Host host(dll);
        for (const auto& c : commands) {
            const int rc = host.run(c);
            // Flushing after each subcommand keeps its stdout output ahead of the next one's
            // stderr messages when output is redirected.
            std::fflush(stdout);
            // The final status is the highest code seen: results 0, 1, 0 give 1. A 2 stops the
            // chain at once.
            if (rc > status) status = rc;
            if (rc == 2) break;
        }
    }
    ::FreeLibrary(dll);
    ::CoUninitialize();
    return status;
}
