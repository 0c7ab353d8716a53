// Input: one control byte (bit 0: the output is wrapped, bits 1-2: the
// declared type of the result, the rest: piece size), then the envelope
// bytes.
//
// The envelope is read twice, each time by libxml2's push parser with an
// EnvelopeWalker on its events, as the component reads it with MSXML:
// - whole: the parser gets the bytes as they are and the result's text comes
//   from the parser;
// - streamed: the bytes pass through the ResultScanner in pieces first, and
//   the result's text is what the scanner took out followed by what the
//   parser reports after the marker.
// Traps when the two reads differ (both fail, or both give the same result
// with the same decoded bytes), when the scanner takes out anything but base64
// characters, or when the kept bytes are not the input less the taken
// characters plus the one marker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "soapclient/parsers/envelope_walker.h"
#include "soapclient/parsers/result_scanner.h"

namespace {

using zvsoap::Parameter;
using zvsoap::ValueType;
using zvsoap::parse::EnvelopeWalker;
using zvsoap::parse::Refusal;
using zvsoap::parse::ResultInfo;
using zvsoap::parse::ResultScanner;
using zvsoap::parse::Role;

[[noreturn]] void broken() { std::abort(); }

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// Base64 as the component's decoder takes it: white space skipped, '=' only
// at the end, whole groups of four.
std::optional<std::string> decoded(const std::string& text) {
    std::string chars;
    bool padded = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            padded = true;
        } else if (!isBase64(c) || padded) {
            return std::nullopt;
        }
        chars += c;
    }
    if (chars.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < chars.size(); i += 4) {
        const size_t pads = (chars[i + 2] == '=') + (chars[i + 3] == '=');
        if (chars[i] == '=' || chars[i + 1] == '=' || (chars[i + 2] == '=' && chars[i + 3] != '=')) {
            return std::nullopt;
        }
        const uint32_t v = sextet(chars[i]) << 18 | sextet(chars[i + 1]) << 12 |
                           (pads < 2 ? sextet(chars[i + 2]) << 6 : 0) | (pads < 1 ? sextet(chars[i + 3]) : 0);
        out += static_cast<char>(v >> 16);
        if (pads < 2) out += static_cast<char>(v >> 8);
        if (pads < 1) out += static_cast<char>(v);
    }
    return out;
}

// What a read of the envelope came to.
struct Outcome {
    bool ok = false;
    bool fault = false;
    bool hasResult = false;
    int form = 0;
    ValueType type = ValueType::Other;
    std::string value;  // decoded bytes, or the text
    std::string reference;

    bool operator==(const Outcome&) const = default;
};

// The scanner's side: the characters it took out and where.
struct Taken {
    std::optional<size_t> element;
    std::string text;
};

class Sink final : public zvsoap::parse::ResultTextSink {
public:
    explicit Sink(Taken& taken) : taken_(taken) {}
    void beginText(const ResultInfo& result) override {
        if (taken_.element) broken();  // one result per envelope
        taken_.element = result.elementIndex;
    }
    void resultText(const char* data, size_t size) override {
        if (size == 0 || !taken_.element) broken();
        for (size_t i = 0; i < size; ++i) {
            if (!isBase64(data[i]) && data[i] != '=') broken();
        }
        taken_.text.append(data, size);
    }

private:
    Taken& taken_;
};

struct Binding {
    std::string prefix;
    std::string uri;
    int depth;
};

// libxml2's events, told to a walker.
class Reader final : public zvsoap::parse::TagView {
public:
    Reader(bool wrapped, const Parameter& declared, const Taken* taken)
        : walker_(true, wrapped, declared), taken_(taken) {}

