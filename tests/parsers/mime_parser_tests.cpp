/*
 * Drives MimeParser through tables of well-formed and malformed multipart bodies, plus standalone
 * tests on boundary length and on streaming. Each row supplies a message, a boundary (default bnd)
 * and Limits. mimeParser turns the boundary and limits into a factory that builds a parser around
 * whatever PartSink it is handed, and the rows go to expectParts or expectFailure along with that
 * factory. The streaming tests skip those helpers: they feed a parser by hand and read
 * PartRecorder's byte and call counters, which bound how much data the parser holds back and how
 * finely it splits that data.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunked_feed.h"
#include "soapclient/parsers/parsers.h"
#include "tests/support/row_names.h"

namespace zvsoap::parse::test {
namespace {

using namespace std::string_literals;

// Returns a factory rather than a parser, so each call builds a new MimeParser bound to the sink
// it is given. The boundary and limits are captured by value, so the factory does not depend on
// the caller's arguments staying alive.
auto mimeParser(std::string boundary, Limits limits = {}) {
    return [boundary, limits](PartSink& sink) { return std::make_unique<MimeParser>(boundary, sink, limits); };
}

// Builds one expected RecordedPart. Every header field after data defaults to empty, so a row
// names only the headers it expects. ended is true because the recorder sets it only on endPart,
// which means each expected part must have been closed.
RecordedPart part(size_t index, std::string data, std::string type = {}, std::string id = {}, std::string location = {},
                  std::string encoding = {}) {
    return {{index, std::move(id), std::move(type), std::move(location), std::move(encoding)}, std::move(data), true};
}

// ------------------------------------------------------------- good bodies

struct GoodMime {
    const char* name;
    std::string message;
    std::vector<RecordedPart> parts;
    // Rows that exercise other boundaries override this field. Limits stay at their defaults
    // unless a row sets one field with a designated initializer.
    std::string boundary = "bnd";
    Limits limits = {};

    // Makes gtest print a failing row as its name alone instead of dumping the whole message.
    friend void PrintTo(const GoodMime& row, std::ostream* os) { *os << row.name; }
};

// Shared by the MtomPackage row's message and its boundary field, which must match byte for byte.
const std::string kMtomBoundary = "uuid:0ca0e16e-feb1-426c-97d8-c4508ada5e82";

// The expected parts show the normalisation the parser applies: Content-ID loses its angle
// brackets, and Content-Transfer-Encoding is lower-cased (BASE64 becomes base64). Header values
// are trimmed, and folded lines are joined with the CRLF dropped but the leading tab or spaces
// kept. The line break before a delimiter belongs to the delimiter, so end\r\r\n--bnd-- yields
// end\r. The limit rows sit exactly on their limits: Content-Type: a/b\r\n is 19 bytes, and the
// blank line adds 2 more, which equals maxHeaderBytes 21.
const GoodMime kGoodMime[] = {
    {"SinglePart",
     "--bnd\r\nContent-Type: text/xml\r\n\r\n<Envelope/>\r\n--bnd--\r\n",
     {part(0, "<Envelope/>", "text/xml")}},
    {"SoapWithAttachments",
     "--bnd\r\n"
     "Content-Type: text/xml; charset=UTF-8\r\n"
     "Content-Transfer-Encoding: 8bit\r\n"
     "Content-ID: <root.part@example>\r\n"
     "\r\n"
     "<Envelope/>\r\n"
     "--bnd\r\n"
     "Content-Type: application/zip\r\n"
     "Content-Transfer-Encoding: BASE64\r\n"
     "Content-ID: <pkg.zip>\r\n"
     "Content-Location: ZVClientUpdate.zip\r\n"
     "\r\n"
     "UEsDBAo=\r\n"
     "--bnd--",
     {part(0, "<Envelope/>", "text/xml; charset=UTF-8", "root.part@example", "", "8bit"),
      part(1, "UEsDBAo=", "application/zip", "pkg.zip", "ZVClientUpdate.zip", "base64")}},
    {"MtomPackage",
     "--" + kMtomBoundary +
         "\r\n"
         "Content-Type: application/xop+xml; charset=UTF-8; type=\"text/xml\"\r\n"
         "Content-Transfer-Encoding: binary\r\n"
         "Content-ID: <root.message@cxf.apache.org>\r\n"
         "\r\n"
         "<Envelope><Include href=\"cid:att\"/></Envelope>\r\n"
         "--" +
         kMtomBoundary +
         "\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: binary\r\n"
         "Content-ID: <att>\r\n"
         "\r\n" +
         bytes0To255() +
         "\r\n"
         "--" +
         kMtomBoundary + "--\r\n",
     {part(0, "<Envelope><Include href=\"cid:att\"/></Envelope>",
           "application/xop+xml; charset=UTF-8; type=\"text/xml\"", "root.message@cxf.apache.org", "", "binary"),
      part(1, bytes0To255(), "application/octet-stream", "att", "", "binary")},
     kMtomBoundary},
    {"PreambleAndEpilogueIgnored",
     "This is a preamble --bnd\r\n--bn\r\n--bnd\r\n\r\nbody\r\n--bnd--\r\nepilogue\r\n--bnd\r\nContent-Type: x\r\n",
     {part(0, "body")}},
    {"PreambleEndingInCrlf", "\r\n--bnd\r\n\r\nbody\r\n--bnd--", {part(0, "body")}},
    {"TransportPaddingAfterBoundaries",
     "--bnd \t \r\n\r\nbody\r\n--bnd\t\r\n\r\ntwo\r\n--bnd-- \r\n",
     {part(0, "body"), part(1, "two")}},
    {"FoldedHeaderUnfolded",
     "--bnd\r\nContent-Type: multipart/related;\r\n\ttype=\"text/xml\";\r\n  start=\"<a>\"\r\n\r\nx\r\n--bnd--",
     {part(0, "x", "multipart/related;\ttype=\"text/xml\";  start=\"<a>\"")}},
    {"HeaderNamesIgnoreCase",
     "--bnd\r\nCONTENT-id:<X>\r\ncontent-TYPE :  a/b  \r\nX-Other: y\r\ncontent-transfer-encoding: Quoted-Printable\r\n"
     "\r\nx\r\n--bnd--",
     {part(0, "x", "a/b", "X", "", "quoted-printable")}},
    {"ContentIdWithoutBrackets", "--bnd\r\nContent-ID: plain-id\r\n\r\nx\r\n--bnd--", {part(0, "x", "", "plain-id")}},
    {"EmptyBodyRightAfterHeaders", "--bnd\r\nContent-Type: a/b\r\n\r\n--bnd--", {part(0, "", "a/b")}},
    {"EmptyBodyWithLineBreak", "--bnd\r\nContent-Type: a/b\r\n\r\n\r\n--bnd--", {part(0, "", "a/b")}},
    {"NoHeadersAndNoBody", "--bnd\r\n\r\n--bnd\r\n\r\nx\r\n--bnd--", {part(0, ""), part(1, "x")}},
    {"DelimiterLookalikesStayInTheData",
     "--bnd\r\n\r\nA--bnd\r\n--bn\r\n-\r\n\r--bnd\n-\r\r\n\n\n--bnq\r\n--bnd--",
     {part(0, "A--bnd\r\n--bn\r\n-\r\n\r--bnd\n-\r\r\n\n\n--bnq")}},
    {"CarriageReturnBeforeTheDelimiterLineBreak", "--bnd\r\n\r\nend\r\r\n--bnd--", {part(0, "end\r")}},
    {"BlankLinesInTheData", "--bnd\r\n\r\n\r\n\r\ndata\r\n\r\n\r\n--bnd--", {part(0, "\r\n\r\ndata\r\n\r\n")}},
    {"BareLineFeeds",
     "--bnd\nContent-Type: a/b\n\nline1\nline2\n--bnd\n\nz\n--bnd--\n",
     {part(0, "line1\nline2", "a/b"), part(1, "z")}},
    {"CloseWithoutFinalLineBreak", "--bnd\r\n\r\nx\r\n--bnd--", {part(0, "x")}},
    {"BoundaryWithSpacesAndPunctuation",
     "--a b'()+_,-./:=?\r\n\r\nx\r\n--a b'()+_,-./:=?--",
     {part(0, "x")},
     "a b'()+_,-./:=?"},
    {"PartsExactlyAtTheLimit",
     "--bnd\r\n\r\n1\r\n--bnd\r\n\r\n2\r\n--bnd--",
     {part(0, "1"), part(1, "2")},
     "bnd",
     {.maxParts = 2}},
    {"HeadersExactlyAtTheLimit",
     "--bnd\r\nContent-Type: a/b\r\n\r\nx\r\n--bnd--",
     {part(0, "x", "a/b")},
     "bnd",
     {.maxHeaderBytes = 21}},
};

class GoodMimeBody : public testing::TestWithParam<GoodMime> {};

TEST_P(GoodMimeBody, YieldsItsPartsHoweverTheBytesArrive) {
    const GoodMime& row = GetParam();
    // A factory is passed instead of a parser because the parser must be constructed around the
    // sink that expectParts supplies.
    expectParts(mimeParser(row.boundary, row.limits), row.message, row.parts);
}

// Creates one test per row, and RowName is passed as gtest's name generator.
INSTANTIATE_TEST_SUITE_P(Mime, GoodMimeBody, testing::ValuesIn(kGoodMime), zv::test::RowName());

// -------------------------------------------------------------- bad bodies

struct BadMime {
    const char* name;
    std::string message;
    ParseError code;
    const char* detail = "";  // in the error text
    std::string boundary = "bnd";
    Limits limits = {};

    friend void PrintTo(const BadMime& row, std::ostream* os) { *os << row.name; }
};

// The rows fall into groups. A missing or foreign first delimiter gives BoundaryNotFound, and
// input that stops before the closing delimiter gives Truncated. Bytes after a boundary that are
// neither padding nor a line break give TextAfterBoundary. The size rows are worked against their
// limits: a/bc makes 22 header bytes against 21, the third part exceeds maxParts 2, and the
// 28-byte message exceeds maxTotalBytes 20. BoundaryTooLong has an empty message yet expects
// BadBoundary rather than BoundaryNotFound, so the boundary is judged before any input.
const BadMime kBadMime[] = {
    {"EmptyBody", "", ParseError::BoundaryNotFound},
    {"NoDelimiterAnywhere", "just text, --bnd not at a line start", ParseError::BoundaryNotFound},
    {"OtherBoundary", "--other\r\n\r\nx\r\n--other--", ParseError::BoundaryNotFound},
    {"NeverClosed", "--bnd\r\n\r\ndata", ParseError::Truncated},
    {"EndsAfterALaterDelimiter", "--bnd\r\n\r\ndata\r\n--bnd\r\n", ParseError::Truncated},
    {"EndsInTheHeaders", "--bnd\r\nContent-Type: a/b\r\n", ParseError::Truncated},
    {"EndsInTheBoundaryLine", "--bnd  ", ParseError::Truncated},
    {"EndsInHalfAClosingDash", "--bnd\r\n\r\nx\r\n--bnd-", ParseError::Truncated},
    {"TextAfterTheBoundary", "--bndx\r\n\r\nx\r\n--bnd--", ParseError::TextAfterBoundary},
    {"TextAfterAnInnerBoundary", "--bnd\r\n\r\nx\r\n--bnd2\r\n\r\ny\r\n--bnd--", ParseError::TextAfterBoundary},
    {"SingleDashAfterTheBoundary", "--bnd-\r\n", ParseError::TextAfterBoundary},
    {"CarriageReturnWithoutLineFeed", "--bnd\r\r\n", ParseError::TextAfterBoundary},
    {"ClosesBeforeAnyPart", "--bnd--\r\n", ParseError::ClosedWithoutParts},
    {"HeaderLineWithoutColon", "--bnd\r\nContent-Type a/b\r\n\r\nx\r\n--bnd--", ParseError::MalformedHeader,
     "without a colon"},
    {"HeaderWithEmptyName", "--bnd\r\n: a/b\r\n\r\nx\r\n--bnd--", ParseError::MalformedHeader, "header name"},
    {"HeaderNameWithSpace", "--bnd\r\nContent Type: a/b\r\n\r\nx\r\n--bnd--", ParseError::MalformedHeader,
     "header name"},
    {"ContinuationBeforeAnyHeader", "--bnd\r\n folded\r\n\r\nx\r\n--bnd--", ParseError::MalformedHeader,
     "continuation line"},
    {"DuplicateContentType", "--bnd\r\nContent-Type: a/b\r\ncontent-type: c/d\r\n\r\nx\r\n--bnd--",
     ParseError::DuplicateHeader, "content-type appears twice"},
    {"DuplicateContentId", "--bnd\r\nContent-ID: <a>\r\nContent-ID: <b>\r\n\r\nx\r\n--bnd--",
     ParseError::DuplicateHeader, "Content-ID appears twice"},
    {"NulInAHeader", "--bnd\r\nContent-Type: a\0b\r\n\r\nx\r\n--bnd--"s, ParseError::MalformedHeader,
     "control character"},
    {"BareCarriageReturnInAHeader", "--bnd\r\nContent-Type: a\rb\r\n\r\nx\r\n--bnd--", ParseError::MalformedHeader,
     "control character"},
    {"HeadersOverTheLimit",
     "--bnd\r\nContent-Type: a/bc\r\n\r\nx\r\n--bnd--",
     ParseError::HeadersTooLarge,
     "headers exceed 21",
     "bnd",
     {.maxHeaderBytes = 21}},
    {"EndlessHeaderLine",
     "--bnd\r\nX: " + std::string(100, 'y'),
     ParseError::HeadersTooLarge,
     "headers exceed 64",
     "bnd",
     {.maxHeaderBytes = 64}},
    {"EndlessBoundaryPadding",
     "--bnd" + std::string(100, ' '),
     ParseError::BoundaryLineTooLong,
     "",
     "bnd",
     {.maxHeaderBytes = 64}},
    {"MorePartsThanTheLimit",
     "--bnd\r\n\r\n1\r\n--bnd\r\n\r\n2\r\n--bnd\r\n\r\n3\r\n--bnd--",
     ParseError::TooManyParts,
     "more than 2 parts",
     "bnd",
     {.maxParts = 2}},
    {"BodyPastTheSizeLimit",
     "--bnd\r\n\r\n0123456789\r\n--bnd--",
     ParseError::MessageTooLarge,
     "",
     "bnd",
     {.maxTotalBytes = 20}},
    {"EmptyBoundary", "--\r\n\r\nx\r\n----", ParseError::BadBoundary, "", ""},
    {"BoundaryWithLineBreak", "--a\r\nb\r\n\r\nx\r\n--a\r\nb--", ParseError::BadBoundary, "", "a\r\nb"},
    {"BoundaryEndingInSpace", "--a \r\n\r\nx\r\n--a --", ParseError::BadBoundary, "", "a "},
    {"BoundaryTooLong", "", ParseError::BadBoundary, "", std::string(257, 'b')},
};

class BadMimeBody : public testing::TestWithParam<BadMime> {};

TEST_P(BadMimeBody, FailsTheSameWayHoweverTheBytesArrive) {
    const BadMime& row = GetParam();
    // row.detail is the text expected inside the error message, and it is checked along with the
    // code.
    expectFailure(mimeParser(row.boundary, row.limits), row.message, row.code, row.detail);
}

INSTANTIATE_TEST_SUITE_P(Mime, BadMimeBody, testing::ValuesIn(kBadMime), zv::test::RowName());

// Sets the top of the boundary length range: 256 bytes are accepted here, while the
// BoundaryTooLong row shows that 257 are refused.
TEST(MimeBoundary, LongestAcceptedBoundaryWorks) {
    const std::string boundary(256, 'b');
    const Outcome outcome = parseWhole(mimeParser(boundary), "--" + boundary + "\r\n\r\nx\r\n--" + boundary + "--");
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.parts, std::vector<RecordedPart>{part(0, "x")});
}

// A part's data reaches the sink while the part is still arriving; only the
// bytes that may begin a delimiter wait for the next feed.
TEST(MimeStreaming, HandsOutDataBeforeThePartEnds) {
    std::string data;
    // Builds at least 1 MiB of data in which every seventh chunk is \r\n--bn\r. That
    // near-delimiter makes the parser hold bytes back and then release them as data.
    for (size_t i = 0; data.size() < (1 << 20); ++i) data += (i % 7 == 0) ? "\r\n--bn\r" : "0123456789abcdef";
    const std::string message = "--bnd\r\n\r\n" + data + "\r\n--bnd--";
    // The longest tail that could still begin a delimiter is CRLF plus --bnd, which is 7 bytes.
    // The parser may withhold no more than this.
    const size_t lookBehind = std::string("\r\n--bnd").size();

    PartRecorder recorder;
    MimeParser parser("bnd", recorder);
    // Length of --bnd\r\n\r\n, the bytes that come before the part's data.
    const size_t bodyStart = 9;
    const size_t piece = 4096;
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t n = std::min(piece, message.size() - at);
        ASSERT_TRUE(parser.feed(reinterpret_cast<const uint8_t*>(message.data()) + at, n));
        // Data bytes fed so far, capped at data.size() once the closing delimiter arrives. After
        // the first 4096-byte feed this is 4087, so at least 4080 bytes must already have been
        // delivered.
        const size_t fedData = std::min(at + n - bodyStart, data.size());
        ASSERT_GE(recorder.dataBytes + lookBehind, fedData) << "after feeding " << at + n << " bytes";
    }
    // finish must release whatever was held back, so the single part's data comes out intact.
    ASSERT_TRUE(parser.finish());
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_EQ(recorder.parts[0].data, data);
}

// Line breaks, dashes and near-delimiters inside a part are data like any
// other bytes: each feed reaches the sink as one piece (two when it ends in
// bytes held back), not line by line. A large binary part has a line break
// every 256 bytes on average.
TEST(MimeStreaming, HandsOutEachFeedInOnePiece) {
    std::string data;
    // Each chunk holds line breaks, dashes or a near-delimiter, so splitting data at lines or at
    // candidate delimiters would push dataCalls far past the bound below.
    for (size_t i = 0; data.size() < (1 << 20); ++i) data += (i % 3 == 0) ? "\r\n--bn\r\n-" : "\n0123456789\r\n";
    const std::string message = "--bnd\r\n\r\n" + data + "\r\n--bnd--";
    const size_t piece = 64 * 1024;
    // Ceiling division. The message is 18 bytes plus at least 1 MiB of data, which is just over 16
    // pieces of 64 KiB. That gives 17 feeds, so at most 34 data calls are allowed.
    const size_t feeds = (message.size() + piece - 1) / piece;

    PartRecorder recorder;
    MimeParser parser("bnd", recorder);
    for (size_t at = 0; at < message.size(); at += piece) {
        const size_t n = std::min(piece, message.size() - at);
        ASSERT_TRUE(parser.feed(reinterpret_cast<const uint8_t*>(message.data()) + at, n));
    }
    ASSERT_TRUE(parser.finish());
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_EQ(recorder.parts[0].data, data);
    EXPECT_LE(recorder.dataCalls, 2 * feeds);
}

}  // namespace
}  // namespace zvsoap::parse::test
