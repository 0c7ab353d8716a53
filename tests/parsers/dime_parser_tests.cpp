#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunked_feed.h"
#include "dime_message.h"
#include "soapclient/parsers/parsers.h"
#include "tests/support/row_names.h"

namespace zvsoap::parse::test {
namespace {

auto dimeParser(Limits limits = {}) {
    return [limits](PartSink& sink) { return std::make_unique<DimeParser>(sink, limits); };
}

RecordedPart part(size_t index, std::string id, std::string type, std::string data) {
    return {{index, std::move(id), std::move(type), {}, {}}, std::move(data), true};
}

// ------------------------------------------------------------ good streams

struct GoodDime {
    const char* name;
    std::string message;
    std::vector<RecordedPart> parts;
    Limits limits = {};

    friend void PrintTo(const GoodDime& row, std::ostream* os) { *os << row.name; }
};

const std::string kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";

const GoodDime kGoodDime[] = {
    {"SingleRecord",
     dimeMessage({{.id = "uuid:1", .type = "text/xml", .data = "<Envelope/>"}}),
     {part(0, "uuid:1", "text/xml", "<Envelope/>")}},
    {"EnvelopeThenAttachments",
     dimeMessage({{.typeFormat = kAbsoluteUri, .id = "env", .type = kSoapEnv, .data = "<e/>"},
                  {.id = "cid:zip", .type = "application/zip", .data = bytes0To255()},
                  {.id = "cid:txt", .type = "text/plain", .data = "hello"}}),
     {part(0, "env", kSoapEnv, "<e/>"), part(1, "cid:zip", "application/zip", bytes0To255()),
      part(2, "cid:txt", "text/plain", "hello")}},
    {"ChunksJoinIntoOnePart",
     dimeMessage({{.cf = true, .id = "big", .type = "application/octet-stream", .data = "abc"},
                  {.cf = true, .typeFormat = kUnchanged, .data = "defgh"},
                  {.typeFormat = kUnchanged, .data = "ij"},
                  {.id = "next", .type = "text/plain", .data = "z"}}),
     {part(0, "big", "application/octet-stream", "abcdefghij"), part(1, "next", "text/plain", "z")}},
    {"EmptyChunksAroundData",
     dimeMessage({{.cf = true, .id = "c", .type = "a/b"},
                  {.cf = true, .typeFormat = kUnchanged, .data = "xyz"},
                  {.typeFormat = kUnchanged}}),
     {part(0, "c", "a/b", "xyz")}},
    {"EmptyRecord", dimeMessage({{.id = "e", .type = "a/b"}}), {part(0, "e", "a/b", "")}},
    {"EveryPaddingRemainder",
     dimeMessage({{.id = "1", .type = "a/b", .data = "1"},
                  {.id = "22", .type = "a/bc", .data = "22"},
                  {.id = "333", .type = "a/bcd", .data = "333"},
                  {.id = "4444", .type = "a/bcde", .data = "4444"}}),
     {part(0, "1", "a/b", "1"), part(1, "22", "a/bc", "22"), part(2, "333", "a/bcd", "333"),
      part(3, "4444", "a/bcde", "4444")}},
    {"OptionsAreSkipped",
     dimeMessage({{.id = "o", .type = "a/b", .data = "d", .options = std::string("\x00\x01\x00\x02xy", 6)}}),
     {part(0, "o", "a/b", "d")}},
    {"UnknownAndNoneTypes",
     dimeMessage({{.typeFormat = kUnknownType, .id = "u", .data = "raw"}, {.typeFormat = kNoType}}),
     {part(0, "u", "", "raw"), part(1, "", "", "")}},
    {"ChunksCountAsOnePartAgainstTheLimit",
     dimeMessage({{.cf = true, .id = "c", .type = "a/b", .data = "1"},
                  {.cf = true, .typeFormat = kUnchanged, .data = "2"},
                  {.typeFormat = kUnchanged, .data = "3"}}),
     {part(0, "c", "a/b", "123")},
     {.maxParts = 1}},
    {"StreamExactlyAtTheSizeLimit",
     dimeMessage({{.id = "x", .type = "a/b", .data = "12345"}}),
     {part(0, "x", "a/b", "12345")},
     {.maxTotalBytes = 12 + 4 + 4 + 8}},
    {"HeaderExactlyAtTheHeaderLimit",
     dimeMessage({{.id = std::string(16, 'i'), .type = "a/b"}}),
     {part(0, std::string(16, 'i'), "a/b", "")},
     {.maxHeaderBytes = 12 + 16 + 4}},
};

class GoodDimeStream : public testing::TestWithParam<GoodDime> {};

TEST_P(GoodDimeStream, YieldsItsPartsHoweverTheBytesArrive) {
    const GoodDime& row = GetParam();
    expectParts(dimeParser(row.limits), row.message, row.parts);
}

INSTANTIATE_TEST_SUITE_P(Dime, GoodDimeStream, testing::ValuesIn(kGoodDime), zv::test::RowName());

// ------------------------------------------------------------- bad streams

struct BadDime {
    const char* name;
    std::string message;
    ParseError code;
    const char* detail = "";  // in the error text
    Limits limits = {};

