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

class PushParser {
public:
    virtual ~PushParser() = default;
    virtual bool feed(const std::string& bytes) = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

template <typename Parser>
class Wrapped : public PushParser {
public:
    template <typename... Args>
    explicit Wrapped(Args&&... args) : parser_(std::forward<Args>(args)...) {}
    bool feed(const std::string& bytes) override {
        return parser_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    bool finish() override { return parser_.finish(); }
    std::string error() const override { return parser_.error(); }

private:
    Parser parser_;
};

struct Format {
    const char* name;
    std::function<std::unique_ptr<PushParser>(PartSink&)> make;
    std::string message;  // two parts, the first with data
    std::string malformed;

    friend void PrintTo(const Format& row, std::ostream* os) { *os << row.name; }
};

const Format kFormats[] = {
    {"Dime", [](PartSink& sink) { return std::make_unique<Wrapped<DimeParser>>(sink); },
     dimeMessage({{.id = "a", .type = "a/b", .data = "data"}, {.id = "b", .type = "a/b", .data = "more"}}),
     dimeMessage({{.id = "a", .type = "a/b", .version = 3}})},
    {"Mime", [](PartSink& sink) { return std::make_unique<Wrapped<MimeParser>>("bnd", sink); },
     "--bnd\r\n\r\ndata\r\n--bnd\r\n\r\nmore\r\n--bnd--", "--bnd\r\nbroken\r\n\r\n"},
};

struct Refusal {
    const char* name;
    PartRecorder::Refuse refuse;

    friend void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }
};

const Refusal kRefusals[] = {
    {"AtBeginPart", PartRecorder::Refuse::Begin},
    {"AtPartData", PartRecorder::Refuse::Data},
    {"AtEndPart", PartRecorder::Refuse::End},
};

class RefusingSink : public testing::TestWithParam<std::tuple<Format, Refusal>> {};

TEST_P(RefusingSink, StopsTheParseForGood) {
    const auto& [format, refusal] = GetParam();
    PartRecorder recorder(refusal.refuse);
    auto parser = format.make(recorder);

    EXPECT_FALSE(parser->feed(format.message));
    const std::string error = parser->error();
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(recorder.parts.size(), 1u);
    EXPECT_FALSE(parser->feed(format.message));
    EXPECT_FALSE(parser->finish());
    EXPECT_EQ(parser->error(), error);
    EXPECT_TRUE(recorder.violations.empty()) << testing::PrintToString(recorder.violations);
}

INSTANTIATE_TEST_SUITE_P(Parsers, RefusingSink, testing::Combine(testing::ValuesIn(kFormats), testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

class ParserContract : public testing::TestWithParam<Format> {};

TEST_P(ParserContract, KeepsTheFirstErrorAfterMoreInput) {
    PartRecorder recorder;
    auto parser = GetParam().make(recorder);
    EXPECT_FALSE(parser->feed(GetParam().malformed));
    const std::string error = parser->error();
    ASSERT_FALSE(error.empty());
    EXPECT_FALSE(parser->feed(GetParam().message));
    EXPECT_FALSE(parser->finish());
    EXPECT_EQ(parser->error(), error);
    EXPECT_TRUE(recorder.parts.empty());
}

TEST_P(ParserContract, RefusesDataAfterFinish) {
    PartRecorder recorder;
    auto parser = GetParam().make(recorder);
    ASSERT_TRUE(parser->feed(GetParam().message));
    ASSERT_TRUE(parser->finish());
    EXPECT_TRUE(parser->finish());
    EXPECT_FALSE(parser->feed("x"));
    EXPECT_NE(parser->error().find("after the end"), std::string::npos) << parser->error();
    EXPECT_EQ(recorder.parts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Parsers, ParserContract, testing::ValuesIn(kFormats), zv::test::RowName());

}  // namespace
}  // namespace zvsoap::parse::test
