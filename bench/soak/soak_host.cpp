// zv_soak_host: one host process that calls ZVDLL.dll's exports many times in
// a row, as a script says, and reports its own handle count and memory at the
// points the script names. bench/soak/bench_soak.py writes the script.
//
//   zv_soak_host --dll PATH --install-wsdl PATH SCRIPT
//
// Script lines (blank lines and lines starting with # are skipped):
//   wsdl SRC                        copies SRC over the install folder's WSDL
//                                   (the next calls go where it points)
//   sample LABEL                    prints "sample LABEL calls=.. handles=.. ..."
//   version | version2 N | config N TEXT | install-file DIR |
//   install-file2 N DIR | install-file3 N NAME | install-file4 N TEXT N N |
//   loader N DIR | loader-ex N N DIR
//                                   one export call; prints "call I NAME rc=R"
// Exit status: 0 when the script ran to its end, 2 for a usage or script error.
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>

#include "common/bstr.h"
#include "common/text.h"
#include "common/variant.h"
#include "tests/support/zvdll_exports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using zv::UniqueBstr;
using zv::UniqueVariant;

namespace {

UniqueBstr bstr(const std::string& s) { return zv::makeBstr(zv::wideFromUtf8(s)); }

// Committed private memory, summed over the address space: what Windows
// reports as private bytes, counted here independently of the process
// counters (Wine derives PrivateUsage from the swap in use).
unsigned long long committedPrivateBytes() {
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* at = nullptr;
    while (::VirtualQuery(at, &info, sizeof(info)) == sizeof(info)) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

// The handles of this process as the system's handle table lists them
// (NtQuerySystemInformation, SystemHandleInformation), with a count per object
// type number. Wine's GetProcessHandleCount always says 0; this table is the
// one it keeps for real. -1 when the table cannot be read.
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

long long tableHandles(std::map<int, int>& perType) {
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<unsigned char> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           kInfoLengthMismatch) {
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
    }
    if (status < 0) return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const DWORD self = ::GetCurrentProcessId();
    long long mine = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].ownerPid != self) continue;
        ++mine;
        ++perType[table->entries[i].objectType];
    }
    return mine;
}

// Bytes in busy blocks of every heap of the process (HeapWalk).
unsigned long long heapBusyBytes() {
    std::vector<HANDLE> heaps(256);
    DWORD n = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (n > heaps.size()) {
        heaps.resize(n);
        n = ::GetProcessHeaps(n, heaps.data());
    }
    unsigned long long busy = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (::HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        }
        ::HeapUnlock(heaps[i]);
    }
    return busy;
}

void sample(const std::string& label, unsigned calls) {
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    std::map<int, int> perType;
    const long long listed = tableHandles(perType);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof(memory);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
    std::string types;
    for (const auto& [type, count] : perType)
        types += (types.empty() ? "" : ",") + std::to_string(type) + ":" + std::to_string(count);
    std::printf(
        "sample %s calls=%u handles=%lu listed=%lld private=%llu pagefile=%llu "
        "workingset=%llu committed=%llu heap=%llu types=%s\n",
        label.c_str(), calls, static_cast<unsigned long>(handles), listed,
        static_cast<unsigned long long>(memory.PrivateUsage), static_cast<unsigned long long>(memory.PagefileUsage),
        static_cast<unsigned long long>(memory.WorkingSetSize), committedPrivateBytes(), heapBusyBytes(),
        types.empty() ? "-" : types.c_str());
    std::fflush(stdout);
}

class Exports {
public:
    explicit Exports(HMODULE dll) : dll_(dll) {}

