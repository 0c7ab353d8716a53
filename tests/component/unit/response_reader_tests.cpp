/*
 * Drives readResponse over SOAP 1.1 envelopes fed from MemorySource and checks the ResponseOutcome
 * it returns. The cases are exact text, xsi:type overriding the declared type, base64 decoded at
 * any read size, multi-reference values, each ResultKind, fault fields, and the HRESULT thrown for
 * refused envelopes. envelope and wrapped build the XML around a body or a result. operation
 * describes an output named Result, wrapped in an OpResponse element unless told otherwise. A
 * Base64 declaration sends the result down the streaming path and a String one down the
 * whole-document path, so several rows repeat a case under both.
 */
#include "soapclient/com/errors.h"
#include "soapclient/response/response_reader.h"

#include "tests/component/unit/test_util.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

namespace zvsoap {
namespace {

using test::failureOf;
using test::MemorySource;

// Declares the xsi and xsd prefixes that the rows use in xsi:type, plus a header element the
// reader must skip.
constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<S:Header><h>ignored</h></S:Header><S:Body>";
constexpr char kTail[] = "</S:Body></S:Envelope>";

std::string envelope(const std::string& body) { return kHead + body + kTail; }
std::string wrapped(const std::string& result) {
    return envelope("<r:OpResponse xmlns:r=\"urn:r\">" + result + "</r:OpResponse>");
}

// With wrappedOutput false, the reader expects Result as a direct child of Body, as in the
// BareResult row.
Operation operation(ValueType type, bool wrappedOutput = true) {
    Operation op;
    op.hasOutput = true;
    op.outputWrapped = wrappedOutput;
    op.output.name = L"Result";
    op.output.type = type;
    return op;
}

TEST(ResponseReader, TextComesBackExactly) {
    // Leading blanks, a carriage return sent as a reference, entities, CDATA.
    MemorySource source(wrapped("<Result>  6.0&#xD;\n&amp;<![CDATA[<x>]]> </Result>"));
    const ResponseOutcome o = readResponse(source, operation(ValueType::String));
    EXPECT_FALSE(o.isFault);
    EXPECT_EQ(o.kind, ResultKind::Text);
    // Nothing is trimmed: &#xD; becomes the CR before the literal newline, &amp; becomes &, and
    // the CDATA section keeps <x> as text.
    EXPECT_EQ(o.text, L"  6.0\r\n&<x> ");
}

TEST(ResponseReader, XsiTypeOverridesTheDeclaredType) {
    // The declared type is String, but xsi:type int wins, and the blanks around -42 are accepted.
    MemorySource source(wrapped("<Result xsi:type=\"xsd:int\"> -42 </Result>"));
    const ResponseOutcome o = readResponse(source, operation(ValueType::String));
    EXPECT_EQ(o.kind, ResultKind::Integer);
    EXPECT_EQ(o.integer, -42);
}

TEST(ResponseReader, Base64StreamsWhateverTheReadSize) {
    const std::string xml = wrapped("<Result>AAEC\n/w==</Result>");
    // Reads of 1 and 7 bytes split tags and base64 groups at different places; the last size reads
    // everything at once.
    for (size_t step : {size_t{1}, size_t{7}, xml.size()}) {
        MemorySource source(xml, step);
        const ResponseOutcome o = readResponse(source, operation(ValueType::Base64));
        ASSERT_EQ(o.kind, ResultKind::Bytes) << step;
        ASSERT_EQ(o.bytes.size(), 4u) << step;
        EXPECT_EQ(std::vector<uint8_t>(o.bytes.data(), o.bytes.data() + 4), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    }
}

// The result's base64 characters are taken out of the bytes before the SAX
// reader sees them; where the text goes on through the reader (after a
// reference, a comment, a CDATA section) the bytes continue in order.
struct Base64Row {
    const char* name;
    std::string result;
    std::vector<uint8_t> bytes;
};

// OnlyCData gives three bytes from one group. Empty gives Bytes of length zero, not Nil or Text.
// The last row binds its own prefix t to the XML Schema namespace, so xsi:type is resolved by
// namespace rather than by prefix.
const Base64Row kBase64[] = {
    {"LineBreaks", "<Result>\r\n  AAEC\r\n/w==\r\n</Result>", {0, 1, 2, 0xFF}},
    {"ThenAReference", "<Result>AAEC&#x2F;w==</Result>", {0, 1, 2, 0xFF}},
    {"ThenAComment", "<Result>AAEC<!-- c -->/w==</Result>", {0, 1, 2, 0xFF}},
    {"ThenCData", "<Result>AA<![CDATA[EC]]>/w==</Result>", {0, 1, 2, 0xFF}},
    {"OnlyCData", "<Result><![CDATA[AAEC]]></Result>", {0, 1, 2}},
    {"Empty", "<Result></Result>", {}},
    {"XsiTypeOfAnotherPrefix",
     "<Result xmlns:t=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"t:base64Binary\">AAEC</Result>",
     {0, 1, 2}},
};

class Base64Result : public ::testing::TestWithParam<Base64Row> {};

TEST_P(Base64Result, DecodesWhateverTheReadSize) {
    const std::string xml = wrapped(GetParam().result);
    for (size_t step : {size_t{1}, size_t{5}, xml.size()}) {
        MemorySource source(xml, step);
        const ResponseOutcome o = readResponse(source, operation(ValueType::Base64), 3);
        ASSERT_EQ(o.kind, ResultKind::Bytes) << step;
        EXPECT_EQ(std::vector<uint8_t>(o.bytes.data(), o.bytes.data() + o.bytes.size()), GetParam().bytes) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64Result, ::testing::ValuesIn(kBase64), zv::test::RowName());

// SOAP encoding's multi-reference form: the value is a later child of the
// Body, streamed like any base64 result.
TEST(ResponseReader, MultiReferenceValueDecodesWhateverTheReadSize) {
    // Result's href #id0 passes over the first multiRef (id1) and picks the second one. Its own
    // xsi:type base64 makes the result Bytes for each declared type below.
    const std::string xml = envelope(
        "<r:OpResponse xmlns:r=\"urn:r\"><Result href=\"#id0\"/></r:OpResponse>"
        "<multiRef id=\"id1\">AAAA</multiRef><multiRef id=\"id0\" "
        "xmlns:e=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xsi:type=\"e:base64\">AAEC\n/w==</multiRef>");
    for (const ValueType declared : {ValueType::Base64, ValueType::String, ValueType::Other}) {
        for (size_t step : {size_t{1}, size_t{5}, xml.size()}) {
            MemorySource source(xml, step);
            const ResponseOutcome o = readResponse(source, operation(declared), 3);
            ASSERT_EQ(o.kind, ResultKind::Bytes) << step;
            EXPECT_EQ(std::vector<uint8_t>(o.bytes.data(), o.bytes.data() + o.bytes.size()),
                      (std::vector<uint8_t>{0, 1, 2, 0xFF}))
                << step;
        }
    }
}

TEST(ResponseReader, LargeBase64ResultComesWhole) {
    std::string text;
    std::vector<uint8_t> expected;
    // Each of the 4096 lines has 64 characters plus CRLF and decodes to 48 bytes. That gives
    // 196608 bytes from about 270 KB of text, read 4096 bytes at a time.
    for (int line = 0; line < 4096; ++line) {
        text += "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n";  // 0..47
        for (uint8_t b = 0; b < 48; ++b) expected.push_back(b);
    }
    MemorySource source(wrapped("<Result>" + text + "</Result>"), 4096);
    const ResponseOutcome o = readResponse(source, operation(ValueType::Base64), expected.size());
    ASSERT_EQ(o.kind, ResultKind::Bytes);
    EXPECT_TRUE(std::vector<uint8_t>(o.bytes.data(), o.bytes.data() + o.bytes.size()) == expected);
}

struct KindRow {
    const char* name;
    std::string xml;
    ValueType declared;
    ResultKind kind;
    std::wstring reference;
};

// Absent has a wrapper but no Result. nil wins over text, and href wins over text. An explicit
// xsi:type string turns a Base64 declaration into Text.
const KindRow kKinds[] = {
    {"Nil", wrapped("<Result xsi:nil=\"true\"/>"), ValueType::String, ResultKind::Nil, L""},
    {"EmptyText", wrapped("<Result></Result>"), ValueType::String, ResultKind::Text, L""},
    {"Absent", wrapped(""), ValueType::String, ResultKind::Absent, L""},
    {"Href", wrapped("<Result href=\"cid:part@x\"/>"), ValueType::Base64, ResultKind::Reference, L"cid:part@x"},
    {"XopInclude",
     wrapped("<Result><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:p\"/></Result>"),
     ValueType::Base64, ResultKind::Reference, L"cid:p"},
    {"BareResult", envelope("<Result xsi:type=\"xsd:boolean\">true</Result>"), ValueType::String, ResultKind::Boolean,
     L""},
    {"NilBase64", wrapped("<Result xsi:nil=\"1\">AAEC</Result>"), ValueType::Base64, ResultKind::Nil, L""},
    {"HrefWithText", wrapped("<Result href=\"cid:p\">AAEC</Result>"), ValueType::Base64, ResultKind::Reference,
     L"cid:p"},
    {"TextInsteadOfBase64", wrapped("<Result xsi:type=\"xsd:string\">AAEC</Result>"), ValueType::Base64,
     ResultKind::Text, L""},
};

class Kind : public ::testing::TestWithParam<KindRow> {};

TEST_P(Kind, IsRecognised) {
    const KindRow& row = GetParam();
    MemorySource source(row.xml);
    // Only BareResult puts Result straight under Body, so only that row needs the unwrapped
    // operation.
    const bool bare = std::string(row.name) == "BareResult";
    const ResponseOutcome o = readResponse(source, operation(row.declared, !bare));
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(o.reference, row.reference);
}

INSTANTIATE_TEST_SUITE_P(Results, Kind, ::testing::ValuesIn(kKinds), zv::test::RowName());

TEST(ResponseReader, FaultKeepsItsTextsAndTheDetailHresult) {
    for (ValueType declared : {ValueType::String, ValueType::Base64}) {  // DOM and SAX
        MemorySource source(
            envelope("<S:Fault><faultcode>S:Client</faultcode><faultstring>no package</faultstring>"
                     "<detail><e><hresult>-2147024891</hresult></e></detail></S:Fault>"));
        const ResponseOutcome o = readResponse(source, operation(declared));
        ASSERT_TRUE(o.isFault);
        EXPECT_EQ(o.fault.code, L"S:Client");
        EXPECT_EQ(o.fault.string, L"no package");
        // The decimal -2147024891 in the detail's hresult element is read as a signed 32-bit code
        // equal to E_ACCESSDENIED, and faultcode keeps its S: prefix as written.
        EXPECT_EQ(o.fault.scode, E_ACCESSDENIED);
    }
    MemorySource plain(
        envelope("<S:Fault><faultcode>S:Server</faultcode><faultstring>x</faultstring>"
                 "<detail><HRESULT>1</HRESULT></detail></S:Fault>"));
    EXPECT_EQ(readResponse(plain, operation(ValueType::String)).fault.scode, E_FAIL);  // not a failure code
}

// Nests the given number of empty d elements around an otherwise valid one-group base64 result.
// The rows use 300 levels, which both reading paths must refuse.
std::string deep(int levels) {
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
        open += "<d>";
        close += "</d>";
    }
    // In the header, which is otherwise skipped.
    std::string xml = wrapped("<Result>AA==</Result>");
    // The nesting goes in after <h>ignored</h>, just before the header closes.
    xml.insert(xml.find("</S:Header>"), open + close);
    return xml;
}

struct RefusedRow {
    const char* name;
    std::string xml;
    ValueType declared;
    HRESULT expected;
};

// The Dtd rows refuse a DOCTYPE on both paths, even one declaring an entity the result uses.
// NoBody keeps only the Envelope start tag from kHead. Base64CutInAGroup stops after three
// characters of a group. In the 64 KiB rows, 256000 and 96000 are multiples of four, so AAE= and
// A*AA each start exactly on a group boundary. The last two rows point href at id1: once with no
// such element, and once at one nested in the wrapper rather than placed under Body.
const RefusedRow kRefused[] = {
    {"Dtd", "<?xml version=\"1.0\"?><!DOCTYPE S:Envelope [<!ENTITY e \"x\">]>" + wrapped("<Result>&e;</Result>"),
     ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"DtdStreamed", "<!DOCTYPE x>" + wrapped("<Result>AA==</Result>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"Soap12", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
     ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"NotAnEnvelope", "<html><body/></html>", ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"NoBody", std::string(kHead).substr(0, std::string(kHead).find("<S:Header>")) + "</S:Envelope>", ValueType::String,
     ZVSOAP_E_MALFORMED_RESPONSE},
    {"NotWellFormed", wrapped("<Result>x</Resul>"), ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"NotWellFormedStreamed", wrapped("<Result>AA==</Resul>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"TooDeep", deep(300), ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"TooDeepStreamed", deep(300), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"IntNotANumber", wrapped("<Result xsi:type=\"xsd:int\">12a</Result>"), ValueType::String,
     ZVSOAP_E_BAD_RESULT_VALUE},
    {"BrokenBase64", wrapped("<Result>AA*=</Result>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"Base64CutInAGroup", wrapped("<Result>AAE</Result>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"Base64AfterThePadding", wrapped("<Result>AA==AAEC</Result>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    // A padded group in the middle of a long text: everything after it is
    // no base64, streamed (taken out by the scanner) or read whole.
    {"PaddingAfterMoreThan64KiB",
     wrapped("<Result>" + std::string(256000, 'A') + "AAE=" + std::string(64000, 'A') + "</Result>"), ValueType::Base64,
     ZVSOAP_E_MALFORMED_RESPONSE},
    {"PaddingAfterMoreThan64KiBReadWhole",
     wrapped("<Result xsi:type=\"xsd:base64Binary\">" + std::string(256000, 'A') + "AAE=" + std::string(64000, 'A') +
             "</Result>"),
     ValueType::String, ZVSOAP_E_MALFORMED_RESPONSE},
    {"InvalidAfterMoreThan64KiB", wrapped("<Result>" + std::string(96000, 'A') + "A*AA" + "</Result>"),
     ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"Base64WithAChildElement", wrapped("<Result>AAEC<a/></Result>"), ValueType::Base64,
     ZVSOAP_E_UNSUPPORTED_OPERATION},
    {"ComplexResult", wrapped("<Result><a>1</a></Result>"), ValueType::String, ZVSOAP_E_UNSUPPORTED_OPERATION},
    {"MultiReferenceToNothing", wrapped("<Result href=\"#id1\"/>"), ValueType::Base64, ZVSOAP_E_MALFORMED_RESPONSE},
    {"MultiReferenceToANestedElement", wrapped("<Result href=\"#id1\"/><m id=\"id1\">AAEC</m>"), ValueType::String,
     ZVSOAP_E_MALFORMED_RESPONSE},
};

class Refused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(Refused, WithItsCode) {
    MemorySource source(GetParam().xml);
    // failureOf gives S_OK when readResponse returns normally, so an envelope that is accepted
    // fails its row.
    EXPECT_EQ(failureOf([&] { readResponse(source, operation(GetParam().declared)); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Envelopes, Refused, ::testing::ValuesIn(kRefused), zv::test::RowName());

}  // namespace
}  // namespace zvsoap
