// What both push parsers promise their callers: a refusing sink stops the
// parse for good, and every call after an error or after finish() fails.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "dime_message.h"
#include "part_recorder.h"
#include "soapclient/parsers/parsers.h"
#include "tests/support/row_names.h"

namespace zvsoap::parse::test {
namespace {

// Hands the whole string to the parser as raw bytes in one call.
bool feed(PushParser& parser, const std::string& bytes) {
    return parser.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// make builds a parser around the given sink. message parses cleanly into two parts, and malformed
// fails before any part has begun.
struct Format {
    const char* name;
    std::function<std::unique_ptr<PushParser>(PartSink&)> make;
    std::string message;  // two parts, the first with data
    std::string malformed;

    friend void PrintTo(const Format& row, std::ostream* os) { *os << row.name; }
};

const Format kFormats[] = {
    {"Dime", [](PartSink& sink) { return std::make_unique<DimeParser>(sink); },
     dimeMessage({{.id = "a", .type = "a/b", .data = "data"}, {.id = "b", .type = "a/b", .data = "more"}}),
     dimeMessage({{.id = "a", .type = "a/b", .version = 3}})},
    {"Mime", [](PartSink& sink) { return std::make_unique<MimeParser>("bnd", sink); },
     "--bnd\r\n\r\ndata\r\n--bnd\r\n\r\nmore\r\n--bnd--", "--bnd\r\nbroken\r\n\r\n"},
};

struct Refusal {
    const char* name;
    PartRecorder::Refuse refuse;

    friend void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }
};

// One row per sink callback. The recorder refuses every call of that kind.
const Refusal kRefusals[] = {
    {"AtBeginPart", PartRecorder::Refuse::Begin},
    {"AtPartData", PartRecorder::Refuse::Data},
    {"AtEndPart", PartRecorder::Refuse::End},
};

class RefusingSink : public testing::TestWithParam<std::tuple<Format, Refusal>> {};

// Whichever callback refuses, the parse stops inside the first part. A refused beginPart still
// leaves that part recorded, so exactly one part appears. The second feed and finish both fail
// without changing the code or the text. An empty violations list shows that the parser made no
// sink call after the refusal.
TEST_P(RefusingSink, StopsTheParseForGood) {
    const auto& [format, refusal] = GetParam();
    PartRecorder recorder(refusal.refuse);
    auto parser = format.make(recorder);

    EXPECT_FALSE(feed(*parser, format.message));
    const std::string error = parser->error();
    EXPECT_EQ(parser->errorCode(), ParseError::SinkRefused) << error;
    EXPECT_EQ(recorder.parts.size(), 1u);
    EXPECT_FALSE(feed(*parser, format.message));
    EXPECT_FALSE(parser->finish());
    EXPECT_EQ(parser->errorCode(), ParseError::SinkRefused);
    EXPECT_EQ(parser->error(), error);
    EXPECT_TRUE(recorder.violations.empty()) << testing::PrintToString(recorder.violations);
}

INSTANTIATE_TEST_SUITE_P(Parsers, RefusingSink,
                         testing::Combine(testing::ValuesIn(kFormats), testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                             // Joins format and refusal into one test name, such as
                             // MimeAtPartData.
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

class ParserContract : public testing::TestWithParam<Format> {};

// The first error sticks: a later well-formed message and finish both fail with the same code and
// text, and no part is ever begun.
TEST_P(ParserContract, KeepsTheFirstErrorAfterMoreInput) {
    PartRecorder recorder;
    auto parser = GetParam().make(recorder);
    EXPECT_FALSE(feed(*parser, GetParam().malformed));
    const ParseError code = parser->errorCode();
    const std::string error = parser->error();
    ASSERT_NE(code, ParseError::None);
    ASSERT_FALSE(error.empty());
    EXPECT_FALSE(feed(*parser, GetParam().message));
    EXPECT_FALSE(parser->finish());
    EXPECT_EQ(parser->errorCode(), code);
    EXPECT_EQ(parser->error(), error);
    EXPECT_TRUE(recorder.parts.empty());
}

// A repeated finish keeps succeeding. Only a feed after finish fails, with FedAfterFinish, and the
// two parts already delivered stay as they were.
TEST_P(ParserContract, RefusesDataAfterFinish) {
    PartRecorder recorder;
    auto parser = GetParam().make(recorder);
    ASSERT_TRUE(feed(*parser, GetParam().message));
    ASSERT_TRUE(parser->finish());
    EXPECT_TRUE(parser->finish());
    EXPECT_FALSE(feed(*parser, "x"));
    EXPECT_EQ(parser->errorCode(), ParseError::FedAfterFinish) << parser->error();
    EXPECT_EQ(recorder.parts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Parsers, ParserContract, testing::ValuesIn(kFormats), zv::test::RowName());

}  // namespace
}  // namespace zvsoap::parse::test