    // Runs one call line; false when it is not one.
    bool run(const std::vector<std::string>& a, int& rc) {
        const std::string& cmd = a[0];
        auto num = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : 0; };
        auto text = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
        if (cmd == "version") {
            UniqueBstr out;
            rc = get(zv::exports::kGetUpdateVersion)(out.receive());
            return true;
        }
        if (cmd == "version2") {
            UniqueBstr out;
            rc = get(zv::exports::kGetUpdateVersion2)(num(1), out.receive());
            return true;
        }
        if (cmd == "config") {
            UniqueBstr in = bstr(text(2));
            UniqueBstr out;
            rc = get(zv::exports::kGetConfigXML)(num(1), in.get(), out.receive());
            return true;
        }
        if (cmd == "install-file") {
            const std::wstring dir = zv::wideFromUtf8(text(1));
            rc = get(zv::exports::kGetInstallFile)(dir.c_str());
            return true;
        }
        if (cmd == "install-file2") {
            const std::wstring dir = zv::wideFromUtf8(text(2));
            rc = get(zv::exports::kGetInstallFile2)(num(1), dir.c_str());
            return true;
        }
        if (cmd == "install-file3") {
            UniqueBstr name = bstr(text(2));
            rc = get(zv::exports::kGetInstallFile3)(num(1), name.get());
            return true;
        }
        if (cmd == "install-file4") {
            UniqueBstr in = bstr(text(2));
            UniqueVariant out;
            rc = get(zv::exports::kGetInstallFile4)(num(1), in.get(), num(3), num(4), out.receive());
            return true;
        }
        if (cmd == "loader") {
            const std::wstring dir = zv::wideFromUtf8(text(2));
            rc = get(zv::exports::kGetZVTLoaderFile)(num(1), dir.c_str());
            return true;
        }
        if (cmd == "loader-ex") {
            const std::wstring dir = zv::wideFromUtf8(text(3));
            rc = get(zv::exports::kGetZVTLoaderFileEx)(num(1), num(2), dir.c_str());
            return true;
        }
        return false;
    }

private:
    template <typename Fn>
    Fn get(const zv::exports::Export<Fn>& e) {
        Fn fn = zv::exports::findOrSay(dll_, e, "zv_soak_host");
        if (!fn) std::exit(2);
        return fn;
    }

    HMODULE dll_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string dllPath, installWsdl, scriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dll" && i + 1 < argc) {
            dllPath = argv[++i];
        } else if (arg == "--install-wsdl" && i + 1 < argc) {
            installWsdl = argv[++i];
        } else if (scriptPath.empty() && arg.rfind("--", 0) != 0) {
            scriptPath = arg;
        } else {
            std::fprintf(stderr, "usage: zv_soak_host --dll PATH --install-wsdl PATH SCRIPT\n");
            return 2;
        }
    }
    if (dllPath.empty() || installWsdl.empty() || scriptPath.empty()) {
        std::fprintf(stderr, "usage: zv_soak_host --dll PATH --install-wsdl PATH SCRIPT\n");
        return 2;
    }
    // The script is read whole before the first call, so reading it costs
    // nothing between the samples.
    std::vector<std::vector<std::string>> lines;
    {
        std::ifstream script(scriptPath);
        if (!script) {
            std::fprintf(stderr, "zv_soak_host: cannot read %s\n", scriptPath.c_str());
            return 2;
        }
        std::string line;
        while (std::getline(script, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> words;
            std::istringstream in(line);
            for (std::string w; in >> w;) words.push_back(w);
            lines.push_back(std::move(words));
        }
    }
    const std::wstring target = zv::wideFromUtf8(installWsdl);

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE dll = ::LoadLibraryW(zv::wideFromUtf8(dllPath).c_str());
    if (!dll) {
        std::fprintf(stderr, "zv_soak_host: cannot load %s (error %lu)\n", dllPath.c_str(), ::GetLastError());
        return 2;
    }
    int status = 0;
    {
        Exports exports(dll);
        unsigned calls = 0;
        for (const auto& words : lines) {
            if (words[0] == "wsdl" && words.size() == 2) {
                if (!::CopyFileW(zv::wideFromUtf8(words[1]).c_str(), target.c_str(), FALSE)) {
                    std::fprintf(stderr, "zv_soak_host: cannot copy %s (error %lu)\n", words[1].c_str(),
                                 ::GetLastError());
                    status = 2;
                    break;
                }
                continue;
            }
            if (words[0] == "sample" && words.size() == 2) {
                sample(words[1], calls);
                continue;
            }
            int rc = 0;
            if (!exports.run(words, rc)) {
                std::fprintf(stderr, "zv_soak_host: unknown line '%s'\n", words[0].c_str());
                status = 2;
                break;
            }
            ++calls;
            std::printf("call %u %s rc=%d\n", calls, words[0].c_str(), rc);
        }
        std::fflush(stdout);
    }
    ::FreeLibrary(dll);
    ::CoUninitialize();
    return status;
}
