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

std::string bytes0To255() {
    std::string out;
    for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
    return out;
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
    const Outcome outcome = parseEveryWay(dimeParser(row.limits), row.message);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.parts, row.parts);
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome);
}

INSTANTIATE_TEST_SUITE_P(Dime, GoodDimeStream, testing::ValuesIn(kGoodDime), zv::test::RowName());

// ------------------------------------------------------------- bad streams

struct BadDime {
    const char* name;
    std::string message;
    const char* errorMentions;
    Limits limits = {};

    friend void PrintTo(const BadDime& row, std::ostream* os) { *os << row.name; }
};

const DimeRecord kPlain{.id = "p", .type = "a/b", .data = "data"};
const std::string kOneRecord = dimeMessage({kPlain});

const BadDime kBadDime[] = {
    {"EmptyStream", "", "empty"},
    {"VersionTwo", dimeMessage({{.id = "p", .type = "a/b", .version = 2}}), "version 2"},
    {"FirstRecordWithoutMB", dimeRecords({{.me = true, .id = "p", .type = "a/b"}}), "lacks the MB flag"},
    {"MBOnALaterRecord",
     dimeRecords({{.mb = true, .id = "p", .type = "a/b"}, {.mb = true, .me = true, .id = "q", .type = "a/b"}}),
     "MB flag on DIME record 1"},
    {"RecordAfterTheLastOne", kOneRecord + kOneRecord, "after the last"},
    {"ZeroByteAfterTheLastRecord", kOneRecord + std::string(1, '\0'), "after the last"},
    {"NoRecordFlaggedME", dimeRecords({{.mb = true, .id = "p", .type = "a/b"}, {.id = "q", .type = "a/b"}}),
     "ends before"},
    {"TruncatedInTheFixedHeader", kOneRecord.substr(0, 7), "ends before"},
    {"TruncatedInTheFields", kOneRecord.substr(0, 14), "ends before"},
    {"TruncatedInTheData", kOneRecord.substr(0, kOneRecord.size() - 2), "ends before"},
    {"TruncatedInTheDataPadding", dimeMessage({{.id = "p", .type = "a/b", .data = "12345"}}).substr(0, 26),
     "ends before"},
    {"DataLengthLongerThanTheStream",
     dimeMessage({{.id = "p", .type = "a/b", .data = "12345678", .declaredDataLength = 100}}), "ends before"},
    {"DataLengthShorterThanTheData",
     dimeMessage({{.id = "p", .type = "a/b", .data = "12345678", .declaredDataLength = 2}}), "after the last"},
    {"ChunkedPayloadNeverEnds", dimeRecords({{.mb = true, .cf = true, .id = "p", .type = "a/b", .data = "x"}}),
     "ends before"},
    {"MEOnAChunkThatIsNotTheLast",
     dimeRecords({{.mb = true, .me = true, .cf = true, .id = "p", .type = "a/b"}}), "ME flag on a DIME chunk"},
    {"ContinuationWithItsOwnType",
     dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kUnchanged, .type = "c/d"}}),
     "continuation"},
    {"ContinuationWithItsOwnId",
     dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kUnchanged, .id = "q"}}), "continuation"},
    {"ContinuationWithATypeFormat",
     dimeMessage({{.cf = true, .id = "p", .type = "a/b"}, {.typeFormat = kMediaType}}), "continuation"},
    {"UnchangedTypeOutsideAChunk", dimeMessage({{.typeFormat = kUnchanged, .data = "x"}}), "unchanged"},
    {"ReservedTypeFormat", dimeMessage({{.typeFormat = 5, .type = "a/b"}}), "reserved type format 5"},
    {"UnknownTypeWithATypeField", dimeMessage({{.typeFormat = kUnknownType, .type = "a/b"}}), "unknown type"},
    {"NoTypeButData", dimeMessage({{.typeFormat = kNoType, .data = "x"}}), "'none'"},
    {"HeaderOverTheLimit", dimeMessage({{.id = std::string(17, 'i'), .type = "a/b"}}), "header exceeds 32",
     {.maxHeaderBytes = 12 + 16 + 4}},
    {"MorePartsThanTheLimit", dimeMessage({kPlain, kPlain, kPlain}), "more than 2 parts", {.maxParts = 2}},
    {"RecordLengthPastTheSizeLimit",
     dimeMessage({{.id = "p", .type = "a/b", .data = "x", .declaredDataLength = 0xFFFFFFF0u}}),
     "extends past the stream size limit", {.maxTotalBytes = 1 << 20}},
    {"StreamPastTheSizeLimitInAHeader", dimeMessage({kPlain, kPlain}), "stream exceeds the size limit",
     {.maxTotalBytes = kOneRecord.size() + 5}},
};

class BadDimeStream : public testing::TestWithParam<BadDime> {};

TEST_P(BadDimeStream, FailsTheSameWayHoweverTheBytesArrive) {
    const BadDime& row = GetParam();
    const Outcome outcome = parseEveryWay(dimeParser(row.limits), row.message);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find(row.errorMentions), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome);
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
    const std::string header =
        dimeMessage({{.id = "p", .type = "a/b", .declaredDataLength = 1000}}).substr(0, 20);
    EXPECT_FALSE(parser.feed(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    EXPECT_TRUE(recorder.parts.empty());
}

}  // namespace
}  // namespace zvsoap::parse::test
