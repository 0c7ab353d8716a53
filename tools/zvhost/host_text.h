// Text conversions of zvhost: command-line arguments (ANSI) to UTF-16, and
// UTF-16 to the UTF-8 it prints.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

namespace zvhost {

inline std::wstring widen(const char* s) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(std::wcslen(w.c_str()));
    return w;
}

inline std::string narrow(const wchar_t* w, size_t length) {
    if (!w || length == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), s.data(), n, nullptr,
                              nullptr);
    return s;
}

inline std::string narrow(const std::wstring& w) { return narrow(w.data(), w.size()); }

}  // namespace zvhost
