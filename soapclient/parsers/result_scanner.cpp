/*
 * Watches an XML response byte by byte as filter() passes it through in place, following the XML
 * declaration, comments, CDATA sections, start and end tags and namespace declarations for as long
 * as it can be sure it reads them as a full parser would; otherwise it turns Passive and hands the
 * rest on untouched. Each start tag is split into raw attributes, its xmlns declarations go onto
 * scope_ with the current depth, and walker_ judges the element through a ScannedTag. When walker_
 * names a non-empty element with a base64 value as the result, the scanner switches to Divert. In
 * Divert the base64 runs go to sink_.resultText and are dropped from the buffer, leaving one
 * kMarker byte in their place. Once the result or a fault is known, or the root element ends, the
 * scanner goes Passive.
 */
#include "soapclient/parsers/result_scanner.h"

#include "soapclient/parsers/ascii.h"

#include <cstring>
#include <functional>

namespace zvsoap::parse {
namespace {

// The namespace that the prefix "xml" has without any declaration; the lookup in startTag falls
// back to it.
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
// Cap on the bytes of the first processing instruction kept for finishPi; a longer one makes the
// scanner go Passive rather than grow buffer_.
constexpr size_t kMaxDeclarationBytes = 1024;

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The base64 alphabet plus the '=' padding; runs of these bytes are what Divert hands to the sink,
// while whitespace between runs stays in the stream.
bool isBase64(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

struct QName {
    std::string_view prefix;
    std::string_view local;
};

// Splits a name at its single colon; with no colon the prefix is empty. Example: "soap:Body" gives
// prefix "soap" and local "Body", while ":x", "x:" and "a:b:c" give nullopt.
std::optional<QName> splitQName(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return QName{{}, name};
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return QName{name.substr(0, colon), name.substr(colon + 1)};
}

// The value of the encoding pseudo-attribute of an XML declaration's text
// ("xml version=... encoding=..."); "" when there is none, nullopt when it
// cannot be read.
std::optional<std::string> declaredEncoding(std::string_view text) {
    // Takes the first "encoding" anywhere in the text, then expects optional spaces, '=', optional
    // spaces and a quoted value; text without the word means no encoding was declared.
    const size_t at = text.find("encoding");
    if (at == std::string_view::npos) return std::string();
    // Skips the 8 letters of "encoding".
    size_t p = at + 8;
    while (p < text.size() && isSpace(static_cast<uint8_t>(text[p]))) ++p;
    if (p == text.size() || text[p] != '=') return std::nullopt;
    ++p;
    while (p < text.size() && isSpace(static_cast<uint8_t>(text[p]))) ++p;
    if (p == text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
    const char quote = text[p++];
    const size_t end = text.find(quote, p);
    if (end == std::string_view::npos) return std::nullopt;
    // The text between the matching quotes goes through ascii::lowered before finishPi compares it
    // with its lower-case names.
    return ascii::lowered(text.substr(p, end - p));
}

}  // namespace

// Runs the bytes through the scanner in place and returns how many to keep at the front of data.
// Example in Divert with "AAAA\nBB<": "AAAA" goes to the sink and the marker is written; '\n' is
// kept; "BB" goes to the sink; '<' turns the scanner Passive. The result is 3: marker, '\n', '<'.
size_t ResultScanner::filter(uint8_t* data, size_t size) {
    size_t w = 0;  // bytes kept, compacted at the front; never ahead of i
    size_t i = 0;
    while (i < size) {
        if (state_ == State::Passive) {
            // memmove because the source and destination overlap once earlier bytes have been
            // dropped.
            if (w != i) std::memmove(data + w, data + i, size - i);
            return w + (size - i);
        }
        if (state_ == State::Divert) {
            const size_t from = i;
            while (i < size && isBase64(data[i])) ++i;
            if (i > from) {
                // Reported before anything is written over them.
                sink_.resultText(reinterpret_cast<const char*>(data + from), i - from);
                // Only the first base64 run leaves a byte behind, so a single kMarker stands for
                // the whole result text and later runs vanish.
                if (!tookText_) {
                    tookText_ = true;
                    data[w++] = static_cast<uint8_t>(kMarker);
                }
                continue;
            }
            // Whitespace between base64 runs is copied through; any other byte, such as the '<' of
            // the end tag or an '&', ends the diversion.
            if (!isSpace(data[i])) {
                state_ = State::Passive;  // the text goes on some other way: the parser reads the rest
                continue;
            }
            data[w++] = data[i++];
            continue;
        }
        // Outside Divert and Passive every byte is kept as it is and only watched by step().
        const uint8_t c = data[i++];
        data[w++] = c;
        step(c);
    }
    return w;
}

// Advances the markup state machine by one kept byte. It only classifies and buffers; completed
// tags and processing instructions go to startTag, endTag and finishPi.
void ResultScanner::step(uint8_t c) {
    switch (state_) {
        // Before any markup, a UTF-8 byte order mark (EF BB BF) leads back to Start, '<' opens
        // markup and whitespace begins text.
        case State::Start:
            if (c == 0xEF) {
                state_ = State::Bom1;
            } else if (c == '<') {
                state_ = State::Open;
            } else if (isSpace(c)) {
                // After leading whitespace, no later processing instruction counts as the XML
                // declaration, which has to come first.
                first_ = false;
                state_ = State::Text;
            } else {
                state_ = State::Passive;  // UTF-16, or not XML at all
            }
            return;
        case State::Bom1: state_ = c == 0xBB ? State::Bom2 : State::Passive; return;
        case State::Bom2: state_ = c == 0xBF ? State::Start : State::Passive; return;
        case State::Text:
            if (c == '<') state_ = State::Open;
            first_ = false;
            return;
        case State::Open: {
            // first_ is read and cleared at every '<', so only markup at the very start can be
            // taken for the declaration.
            const bool first = first_;
            first_ = false;
            buffer_.clear();
            if (c == '?') {
                piIsFirst_ = first;
                piQuestion_ = false;
                state_ = State::Pi;
            } else if (c == '!') {
                // Kept so that Bang can compare the growing buffer with "!--" and "![CDATA[".
                buffer_.push_back('!');  // cleared above
                state_ = State::Bang;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                buffer_.assign(1, static_cast<char>(c));
                quote_ = 0;
                state_ = State::StartTag;
            }
            return;
        }
        // piQuestion_ remembers a '?' so that "?>" ends the instruction; only the first
        // instruction's bytes are buffered for finishPi.
        case State::Pi:
            if (piQuestion_ && c == '>') {
                finishPi();
                return;
            }
            piQuestion_ = c == '?';
            if (piIsFirst_) {
                if (buffer_.size() >= kMaxDeclarationBytes) {
                    state_ = State::Passive;
                    return;
                }
                buffer_ += static_cast<char>(c);
            }
            return;
        // buffer_ survives only while it is a prefix of "!--" or "![CDATA[", so it never grows
        // past 8 bytes.
        case State::Bang: {
            buffer_ += static_cast<char>(c);
            static constexpr std::string_view comment = "!--";
            static constexpr std::string_view cdata = "![CDATA[";
            if (buffer_ == comment) {
                run_ = 0;
                state_ = State::Comment;
            } else if (buffer_ == cdata) {
                run_ = 0;
                state_ = State::CData;
            } else if (!comment.starts_with(buffer_) && !cdata.starts_with(buffer_)) {
                state_ = State::Passive;  // a DOCTYPE or other declaration: the parser's to refuse
            }
            return;
        }
        // run_ counts consecutive closing characters; a '>' after two or more of them ends the
        // section, as in "-->" and "]]>".
        case State::Comment:
        case State::CData: {
            const uint8_t closing = state_ == State::Comment ? '-' : ']';
            if (c == closing) {
                ++run_;
            } else {
                if (c == '>' && run_ >= 2) state_ = State::Text;
                run_ = 0;
            }
            return;
        }
        case State::StartTag:
            // Quoted values may hold '>', so only an unquoted '>' ends the tag; quote_ holds the
            // opening quote until its match.
            if (quote_) {
                if (c == static_cast<uint8_t>(quote_)) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = static_cast<char>(c);
            } else if (c == '>') {
                startTag();
                return;
            }
            // Every byte, quotes included, is kept for startTag to split; a tag longer than
            // kMaxTagBytes sends the scanner Passive.
            buffer_ += static_cast<char>(c);
            if (buffer_.size() > kMaxTagBytes) state_ = State::Passive;
            return;
        case State::EndTag:
            if (c == '>') {
                endTag();
                return;
            }
            buffer_ += static_cast<char>(c);
            if (buffer_.size() > kMaxTagBytes) state_ = State::Passive;
            return;
        case State::Divert:
        case State::Passive: return;  // handled by filter()
    }
}

// Runs on "?>". Only the stream's first instruction is examined, and the scanner goes Passive if
// it is an XML declaration whose encoding is unreadable or is other than none, utf-8, us-ascii or
// iso-8859-1.
void ResultScanner::finishPi() {
    state_ = State::Text;
    if (!piIsFirst_) return;
    std::string_view text(buffer_);
    // buffer_ ends with the '?' of "?>", because Pi appends the '?' before it sees the '>'.
    if (!text.empty() && text.back() == '?') text.remove_suffix(1);
    // Only the target "xml" followed by whitespace is a declaration; "xml-stylesheet" fails the
    // whitespace test and is left alone.
    if (!text.starts_with("xml") || text.size() < 4 || !isSpace(static_cast<uint8_t>(text[3]))) return;
    const std::optional<std::string> encoding = declaredEncoding(text);
    // Markup and base64 text are the same bytes in these; in any other
    // encoding the scanner cannot be sure of them.
    if (!encoding ||
        !(encoding->empty() || *encoding == "utf-8" || *encoding == "us-ascii" || *encoding == "iso-8859-1")) {
        state_ = State::Passive;
    }
}

namespace {

// An attribute as written in the tag; name and value view buffer_, so they are valid only while
// startTag runs.
struct RawAttribute {
    std::string_view name;
    std::string_view value;
    bool reference;  // the value holds an entity or character reference
};

// A start tag as the scanner read it. Whenever the walker asks for something
// the scanner cannot be sure a parser reports the same way (a value with a
// reference in it, an attribute of an undeclared prefix), `unsure` is set and
// the scanner stops looking.
class ScannedTag final : public TagView {
public:
    // raws is held by reference, so a ScannedTag must not outlive that vector.
    ScannedTag(const std::vector<RawAttribute>& raws,
               std::function<std::optional<std::string>(std::string_view)> lookup)
        : raws_(raws), lookup_(std::move(lookup)) {}

    // Skips namespace declarations, resolves each prefix through lookup_ and compares namespace
    // and local name. An unprefixed attribute has no namespace, not the default one. In a matching
    // value, tabs, CRs and LFs become spaces.
    std::optional<std::string> attribute(std::string_view uri, std::string_view local) const override {
        for (const RawAttribute& raw : raws_) {
            if (raw.name == "xmlns" || raw.name.starts_with("xmlns:")) continue;
            const std::optional<QName> name = splitQName(raw.name);
            // A malformed name or an unbound prefix on any attribute checked before a match makes
            // the whole answer unsure, even when that attribute was not the one asked for.
            if (!name) {
                unsure = true;
                return std::nullopt;
            }
            std::string attrUri;
            if (!name->prefix.empty()) {
                const std::optional<std::string> bound = lookup_(name->prefix);
                if (!bound) {
                    unsure = true;
                    return std::nullopt;
                }
                attrUri = *bound;
            }
            if (attrUri != uri || name->local != local) continue;
            if (raw.reference) {
                unsure = true;
                return std::nullopt;
            }
            std::string value(raw.value);
            for (char& c : value) {
                if (c == '\t' || c == '\r' || c == '\n') c = ' ';
            }
            return value;
        }
        return std::nullopt;
    }
    std::optional<std::string> namespaceOf(std::string_view prefix) const override { return lookup_(prefix); }

    // mutable because attribute() is const; startTag reads it after walker_.start() returns.
    mutable bool unsure = false;

private:
    const std::vector<RawAttribute>& raws_;
    std::function<std::optional<std::string>(std::string_view)> lookup_;
};

}  // namespace

// Splits buffer_ into a name and attributes, records the namespace declarations and asks walker_
// for the element's role. Any syntax it does not accept, or an unsure answer, returns early with
// state_ still Passive.
void ResultScanner::startTag() {
    state_ = State::Passive;  // until the tag is understood
    std::string_view tag(buffer_);
    // A trailing '/' marks an empty element such as <x/>, which is ended at once at the bottom.
    const bool empty = !tag.empty() && tag.back() == '/';
    if (empty) tag.remove_suffix(1);
    size_t p = 0;
    while (p < tag.size() && !isSpace(static_cast<uint8_t>(tag[p]))) ++p;
    const std::optional<QName> name = splitQName(tag.substr(0, p));
    if (!name || name->local.empty()) return;

    std::vector<RawAttribute> raws;
    for (;;) {
        while (p < tag.size() && isSpace(static_cast<uint8_t>(tag[p]))) ++p;
        if (p == tag.size()) break;
        const size_t nameFrom = p;
        while (p < tag.size() && !isSpace(static_cast<uint8_t>(tag[p])) && tag[p] != '=') ++p;
        const std::string_view attrName = tag.substr(nameFrom, p - nameFrom);
        while (p < tag.size() && isSpace(static_cast<uint8_t>(tag[p]))) ++p;
        // Each attribute has to be a name, optional spaces, '=', optional spaces and a quoted
        // value; anything else gives up on the tag.
        if (attrName.empty() || p == tag.size() || tag[p] != '=') return;
        ++p;
        while (p < tag.size() && isSpace(static_cast<uint8_t>(tag[p]))) ++p;
        if (p == tag.size() || (tag[p] != '"' && tag[p] != '\'')) return;
        const char quote = tag[p++];
        const size_t end = tag.find(quote, p);
        if (end == std::string_view::npos) return;
        const std::string_view value = tag.substr(p, end - p);
        if (value.find('<') != std::string_view::npos) return;
        // Values containing '&' are flagged rather than expanded; ScannedTag will not answer from
        // them.
        raws.push_back({attrName, value, value.find('&') != std::string_view::npos});
        p = end + 1;
    }

    // depth_ counts open elements; the declarations pushed below carry it so endTag can drop them
    // together with their element.
    ++depth_;
    for (const RawAttribute& raw : raws) {
        const bool declaration = raw.name == "xmlns" || raw.name.starts_with("xmlns:");
        if (declaration && raw.reference) return;  // a namespace the scanner cannot be sure of
        if (raw.name == "xmlns") {
            scope_.push_back({std::string(), std::string(raw.value), depth_});
        } else if (raw.name.starts_with("xmlns:")) {
            scope_.push_back({std::string(raw.name.substr(6)), std::string(raw.value), depth_});
        }
    }
    // Searching scope_ from the back makes the innermost declaration win; the empty prefix finds
    // the default namespace set by xmlns.
    auto lookup = [this](std::string_view prefix) -> std::optional<std::string> {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->prefix == prefix) return it->uri;
        }
        if (prefix == "xml") return std::string(kXmlNs);
        return std::nullopt;
    };
    const std::optional<std::string> uri = lookup(name->prefix);
    // An unprefixed element with no default namespace in scope gets the empty URI.
    if (!uri && !name->prefix.empty()) return;  // an undeclared prefix
    const ScannedTag scanned(raws, lookup);
    const Role role = walker_.start(uri ? std::string_view(*uri) : std::string_view(), name->local, scanned);
    // Either the walker asked for something the scanner could not vouch for, or it refused the
    // element; the rest is left to the parser.
    if (scanned.unsure || walker_.refusal() != Refusal::None) return;

    if (role == Role::Result) {
        const ResultInfo& result = walker_.result();
        // Divert happens only for a non-empty base64 value, because its content is the text right
        // after this start tag.
        if (!empty && result.form == ResultInfo::Form::Value && result.type == ValueType::Base64) {
            sink_.beginText(result);
            state_ = State::Divert;
            return;
        }
    }
    // Once the result is decided, nothing after it matters here.
    if (walker_.hasResult() || walker_.isFault()) return;
    state_ = State::Text;
    // An empty element gets no end tag in the stream, so it is closed here.
    if (empty) endTag();
}

// Closes the innermost element: it tells walker_, drops the declarations made at this depth, and
// goes Passive once depth_ falls to zero.
void ResultScanner::endTag() {
    state_ = State::Text;
    walker_.end();
    while (!scope_.empty() && scope_.back().depth >= depth_) scope_.pop_back();
    if (--depth_ <= 0) state_ = State::Passive;  // the root ended (or never began)
}

}  // namespace zvsoap::parse
