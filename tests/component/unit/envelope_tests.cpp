#include "soapclient/request/argument_text.h"
#include "soapclient/request/envelope_writer.h"
#include "soapclient/com/errors.h"
#include "soapclient/request/xml_text.h"

#include "common/variant.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

namespace zvsoap {
namespace {

constexpr char kOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

Parameter param(const wchar_t* name, const wchar_t* ns, ValueType type, const wchar_t* typeName) {
    Parameter p;
    p.name = name;
    p.nameSpace = ns;
    p.type = type;
    p.typeName = typeName;
    return p;
}

TEST(EnvelopeWriter, DocumentWrappedQualifiesTheChildren) {
    Operation op;
    op.wrapped = true;
    op.requestName = L"GetConfigXML";
    op.requestNamespace = L"urn:zv";
    op.inputs = {param(L"channel", L"urn:zv", ValueType::Int, L"int"),
                 param(L"section", L"", ValueType::String, L"string"),
                 param(L"other", L"urn:elsewhere", ValueType::String, L"string")};
    const std::string xml = writeRequestEnvelope(op, {{"-3", false}, {"a &amp; b", false}, {"", true}});
    EXPECT_EQ(xml, std::string(kOpen) +
                       "><SOAP-ENV:Body><ns:GetConfigXML xmlns:ns=\"urn:zv\"><ns:channel>-3</ns:channel>"
                       "<section>a &amp; b</section><ns1:other xmlns:ns1=\"urn:elsewhere\" xsi:nil=\"true\"/>"
                       "</ns:GetConfigXML></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST(EnvelopeWriter, RpcEncodedTypesEachAccessor) {
    Operation op;
    op.style = Style::Rpc;
    op.use = Use::Encoded;
    op.wrapped = true;
    op.requestName = L"Add";
    op.requestNamespace = L"urn:calc";
    op.inputs = {param(L"a", L"", ValueType::Int, L"int"), param(L"b", L"", ValueType::Base64, L"base64Binary")};
    const std::string xml = writeRequestEnvelope(op, {{"1", false}, {"AQI=", false}});
    EXPECT_EQ(xml, std::string(kOpen) +
                       " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
                       "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><ns:Add "
                       "xmlns:ns=\"urn:calc\"><a xsi:type=\"xsd:int\">1</a><b xsi:type=\"xsd:base64Binary\">AQI=</b>"
                       "</ns:Add></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST(EnvelopeWriter, DocumentBarePutsEachPartInTheBody) {
    Operation op;
    op.inputs = {param(L"Echo", L"urn:calc", ValueType::String, L"string")};
    const std::string xml = writeRequestEnvelope(op, {{"hi", false}});
    EXPECT_NE(xml.find("<SOAP-ENV:Body><ns1:Echo xmlns:ns1=\"urn:calc\">hi</ns1:Echo></SOAP-ENV:Body>"),
              std::string::npos)
        << xml;
}

struct TextRow {
    const char* name;
    std::u16string text;
    bool attribute;
    bool ok;
    std::string xml;
};

const TextRow kTexts[] = {
    {"MarkupCharacters", u"a<b>&\"c\"", false, true, "a&lt;b&gt;&amp;\"c\""},
    {"QuotesInAttribute", u"\"x\"\t", true, true, "&quot;x&quot;&#x9;"},
    {"CarriageReturnSurvives", u"a\r\nb", false, true, "a&#xD;\nb"},
    {"NonAscii", u"Gr\u00FC\u00DFe \u66F4", false, true,
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE6\x9B\xB4"},
    {"SurrogatePair", u"\U0001F600", false, true, "\xF0\x9F\x98\x80"},
    {"UnpairedSurrogate", std::u16string(1, u'\xD800') + u"x", false, false, ""},
    {"ControlCharacter", u"a\x01", false, false, ""},
    {"EmbeddedNull", std::u16string(u"a\0b", 3), false, false, ""},
};

class XmlText : public ::testing::TestWithParam<TextRow> {};

TEST_P(XmlText, IsEscapedOrRefused) {
    std::string out = "keep:";
    EXPECT_EQ(appendXmlText(out, GetParam().text, GetParam().attribute), GetParam().ok);
    EXPECT_EQ(out, "keep:" + GetParam().xml);
}

INSTANTIATE_TEST_SUITE_P(Texts, XmlText, ::testing::ValuesIn(kTexts), zv::test::RowName());

// ---------------------------------------------------------------- arguments

zv::UniqueVariant make(VARTYPE vt, auto set) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = vt;
    set(v);
    return zv::UniqueVariant(v);
}

TEST(ArgumentText, ConvertsEachAcceptedForm) {
    Parameter integer = param(L"n", L"", ValueType::Int, L"int");
    Parameter small = param(L"s", L"", ValueType::Int, L"short");
    small.range = {-32768, 32767};
    Parameter text = param(L"t", L"", ValueType::String, L"string");
    Parameter bytes = param(L"b", L"", ValueType::Base64, L"base64Binary");
    Parameter flag = param(L"f", L"", ValueType::Boolean, L"boolean");
    Parameter nillable = text;
    nillable.nillable = true;

    LONG byRef = -7;
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, 4);
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    std::memcpy(array->pvData, raw, 4);

    struct Row {
        const char* name;
        const Parameter& p;
        zv::UniqueVariant value;
        HRESULT hr;
        std::string text;
        bool nil;
    };
    Row rows[] = {
        {"I4", integer, make(VT_I4, [](VARIANT& v) { v.lVal = -2147483647 - 1; }), S_OK, "-2147483648", false},
        {"I4ByRef", integer, make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &byRef; }), S_OK, "-7", false},
        {"I2", integer, make(VT_I2, [](VARIANT& v) { v.iVal = 12; }), S_OK, "12", false},
        {"ShortOverflow", small, make(VT_I4, [](VARIANT& v) { v.lVal = 40000; }), DISP_E_OVERFLOW, "", false},
        {"TextForInt", integer, make(VT_BSTR, [](VARIANT& v) { v.bstrVal = ::SysAllocString(L"1"); }),
         DISP_E_TYPEMISMATCH, "", false},
        {"NullBstrIsEmpty", text, make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), S_OK, "", false},
        {"Bstr", text, make(VT_BSTR, [](VARIANT& v) { v.bstrVal = ::SysAllocString(L"a<b"); }), S_OK, "a&lt;b", false},
        {"IntForText", text, make(VT_I4, [](VARIANT& v) { v.lVal = 1; }), DISP_E_TYPEMISMATCH, "", false},
        {"NullForNillable", nillable, make(VT_NULL, [](VARIANT&) {}), S_OK, "", true},
        {"NullForText", text, make(VT_NULL, [](VARIANT&) {}), DISP_E_TYPEMISMATCH, "", false},
        {"Bytes", bytes, make(VT_ARRAY | VT_UI1, [&](VARIANT& v) { v.parray = array; }), S_OK, "AAEC/w==", false},
        {"Bool", flag, make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), S_OK, "true", false},
        {"NotXml", text, make(VT_BSTR, [](VARIANT& v) { v.bstrVal = ::SysAllocString(L"\x02"); }),
         ZVSOAP_E_ARGUMENT_NOT_XML, "", false},
    };
    for (const Row& row : rows) {
        ArgumentText out;
        EXPECT_EQ(argumentText(row.p, row.value.get(), out), row.hr) << row.name;
        if (SUCCEEDED(row.hr)) {
            EXPECT_EQ(out.text, row.text) << row.name;
            EXPECT_EQ(out.nil, row.nil) << row.name;
        }
    }
}

}  // namespace
}  // namespace zvsoap
