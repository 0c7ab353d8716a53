// Conversions between the texts of ZVDLL, the component and the host
// programs: the system ANSI code page (CP_ACP, in which ZVDLL keeps its texts),
// UTF-8 (the wire, the trace, what the hosts print) and UTF-16 (COM, WinHTTP,
// MSXML). A text that cannot be converted becomes empty; characters that the
// target cannot carry are replaced as the system does (flags 0).
#pragma once

#include "common/bstr.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// A new BSTR holding `ansi` converted from CP_ACP. The caller owns it.
// Throws HResultError(E_OUTOFMEMORY) when it cannot be allocated.
UniqueBstr bstrFromAnsi(const char* ansi);

// `ansi` (null-terminated; null is empty) converted to UTF-16.
std::wstring wideFromAnsi(const char* ansi);

// `wide` (null-terminated, or `length` characters) converted to CP_ACP. An
// embedded null ends the text, as it would in a C buffer.
std::string ansiFromWide(const wchar_t* wide);
std::string ansiFromWide(const wchar_t* wide, size_t length);

// `text` converted to UTF-8; embedded nulls are kept. An unpaired surrogate
// becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);
// `text` converted from UTF-8; embedded nulls are kept. An invalid sequence
// becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

// Copies `text` into a fixed-width field of `width` bytes, cut so that the
// field always ends in a terminator.
void copyToField(char* field, size_t width, const char* text);
template <size_t N>
void copyToField(char (&field)[N], const char* text) {
    copyToField(field, N, text);
}

// Length of a fixed-width field's text: up to its first zero byte, or the
// whole width when it has none.
size_t fieldLength(const char* field, size_t width);

}  // namespace zv