    void start(const xmlChar* local, const xmlChar* uri, int nsCount, const xmlChar** namespaces, int attrCount,
               const xmlChar** attributes) {
        const int depth = walker_.depth() + 1;
        for (int i = 0; i < nsCount; ++i) {
            const char* prefix = reinterpret_cast<const char*>(namespaces[2 * i]);
            const char* nsUri = reinterpret_cast<const char*>(namespaces[2 * i + 1]);
            scope_.push_back({prefix ? prefix : "", nsUri ? nsUri : "", depth});
        }
        attributes_ = attributes;
        attrCount_ = attrCount;
        const size_t index = walker_.elements();
        const Role role =
            walker_.start(uri ? reinterpret_cast<const char*>(uri) : "", reinterpret_cast<const char*>(local), *this);
        attributes_ = nullptr;
        if (walker_.refusal() != Refusal::None) {
            failed_ = true;
            return;
        }
        if (role == Role::Result || role == Role::Attachment) {
            collecting_ = role == Role::Result && walker_.result().form == ResultInfo::Form::Value;
            text_.clear();
            // The scanner, ahead of the parser, has read this start tag too.
            fromScanner_ = taken_ && taken_->element == index;
            markerPending_ = fromScanner_;
        }
        if (role == Role::Fault) outcome_.fault = true;
    }

    void end() {
        if (collecting_ && walker_.inValue()) finishValue();
        walker_.end();
        while (!scope_.empty() && scope_.back().depth > walker_.depth()) scope_.pop_back();
    }

    void text(const char* chars, size_t size) {
        if (!collecting_ || !walker_.inValue()) return;
        std::string_view t(chars, size);
        if (markerPending_) {
            const size_t at = t.find_first_not_of(" \t\r\n");
            if (at == std::string_view::npos) return;
            markerPending_ = false;
            if (!taken_->text.empty()) {
                if (t[at] != ResultScanner::kMarker) broken();  // the marker stands where the text was
                t.remove_prefix(at + 1);
            }
        }
        text_.append(t);
    }

    void fail() { failed_ = true; }

    Outcome finish(bool wellFormed) {
        if (!wellFormed || walker_.finish() != Refusal::None) failed_ = true;
        outcome_.ok = !failed_;
        if (!outcome_.ok) return Outcome{};
        outcome_.hasResult = walker_.hasResult();
        if (outcome_.hasResult) {
            const ResultInfo& r = walker_.result();
            outcome_.form = static_cast<int>(r.form);
            outcome_.type = r.type;
            outcome_.reference = r.reference;
        }
        return outcome_;
    }

