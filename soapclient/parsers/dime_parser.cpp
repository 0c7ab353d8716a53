// DIME push parser. A record is a 12-byte header, then OPTIONS, ID and TYPE
// each padded to a multiple of 4 bytes, then DATA padded the same way. The
// header and the three small fields are buffered (bounded by
// Limits::maxHeaderBytes); DATA goes to the sink as it arrives.
//
// Header, all big-endian:
//   byte 0   VERSION (5 bits) | MB | ME | CF
//   byte 1   TYPE_T (4 bits) | reserved (4 bits, ignored)
//   2..3     OPTIONS_LENGTH    4..5  ID_LENGTH    6..7  TYPE_LENGTH
//   8..11    DATA_LENGTH
//
// A payload split over several records (CF set on all but the last) becomes
// one part: the first chunk names the ID and TYPE, the later ones have TYPE_T
// "unchanged" with no ID and no TYPE. Padding bytes are skipped, not checked.
// Bytes after the record flagged ME are an error.
#include "soapclient/parsers/parsers.h"

#include <algorithm>
#include <cstring>

#include "soapclient/parsers/push_state.h"

namespace zvsoap::parse {
namespace {

// The fixed part of every record; consume() buffers exactly this many bytes before
// checkFixedHeader() decodes them.
constexpr size_t kFixedHeaderBytes = 12;
// The version is the top five bits of byte 0, so fixed[0] >> 3 must equal this for a record to be
// accepted.
constexpr unsigned kVersion = 1;
// The three flags sit below the version in byte 0: MB must mark only the first record, ME ends the
// stream, and CF means the payload continues in the next record.
constexpr uint8_t kFlagMb = 0x04;
constexpr uint8_t kFlagMe = 0x02;
constexpr uint8_t kFlagCf = 0x01;

// The four-bit TYPE_T values; checkFixedHeader() rejects 5 to 15 as reserved and allows Unchanged
// only inside a chunked payload.
enum TypeFormat : unsigned {
    kTypeUnchanged = 0x0,
    kTypeMedia = 0x1,
    kTypeAbsoluteUri = 0x2,
    kTypeUnknown = 0x3,
    kTypeNone = 0x4,
};

// Rounds up to a multiple of 4, e.g. 0 to 0, 5 to 8, 8 to 8; working in uint64_t keeps a
// DATA_LENGTH near 2^32 from wrapping.
constexpr uint64_t padded(uint64_t length) { return (length + 3) & ~uint64_t{3}; }

// Big-endian: bytes 0x01 0x02 give 0x0102.
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

// consume() moves Stage from FixedHeader through Fields, Data and DataPadding, then back to
// FixedHeader, or to Done after the ME record; per-record fields are rewritten by each header, the
// counters last the whole stream.
struct DimeParser::State final : PushState {
    enum class Stage { FixedHeader, Fields, Data, DataPadding, Done };

    Stage stage = Stage::FixedHeader;

    // The record being read.
    uint8_t fixed[kFixedHeaderBytes] = {};
    // A header may arrive split over several consume() calls; this counts its bytes so far.
    size_t fixedHave = 0;
    bool flagMe = false;
    bool flagCf = false;
    unsigned typeFormat = 0;
    size_t optionsLength = 0;
    size_t idLength = 0;
    size_t typeLength = 0;
    uint32_t dataLength = 0;
    std::string fields;  // OPTIONS, ID and TYPE with their padding
    // The padded sum of the three field lengths; the Fields stage ends when fields.size() reaches
    // it.
    size_t fieldsWanted = 0;
    uint64_t dataLeft = 0;
    size_t paddingLeft = 0;

    // Across records.
    size_t recordCount = 0;
    // Counts parts, not records: chunk continuations do not add to it.
    size_t partCount = 0;
    bool inChunkedPayload = false;  // the previous record had CF set

    State(PartSink& s, Limits l) : PushState(s, l, "DIME stream") {}

