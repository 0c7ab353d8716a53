/*
 * Reads a SOAP 1.1 response envelope into a ResponseOutcome along one of two paths chosen by
 * readResponse. When the operation's output is base64, the envelope streams through the MSXML 6.0
 * SAX reader. On the way in, InputStream passes the bytes through the prolog guard, the size limit
 * and a ResultScanner, which diverts the result's base64 text into StreamedResult. Otherwise the
 * whole envelope is loaded into a DOM document and walked. Both paths present elements through
 * ElementView to one EnvelopeReader, which asks an EnvelopeWalker for each element's role and
 * collects the Fault fields or the typed result. Exceptions raised inside COM callbacks are stored
 * and rethrown after the parse returns.
 */
#include "soapclient/response/response_reader.h"

#include "soapclient/response/base64_decoder.h"
#include "soapclient/wsdl/dom_node.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/com/guids.h"
#include "soapclient/wsdl/msxml_factory.h"
#include "soapclient/parsers/envelope_walker.h"
#include "soapclient/parsers/result_scanner.h"
#include "soapclient/response/prolog_guard.h"
#include "soapclient/response/spool.h"
#include "soapclient/wsdl/xsd_types.h"

#include "common/com_ptr.h"
#include "common/bstr.h"
#include "common/text.h"
#include "common/variant.h"

#include <msxml2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <exception>
#include <optional>
#include <string_view>

