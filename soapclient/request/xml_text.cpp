#include "soapclient/request/xml_text.h"

namespace zvsoap {
namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the code point at `i`, advancing it; 0xFFFFFFFF for an unpaired surrogate.
char32_t nextCodePoint(std::u16string_view text, size_t& i) {
    const char16_t c = text[i++];
    if (c < 0xD800 || c > 0xDFFF) return c;
    if (c > 0xDBFF || i >= text.size()) return 0xFFFFFFFF;
    const char16_t low = text[i];
    if (low < 0xDC00 || low > 0xDFFF) return 0xFFFFFFFF;
    ++i;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

bool appendXmlText(std::string& out, std::u16string_view text, bool attribute) {
    const size_t mark = out.size();
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        switch (c) {
            case U'&': out += "&amp;"; continue;
            case U'<': out += "&lt;"; continue;
            case U'>': out += "&gt;"; continue;
            case U'\r': out += "&#xD;"; continue;
            case U'"': out += attribute ? "&quot;" : "\""; continue;
            case U'\t': out += attribute ? "&#x9;" : "\t"; continue;
            case U'\n': out += attribute ? "&#xA;" : "\n"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || c == 0xFFFFFFFF) {
            out.resize(mark);
            return false;
        }
        appendUtf8(out, c);
    }
    return true;
}

}  // namespace zvsoap