    std::optional<std::string> attribute(std::string_view uri, std::string_view local) const override {
        for (int i = 0; attributes_ && i < attrCount_; ++i) {
            const xmlChar* const* a = attributes_ + 5 * i;
            const std::string_view aLocal(reinterpret_cast<const char*>(a[0]));
            const std::string_view aUri(a[2] ? reinterpret_cast<const char*>(a[2]) : "");
            if (aLocal == local && aUri == uri) {
                return std::string(reinterpret_cast<const char*>(a[3]), a[4] - a[3]);
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> namespaceOf(std::string_view prefix) const override {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->prefix == prefix) return it->uri;
        }
        if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
        return std::nullopt;
    }

private:
    void finishValue() {
        collecting_ = false;
        // Text taken out, but the parser never reported the marker?
        if (markerPending_ && !taken_->text.empty()) broken();
        if (fromScanner_) text_ = taken_->text + text_;
        if (walker_.result().type == ValueType::Base64) {
            const std::optional<std::string> bytes = decoded(text_);
            if (!bytes) {
                failed_ = true;
                return;
            }
            outcome_.value = *bytes;
        } else {
            if (fromScanner_) broken();  // only base64 is taken out
            outcome_.value = text_;
        }
    }

    EnvelopeWalker walker_;
    const Taken* taken_;
    std::vector<Binding> scope_;
    const xmlChar** attributes_ = nullptr;
    int attrCount_ = 0;
    bool collecting_ = false;
    bool fromScanner_ = false;
    bool markerPending_ = false;
    std::string text_;
    bool failed_ = false;
    Outcome outcome_;
};

Reader& readerOf(void* ctx) { return *static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void onStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int nsCount,
             const xmlChar** namespaces, int attrCount, int, const xmlChar** attributes) {
    readerOf(ctx).start(local, uri, nsCount, namespaces, attrCount, attributes);
}
void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { readerOf(ctx).end(); }
void onText(void* ctx, const xmlChar* chars, int size) {
    readerOf(ctx).text(reinterpret_cast<const char*>(chars), static_cast<size_t>(size));
}
// The component refuses DTDs and entities before its parser sees them.
void onDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { readerOf(ctx).fail(); }
void onReference(void* ctx, const xmlChar*) { readerOf(ctx).fail(); }
void quiet(void*, xmlErrorPtr) {}

// Reads `pieces` in order with libxml2; the reader's outcome.
class Parse {
public:
    explicit Parse(Reader& reader) {
        xmlSAXHandler sax{};
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = onStart;
        sax.endElementNs = onEnd;
        sax.characters = onText;
        sax.cdataBlock = onText;
        sax.internalSubset = onDtd;
        sax.reference = onReference;
        sax.serror = quiet;
        ctxt_ = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (!ctxt_) broken();
        xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ctxt_->_private = &reader;
    }
    ~Parse() { xmlFreeParserCtxt(ctxt_); }
    void feed(const std::string& bytes) {
        if (!bytes.empty()) ok_ = xmlParseChunk(ctxt_, bytes.data(), static_cast<int>(bytes.size()), 0) == 0 && ok_;
    }
    bool end() {
        ok_ = xmlParseChunk(ctxt_, nullptr, 0, 1) == 0 && ok_;
        return ok_ && ctxt_->wellFormed;
    }

private:
    xmlParserCtxtPtr ctxt_;
    bool ok_ = true;
};

Outcome readWhole(const std::string& doc, bool wrapped, const Parameter& declared) {
    Reader reader(wrapped, declared, nullptr);
    Parse parse(reader);
    parse.feed(doc);
    return reader.finish(parse.end());
}

// libxml2 alone, given the bytes in pieces of `piece`.
Outcome readInPieces(const std::string& doc, bool wrapped, const Parameter& declared, size_t piece) {
    Reader reader(wrapped, declared, nullptr);
    Parse parse(reader);
    for (size_t at = 0; at < doc.size(); at += piece) parse.feed(doc.substr(at, piece));
    return reader.finish(parse.end());
}

Outcome readStreamed(const std::string& doc, bool wrapped, const Parameter& declared, size_t piece) {
    Taken taken;
    Sink sink(taken);
    ResultScanner scanner(true, wrapped, declared, sink);
    Reader reader(wrapped, declared, &taken);
    Parse parse(reader);
    std::string kept;
    for (size_t at = 0; at < doc.size(); at += piece) {
        std::string buffer = doc.substr(at, piece);
        const size_t n = scanner.filter(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
        if (n > buffer.size()) broken();
        buffer.resize(n);
        kept += buffer;
        parse.feed(buffer);
    }
    if (scanner.tookText() != !taken.text.empty()) broken();
    const size_t expected = doc.size() - taken.text.size() + (taken.text.empty() ? 0 : 1);
    if (kept.size() != expected) broken();
    if (taken.text.empty() && kept != doc) broken();
    return reader.finish(parse.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    const uint8_t control = data[0];
    const bool wrapped = control & 1;
    static constexpr ValueType kTypes[] = {ValueType::Base64, ValueType::String, ValueType::Int, ValueType::Other};
    Parameter declared;
    declared.name = L"Result";
    declared.type = kTypes[(control >> 1) & 3];
    const size_t piece = 1 + (control >> 3);
    const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = readWhole(doc, wrapped, declared);
    // libxml2 stands in for the component's parser here. Where libxml2 by
    // itself comes to another outcome when the same bytes come in pieces
    // (it does with some encodings it does not know), comparing the
    // scanner's streamed read with the whole one says nothing of the
    // scanner.
    if (!(readInPieces(doc, wrapped, declared, piece) == whole)) return 0;
    if (!(readStreamed(doc, wrapped, declared, piece) == whole)) broken();
    if (!(readStreamed(doc, wrapped, declared, doc.size() + 1) == whole)) broken();
    return 0;
}