    friend void PrintTo(const BadDime& row, std::ostream* os) { *os << row.name; }
};

const DimeRecord kPlain{.id = "p", .type = "a/b", .data = "data"};
const std::string kOneRecord = dimeMessage({kPlain});

const BadDime kBadDime[] = {
    {"EmptyStream", "", ParseError::EmptyStream},
    {"VersionTwo", dimeMessage({{.id = "p", .type = "a/b", .version = 2}}), ParseError::UnsupportedVersion,
     "version 2"},
    {"FirstRecordWithoutMB", dimeRecords({{.me = true, .id = "p", .type = "a/b"}}), ParseError::MissingBegin},
    {"MBOnALaterRecord",
     dimeRecords({{.mb = true, .id = "p", .type = "a/b"}, {.mb = true, .me = true, .id = "q", .type = "a/b"}}),
     ParseError::MisplacedBegin, "MB flag on DIME record 1"},
    {"RecordAfterTheLastOne", kOneRecord + kOneRecord, ParseError::DataAfterEnd},
    {"ZeroByteAfterTheLastRecord", kOneRecord + std::string(1, '\0'), ParseError::DataAfterEnd},
    {"NoRecordFlaggedME", dimeRecords({{.mb = true, .id = "p", .type = "a/b"}, {.id = "q", .type = "a/b"}}),
     ParseError::Truncated},
    {"TruncatedInTheFixedHeader", kOneRecord.substr(0, 7), ParseError::Truncated},
    {"TruncatedInTheFields", kOneRecord.substr(0, 14), ParseError::Truncated},
    {"TruncatedInTheData", kOneRecord.substr(0, kOneRecord.size() - 2), ParseError::Truncated},
    {"TruncatedInTheDataPadding", dimeMessage({{.id = "p", .type = "a/b", .data = "12345"}}).substr(0, 26),
     ParseError::Truncated},
    {"DataLengthLongerThanTheStream",
     dimeMessage({{.id = "p", .type = "a/b", .data = "12345678", .declaredDataLength = 100}}), ParseError::Truncated},
    {"DataLengthShorterThanTheData",
     dimeMessage({{.id = "p", .type = "a/b", .data = "12345678", .declaredDataLength = 2}}), ParseError::DataAfterEnd},
    {"ChunkedPayloadNeverEnds", dimeRecords({{.mb = true, .cf = true, .id = "p", .type = "a/b", .data = "x"}}),
     ParseError::Truncated},
    {"MEOnAChunkThatIsNotTheLast", dimeRecords({{.mb = true, .me = true, .cf = true, .id = "p", .type = "a/b"}}),
     ParseError::EndOnChunk},
    {"ContinuationWithItsOwnType",
     dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kUnchanged, .type = "c/d"}}),
     ParseError::BadContinuation},
    {"ContinuationWithItsOwnId",
     dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kUnchanged, .id = "q"}}),
     ParseError::BadContinuation},
    {"ContinuationWithATypeFormat", dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kMediaType}}),
     ParseError::BadContinuation},
    {"UnchangedTypeOutsideAChunk", dimeMessage({{.typeFormat = kUnchanged, .data = "x"}}), ParseError::UnchangedType},
    {"ReservedTypeFormat", dimeMessage({{.typeFormat = 5, .type = "a/b"}}), ParseError::ReservedTypeFormat,
     "reserved type format 5"},
    {"UnknownTypeWithATypeField", dimeMessage({{.typeFormat = kUnknownType, .type = "a/b"}}),
     ParseError::ContradictoryType, "unknown type"},
    {"NoTypeButData", dimeMessage({{.typeFormat = kNoType, .data = "x"}}), ParseError::ContradictoryType, "'none'"},
    {"HeaderOverTheLimit",
     dimeMessage({{.id = std::string(17, 'i'), .type = "a/b"}}),
     ParseError::HeadersTooLarge,
     "header exceeds 32",
     {.maxHeaderBytes = 12 + 16 + 4}},
    {"MorePartsThanTheLimit",
     dimeMessage({kPlain, kPlain, kPlain}),
     ParseError::TooManyParts,
     "more than 2 parts",
     {.maxParts = 2}},
    // Both checks of the size limit: the lengths a record declares, and the
    // bytes that arrive.
    {"RecordLengthPastTheSizeLimit",
     dimeMessage({{.id = "p", .type = "a/b", .data = "x", .declaredDataLength = 0xFFFFFFF0u}}),
     ParseError::MessageTooLarge,
     "extends past the stream size limit",
     {.maxTotalBytes = 1 << 20}},
    {"StreamPastTheSizeLimitInAHeader",
     dimeMessage({kPlain, kPlain}),
     ParseError::MessageTooLarge,
     "stream exceeds the size limit",
     {.maxTotalBytes = kOneRecord.size() + 5}},
};