namespace zvsoap {
namespace {

// Shared with the walker and passed to the DOM document, so both paths use the same nesting limit.
constexpr int kMaxDepth = parse::EnvelopeWalker::kMaxDepth;
constexpr size_t kMaxFaultText = 64 * 1024;
// Cap for the text of integer and boolean results and of a Fault's HRESULT, none of which needs
// more than a few dozen characters.
constexpr size_t kMaxScalarText = 256;

using View = std::wstring_view;

// A null pointer or a length of zero or less gives an empty view, so callbacks can pass on what
// the reader hands them without checks.
View view(const wchar_t* s, int n) { return s && n > 0 ? View(s, static_cast<size_t>(n)) : View(); }

View trimmed(View s) {
    while (!s.empty() && std::iswspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && std::iswspace(s.back())) s.remove_suffix(1);
    return s;
}

// Digits accumulate in an unsigned 64-bit value with an overflow check, and the sign then decides
// the range. "-9223372036854775808" gives INT64_MIN, while "9223372036854775808" and a bare "+"
// give nullopt. More than 24 characters after trimming are refused before any digit is read.
std::optional<long long> parseInteger(View text) {
    text = trimmed(text);
    if (text.empty() || text.size() > 24) return std::nullopt;
    bool negative = false;
    size_t i = 0;
    if (text[0] == L'+' || text[0] == L'-') {
        negative = text[0] == L'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    unsigned long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        const unsigned digit = text[i] - L'0';
        if (value > (ULLONG_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative) {
        if (value > 9223372036854775808ull) return std::nullopt;
        return value == 9223372036854775808ull ? INT64_MIN : -static_cast<long long>(value);
    }
    if (value > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    return static_cast<long long>(value);
}

// "0x80070005" or a decimal, signed or not.
std::optional<HRESULT> parseHresult(View text) {
    // Hex allows at most eight digits after "0x", so it cannot overflow, and a bare "0x" falls
    // through to the decimal path and fails there. A decimal may be read as signed or unsigned:
    // "-2147024891" and "2147942405" both give 0x80070005, and anything outside
    // INT32_MIN..0xFFFFFFFF is refused.
    text = trimmed(text);
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        unsigned long value = 0;
        if (text.size() > 10) return std::nullopt;
        for (size_t i = 2; i < text.size(); ++i) {
            const wchar_t c = static_cast<wchar_t>(std::towlower(text[i]));
            unsigned digit = 0;
            if (c >= L'0' && c <= L'9') {
                digit = c - L'0';
            } else if (c >= L'a' && c <= L'f') {
                digit = c - L'a' + 10;
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return static_cast<HRESULT>(value);
    }
    const std::optional<long long> n = parseInteger(text);
    if (!n || *n < INT32_MIN || *n > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<HRESULT>(static_cast<unsigned long>(*n));
}

// ------------------------------------------------------------------ stream

// The SAX reader's input: reads the source, refuses a DTD in the prolog,
// counts the bytes against the envelope limit, and passes them through the
// result scanner, which takes a base64 result's text out. A failure of the
// source (or of the scanner's sink) is kept and rethrown once the reader has
// given up.
class InputStream final : public ISequentialStream {
public:
    // Holds references to the source and the scanner, so both must outlive the parse.
    InputStream(ByteSource& source, parse::ResultScanner& scanner) : source_(source), scanner_(scanner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *out = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    // The count starts at one for the creating reference, and the Release that brings it to zero
    // deletes the object.
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Every byte read counts against the envelope limit and passes the prolog guard before the
    // scanner filters it, so base64 text the scanner removes is still measured. Once a failure is
    // kept, later calls return STG_E_READFAULT without reading the source again.
    STDMETHODIMP Read(void* data, ULONG size, ULONG* done) override {
        if (done) *done = 0;
        if (failure_) return STG_E_READFAULT;
        try {
            uint8_t* out = static_cast<uint8_t*>(data);
            size_t n = 0;
            size_t kept = 0;
            do {  // bytes that were all taken out are no end of the stream
                n = source_.read(out, size);
                total_ += n;
                if (total_ > kMaxEnvelopeBytes) {
                    fail(ZVSOAP_E_RESPONSE_TOO_LARGE, L"The response envelope is larger than 128 MiB.");
                }
                if (guard_.feed(out, n) == PrologGuard::Verdict::Dtd) {
                    fail(ZVSOAP_E_MALFORMED_RESPONSE,
                         L"The response has a document type declaration; DTDs are refused.");
                }
                kept = scanner_.filter(out, n);
            } while (kept == 0 && n > 0);
            if (done) *done = static_cast<ULONG>(kept);
            // A short read reports S_FALSE; at the source's end the loop leaves with kept = 0, so
            // done is 0.
            return kept < size ? S_FALSE : S_OK;
        } catch (...) {
            failure_ = std::current_exception();
            return STG_E_READFAULT;
        }
    }
    // The stream is read-only for the reader; a write is refused.
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::atomic<ULONG> refs_{1};
    ByteSource& source_;
    parse::ResultScanner& scanner_;
    PrologGuard guard_;
    uint64_t total_ = 0;
    std::exception_ptr failure_;
};

// ------------------------------------------------------- streamed result

// Room for what a result is expected to be; only an estimate, so a
// reservation the memory cannot give is no failure.
void reserveIfPossible(ByteArray& bytes, size_t size) {
    // A zero estimate reserves nothing, and the array then grows as bytes are written.
    try {
        if (size) bytes.reserve(size);
    } catch (const std::bad_alloc&) {}
}

// The result's base64 text as the scanner takes it out of the envelope's
// bytes, decoded into the result's array while it streams. Wine's SAX reader
// would otherwise gather the whole text node and hand it over as one string
// (twice the size of the text, next to its own copy of it), so a result of N
// bytes cost several times N. The SAX reader still reads everything else;
// the EnvelopeReader takes these bytes over when it reaches the result.
class StreamedResult final : public parse::ResultTextSink {
public:
    explicit StreamedResult(size_t reserveBytes) : reserveBytes_(reserveBytes) {}

    // Called when the scanner reaches the result element, so the reservation is made only then,
    // and an envelope that turns out to be a Fault reserves nothing.
    void beginText(const parse::ResultInfo& result) override {
        armed_ = true;
        elementIndex_ = result.elementIndex;
        reserveIfPossible(bytes_, reserveBytes_);
    }

    // After the first invalid chunk, later text is no longer decoded, but tookText_ still records
    // that text was taken. The invalid state is acted on when the EnvelopeReader passes the marker
    // or finishes the result.
    void resultText(const char* data, size_t size) override {
        tookText_ = true;
        if (!invalid_ && !decoder_.feed(data, size)) invalid_ = true;
    }

    // The scanner took the text of the element with this index.
    bool armedFor(size_t elementIndex) const { return armed_ && elementIndex_ == elementIndex; }
    bool tookText() const { return tookText_; }
    bool invalid() const { return invalid_; }  // the text taken out is not base64
    Base64Decoder& decoder() { return decoder_; }
    ByteArray takeBytes() { return std::move(bytes_); }

private:
    const size_t reserveBytes_;
    bool armed_ = false;
    size_t elementIndex_ = 0;
    bool tookText_ = false;
    bool invalid_ = false;
    ByteArray bytes_;
    // Declared after bytes_ so the array exists when the decoder is bound to it; the decoder
    // writes straight into bytes_.
    Base64Decoder decoder_{bytes_};
};

// XML's four white-space characters only, unlike iswspace, since these decide where the scanner's
// marker starts.
bool isXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

[[noreturn]] void notBase64() { fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The result is not valid base64."); }

// ------------------------------------------------------------ envelope

// One element as the envelope reader sees it, whichever parser found it.
class ElementView {
public:
    virtual ~ElementView() = default;
    virtual std::optional<std::wstring> attribute(const std::wstring& uri, const std::wstring& local) const = 0;
    // The namespace a prefix stands for at this element; nullopt if undeclared.
    virtual std::optional<std::wstring> namespaceOf(const std::wstring& prefix) const = 0;
};

// An element as the walker asks about it (in UTF-8).
class WalkedTag final : public parse::TagView {
public:
    // Converts the walker's UTF-8 names to UTF-16 for the element, and the element's answers back
    // to UTF-8.
    explicit WalkedTag(const ElementView& element) : element_(element) {}
    std::optional<std::string> attribute(std::string_view uri, std::string_view local) const override {
        const std::optional<std::wstring> value = element_.attribute(zv::wideFromUtf8(uri), zv::wideFromUtf8(local));
        if (!value) return std::nullopt;
        return zv::utf8FromWide(*value);
    }
    std::optional<std::string> namespaceOf(std::string_view prefix) const override {
        const std::optional<std::wstring> ns = element_.namespaceOf(zv::wideFromUtf8(prefix));
        if (!ns) return std::nullopt;
        return zv::utf8FromWide(*ns);
    }

private:
    const ElementView& element_;
};

// Each named refusal ends in fail(), which does not return, so no case runs into the next.
// NotAnEnvelope and None reach the general message at the end.
[[noreturn]] void refused(parse::Refusal why) {
    using parse::Refusal;
    switch (why) {
        case Refusal::Soap12:
            fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response is a SOAP 1.2 envelope; SOAP 1.1 is expected.");
        case Refusal::TooDeep: fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response nests deeper than 256 elements.");
        case Refusal::NoBody: fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response envelope has no Body.");
        case Refusal::ElementContent:
            fail(ZVSOAP_E_UNSUPPORTED_OPERATION, L"The result has element content; only simple results are supported.");
        case Refusal::IncludeWithoutHref: fail(ZVSOAP_E_MALFORMED_RESPONSE, L"An xop:Include has no href.");
        case Refusal::UnresolvedReference:
            fail(ZVSOAP_E_MALFORMED_RESPONSE,
                 L"The result refers (href=\"#...\") to an element that no later child of the Body is.");
        case Refusal::NotAnEnvelope:
        case Refusal::None: break;
    }
    fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response is not a SOAP 1.1 envelope.");
}

// Follows the elements of a response envelope with the EnvelopeWalker and
// keeps the Fault or the result. Its events throw Failure for an envelope it
// cannot accept.
class EnvelopeReader {
public:
    // `streamed`, when given, is the scanner's sink for this envelope.
    EnvelopeReader(const Operation& op, size_t reserveBytes, StreamedResult* streamed = nullptr)
        : walker_(op.hasOutput, op.outputWrapped, op.output), reserveBytes_(reserveBytes), streamed_(streamed) {}

    // index is the number of elements the walker had counted before this one, the same ordinal the
    // scanner reports as elementIndex, so armedFor can recognise the element. A refusal from the
    // walker is raised before the role is acted on.
    void start(View uri, View local, const ElementView& element) {
        const size_t index = walker_.elements();
        const parse::Role role = walker_.start(zv::utf8FromWide(uri), zv::utf8FromWide(local), WalkedTag(element));
        if (walker_.refusal() != parse::Refusal::None) refused(walker_.refusal());
        switch (role) {
            case parse::Role::Fault: outcome_.isFault = true; return;
            case parse::Role::FaultCode: startFaultText(&outcome_.fault.code); return;
            case parse::Role::FaultString: startFaultText(&outcome_.fault.string); return;
            case parse::Role::FaultActor: startFaultText(&outcome_.fault.actor); return;
            // An HRESULT element met while another text is being collected is ignored; otherwise
            // its text is gathered until its own end tag at this depth.
            case parse::Role::FaultHresult:
                if (mode_ == Mode::None) {
                    hresultText_.clear();
                    mode_ = Mode::FaultHresult;
                    textDepth_ = walker_.depth();
                }
                return;
            case parse::Role::Result: startResult(walker_.result(), index); return;
            case parse::Role::Attachment: setReference(walker_.result().reference); return;
            case parse::Role::Other: return;
        }
    }

    // Text outside the result's value is dropped. A Text result is bounded only by the envelope
    // limit, while other kinds stop at kMaxScalarText. A Fault field takes only text directly at
    // its element's depth and is cut silently at kMaxFaultText, so a field of 70,000 characters
    // keeps 65,536.
    void text(View chars) {
        switch (mode_) {
            case Mode::None: return;
            case Mode::ResultText:
                if (!walker_.inValue()) return;
                if (outcome_.kind != ResultKind::Text && outcome_.text.size() + chars.size() > kMaxScalarText) {
                    fail(ZVSOAP_E_BAD_RESULT_VALUE, L"The result is too long for its type.");
                }
                outcome_.text.append(chars);
                return;
            case Mode::ResultBase64:
                if (!walker_.inValue()) return;
                if (markerPending_) chars = pastMarker(chars);
                if (!decoder_->feed(chars.data(), chars.size())) notBase64();
                return;
            case Mode::FaultText:
                if (walker_.depth() == textDepth_ && faultText_->size() < kMaxFaultText) {
                    faultText_->append(chars.substr(0, kMaxFaultText - faultText_->size()));
                }
                return;
            case Mode::FaultHresult:
                // Text arriving once 256 characters are already held is dropped.
                if (hresultText_.size() < kMaxScalarText) hresultText_.append(chars);
                return;
        }
    }

    // finishResult runs before walker_.end(), while the walker still reports the closing element
    // as the value. Fault text closes only at the depth where it started, so end tags of nested
    // children leave it open. An HRESULT is kept only when it parses and is a failure code, so "0"
    // leaves scode as it was.
    void end() {
        if ((mode_ == Mode::ResultText || mode_ == Mode::ResultBase64) && walker_.inValue()) finishResult();
        if ((mode_ == Mode::FaultText || mode_ == Mode::FaultHresult) && walker_.depth() == textDepth_) {
            if (mode_ == Mode::FaultHresult) {
                const std::optional<HRESULT> hr = parseHresult(hresultText_);
                if (hr && FAILED(*hr)) outcome_.fault.scode = *hr;
            }
            mode_ = Mode::None;
        }
        walker_.end();
    }

    int depth() const { return walker_.depth(); }

    // The walker's final check can still refuse, for example for an envelope with no Body. The
    // outcome is moved out, leaving this reader empty.
    ResponseOutcome finish() {
        if (walker_.finish() != parse::Refusal::None) refused(walker_.refusal());
        return std::move(outcome_);
    }

private:
    enum class Mode { None, ResultText, ResultBase64, FaultText, FaultHresult };

    // The pointer targets a field of outcome_, which lives as long as this reader.
    void startFaultText(std::wstring* target) {
        faultText_ = target;
        mode_ = Mode::FaultText;
        textDepth_ = walker_.depth();
    }

    // The nil and attachment forms set the kind and collect no text. A base64 value uses the
    // scanner's decoder when the scanner armed for this same element, and otherwise its own
    // decoder writing into outcome_.bytes with the estimate reserved. Every declared type other
    // than int, boolean and base64 is collected as text.
    void startResult(const parse::ResultInfo& result, size_t index) {
        outcome_.declared = result.type;
        switch (result.form) {
            case parse::ResultInfo::Form::Nil: outcome_.kind = ResultKind::Nil; return;
            case parse::ResultInfo::Form::Attachment: setReference(result.reference); return;
            case parse::ResultInfo::Form::Value: break;
        }
        switch (result.type) {
            case ValueType::Int: outcome_.kind = ResultKind::Integer; break;
            case ValueType::Boolean: outcome_.kind = ResultKind::Boolean; break;
            case ValueType::Base64:
                outcome_.kind = ResultKind::Bytes;
                mode_ = Mode::ResultBase64;
                // The scanner, following the same rules ahead of the parser,
                // took this element's text out: its decoder goes on with
                // whatever text the parser still reports.
                if (streamed_ && streamed_->armedFor(index)) {
                    // The bytes stay in the scanner's array until finishResult has checked them.
                    fromStream_ = true;
                    markerPending_ = true;
                    decoder_ = &streamed_->decoder();
                    return;
                }
                reserveIfPossible(outcome_.bytes, reserveBytes_);
                ownDecoder_ = std::make_unique<Base64Decoder>(outcome_.bytes);
                decoder_ = ownDecoder_.get();
                return;
            default: outcome_.kind = ResultKind::Text; break;
        }
        mode_ = Mode::ResultText;
    }

    // Replaces whatever the result had collected (text, bytes or a decoder) with the href, and
    // sets mode None so the element's later text is ignored. It is called both for a result in
    // attachment form and for an attachment element met inside the result.
    void setReference(const std::string& href) {
        outcome_.kind = ResultKind::Reference;
        outcome_.reference = zv::wideFromUtf8(href);
        outcome_.text.clear();
        decoder_ = nullptr;
        ownDecoder_.reset();
        fromStream_ = false;
        markerPending_ = false;
        outcome_.bytes = ByteArray();
        mode_ = Mode::None;
    }

    // The first text of a result whose characters the scanner took out: it
    // left the marker where they stood (only white space may come before
    // it). The text after the marker continues the taken-out characters.
    View pastMarker(View chars) {
        // Example: if the parser reports two spaces, the marker and "==", then i is 2 and "==" is
        // fed on. A chunk of white space only is passed through unchanged, which the decoder
        // skips, and the marker stays pending for the next chunk.
        size_t i = 0;
        while (i < chars.size() && isXmlSpace(chars[i])) ++i;
        if (i == chars.size()) return chars;
        markerPending_ = false;
        if (!streamed_->tookText()) return chars;  // nothing was taken out: this is the text itself
        if (streamed_->invalid()) notBase64();
        return chars.substr(i + 1);
    }

    // Boolean accepts exactly "true", "1", "false" and "0" after trimming, so " 1 " is true and
    // "TRUE" fails. Integer and boolean text is cleared once converted. For streamed bytes, both
    // the scanner's share and the parser's remainder must be valid base64 before the scanner's
    // array is moved into the outcome.
    void finishResult() {
        switch (outcome_.kind) {
            case ResultKind::Integer: {
                const std::optional<long long> n = parseInteger(outcome_.text);
                if (!n) fail(ZVSOAP_E_BAD_RESULT_VALUE, L"The result is not an integer.");
                outcome_.integer = *n;
                outcome_.text.clear();
                break;
            }
            case ResultKind::Boolean: {
                const View t = trimmed(outcome_.text);
                if (t == L"true" || t == L"1") {
                    outcome_.boolean = true;
                } else if (t != L"false" && t != L"0") {
                    fail(ZVSOAP_E_BAD_RESULT_VALUE, L"The result is not a boolean.");
                }
                outcome_.text.clear();
                break;
            }
            case ResultKind::Bytes:
                // Every character the scanner took out, and every one the
                // parser reported after them, must have been base64.
                if ((fromStream_ && streamed_->invalid()) || !decoder_->finish()) notBase64();
                if (fromStream_) outcome_.bytes = streamed_->takeBytes();
                decoder_ = nullptr;
                ownDecoder_.reset();
                fromStream_ = false;
                break;
            default: break;
        }
        mode_ = Mode::None;
    }

    parse::EnvelopeWalker walker_;
    const size_t reserveBytes_;
    ResponseOutcome outcome_;
    // Depth of the element whose fault text or HRESULT is being gathered; text and end tags at
    // other depths leave that collection alone.
    int textDepth_ = 0;
    std::wstring* faultText_ = nullptr;
    std::wstring hresultText_;
    Mode mode_ = Mode::None;
    StreamedResult* const streamed_;
    bool fromStream_ = false;  // the result's bytes are the scanner's, still to be taken over
    // Set until the first non-space text of a streamed result has passed the scanner's marker.
    bool markerPending_ = false;
    std::unique_ptr<Base64Decoder> ownDecoder_;
    Base64Decoder* decoder_ = nullptr;
};

// ----------------------------------------------------------------- SAX

// Feeds the SAX reader's events to an EnvelopeReader. A failure inside an
// event is kept and stops the parse; it is rethrown once the reader returns.
class SaxHandler final : public ISAXContentHandler, public ISAXErrorHandler {
public:
    explicit SaxHandler(EnvelopeReader& reader) : reader_(reader) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
            *out = static_cast<ISAXContentHandler*>(this);
        } else if (riid == IID_ISAXErrorHandler) {
            *out = static_cast<ISAXErrorHandler*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Lives on the caller's stack and outlives the reader, which is released first.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
    STDMETHODIMP startDocument() override { return S_OK; }
    STDMETHODIMP endDocument() override { return S_OK; }
    // Arrives before the startElement of the declaring element, so depth() + 1 is the depth that
    // element will have, which endElement later uses to drop the mapping.
    STDMETHODIMP startPrefixMapping(const wchar_t* prefix, int prefixLength, const wchar_t* uri,
                                    int uriLength) override {
        return guarded([&] {
            mappings_.push_back(Mapping{std::wstring(view(prefix, prefixLength)), std::wstring(view(uri, uriLength)),
                                        reader_.depth() + 1});
        });
    }
    STDMETHODIMP endPrefixMapping(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP startElement(const wchar_t* uri, int uriLength, const wchar_t* local, int localLength, const wchar_t*,
                              int, ISAXAttributes* attributes) override {
        return guarded([&] {
            const Element element(*this, attributes);
            reader_.start(view(uri, uriLength), view(local, localLength), element);
        });
    }
    // depth is read before end(), so it is the closing element's own depth; mappings declared on
    // it or deeper are popped.
    STDMETHODIMP endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override {
        return guarded([&] {
            const int depth = reader_.depth();
            reader_.end();
            while (!mappings_.empty() && mappings_.back().depth >= depth) mappings_.pop_back();
        });
    }
    STDMETHODIMP characters(const wchar_t* chars, int length) override {
        return guarded([&] { reader_.text(view(chars, length)); });
    }
    // Routed as ordinary text so that white space inside a result or fault field reaches the
    // reader.
    STDMETHODIMP ignorableWhitespace(const wchar_t* chars, int length) override { return characters(chars, length); }
    STDMETHODIMP processingInstruction(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    // Refused rather than ignored, so no text of the envelope is silently lost.
    STDMETHODIMP skippedEntity(const wchar_t*, int) override {
        return guarded([&] { fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response refers to an undeclared entity."); });
    }

    // Recoverable errors are handled like fatal ones.
    STDMETHODIMP error(ISAXLocator* locator, const wchar_t* message, HRESULT code) override {
        return fatalError(locator, message, code);
    }
    // Only the first message is kept, with the locator's line, or 0 without a locator. The
    // reader's own code is handed back to it.
    STDMETHODIMP fatalError(ISAXLocator* locator, const wchar_t* message, HRESULT code) override {
        if (parseError_.empty()) {
            int line = 0;
            if (locator) locator->getLineNumber(&line);
            parseError_ = L"The response is not well-formed XML (line " + std::to_wstring(line) + L")";
            if (message) parseError_ += L": " + std::wstring(message);
        }
        return code;
    }
    STDMETHODIMP ignorableWarning(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }

    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    const std::wstring& parseError() const { return parseError_; }

private:
    struct Mapping {
        std::wstring prefix;
        std::wstring uri;
        int depth;
    };

    class Element final : public ElementView {
    public:
        Element(const SaxHandler& handler, ISAXAttributes* attributes) : handler_(handler), attributes_(attributes) {}
        std::optional<std::wstring> attribute(const std::wstring& uri, const std::wstring& local) const override {
            // An attribute whose names cannot be read is skipped; a value that cannot be read ends
            // the search with nullopt.
            if (!attributes_) return std::nullopt;
            int count = 0;
            attributes_->getLength(&count);
            for (int i = 0; i < count; ++i) {
                const wchar_t* u = nullptr;
                const wchar_t* l = nullptr;
                int ul = 0;
                int ll = 0;
                if (FAILED(attributes_->getURI(i, &u, &ul)) || FAILED(attributes_->getLocalName(i, &l, &ll))) continue;
                if (view(u, ul) == uri && view(l, ll) == local) {
                    const wchar_t* v = nullptr;
                    int vl = 0;
                    if (FAILED(attributes_->getValue(i, &v, &vl))) return std::nullopt;
                    return std::wstring(view(v, vl));
                }
            }
            return std::nullopt;
        }
        std::optional<std::wstring> namespaceOf(const std::wstring& prefix) const override {
            // Searches the newest mapping first, so a prefix redeclared on an inner element
            // shadows the outer one.
            for (auto it = handler_.mappings_.rbegin(); it != handler_.mappings_.rend(); ++it) {
                if (it->prefix == prefix) return it->uri;
            }
            return std::nullopt;
        }

    private:
        const SaxHandler& handler_;
        ISAXAttributes* attributes_;
    };

    template <typename F>
    HRESULT guarded(F&& f) {
        // Once a failure is kept, every later event returns E_ABORT at once, so the parse stops
        // and the first exception is the one rethrown.
        if (failure_) return E_ABORT;
        try {
            f();
            return S_OK;
        } catch (...) {
            failure_ = std::current_exception();
            return E_ABORT;
        }
    }

    EnvelopeReader& reader_;
    std::vector<Mapping> mappings_;
    std::exception_ptr failure_;
    std::wstring parseError_;
};

void putFeature(ISAXXMLReader* reader, const wchar_t* name, bool on) {
    reader->putFeature(name, on ? VARIANT_TRUE : VARIANT_FALSE);  // a reader without it keeps its default
}

// Streams the envelope through SAXXMLReader60, with the result's base64 text
// taken out by the scanner on the way: memory stays at the result's own size,
// which suits large base64 results.
ResponseOutcome readWithSax(ByteSource& source, const Operation& operation, size_t reserveBytes) {
    zv::ComPtr<ISAXXMLReader> reader;
    const HRESULT created = ::CoCreateInstance(kClsidSaxXmlReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                               reader.receiveVoid());
    if (FAILED(created)) fail(created, L"MSXML 6.0 (SAXXMLReader60) is not available.");
    // These features are set before the parse, on top of the prolog guard inside InputStream.
    putFeature(reader.get(), L"prohibit-dtd", true);
    putFeature(reader.get(), L"http://xml.org/sax/features/external-general-entities", false);
    putFeature(reader.get(), L"http://xml.org/sax/features/external-parameter-entities", false);
    StreamedResult streamed(reserveBytes);
    // The scanner and the walker are built from the same hasOutput, outputWrapped and output, so
    // the element the scanner arms for is the one startResult sees as the result.
    parse::ResultScanner scanner(operation.hasOutput, operation.outputWrapped, operation.output, streamed);
    EnvelopeReader envelope(operation, reserveBytes, &streamed);
    SaxHandler handler(envelope);
    reader->putContentHandler(&handler);
    reader->putErrorHandler(&handler);

    // The stream pulls from the source only as the reader asks for bytes, running the guard, limit
    // and scanner on each read.
    zv::ComPtr<InputStream> stream(new InputStream(source, scanner));
    VARIANT input;
    input.vt = VT_UNKNOWN;
    input.punkVal = stream.get();  // borrowed for the parse
    const HRESULT parsed = reader->parse(input);
    // Handlers are detached and the reader released before anything is rethrown, so no callback
    // can reach the objects on this stack after the function leaves.
    reader->putContentHandler(nullptr);
    reader->putErrorHandler(nullptr);
    reader.reset();

    // A stream failure (source error, size limit, DTD) is rethrown first, since it is what made
    // any later parse error happen; then an event's failure, then the parser's message.
    stream->rethrowFailure();
    handler.rethrowFailure();
    if (FAILED(parsed)) {
        fail(ZVSOAP_E_MALFORMED_RESPONSE,
             handler.parseError().empty() ? L"The response is not well-formed XML." : handler.parseError());
    }
    return envelope.finish();
}

// ----------------------------------------------------------------- DOM

class DomElement final : public ElementView {
public:
    explicit DomElement(const DomNode& node) : node_(node) {}
    std::optional<std::wstring> attribute(const std::wstring& uri, const std::wstring& local) const override {
        zv::ComPtr<IXMLDOMNamedNodeMap> attributes;
        // Compares each attribute node's local name and namespace URI. A value that is not a
        // string gives nullopt, and a null string gives an empty one.
        if (FAILED(node_.get()->get_attributes(attributes.receive())) || !attributes) return std::nullopt;
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count; ++i) {
            zv::ComPtr<IXMLDOMNode> item;
            if (FAILED(attributes->get_item(i, item.receive())) || !item) continue;
            const DomNode attr(item.release());
            if (attr.localName() != local || attr.nameSpace() != uri) continue;
            zv::UniqueVariant value;
            if (FAILED(attr.get()->get_nodeValue(value.receive())) || value.type() != VT_BSTR) return std::nullopt;
            const BSTR s = value.get().bstrVal;
            return s ? std::wstring(s, ::SysStringLen(s)) : std::wstring();
        }
        return std::nullopt;
    }
    std::optional<std::wstring> namespaceOf(const std::wstring& prefix) const override {
        // Resolves a dummy qualified name with local part "x" at this node and uses only its
        // namespace; an empty prefix asks for the default namespace.
        const std::optional<DomNode::QName> q = node_.resolveQName(prefix.empty() ? L"x" : prefix + L":x");
        if (!q) return std::nullopt;
        return q->nameSpace;
    }

private:
    const DomNode& node_;
};

// Walks the element tree in document order; MSXML has already bounded its depth.
void walk(const DomNode& node, EnvelopeReader& envelope) {
    // The next sibling is fetched before child.release() hands the node to DomNode, because child
    // is empty afterwards. Text and CDATA are reported alike, comments and processing instructions
    // are skipped, and an entity reference is refused.
    const DomElement element(node);
    envelope.start(node.nameSpace(), node.localName(), element);
    zv::ComPtr<IXMLDOMNode> child;
    node.get()->get_firstChild(child.receive());
    while (child) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        zv::ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.receive());
        if (type == NODE_ELEMENT) {
            walk(DomNode(child.release()), envelope);
        } else if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
            zv::UniqueVariant value;
            if (SUCCEEDED(child->get_nodeValue(value.receive())) && value.type() == VT_BSTR && value.get().bstrVal) {
                envelope.text(View(value.get().bstrVal, ::SysStringLen(value.get().bstrVal)));
            }
        } else if (type == NODE_ENTITY_REFERENCE) {
            fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response refers to an entity.");
        }
        child = std::move(next);
    }
    envelope.end();
}

// Loads the whole envelope into a DOMDocument60 with white space preserved.
// Text comes back exactly as sent (carriage returns from &#xD; included),
// which suits text results.
ResponseOutcome readWithDom(ByteSource& source, const Operation& operation) {
    ByteArray bytes;  // read straight into the array MSXML loads from
    PrologGuard guard;
    uint8_t chunk[16 * 1024];
    for (;;) {
        const size_t n = source.read(chunk, sizeof(chunk));
        if (n == 0) break;
        // The limit is checked before a chunk is kept, and the guard sees each chunk before it is
        // stored, so a DTD is refused before the DOM loads anything.
        if (bytes.size() + n > kMaxEnvelopeBytes) {
            fail(ZVSOAP_E_RESPONSE_TOO_LARGE, L"The response envelope is larger than 128 MiB.");
        }
        if (guard.feed(chunk, n) == PrologGuard::Verdict::Dtd) {
            fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response has a document type declaration; DTDs are refused.");
        }
        bytes.write(chunk, n);
    }
    const zv::ComPtr<IXMLDOMDocument2> doc = newSafeDomDocument(true, kMaxDepth);

    VARIANT input;
    input.vt = VT_ARRAY | VT_UI1;
    // release() gives an array of exactly the bytes read, which the DOM loads as the document's
    // byte stream.
    input.parray = bytes.release();
    zv::UniqueVariant inputOwner(input);  // owns the array from here
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(doc->load(inputOwner.get(), &loaded)) || loaded != VARIANT_TRUE) {
        fail(ZVSOAP_E_MALFORMED_RESPONSE, describeParseError(doc.get(), L"The response is not well-formed XML"));
    }
    // The raw bytes are freed once the document holds the tree, before the walk.
    inputOwner.reset();
    zv::ComPtr<IXMLDOMElement> root;
    if (FAILED(doc->get_documentElement(root.receive())) || !root) {
        fail(ZVSOAP_E_MALFORMED_RESPONSE, L"The response has no root element.");
    }
    zv::ComPtr<IXMLDOMNode> rootNode;
    root->QueryInterface(IID_IXMLDOMNode, rootNode.receiveVoid());
    // No reservation is needed, because readResponse sends only non-base64 outputs down this path.
    EnvelopeReader envelope(operation, 0);
    walk(DomNode(rootNode.release()), envelope);
    return envelope.finish();
}

}  // namespace

ResponseOutcome readResponse(ByteSource& source, const Operation& operation, uint64_t expectedBytes) {
    // Three quarters of the envelope limit is the most bytes that base64 text within that limit
    // can decode to. readEnvelope's estimate for a 4,000,000-byte envelope reserves 3,000,000.
    if (operation.hasOutput && operation.output.type == ValueType::Base64) {
        // What a header claims is believed only as far as the envelope limit
        // allows; beyond that the array grows as the bytes arrive.
        const uint64_t reserve = std::min<uint64_t>(expectedBytes, kMaxEnvelopeBytes / 4 * 3);
        return readWithSax(source, operation, static_cast<size_t>(reserve));
    }
    // Any other output, and an operation with no output, is read through the DOM.
    return readWithDom(source, operation);
}

}  // namespace zvsoap
