#include "common/text.h"

#include "common/hresult_error.h"

#include <cstring>

namespace zv {

std::wstring wideFromAnsi(const char* ansi) {
    if (!ansi || !*ansi) return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

UniqueBstr bstrFromAnsi(const char* ansi) { return makeBstr(wideFromAnsi(ansi)); }

std::string ansiFromWide(const wchar_t* wide, size_t length) {
    if (!wide || length == 0) return {};
    const int len = static_cast<int>(length);
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, len, out.data(), n, nullptr, nullptr);
    // An embedded null ends the text, as it would in a C buffer.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string ansiFromWide(const wchar_t* wide) { return wide ? ansiFromWide(wide, std::wcslen(wide)) : std::string(); }

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), len, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int len = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), len, out.data(), n);
    return out;
}

void copyToField(char* field, size_t width, const char* text) {
    if (width == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    if (n > width - 1) n = width - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

size_t fieldLength(const char* field, size_t width) {
    const void* zero = std::memchr(field, 0, width);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
}

}  // namespace zv
