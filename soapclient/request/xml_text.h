// UTF-16 text to UTF-8 XML character data. Plain C++, no Windows types.
#pragma once

#include <string>
#include <string_view>

namespace zvsoap {

// Appends `text` as UTF-8, escaped for element content (or, with `attribute`,
// for a double-quoted attribute value). Carriage returns (and in attributes
// tabs and line feeds) become character references so they survive the
// receiver's normalisation. Returns false, leaving `out` as it was, when the
// text holds a character that XML 1.0 cannot carry: a control character
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, or an
// unpaired surrogate.
bool appendXmlText(std::string& out, std::u16string_view text, bool attribute = false);

inline std::u16string_view u16(const std::wstring& s) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");
    return {reinterpret_cast<const char16_t*>(s.data()), s.size()};
}

}  // namespace zvsoap
