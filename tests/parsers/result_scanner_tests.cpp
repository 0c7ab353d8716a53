/*
 * Tests ResultScanner, which filters a SOAP response as it streams. filter rewrites each piece in
 * place and returns how many bytes to keep, while the result element's base64 characters go to a
 * ResultTextSink. In the kept output the taken run is replaced by a single *, with white space and
 * any later markup left in place. scanInPieces feeds a document cut at chosen offsets and records
 * the output, the taken text and the begin calls in a Scan. scanEveryWay requires whole,
 * byte-by-byte and every two-way split to give the same Scan, so the scanner's state must carry
 * across any cut.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapclient/parsers/result_scanner.h"
#include "tests/support/row_names.h"

namespace zvsoap::parse::test {
namespace {

const std::string kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// What the scanner did with a document.
struct Scan {
    std::string output;          // the bytes the parser would get
    std::string taken;           // the characters the sink got
    std::vector<size_t> begins;  // element index of each result whose text is taken

    // Two scans match only when the output, the taken text and every begin index all match.
    bool operator==(const Scan&) const = default;
};

void PrintTo(const Scan& s, std::ostream* os) {
    *os << "output \"" << s.output << "\" taken \"" << s.taken << "\" begins " << s.begins.size();
}

class RecordingSink final : public ResultTextSink {
public:
    explicit RecordingSink(Scan& scan) : scan_(scan) {}
    void beginText(const ResultInfo& result) override { scan_.begins.push_back(result.elementIndex); }
    // Each piece must be non-empty. Pieces are joined, so where the text was split does not affect
    // taken.
    void resultText(const char* data, size_t size) override {
        EXPECT_GT(size, 0u);
        scan_.taken.append(data, size);
    }

private:
    Scan& scan_;
};

// A Parameter named Result with the given type, standing for the declared result that the scanner
// is built with.
Parameter declared(ValueType type) {
    Parameter p;
    p.name = L"Result";
    p.type = type;
    return p;
}

// Filters the document cut at the given ascending offsets.
// `type`: the result's declared type.
Scan scanInPieces(const std::string& doc, bool wrapped, const std::vector<size_t>& cuts,
                  ValueType type = ValueType::Base64) {
    Scan scan;
    RecordingSink sink(scan);
    const Parameter result = declared(type);
    ResultScanner scanner(true, wrapped, result, sink);
    size_t from = 0;
    // filter works in place, so each piece is copied into a writable string and only its first
    // kept bytes are output. Cuts must ascend, because from only moves forward.
    auto feedUpTo = [&](size_t to) {
        std::string piece = doc.substr(from, to - from);
        const size_t kept = scanner.filter(reinterpret_cast<uint8_t*>(piece.data()), piece.size());
        EXPECT_LE(kept, piece.size());
        scan.output.append(piece, 0, kept);
        from = to;
    };
    for (size_t cut : cuts) feedUpTo(cut);
    feedUpTo(doc.size());
    // tookText must agree with whether any characters reached the sink. A result made only of
    // white space gets beginText but leaves tookText false.
    EXPECT_EQ(scanner.tookText(), !scan.taken.empty());
    return scan;
}

// Whole, one byte at a time, and cut in two at every offset: the same scan.
Scan scanEveryWay(const std::string& doc, bool wrapped, ValueType type = ValueType::Base64) {
    const Scan whole = scanInPieces(doc, wrapped, {}, type);
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < doc.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(scanInPieces(doc, wrapped, everyByte, type), whole) << "fed one byte at a time";
    // Cuts run from 0 to doc.size() inclusive, so an empty piece is fed at either end, and a
    // document of n bytes is scanned n+3 times in all. The loop stops at the first mismatching cut
    // so that one offset is reported.
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
        const Scan split = scanInPieces(doc, wrapped, {cut}, type);
        EXPECT_EQ(split, whole) << "cut at offset " << cut;
        if (split != whole) break;
    }
    return whole;
}

// Puts head ahead of Body and body inside it, in a SOAP 1.1 envelope that declares SOAP-ENV, xsi
// and zv. An empty prolog drops the XML declaration.
std::string envelope(const std::string& body, const std::string& head = "",
                     const std::string& prolog = R"(<?xml version="1.0" encoding="UTF-8"?>)") {
    return prolog + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kEnvNs + "\" xmlns:xsi=\"" + kXsiNs +
           "\" xmlns:zv=\"urn:zv\">" + head + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// resultTag must open zv:Result, because the closing tag is fixed.
std::string wrappedResult(const std::string& resultTag, const std::string& text) {
    return "<zv:GetInstallFile4Response>" + resultTag + text + "</zv:Result></zv:GetInstallFile4Response>";
}

// ------------------------------------------------------- text taken out

struct Taken {
    const char* name;
    bool wrapped;
    std::string doc;
    std::string expectedOutput;
    std::string expectedTaken;
    // The element index expected in beginText, counting elements from 0 in document order.
    size_t resultIndex;

    friend void PrintTo(const Taken& row, std::ostream* os) { *os << row.name; }
};

// In WrappedWithLineBreaks, Envelope, Body, the response wrapper and Result are elements 0 to 3.
// In MarkupBeforeTheResult, Header, its look-alike Result and e push the real Result to 6. In
// MultiReference the taken multiRef is 5, since the referencing Result is 3 and Other is 4. Taking
// stops at a reference or a comment, yet all of QQ==QUJD is taken.
const Taken kTaken[] = {
    {"WrappedWithLineBreaks", true, envelope(wrappedResult("<zv:Result>", "QUFB\r\nQkJC\nQw==\n")),
     envelope(wrappedResult("<zv:Result>", "*\r\n\n\n")), "QUFBQkJCQw==", 3},
    {"BareResult", false, envelope("<zv:Result xsi:type=\"xsd:base64Binary\">QUFB</zv:Result>"),
     envelope("<zv:Result xsi:type=\"xsd:base64Binary\">*</zv:Result>"), "QUFB", 2},
    // The reference and what follows it are the parser's: the text goes on there.
    {"ReferenceEndsTheTakingOut", true, envelope(wrappedResult("<zv:Result>", "QUFB&#65;QUE=")),
     envelope(wrappedResult("<zv:Result>", "*&#65;QUE=")), "QUFB", 3},
    {"CommentInsideTheText", true, envelope(wrappedResult("<zv:Result>", " QUFB<!-- x -->QUE=")),
     envelope(wrappedResult("<zv:Result>", " *<!-- x -->QUE=")), "QUFB", 3},
    // Markup the scanner steps over before the result: a Header with a
    // look-alike, comments, a PI and a CDATA section holding '<' and '>',
    // a quoted '>' in an attribute value, an empty element.
    {"MarkupBeforeTheResult", true,
     envelope("<!-- <zv:Result> --><?pi a>b?><zv:Resp a='x>y' b=\"&gt;\"><![CDATA[<zv:Result>]]><zv:Result>QUJD"
              "</zv:Result></zv:Resp>",
              "<SOAP-ENV:Header><zv:Result>SEVBRA==</zv:Result><e/></SOAP-ENV:Header>"),
     envelope("<!-- <zv:Result> --><?pi a>b?><zv:Resp a='x>y' b=\"&gt;\"><![CDATA[<zv:Result>]]><zv:Result>*"
              "</zv:Result></zv:Resp>",
              "<SOAP-ENV:Header><zv:Result>SEVBRA==</zv:Result><e/></SOAP-ENV:Header>"),
     "QUJD", 6},
    // Multi-reference values: the result names a later child of the Body,
    // whose own xsi:type counts.
    {"MultiReference", true,
     envelope("<zv:R><zv:Result href=\"#id0\"/></zv:R><zv:Other id=\"id1\">QUJD</zv:Other>"
              "<multiRef id=\"id0\" xmlns:t=\"http://www.w3.org/1999/XMLSchema\" xsi:type=\"t:base64Binary\">"
              "QUFB</multiRef>"),
     envelope("<zv:R><zv:Result href=\"#id0\"/></zv:R><zv:Other id=\"id1\">QUJD</zv:Other>"
              "<multiRef id=\"id0\" xmlns:t=\"http://www.w3.org/1999/XMLSchema\" xsi:type=\"t:base64Binary\">"
              "*</multiRef>"),
     "QUFB", 5},
    {"Utf8BomAndNoDeclaration", true, "\xEF\xBB\xBF" + envelope(wrappedResult("<zv:Result>", "QUJD"), "", ""),
     "\xEF\xBB\xBF" + envelope(wrappedResult("<zv:Result>", "*"), "", ""), "QUJD", 3},
    {"AfterThePaddingTheCharactersStillGo", true, envelope(wrappedResult("<zv:Result>", "QQ==QUJD")),
     envelope(wrappedResult("<zv:Result>", "*")), "QQ==QUJD", 3},
};

class ResultScannerTakes : public testing::TestWithParam<Taken> {};

TEST_P(ResultScannerTakes, TheResultsBase64CharactersAndLeavesTheMarkerAndWhiteSpace) {
    const Taken& row = GetParam();
    const Scan scan = scanEveryWay(row.doc, row.wrapped);
    EXPECT_EQ(scan.output, row.expectedOutput);
    EXPECT_EQ(scan.taken, row.expectedTaken);
    EXPECT_EQ(scan.begins, std::vector<size_t>{row.resultIndex});
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultScannerTakes, testing::ValuesIn(kTaken), zv::test::RowName());

TEST(ResultScanner, KeepsEveryByteOfAResultThatIsNoBase64) {
    for (const char* tag : {"<zv:Result>",
                            "<zv:Result xmlns:s=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                            "xsi:type=\"s:string\">"}) {
        const std::string doc = envelope(wrappedResult(tag, "QUJD\nREVG"));
        // A plain Result declared String and a Result declared Base64 whose own xsi:type says
        // string are both left whole. The element's own xsi:type therefore outweighs the declared
        // type.
        const ValueType type = std::string(tag) == "<zv:Result>" ? ValueType::String : ValueType::Base64;
        const Scan scan = scanEveryWay(doc, true, type);
        EXPECT_EQ(scan.output, doc);
        EXPECT_TRUE(scan.begins.empty());
    }
}

TEST(ResultScanner, AResultOfWhiteSpaceOnlyIsReportedButNothingIsTaken) {
    // begins holds 3 even though nothing is taken, and scanInPieces checks that tookText stays
    // false.
    const std::string doc = envelope(wrappedResult("<zv:Result>", " \n "));
    const Scan scan = scanEveryWay(doc, true);
    EXPECT_EQ(scan.output, doc);
    EXPECT_EQ(scan.begins, std::vector<size_t>{3});
}

// ------------------------------------------------- left alone entirely

struct Untouched {
    const char* name;
    bool wrapped;
    std::string doc;

    friend void PrintTo(const Untouched& row, std::ostream* os) { *os << row.name; }
};

// Documents that must pass through byte for byte with no result reported. They include faults,
// empty or misplaced results, other envelope namespaces and encodings, and a doctype. They also
// include references in attributes, namespace declarations or ids, undeclared prefixes, an
// unquoted attribute and text before the root.
const Untouched kUntouched[] = {
    {"Fault", false,
     envelope("<SOAP-ENV:Fault><faultcode>QUJD</faultcode><faultstring>QUJD</faultstring></SOAP-ENV:Fault>")},
    {"FaultInsteadOfTheWrapper", true, envelope("<SOAP-ENV:Fault><zv:Result>QUJD</zv:Result></SOAP-ENV:Fault>")},
    {"EmptyResult", true, envelope("<zv:R><zv:Result/></zv:R><zv:S><zv:Result>QUJD</zv:Result></zv:S>")},
    {"NotAnEnvelope", false, "<Envelope><Body><Result>QUJD</Result></Body></Envelope>"},
    {"Soap12Envelope", false,
     "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><Result>QUJD</Result></e:Body>"
     "</e:Envelope>"},
    {"Utf16Bom", false, "\xFF\xFE<\0"},
    {"DeclaredUtf16", false, envelope("<zv:Result>QUJD</zv:Result>", "", R"(<?xml version="1.0" encoding="UTF-16"?>)")},
    {"DeclaredShiftJis", false,
     envelope("<zv:Result>QUJD</zv:Result>", "", R"(<?xml version='1.0' encoding='Shift_JIS'?>)")},
    {"Doctype", false, "<!DOCTYPE x [<!ENTITY e 'QUJD'>]>" + envelope("<zv:Result>QUJD</zv:Result>", "", "")},
    {"ReferenceInTheResultsAttribute", false, envelope("<zv:Result xsi:type=\"&x;\">QUJD</zv:Result>")},
    {"ReferenceInANamespaceDeclaration", true,
     envelope("<zv:W xmlns:q=\"urn:a&amp;b\"><zv:Result>QUJD</zv:Result></zv:W>")},
    {"UndeclaredPrefix", false, envelope("<q:Result>QUJD</q:Result>")},
    {"ResultOutsideTheWrapper", true, envelope("<zv:Empty/><zv:Other><zv:Result>QUJD</zv:Result></zv:Other>")},
    {"AttachmentReference", true, envelope(wrappedResult("<zv:Result href=\"cid:x\">", "QUJD"))},
    {"ReferenceInTheId", true, envelope("<zv:R><zv:Result href=\"#a\"/></zv:R><m id=\"&#97;\">QUJD</m>")},
    {"UndeclaredAttributePrefix", false, envelope("<zv:Result q:a=\"1\">QUJD</zv:Result>")},
    {"BrokenAttribute", false, envelope("<zv:Result a=1>QUJD</zv:Result>")},
    {"TextBeforeTheRoot", false, "x" + envelope("<zv:Result>QUJD</zv:Result>", "", "")},
};

class ResultScannerLeaves : public testing::TestWithParam<Untouched> {};

TEST_P(ResultScannerLeaves, EveryByteAsItWas) {
    const Untouched& row = GetParam();
    const Scan scan = scanEveryWay(row.doc, row.wrapped);
    EXPECT_EQ(scan.output, row.doc);
    EXPECT_EQ(scan.taken, "");
    EXPECT_TRUE(scan.begins.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultScannerLeaves, testing::ValuesIn(kUntouched), zv::test::RowName());

TEST(ResultScanner, ALargeResultLeavesOnlyTheMarkerAndTheLineBreaks) {
    std::string text;
    // 20000 lines of 76 A plus CRLF make 1,560,000 bytes of text. This test therefore feeds
    // 4096-byte pieces only, because scanEveryWay would rescan the whole document once per offset.
    for (int line = 0; line < 20000; ++line) text += std::string(76, 'A') + "\r\n";
    const std::string doc = envelope(wrappedResult("<zv:Result>", text));
    Scan scan;
    RecordingSink sink(scan);
    const Parameter result = declared(ValueType::Base64);
    ResultScanner scanner(true, true, result, sink);
    std::string output;
    for (size_t at = 0; at < doc.size(); at += 4096) {
        std::string piece = doc.substr(at, 4096);
        output.append(piece, 0, scanner.filter(reinterpret_cast<uint8_t*>(piece.data()), piece.size()));
    }
    std::string breaks;
    for (int line = 0; line < 20000; ++line) breaks += "\r\n";
    // One * stands for all 1,520,000 taken characters, and every CRLF stays in the output.
    EXPECT_EQ(output, envelope(wrappedResult("<zv:Result>", "*" + breaks)));
    EXPECT_EQ(scan.taken.size(), 20000u * 76);
    EXPECT_TRUE(scanner.passive());
}

}  // namespace
}  // namespace zvsoap::parse::test
