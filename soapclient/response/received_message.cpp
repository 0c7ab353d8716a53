/*
 * Classifies the response's Content-Type as a plain envelope, DIME or MIME multipart, and for the
 * latter two pushes the body through the matching push parser with a PartCollector as its sink.
 * The collector sends the root part to the envelope spool and every other part to its own
 * temporary file, decoding a base64 transfer encoding on the way, and records those parts by ID. A
 * failure thrown inside a collector callback is held and rethrown after the parser gives up, ahead
 * of the parser's own error. readEnvelope then hands the spooled envelope to readResponse, and
 * ReceivedMessage::find resolves a result's href to one of the recorded parts.
 */
#include "soapclient/response/received_message.h"

#include "soapclient/response/base64_decoder.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"
#include "soapclient/response/spool.h"

#include "soapclient/parsers/parsers.h"

#include "common/text.h"

#include <windows.h>

#include <exception>
#include <vector>

namespace zvsoap {
namespace {

// The size of each read from the body in every framing, and the only buffer the raw body passes
// through here.
constexpr size_t kChunkBytes = 64 * 1024;

enum class Framing { Plain, Dime, Mime, Unknown };

// The header is reduced to one byte per character for the content-type parser; each non-ASCII
// character becomes '?' rather than being cut to its low byte.
std::string ascii(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring wide(const std::string& text) { return zv::wideFromUtf8(text); }

// A header that does not parse counts as Unknown; the three XML media types share the plain
// framing.
Framing framingOf(const std::optional<parse::ContentType>& type) {
    if (!type) return Framing::Unknown;
    const std::string media = type->mediaType();
    if (media == "text/xml" || media == "application/soap+xml" || media == "application/xml") return Framing::Plain;
    if (media == "application/dime") return Framing::Dime;
    if (media == "multipart/related") return Framing::Mime;
    return Framing::Unknown;
}

// "<a@b>" becomes "a@b", "<>" becomes empty, and a lone "<" or an unbracketed ID is returned
// unchanged.
std::string stripAngles(std::string id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return id;
}

// Decodes %XX escapes as bytes and reads the result as UTF-8, so "a%C3%A9" gives "aé". A '%' not
// followed by two hex digits stays literal, and any non-ASCII character makes the whole input come
// back unchanged.
std::wstring percentDecoded(const std::wstring& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'%' && i + 2 < text.size() && iswxdigit(text[i + 1]) && iswxdigit(text[i + 2])) {
            bytes += static_cast<char>(std::stoi(std::wstring(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            return text;  // not a URL: keep it as it is
        }
    }
    return wide(bytes);
}

// Collects the parts of a DIME or MIME message.
class PartCollector final : public parse::PartSink {
public:
    PartCollector(Framing framing, std::string start) : framing_(framing), start_(std::move(start)) {}

    // The root is the first part for DIME or when MIME has no start parameter, and otherwise the
    // part whose Content-ID, without angles, equals start. Only the first such part becomes the
    // envelope; a later match goes to a new temporary file like every other part, with its ID,
    // type and location kept for endPart. A base64 transfer encoding puts a decoder in front of
    // the target. An encoding other than empty, binary, 8bit or 7bit throws, and guarded turns the
    // throw into a refusal.
    bool beginPart(const parse::PartInfo& info) override {
        return guarded([&] {
            const bool root =
                framing_ == Framing::Dime || start_.empty() ? info.index == 0 : stripAngles(info.id) == start_;
            if (root && !rootSeen_) {
                rootSeen_ = true;
                target_ = spool_.get();
                current_.reset();
            } else {
                current_ = std::make_shared<TempFile>();
                target_ = current_.get();
                id_ = wide(stripAngles(info.id));
                type_ = wide(info.type);
                location_ = wide(info.location);
            }
            const std::string& encoding = info.transferEncoding;
            decoder_.reset();
            if (encoding == "base64") {
                decoder_ = std::make_unique<Base64Decoder>(*target_);
            } else if (!encoding.empty() && encoding != "binary" && encoding != "8bit" && encoding != "7bit") {
                fail(ZVSOAP_E_MALFORMED_MESSAGE, L"A part has the unsupported transfer encoding " + wide(encoding));
            }
        });
    }

    // Bytes go through the part's decoder when it has one, and otherwise straight into the spool
    // or temporary file chosen in beginPart.
    bool partData(const uint8_t* data, size_t size) override {
        return guarded([&] {
            if (decoder_) {
                if (!decoder_->feed(reinterpret_cast<const char*>(data), size)) {
                    fail(ZVSOAP_E_MALFORMED_MESSAGE, L"A base64 part is not valid base64.");
                }
            } else {
                target_->write(data, size);
            }
        });
    }

    // A base64 part must end on a whole group. An attachment is stored under its ID, so a later
    // part with the same ID replaces the earlier one. The root part leaves current_ empty and
    // stores nothing.
    bool endPart() override {
        return guarded([&] {
            if (decoder_ && !decoder_->finish())
                fail(ZVSOAP_E_MALFORMED_MESSAGE, L"A base64 part is not valid base64.");
            decoder_.reset();
            if (current_) {
                attachments_[id_] = ReceivedAttachmentPart{std::move(current_), type_, location_};
            }
            target_ = nullptr;
        });
    }

    // After the parser gave up: the sink's own failure, if it was the cause.
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    bool rootSeen() const { return rootSeen_; }
    std::unique_ptr<Spool> takeEnvelope() { return std::move(spool_); }
    std::map<std::wstring, ReceivedAttachmentPart>& attachments() { return attachments_; }

private:
    // After the first failure, every later callback returns false without running, so the kept
    // exception is the one that stopped the parser.
    template <typename F>
    bool guarded(F&& f) {
        if (failure_) return false;
        try {
            f();
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    const Framing framing_;
    const std::string start_;
    // Created up front, so beginPart can take the root part's target from it directly.
    std::unique_ptr<Spool> spool_ = std::make_unique<Spool>();
    bool rootSeen_ = false;
    // Points into spool_ or current_ between beginPart and endPart, and is null otherwise.
    ByteSink* target_ = nullptr;
    std::unique_ptr<Base64Decoder> decoder_;
    std::shared_ptr<TempFile> current_;
    std::wstring id_;
    std::wstring type_;
    std::wstring location_;
    std::map<std::wstring, ReceivedAttachmentPart> attachments_;
    std::exception_ptr failure_;
};

// What a parser's failure is reported as, once the collector's own failure
// (which wins) is ruled out.
HRESULT resultOf(parse::ParseError code) {
    using parse::ParseError;
    // Only the two limit codes map to the too-large result; every other code is treated as damaged
    // framing.
    switch (code) {
        case ParseError::MessageTooLarge:
        case ParseError::TooManyParts: return ZVSOAP_E_RESPONSE_TOO_LARGE;
        case ParseError::None:  // not reached: a failing parser has a code
        case ParseError::Truncated:
        case ParseError::FedAfterFinish:
        case ParseError::HeadersTooLarge:
        case ParseError::SinkRefused:
        case ParseError::EmptyStream:
        case ParseError::UnsupportedVersion:
        case ParseError::MissingBegin:
        case ParseError::MisplacedBegin:
        case ParseError::EndOnChunk:
        case ParseError::BadContinuation:
        case ParseError::UnchangedType:
        case ParseError::ContradictoryType:
        case ParseError::ReservedTypeFormat:
        case ParseError::DataAfterEnd:
        case ParseError::BadBoundary:
        case ParseError::BoundaryNotFound:
        case ParseError::TextAfterBoundary:
        case ParseError::BoundaryLineTooLong:
        case ParseError::ClosedWithoutParts:
        case ParseError::MalformedHeader:
        case ParseError::DuplicateHeader: return ZVSOAP_E_MALFORMED_MESSAGE;
    }
    return ZVSOAP_E_MALFORMED_MESSAGE;  // not reached: the switch names every code
}

// Each read of n > 0 bytes is fed to the parser; the read that returns 0 calls finish() instead,
// and the loop ends once that succeeds. On a refusal, the collector's kept exception (a full disk,
// for example) is rethrown first, so the parser's more general error does not hide it.
void pump(ByteSource& body, parse::PushParser& parser, const PartCollector& collector) {
    std::vector<uint8_t> chunk(kChunkBytes);
    for (;;) {
        const size_t n = body.read(chunk.data(), chunk.size());
        const bool ok = n ? parser.feed(chunk.data(), n) : parser.finish();
        if (!ok) {
            collector.rethrowFailure();
            fail(resultOf(parser.errorCode()), L"The response message is malformed: " + wide(parser.error()));
        }
        if (n == 0) return;
    }
}

}  // namespace

// Uses the same classification as receiveBody, so a type accepted here is not refused there with
// ZVSOAP_E_CONTENT_TYPE.
bool isSoapMediaType(const std::wstring& contentType) {
    return framingOf(parse::parseContentType(ascii(contentType))) != Framing::Unknown;
}

// The multipart framings never qualify; only a plain body whose declared output is base64 does.
bool readsWhileReceiving(const std::wstring& contentType, const Operation& operation) {
    return framingOf(parse::parseContentType(ascii(contentType))) == Framing::Plain && operation.hasOutput &&
           operation.output.type == ValueType::Base64;
}

ReceivedBody receiveBody(ByteSource& body, const std::wstring& contentType) {
    const std::optional<parse::ContentType> type = parse::parseContentType(ascii(contentType));
    const Framing framing = framingOf(type);
    if (framing == Framing::Unknown) {
        fail(ZVSOAP_E_CONTENT_TYPE, L"The response's Content-Type is not a SOAP message: " +
                                        (contentType.empty() ? std::wstring(L"(none)") : contentType));
    }
    ReceivedBody received;
    // A plain body needs no parsing here; it is copied into the spool until the source returns 0.
    if (framing == Framing::Plain) {
        received.envelope = std::make_unique<Spool>();
        std::vector<uint8_t> chunk(kChunkBytes);
        while (const size_t n = body.read(chunk.data(), chunk.size())) received.envelope->write(chunk.data(), n);
        return received;
    }
    parse::Limits limits;
    limits.maxTotalBytes = kMaxMessageBytes;
    limits.maxParts = kMaxParts;
    // start is compared without angle brackets, like the part IDs in beginPart; an empty start
    // makes the first part the root.
    PartCollector collector(framing, framing == Framing::Mime ? stripAngles(type->param("start")) : std::string());
    if (framing == Framing::Dime) {
        parse::DimeParser parser(collector, limits);
        pump(body, parser, collector);
    } else {
        const std::string boundary = type->param("boundary");
        // Without a boundary the MIME parser cannot find any part, so this fails before a byte is
        // read.
        if (boundary.empty()) fail(ZVSOAP_E_MALFORMED_MESSAGE, L"The multipart response has no boundary.");
        parse::MimeParser parser(boundary, collector, limits);
        pump(body, parser, collector);
    }
    // Reached when the framing parsed but no part qualified as root, for example when start names
    // no Content-ID present.
    if (!collector.rootSeen()) fail(ZVSOAP_E_MALFORMED_MESSAGE, L"The response message has no root (envelope) part.");
    received.envelope = collector.takeEnvelope();
    received.attachments = std::move(collector.attachments());
    return received;
}

ReceivedMessage readEnvelope(ReceivedBody body, const Operation& operation) {
    ReceivedMessage message;
    std::unique_ptr<ByteSource> envelope = body.envelope->reader();
    // Three quarters of the spool's size is what the envelope would decode to if it were all
    // base64, an upper estimate for the result. A 4,000,000-byte envelope gives 3,000,000, which
    // readResponse then caps.
    message.outcome = readResponse(*envelope, operation, body.envelope->size() / 4 * 3);
    message.attachments = std::move(body.attachments);
    return message;
}

ReceivedMessage readMessage(ByteSource& body, const std::wstring& contentType, const Operation& operation) {
    return readEnvelope(receiveBody(body, contentType), operation);
}

const ReceivedAttachmentPart* ReceivedMessage::find(const std::wstring& href) const {
    auto at = [&](const std::wstring& id) -> const ReceivedAttachmentPart* {
        auto it = attachments.find(id);
        return it == attachments.end() ? nullptr : &it->second;
    };
    // "cid:" is matched case-insensitively and needs something after it, so "cid:a%40b" looks up
    // "a@b". Next the href is tried as it stands as an ID, which covers DIME record IDs. Last,
    // each part's Content-Location is compared exactly.
    if (href.size() > 4 && ::CompareStringOrdinal(href.c_str(), 4, L"cid:", 4, TRUE) == CSTR_EQUAL) {
        if (const ReceivedAttachmentPart* p = at(percentDecoded(href.substr(4)))) return p;
    }
    if (const ReceivedAttachmentPart* p = at(href)) return p;
    for (const auto& [id, part] : attachments) {
        if (!part.location.empty() && part.location == href) return &part;
    }
    return nullptr;
}

}  // namespace zvsoap
