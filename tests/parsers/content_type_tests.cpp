#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "soapclient/parsers/parsers.h"
#include "tests/support/row_names.h"

namespace zvsoap::parse {
namespace {

using namespace std::string_literals;

struct GoodValue {
    const char* name;
    std::string value;
    std::string type;
    std::string subtype;
    std::map<std::string, std::string> params;

    friend void PrintTo(const GoodValue& row, std::ostream* os) { *os << row.name; }
};

const GoodValue kGoodValues[] = {
    {"Plain", "text/xml", "text", "xml", {}},
    {"Mtom",
     "multipart/related; type=\"application/xop+xml\"; boundary=\"uuid:0ca0e16e-feb1-426c-97d8-c4508ada5e82\"; "
     "start=\"<root.message@cxf.apache.org>\"; start-info=\"text/xml\"",
     "multipart",
     "related",
     {{"type", "application/xop+xml"},
      {"boundary", "uuid:0ca0e16e-feb1-426c-97d8-c4508ada5e82"},
      {"start", "<root.message@cxf.apache.org>"},
      {"start-info", "text/xml"}}},
    {"NamesFoldedValuesKept",
     "Multipart/Related; BOUNDARY=AbC; Type=\"Text/XML\"",
     "multipart",
     "related",
     {{"boundary", "AbC"}, {"type", "Text/XML"}}},
    {"WhitespaceBetweenPieces", " \ttext / xml ;  charset = utf-8 \t", "text", "xml", {{"charset", "utf-8"}}},
    {"EscapesInQuotes", R"(a/b; x="q\"uo\\te\d")", "a", "b", {{"x", "q\"uo\\ted"}}},
    {"EmptyQuotedValue", "a/b; x=\"\"", "a", "b", {{"x", ""}}},
    {"SpecialsInsideQuotes",
     "a/b; boundary=\"==_a;b,c:d/e(f)[g]?h@i <j> \"",
     "a",
     "b",
     {{"boundary", "==_a;b,c:d/e(f)[g]?h@i <j> "}}},
    {"Utf8InQuotes", "a/b; title=\"caf\xC3\xA9\"", "a", "b", {{"title", "caf\xC3\xA9"}}},
    {"TrailingAndDoubledSemicolons", "text/xml;; charset=utf-8;", "text", "xml", {{"charset", "utf-8"}}},
    {"Comments", "text/xml (a (nested) \\) comment) ; charset=utf-8 (end)", "text", "xml", {{"charset", "utf-8"}}},
    {"FoldedLines",
     "multipart/related;\r\n boundary=x;\n\ttype=y",
     "multipart",
     "related",
     {{"boundary", "x"}, {"type", "y"}}},
    {"TokenCharacters",
     "application/vnd.ms-excel+xml; x-param*0=!#$%&'*+-.^_`{|}~",
     "application",
     "vnd.ms-excel+xml",
     {{"x-param*0", "!#$%&'*+-.^_`{|}~"}}},
};

class GoodContentType : public testing::TestWithParam<GoodValue> {};

TEST_P(GoodContentType, Parses) {
    const GoodValue& row = GetParam();
    auto parsed = parseContentType(row.value);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type, row.type);
    EXPECT_EQ(parsed->subtype, row.subtype);
    EXPECT_EQ(parsed->params, row.params);
}

INSTANTIATE_TEST_SUITE_P(ContentType, GoodContentType, testing::ValuesIn(kGoodValues), zv::test::RowName());

struct BadValue {
    const char* name;
    std::string value;

    friend void PrintTo(const BadValue& row, std::ostream* os) { *os << row.name; }
};

const BadValue kBadValues[] = {
    {"Empty", ""},
    {"OnlySpaces", "   "},
    {"NoSubtype", "text"},
    {"EmptySubtype", "text/"},
    {"EmptyType", "/xml"},
    {"TwoSlashes", "text/xml/more"},
    {"SpaceInsideAToken", "te xt/xml"},
    {"MissingSemicolon", "text/xml charset=utf-8"},
    {"ParameterWithoutEquals", "text/xml; charset"},
    {"ParameterWithoutValue", "text/xml; charset="},
    {"ParameterWithoutName", "text/xml; =utf-8"},
    {"SpecialInATokenValue", "text/xml; x=a@b"},
    {"UnterminatedQuote", "a/b; x=\"abc"},
    {"BackslashEndsTheValue", "a/b; x=\"abc\\"},
    {"TextAfterAQuotedValue", "a/b; x=\"abc\"def"},
    {"ControlCharacterInQuotes", "a/b; x=\"a\x01z\""},
    {"LineBreakInQuotes", "a/b; x=\"a\r\nz\""},
    {"NulInAToken", "text/x\0ml"s},
    {"NonAsciiInAToken", "text/xm\xC3\xA9"},
    {"UnclosedComment", "text/xml (comment"},
    {"LineBreakThatIsNotAFold", "text/xml;\r\ncharset=utf-8"},
    {"LineBreakAtTheEnd", "text/xml\r\n"},
    {"ParameterNamedTwice", "a/b; x=1; X=2"},
};

class BadContentType : public testing::TestWithParam<BadValue> {};

TEST_P(BadContentType, IsRejected) { EXPECT_FALSE(parseContentType(GetParam().value).has_value()); }

INSTANTIATE_TEST_SUITE_P(ContentType, BadContentType, testing::ValuesIn(kBadValues), zv::test::RowName());

TEST(ContentTypeValue, HelpersJoinAndLookUp) {
    auto parsed = parseContentType("Application/XOP+XML; Type=\"text/xml\"");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->mediaType(), "application/xop+xml");
    EXPECT_EQ(parsed->param("type"), "text/xml");
    EXPECT_EQ(parsed->param("charset"), "");
}

}  // namespace
}  // namespace zvsoap::parse