    // Decodes every header field first, then checks them in a fixed order, each failure returning
    // through fail(); on success it sizes the fields buffer for the Fields stage.
    bool checkFixedHeader() {
        const unsigned version = fixed[0] >> 3;
        const bool mb = fixed[0] & kFlagMb;
        flagMe = fixed[0] & kFlagMe;
        flagCf = fixed[0] & kFlagCf;
        typeFormat = fixed[1] >> 4;
        optionsLength = readU16(fixed + 2);
        idLength = readU16(fixed + 4);
        typeLength = readU16(fixed + 6);
        dataLength = readU32(fixed + 8);

        if (version != kVersion)
            return fail(ParseError::UnsupportedVersion, "DIME record " + std::to_string(recordCount) +
                                                            " has unsupported version " + std::to_string(version));
        // recordCount counts finished records, so it is the index of the record being checked
        // here.
        if (recordCount == 0 && !mb) return fail(ParseError::MissingBegin, "first DIME record lacks the MB flag");
        if (recordCount > 0 && mb)
            return fail(ParseError::MisplacedBegin, "MB flag on DIME record " + std::to_string(recordCount));
        // CF promises another chunk, which ME would forbid.
        if (flagMe && flagCf) return fail(ParseError::EndOnChunk, "ME flag on a DIME chunk that is not the last");

        // A continuation must use TYPE_T Unchanged with empty ID and TYPE; OPTIONS are still
        // allowed.
        if (inChunkedPayload) {
            if (typeFormat != kTypeUnchanged || typeLength != 0 || idLength != 0)
                return fail(ParseError::BadContinuation, "DIME chunk continuation carries its own type or ID");
        } else {
            switch (typeFormat) {
                case kTypeUnchanged:
                    return fail(ParseError::UnchangedType,
                                "DIME record " + std::to_string(recordCount) +
                                    " has type format 'unchanged' outside a chunked payload");
                case kTypeMedia:
                case kTypeAbsoluteUri: break;
                case kTypeUnknown:
                    if (typeLength != 0)
                        return fail(ParseError::ContradictoryType, "DIME record of unknown type has a TYPE field");
                    break;
                case kTypeNone:
                    // A 'none' record may carry only OPTIONS and ID.
                    if (typeLength != 0 || dataLength != 0 || flagCf)
                        return fail(ParseError::ContradictoryType,
                                    "DIME record of type 'none' has a TYPE field, data or chunks");
                    break;
                default:
                    return fail(ParseError::ReservedTypeFormat,
                                "DIME record has reserved type format " + std::to_string(typeFormat));
            }
        }

        // E.g. OPTIONS 0, ID 5, TYPE 10 give 0 + 8 + 12 = 20 bytes, and 32 with the fixed header,
        // checked against maxHeaderBytes.
        const uint64_t fieldsBytes = padded(optionsLength) + padded(idLength) + padded(typeLength);
        if (kFixedHeaderBytes + fieldsBytes > limits.maxHeaderBytes)
            return fail(ParseError::HeadersTooLarge,
                        "DIME record header exceeds " + std::to_string(limits.maxHeaderBytes) + " bytes");
        const uint64_t rest = fieldsBytes + padded(dataLength);
        // Compared with the room left rather than by adding, so a huge DATA_LENGTH cannot make the
        // sum wrap.
        if (rest > limits.maxTotalBytes - totalBytes)
            return fail(ParseError::MessageTooLarge, "DIME record extends past the stream size limit");

        // Only a record that opens a new part counts toward maxParts.
        if (!inChunkedPayload && partCount >= limits.maxParts)
            return fail(ParseError::TooManyParts,
                        "DIME stream has more than " + std::to_string(limits.maxParts) + " parts");

        // fieldsBytes is at most maxHeaderBytes here, so it fits in size_t.
        fieldsWanted = static_cast<size_t>(fieldsBytes);
        fields.clear();
        fields.reserve(fieldsWanted);
        return true;
    }