class BadDimeStream : public testing::TestWithParam<BadDime> {};

TEST_P(BadDimeStream, FailsTheSameWayHoweverTheBytesArrive) {
    const BadDime& row = GetParam();
    expectFailure(dimeParser(row.limits), row.message, row.code, row.detail);
}

INSTANTIATE_TEST_SUITE_P(Dime, BadDimeStream, testing::ValuesIn(kBadDime), zv::test::RowName());

TEST(DimeStreaming, HandsOutDataBeforeTheRecordEnds) {
    const std::string data(1 << 20, '\x5A');
    const std::string message = dimeMessage({{.id = "big", .type = "application/zip", .data = data}});
    PartRecorder recorder;
    DimeParser parser(recorder);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    const size_t header = 12 + 4 + 16;

    ASSERT_TRUE(parser.feed(bytes, header + data.size() / 2));
    EXPECT_EQ(recorder.dataBytes, data.size() / 2);
    ASSERT_TRUE(parser.feed(bytes + header + data.size() / 2, message.size() - header - data.size() / 2));
    ASSERT_TRUE(parser.finish());
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_EQ(recorder.parts[0].data.size(), data.size());
    EXPECT_TRUE(recorder.parts[0].ended);
}

TEST(DimeStreaming, RejectsALengthPastTheLimitBeforeAnyData) {
    PartRecorder recorder;
    DimeParser parser(recorder, {.maxTotalBytes = 64});
    const std::string header = dimeMessage({{.id = "p", .type = "a/b", .declaredDataLength = 1000}}).substr(0, 20);
    EXPECT_FALSE(parser.feed(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    EXPECT_EQ(parser.errorCode(), ParseError::MessageTooLarge) << parser.error();
    EXPECT_TRUE(recorder.parts.empty());
}

}  // namespace
}  // namespace zvsoap::parse::test
