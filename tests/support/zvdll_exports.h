// The nine exports of ZVDLL.dll as a program sees them that loads the DLL at
// run time (zvhost, the probes, the benchmarks, the tests): their pointer
// types, taken from zvdll.h so that they cannot drift from the library, their
// names, and the name GetProcAddress finds each by. The 32-bit DLL exports
// the stdcall names only ("_ZVDLL_GetUpdateVersion@4"); the 64-bit one the
// plain names.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "zvdll.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace zv::exports {

using GetUpdateVersionFn = decltype(&ZVDLL_GetUpdateVersion);
using GetUpdateVersion2Fn = decltype(&ZVDLL_GetUpdateVersion2);
using GetConfigXMLFn = decltype(&ZVDLL_GetConfigXML);
using GetInstallFileFn = decltype(&ZVDLL_GetInstallFile);
using GetInstallFile2Fn = decltype(&ZVDLL_GetInstallFile2);
using GetInstallFile3Fn = decltype(&ZVDLL_GetInstallFile3);
using GetInstallFile4Fn = decltype(&ZVDLL_GetInstallFile4);
using GetZVTLoaderFileFn = decltype(&ZVDLL_GetZVTLoaderFile);
using GetZVTLoaderFileExFn = decltype(&ZVDLL_GetZVTLoaderFileEx);

namespace detail {

// The bytes a stdcall function of this type pops on i386: every argument
// (here ints and pointers) takes one or more whole 4-byte slots.
template <typename>
struct StdcallBytes;
template <typename R, typename... A>
struct StdcallBytes<R(WINAPI*)(A...)> {
    static constexpr int value = (0 + ... + (std::is_pointer_v<A> ? 4 : static_cast<int>((sizeof(A) + 3) / 4 * 4)));
};

}  // namespace detail

// One export: its plain name and the bytes of its arguments on i386.
struct ExportName {
    const char* plain;
    int argumentBytes;
};

// An export together with its pointer type.
template <typename Fn>
struct Export {
    const char* plain;
    static constexpr int argumentBytes = detail::StdcallBytes<Fn>::value;
    constexpr operator ExportName() const { return {plain, argumentBytes}; }
};

inline constexpr Export<GetUpdateVersionFn> kGetUpdateVersion{"ZVDLL_GetUpdateVersion"};
inline constexpr Export<GetUpdateVersion2Fn> kGetUpdateVersion2{"ZVDLL_GetUpdateVersion2"};
inline constexpr Export<GetConfigXMLFn> kGetConfigXML{"ZVDLL_GetConfigXML"};
inline constexpr Export<GetInstallFileFn> kGetInstallFile{"ZVDLL_GetInstallFile"};
inline constexpr Export<GetInstallFile2Fn> kGetInstallFile2{"ZVDLL_GetInstallFile2"};
inline constexpr Export<GetInstallFile3Fn> kGetInstallFile3{"ZVDLL_GetInstallFile3"};
inline constexpr Export<GetInstallFile4Fn> kGetInstallFile4{"ZVDLL_GetInstallFile4"};
inline constexpr Export<GetZVTLoaderFileFn> kGetZVTLoaderFile{"ZVDLL_GetZVTLoaderFile"};
inline constexpr Export<GetZVTLoaderFileExFn> kGetZVTLoaderFileEx{"ZVDLL_GetZVTLoaderFileEx"};

// All nine, in the order of zvdll.h.
inline constexpr ExportName kAll[] = {
    kGetUpdateVersion, kGetUpdateVersion2, kGetConfigXML,     kGetInstallFile,     kGetInstallFile2,
    kGetInstallFile3,  kGetInstallFile4,   kGetZVTLoaderFile, kGetZVTLoaderFileEx,
};

// "_ZVDLL_GetUpdateVersion@4": the stdcall name the 32-bit DLL exports.
inline std::string decoratedName(const ExportName& e) {
    return "_" + std::string(e.plain) + "@" + std::to_string(e.argumentBytes);
}

// The name GetProcAddress finds an export by in a DLL of this architecture.
inline std::string procName(const ExportName& e) {
#if defined(__i386__)
    return decoratedName(e);
#else
    return e.plain;
#endif
}

// One of the nine by its plain name; null for any other name.
inline const ExportName* exportNamed(const char* plain) {
    for (const ExportName& e : kAll)
        if (std::strcmp(e.plain, plain) == 0) return &e;
    return nullptr;
}

// The address of the export named `plain` ("ZVDLL_GetUpdateVersion"); null
// when the DLL has none. On i386 only the nine are known by their
// decorated names.
inline FARPROC procAddress(HMODULE dll, const char* plain) {
#if defined(__i386__)
    const ExportName* e = exportNamed(plain);
    return e ? ::GetProcAddress(dll, decoratedName(*e).c_str()) : nullptr;
#else
    return ::GetProcAddress(dll, plain);
#endif
}

// The export typed; null when the DLL has none.
template <typename Fn>
Fn find(HMODULE dll, const Export<Fn>& e) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, procName(e).c_str())));
}

// The export typed; when the DLL has none, says so on stderr as "program:
// ZVDLL.dll has no export NAME" and returns null.
template <typename Fn>
Fn findOrSay(HMODULE dll, const Export<Fn>& e, const char* program) {
    Fn fn = find(dll, e);
    if (!fn) std::fprintf(stderr, "%s: ZVDLL.dll has no export %s\n", program, procName(e).c_str());
    return fn;
}

// `file` in the folder of this program's executable ("ZVDLL.dll", where the
// hosts load it from by default).
inline std::wstring besideExe(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    const size_t slash = dir.find_last_of(L"\\/");
    dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
    return dir + file;
}

}  // namespace zv::exports
