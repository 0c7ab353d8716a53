// Text conversions of zvhost: command-line arguments (ANSI) to UTF-16, and
// UTF-16 to the UTF-8 it prints.
#pragma once

#include "common/text.h"

#include <string>

namespace zvhost {

inline std::wstring widen(const char* s) { return zv::wideFromAnsi(s); }

inline std::string narrow(const wchar_t* w, size_t length) {
    return w ? zv::utf8FromWide(std::wstring_view(w, length)) : std::string();
}

inline std::string narrow(const std::wstring& w) { return zv::utf8FromWide(w); }

}  // namespace zvhost
