// Content-Type values: type "/" subtype *(";" attribute "=" value), where the
// names are tokens and a value is a token or a quoted-string. Whitespace,
// folded line breaks and (nested) comments may stand between the pieces. A
// trailing or doubled ";" is tolerated; a parameter named twice is not, since
// the two readings would disagree on which value counts.
#include "soapclient/parsers/parsers.h"

#include "soapclient/parsers/ascii.h"

namespace zvsoap::parse {
namespace {

bool isTokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=': return false;
        default: return true;
    }
}

// Text inside quotes or comments: anything but control characters (tab
// excepted). Bytes above 0x7F pass, so UTF-8 in a quoted value survives.
bool isQuotableChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7F);
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }

    bool consume(char c) {
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Skips whitespace, folded line breaks and comments. False on a comment
    // that never closes or a line break that is not a fold.
    bool skipSpace() {
        while (!atEnd()) {
            char c = text_[pos_];
            if (ascii::isWsp(c)) {
                ++pos_;
            } else if (c == '\r' || c == '\n') {
                size_t next = pos_ + (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1);
                if (next >= text_.size() || !ascii::isWsp(text_[next])) return false;
                pos_ = next;
            } else if (c == '(') {
                if (!skipComment()) return false;
            } else {
                break;
            }
        }
        return true;
    }

    std::string_view token() {
        size_t start = pos_;
        while (!atEnd() && isTokenChar(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // At an opening quote: the unescaped contents, or nullopt if malformed.
    std::optional<std::string> quotedString() {
        std::string out;
        ++pos_;  // the opening quote
        while (!atEnd()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (atEnd() || !isQuotableChar(text_[pos_])) return std::nullopt;
                c = text_[pos_++];
            } else if (!isQuotableChar(c)) {
                return std::nullopt;
            }
            out.push_back(c);
        }
        return std::nullopt;
    }

private:
    bool skipComment() {
        int depth = 0;
        while (!atEnd()) {
            char c = text_[pos_++];
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) return true;
            } else if (c == '\\') {
                if (atEnd() || !isQuotableChar(text_[pos_])) return false;
                ++pos_;
            } else if (!isQuotableChar(c)) {
                return false;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<ContentType> parseContentType(std::string_view value) {
    Cursor in(value);
    ContentType result;

    if (!in.skipSpace()) return std::nullopt;
    std::string_view type = in.token();
    if (type.empty() || !in.skipSpace() || !in.consume('/') || !in.skipSpace()) return std::nullopt;
    std::string_view subtype = in.token();
    if (subtype.empty() || !in.skipSpace()) return std::nullopt;
    result.type = ascii::lowered(type);
    result.subtype = ascii::lowered(subtype);

    while (!in.atEnd()) {
        if (!in.consume(';') || !in.skipSpace()) return std::nullopt;
        if (in.atEnd() || in.peek() == ';') continue;

        std::string_view name = in.token();
        if (name.empty() || !in.skipSpace() || !in.consume('=') || !in.skipSpace() || in.atEnd()) return std::nullopt;
        std::string paramValue;
        if (in.peek() == '"') {
            auto quoted = in.quotedString();
            if (!quoted) return std::nullopt;
            paramValue = std::move(*quoted);
        } else {
            std::string_view tokenValue = in.token();
            if (tokenValue.empty()) return std::nullopt;
            paramValue = tokenValue;
        }
        if (!result.params.emplace(ascii::lowered(name), std::move(paramValue)).second) return std::nullopt;
        if (!in.skipSpace()) return std::nullopt;
    }
    return result;
}

}  // namespace zvsoap::parse