    // The record's fields are in: start the part, or continue it.
    bool beginRecordData() {
        // Only the first record of a payload opens a part; later chunks just add data to it.
        if (!inChunkedPayload) {
            PartInfo info;
            info.index = partCount++;
            // ID and TYPE start at padded offsets: with OPTIONS length 3 and ID length 5, ID
            // starts at 4 and TYPE at 4 + 8 = 12.
            const size_t idStart = static_cast<size_t>(padded(optionsLength));
            const size_t typeStart = idStart + static_cast<size_t>(padded(idLength));
            // Copying the unpadded lengths leaves the padding bytes out of the ID and TYPE.
            info.id.assign(fields, idStart, idLength);
            info.type.assign(fields, typeStart, typeLength);
            if (!sink.beginPart(info))
                return fail(ParseError::SinkRefused, "part sink refused part " + std::to_string(info.index));
        }
        dataLeft = dataLength;
        // E.g. DATA_LENGTH 10 pads to 12, leaving 2 bytes to skip.
        paddingLeft = static_cast<size_t>(padded(dataLength) - dataLength);
        stage = Stage::Data;
        return true;
    }

    // Ends the part only when CF is clear, and remembers CF so the next header is checked as a
    // continuation.
    bool endRecord() {
        ++recordCount;
        inChunkedPayload = flagCf;
        if (!flagCf && !sink.endPart()) return fail(ParseError::SinkRefused, "part sink refused the end of a part");
        fixedHave = 0;
        // After ME, any further byte fails in consume().
        stage = flagMe ? Stage::Done : Stage::FixedHeader;
        return true;
    }

    // Runs the steps that need no input: empty fields, data or padding.
    bool settle() {
        // Loops because one finished step can make the next due at once: a record with no fields
        // and DATA_LENGTH 0 goes from Fields through Data and DataPadding to endRecord() in one
        // call.
        for (;;) {
            if (stage == Stage::Fields && fields.size() == fieldsWanted) {
                if (!beginRecordData()) return false;
            } else if (stage == Stage::Data && dataLeft == 0) {
                stage = Stage::DataPadding;
            } else if (stage == Stage::DataPadding && paddingLeft == 0) {
                if (!endRecord()) return false;
            } else {
                return true;
            }
        }
    }

    // Each pass takes at most what the current stage still wants, so input may be split anywhere;
    // totalBytes counts every byte, padding included.
    bool consume(const uint8_t* p, size_t n) override {
        while (n > 0) {
            size_t take = 0;
            switch (stage) {
                case Stage::FixedHeader:
                    take = std::min(n, kFixedHeaderBytes - fixedHave);
                    std::memcpy(fixed + fixedHave, p, take);
                    fixedHave += take;
                    totalBytes += take;
                    if (fixedHave == kFixedHeaderBytes) {
                        if (!checkFixedHeader()) return false;
                        // Zero-length fields are handled by settle() right after this pass.
                        stage = Stage::Fields;
                    }
                    break;
                case Stage::Fields:
                    take = std::min(n, fieldsWanted - fields.size());
                    fields.append(reinterpret_cast<const char*>(p), take);
                    totalBytes += take;
                    break;
                case Stage::Data:
                    // dataLeft can exceed what size_t holds on 32-bit builds, so the minimum is
                    // taken in uint64_t.
                    take = static_cast<size_t>(std::min<uint64_t>(n, dataLeft));
                    totalBytes += take;
                    dataLeft -= take;
                    if (!sink.partData(p, take)) return fail(ParseError::SinkRefused, "part sink refused data");
                    break;
                case Stage::DataPadding:
                    take = std::min(n, paddingLeft);
                    totalBytes += take;
                    paddingLeft -= take;
                    break;
                // The first byte after the ME record fails the stream.
                case Stage::Done: return fail(ParseError::DataAfterEnd, "data after the last DIME record");
            }
            p += take;
            n -= take;
            // Runs after every pass so that zero-length steps never wait for input that may not
            // come.
            if (!settle()) return false;
        }
        return true;
    }

    // Done is reached only through the ME record; a stream that stops earlier, even between
    // chunks, is Truncated unless it had no bytes at all.
    bool complete() override {
        if (stage == Stage::Done) return true;
        if (totalBytes == 0) return fail(ParseError::EmptyStream, "empty DIME stream");
        return fail(ParseError::Truncated, "DIME stream ends before the record flagged ME");
    }
};

DimeParser::DimeParser(PartSink& sink, Limits limits) : PushParser(std::make_unique<State>(sink, limits)) {}

}  // namespace zvsoap::parse
