/*
 * Checks readWsdl, which turns WSDL bytes and a WsdlSelection of service, port and expected target
 * namespace into a ServiceDescription listing operations with their style, use, inputs and output.
 * Two description files, found through build-defined paths, must each yield eight operations with
 * their parameters. An inline rpc/encoded sample and edited copies of it cover parameterOrder,
 * document overrides, port choice and each refusal code. A second sample with RESULT and EXTRA
 * placeholders covers how a result part's declared type maps to a ValueType, and when an operation
 * is marked unsupported instead of failing the whole read.
 */
#include "soapclient/com/errors.h"
#include "soapclient/wsdl/wsdl_reader.h"

#include "tests/component/unit/test_util.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zvsoap {
namespace {

using test::bytesOf;
using test::failureOf;

// Binary mode keeps the bytes as stored; the path comes from the build as ZV_SOURCE_WSDL.
std::string projectWsdl() {
    std::ifstream in(ZV_SOURCE_WSDL, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// find gives npos for an unknown name. EXPECT_NE records that, and at() then throws
// std::out_of_range, which ends the test instead of reading past the end.
const Operation& op(const ServiceDescription& d, const wchar_t* name) {
    const size_t i = d.find(name);
    EXPECT_NE(i, std::wstring::npos);
    return d.operations.at(i);
}

TEST(WsdlReader, ProjectWsdlIsDocumentLiteralWrapped) {
    // Selects service ZidoVoredu and port UpdateSoapPort, and requires the given target namespace.
    const ServiceDescription d =
        readWsdl(bytesOf(projectWsdl()), {L"ZidoVoredu", L"UpdateSoapPort", L"http://tempuri.org/ZidoVoredu/wsdl/"});
    // endpointUrl is the selected port's soap:address location.
    EXPECT_EQ(d.endpointUrl, L"http://localhost:8080/ZidoVoredu");
    ASSERT_EQ(d.operations.size(), 8u);
    const Operation& config = op(d, L"getconfigxml");
    EXPECT_EQ(config.style, Style::Document);
    EXPECT_EQ(config.use, Use::Literal);
    EXPECT_TRUE(config.wrapped);
    EXPECT_EQ(config.soapAction, L"http://tempuri.org/ZidoVoredu/wsdl/GetConfigXML");
    EXPECT_EQ(config.requestName, L"GetConfigXML");
    // Inputs come back in message order: channel as Int, then a nillable String.
    ASSERT_EQ(config.inputs.size(), 2u);
    EXPECT_EQ(config.inputs[0].name, L"channel");
    EXPECT_EQ(config.inputs[0].type, ValueType::Int);
    EXPECT_EQ(config.inputs[0].nameSpace, L"http://tempuri.org/ZidoVoredu/wsdl/");  // elementFormDefault
    EXPECT_EQ(config.inputs[1].type, ValueType::String);
    EXPECT_TRUE(config.inputs[1].nillable);
    // The response is wrapped too, with its single child Result carrying a String.
    EXPECT_TRUE(config.outputWrapped);
    EXPECT_EQ(config.output.name, L"Result");
    EXPECT_EQ(config.output.type, ValueType::String);
    EXPECT_EQ(op(d, L"GetInstallFile2").output.type, ValueType::Base64);
    EXPECT_TRUE(op(d, L"GetUpdateVersion").inputs.empty());
    EXPECT_EQ(op(d, L"GetInstallFile4").inputs.size(), 4u);
}

// A small rpc/encoded description with parameterOrder, a bare document
// operation, one that cannot be supported and an unknown extension.
constexpr char kRpcWsdl[] = R"(<?xml version="1.0"?>
<wsdl:definitions targetNamespace="urn:calc" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:xsd="http://www.w3.org/2001/XMLSchema"
    xmlns:tns="urn:calc" xmlns:ext="urn:some-extension">
  <wsdl:types>
    <xsd:schema targetNamespace="urn:calc">
      <xsd:element name="Echo" type="xsd:string"/>
      <xsd:element name="EchoResult" type="xsd:string"/>
      <xsd:simpleType name="Small"><xsd:restriction base="xsd:short"/></xsd:simpleType>
      <xsd:complexType name="Pair"><xsd:sequence><xsd:element name="a" type="xsd:int"/></xsd:sequence></xsd:complexType>
    </xsd:schema>
  </wsdl:types>
  <wsdl:message name="AddIn"><wsdl:part name="a" type="xsd:int"/><wsdl:part name="b" type="tns:Small"/></wsdl:message>
  <wsdl:message name="AddOut"><wsdl:part name="b" type="tns:Small"/><wsdl:part name="sum" type="xsd:long"/></wsdl:message>
  <wsdl:message name="EchoIn"><wsdl:part name="text" element="tns:Echo"/></wsdl:message>
  <wsdl:message name="EchoOut"><wsdl:part name="text" element="tns:EchoResult"/></wsdl:message>
  <wsdl:message name="PairIn"><wsdl:part name="p" type="tns:Pair"/></wsdl:message>
  <wsdl:portType name="CalcType">
    <wsdl:operation name="Add" parameterOrder="b a"><wsdl:input message="tns:AddIn"/><wsdl:output message="tns:AddOut"/></wsdl:operation>
    <wsdl:operation name="Echo"><wsdl:input message="tns:EchoIn"/><wsdl:output message="tns:EchoOut"/></wsdl:operation>
    <wsdl:operation name="Pairs"><wsdl:input message="tns:PairIn"/></wsdl:operation>
  </wsdl:portType>
  <wsdl:binding name="CalcBinding" type="tns:CalcType">
    <soap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
    <ext:policy must="ignore"/>
    <wsdl:operation name="Add">
      <soap:operation soapAction="urn:calc#Add"/>
      <wsdl:input><soap:body use="encoded" namespace="urn:calc:body" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></wsdl:input>
      <wsdl:output><soap:body use="encoded" namespace="urn:calc:body"/></wsdl:output>
    </wsdl:operation>
    <wsdl:operation name="Echo">
      <soap:operation soapAction="" style="document"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input>
      <wsdl:output><soap:body use="literal"/></wsdl:output>
    </wsdl:operation>
    <wsdl:operation name="Pairs">
      <wsdl:input><soap:body use="encoded" namespace="urn:calc:body"/></wsdl:input>
    </wsdl:operation>
  </wsdl:binding>
  <wsdl:service name="Calc">
    <wsdl:port name="Calc12" binding="tns:Calc12Binding"><soap12:address xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/" location="http://h/12"/></wsdl:port>
    <wsdl:port name="CalcPort" binding="tns:CalcBinding"><soap:address location="http://calc.example/soap"/></wsdl:port>
  </wsdl:service>
  <wsdl:binding name="Calc12Binding" type="tns:CalcType">
    <soap12:binding xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/" transport="http://schemas.xmlsoap.org/soap/http"/>
  </wsdl:binding>
</wsdl:definitions>)";

TEST(WsdlReader, RpcEncodedFollowsParameterOrderAndTakesTheReturnPart) {
    // Empty service and port: the only service, its first SOAP 1.1 port.
    const ServiceDescription d = readWsdl(bytesOf(kRpcWsdl), {});
    // The endpoint comes from CalcPort even though the SOAP 1.2 port Calc12 is listed first.
    EXPECT_EQ(d.endpointUrl, L"http://calc.example/soap");
    const Operation& add = op(d, L"Add");
    // unsupported is a wide string, narrowed char by char only for the failure message.
    EXPECT_TRUE(add.unsupported.empty()) << std::string(add.unsupported.begin(), add.unsupported.end());
    EXPECT_EQ(add.style, Style::Rpc);
    EXPECT_EQ(add.use, Use::Encoded);
    EXPECT_EQ(add.requestNamespace, L"urn:calc:body");
    ASSERT_EQ(add.inputs.size(), 2u);
    // parameterOrder "b a" puts b first, though AddIn declares a first.
    EXPECT_EQ(add.inputs[0].name, L"b");
    EXPECT_EQ(add.inputs[0].typeName, L"short");  // through the named simple type
    // The range follows from short, a 16-bit signed type.
    EXPECT_EQ(add.inputs[0].range.max, 32767);
    // rpc parts are unqualified, so no namespace is given.
    EXPECT_TRUE(add.inputs[0].nameSpace.empty());
    EXPECT_EQ(add.inputs[1].name, L"a");
    EXPECT_EQ(add.output.name, L"sum");  // the part parameterOrder leaves out
    EXPECT_EQ(add.output.type, ValueType::Int);

    const Operation& echo = op(d, L"Echo");
    // The operation-level style document overrides the binding's rpc. The element part is taken as
    // is, not unwrapped, so the parameter is the Echo element itself in the schema's target
    // namespace.
    EXPECT_EQ(echo.style, Style::Document);
    EXPECT_FALSE(echo.wrapped);
    ASSERT_EQ(echo.inputs.size(), 1u);
    EXPECT_EQ(echo.inputs[0].name, L"Echo");
    EXPECT_EQ(echo.inputs[0].nameSpace, L"urn:calc");
    EXPECT_FALSE(echo.outputWrapped);
    EXPECT_EQ(echo.output.name, L"EchoResult");

    // Pairs has a complex-typed part and no output. It stays in the description with a nonempty
    // reason rather than making readWsdl fail.
    EXPECT_FALSE(op(d, L"Pairs").unsupported.empty());
}

struct BadWsdlRow {
    const char* name;
    std::string document;
    WsdlSelection selection;
    HRESULT expected;
};

// Replaces only the first match. The EXPECT_NE catches a fixture edit whose search text is absent,
// which would otherwise leave the document unchanged and test nothing new.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// MissingBinding points CalcPort at an undefined binding. UndeclaredPrefix includes the newline
// and soap:binding in its match so the edit hits CalcBinding's type, not Calc12Binding's.
// TransportNotHttp keeps style rpc in the match for the same uniqueness. TwoServicesNoName adds a
// second service, so an empty selection has no single service to take. The required-extension row
// turns the accepted must=ignore element into one with wsdl:required true. With an empty third
// field the rows fail for their own reason, while urn:other differs from urn:calc and gives the
// mismatch.
const BadWsdlRow kBadWsdls[] = {
    {"NotWellFormed", "<wsdl:definitions", {}, ZVSOAP_E_WSDL_NOT_WELL_FORMED},
    {"NoDefinitionsRoot", "<definitions/>", {}, ZVSOAP_E_WSDL_INVALID},
    {"DtdAfterComment", "<!-- c --><!DOCTYPE x><x/>", {}, ZVSOAP_E_WSDL_DTD},
    {"MissingBinding",
     replaced(kRpcWsdl, "binding=\"tns:CalcBinding\"", "binding=\"tns:Nowhere\""),
     {L"Calc", L"CalcPort", L""},
     ZVSOAP_E_WSDL_INVALID},
    {"UndeclaredPrefix",
     replaced(kRpcWsdl, "type=\"tns:CalcType\">\n    <soap:binding", "type=\"zz:CalcType\">\n    <soap:binding"),
     {L"Calc", L"CalcPort", L""},
     ZVSOAP_E_WSDL_INVALID},
    {"PortWithoutAddress",
     replaced(kRpcWsdl, "<soap:address location=\"http://calc.example/soap\"/>", ""),
     {L"Calc", L"CalcPort", L""},
     ZVSOAP_E_UNSUPPORTED_BINDING},
    {"TransportNotHttp",
     replaced(kRpcWsdl, "style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"",
              "style=\"rpc\" transport=\"urn:smtp\""),
     {L"Calc", L"CalcPort", L""},
     ZVSOAP_E_UNSUPPORTED_BINDING},
    {"Soap12PortByName", kRpcWsdl, {L"Calc", L"Calc12", L""}, ZVSOAP_E_UNSUPPORTED_BINDING},
    {"TwoServicesNoName",
     replaced(kRpcWsdl, "</wsdl:definitions>", "<wsdl:service name=\"B\"/></wsdl:definitions>"),
     {},
     ZVSOAP_E_SERVICE_NOT_FOUND},
    {"UnknownRequiredExtensionOnBinding",
     replaced(kRpcWsdl, "<ext:policy must=\"ignore\"/>", "<ext:policy wsdl:required=\"true\"/>"),
     {L"Calc", L"CalcPort", L""},
     ZVSOAP_E_UNSUPPORTED_BINDING},
    {"NamespaceMismatch", kRpcWsdl, {L"Calc", L"CalcPort", L"urn:other"}, ZVSOAP_E_NAMESPACE_MISMATCH},
};

class BadWsdl : public ::testing::TestWithParam<BadWsdlRow> {};

TEST_P(BadWsdl, IsRefusedWithItsCode) {
    const BadWsdlRow& row = GetParam();
    // bytesOf copies the string's chars into the byte vector that readWsdl takes.
    EXPECT_EQ(failureOf([&] { readWsdl(bytesOf(row.document), row.selection); }), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, BadWsdl, ::testing::ValuesIn(kBadWsdls), zv::test::RowName());

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Casts each wchar_t to char, which keeps ASCII names and reasons readable in failure messages.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(WsdlReader, ToolkitStyleDescriptionHasEveryOperationCallable) {
    // Read from ZV_TOOLKIT_WSDL, with the same selection as the project file.
    const ServiceDescription d = readWsdl(bytesOf(fileText(ZV_TOOLKIT_WSDL)),
                                          {L"ZidoVoredu", L"UpdateSoapPort", L"http://tempuri.org/ZidoVoredu/wsdl/"});
    ASSERT_EQ(d.operations.size(), 8u);
    // Each operation here is rpc/encoded, is requested under its own name in the message
    // namespace, and returns a part named Result.
    for (const Operation& o : d.operations) {
        // SCOPED_TRACE tags every failure inside the loop with the operation's name.
        SCOPED_TRACE(narrow(o.name));
        EXPECT_TRUE(o.unsupported.empty()) << narrow(o.unsupported);
        EXPECT_EQ(o.style, Style::Rpc);
        EXPECT_EQ(o.use, Use::Encoded);
        EXPECT_EQ(o.requestName, o.name);
        EXPECT_EQ(o.requestNamespace, L"http://tempuri.org/ZidoVoredu/message/");
        EXPECT_TRUE(o.hasOutput);
        EXPECT_EQ(o.output.name, L"Result");
    }
    const Operation& file2 = op(d, L"GetInstallFile2");
    EXPECT_EQ(file2.soapAction, L"http://tempuri.org/ZidoVoredu/action/Update.GetInstallFile2");
    ASSERT_EQ(file2.inputs.size(), 1u);
    EXPECT_EQ(file2.inputs[0].name, L"kind");
    // The schema's own type extending base64Binary with reference attributes.
    EXPECT_EQ(file2.output.type, ValueType::Base64);
    EXPECT_EQ(op(d, L"GetZVTLoaderFileEx").output.type, ValueType::Base64);
    const Operation& file4 = op(d, L"GetInstallFile4");
    ASSERT_EQ(file4.inputs.size(), 4u);
    // The four inputs keep their message order, with these types.
    const wchar_t* const names[] = {L"kind", L"packageName", L"offset", L"length"};
    const ValueType types[] = {ValueType::Int, ValueType::String, ValueType::Int, ValueType::Int};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(file4.inputs[i].name, names[i]);
        EXPECT_EQ(file4.inputs[i].type, types[i]);
    }
    EXPECT_TRUE(op(d, L"GetUpdateVersion").inputs.empty());
    EXPECT_EQ(op(d, L"GetConfigXML").output.type, ValueType::String);
}

// One rpc operation whose result part is declared by RESULT, with the
// schema's types below; EXTRA goes into the binding operation's output.
constexpr char kResultWsdl[] = R"(<?xml version="1.0"?>
<definitions targetNamespace="urn:r" xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:xsd="http://www.w3.org/2001/XMLSchema"
    xmlns:tns="urn:r" xmlns:other="urn:imported" xmlns:x="urn:unknown-extension"
    xmlns:mime="http://schemas.xmlsoap.org/wsdl/mime/" xmlns:dime="http://schemas.xmlsoap.org/ws/2002/04/dime/wsdl/">
  <types>
    <xsd:schema targetNamespace="urn:r">
      <xsd:import namespace="urn:imported"/>
      <xsd:complexType name="b64ext"><xsd:simpleContent><xsd:extension base="xsd:base64Binary">
        <xsd:attribute name="href" type="xsd:anyURI"/></xsd:extension></xsd:simpleContent></xsd:complexType>
      <xsd:complexType name="b64ext2"><xsd:simpleContent><xsd:extension base="tns:b64ext"/></xsd:simpleContent></xsd:complexType>
      <xsd:complexType name="strRestr"><xsd:simpleContent><xsd:restriction base="xsd:string">
        <xsd:maxLength value="9"/></xsd:restriction></xsd:simpleContent></xsd:complexType>
      <xsd:complexType name="record"><xsd:sequence><xsd:element name="a" type="xsd:int"/></xsd:sequence></xsd:complexType>
    </xsd:schema>
  </types>
  <message name="In"><part name="kind" type="xsd:int"/></message>
  <message name="Out"><part name="Result" RESULT/></message>
  <portType name="T"><operation name="Get"><input message="tns:In"/><output message="tns:Out"/></operation></portType>
  <binding name="B" type="tns:T">
    <soap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
    <operation name="Get">
      <input><soap:body use="encoded" namespace="urn:r"/></input>
      <output>EXTRA<soap:body use="encoded" namespace="urn:r"/></output>
    </operation>
  </binding>
  <service name="S"><port name="P" binding="tns:B"><soap:address location="http://h/s"/></port></service>
</definitions>)";

struct ResultRow {
    const char* name;
    const char* result;  // the part's type attribute
    const char* extra;   // extension elements in the binding's output
    ValueType expected;
    bool callable;
};

// The simpleContent rows follow extension chains down to base64Binary (b64ext2 through b64ext) or
// a restriction to string. Complex, imported and schema-less types become Other yet stay callable.
// A required DIME extension is understood and keeps the operation callable. An unknown extension
// marked required makes the operation unsupported, whether marked true or 1 and even when nested
// in a MIME part. An unknown extension marked false, or not marked, is ignored.
const ResultRow kResultRows[] = {
    {"Builtin", R"(type="xsd:base64Binary")", "", ValueType::Base64, true},
    {"SoapEncodingBase64", R"(type="soapenc:base64" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/")", "",
     ValueType::Base64, true},
    {"SimpleContentExtension", R"(type="tns:b64ext")", "", ValueType::Base64, true},
    {"ExtensionOfExtension", R"(type="tns:b64ext2")", "", ValueType::Base64, true},
    {"SimpleContentRestriction", R"(type="tns:strRestr")", "", ValueType::String, true},
    // Left for the response to decide, but never refused for the declaration.
    {"ComplexRecord", R"(type="tns:record")", "", ValueType::Other, true},
    {"ImportedSchemaType", R"(type="other:Attachment")", "", ValueType::Other, true},
    {"TypeOfNoSchema", R"(type="urn-less:Thing" xmlns:urn-less="urn:nowhere")", "", ValueType::Other, true},
    {"DimeRequired", R"(type="tns:b64ext")",
     R"(<dime:message layout="http://schemas.xmlsoap.org/ws/2002/04/dime/closed-layout" wsdl:required="true"/>)",
     ValueType::Base64, true},
    {"UnknownExtensionNotRequired", R"(type="xsd:string")", R"(<x:hint wsdl:required="false"/><x:other/>)",
     ValueType::String, true},
    {"UnknownExtensionRequired", R"(type="xsd:string")", R"(<x:signed wsdl:required="true"/>)", ValueType::Other,
     false},
    {"UnknownRequiredInMimePart", R"(type="xsd:string")",
     R"(<mime:multipartRelated><mime:part><x:signed wsdl:required="1"/></mime:part></mime:multipartRelated>)",
     ValueType::Other, false},
};

class ResultDeclaration : public ::testing::TestWithParam<ResultRow> {};

TEST_P(ResultDeclaration, MapsOrLeavesTheResultToTheResponse) {
    const ResultRow& row = GetParam();
    // RESULT is replaced before EXTRA. The search is case-sensitive, so it hits the placeholder
    // rather than the part name Result. An empty extra simply removes EXTRA.
    const std::string document = replaced(replaced(kResultWsdl, "RESULT", row.result), "EXTRA", row.extra);
    const ServiceDescription d = readWsdl(bytesOf(document), {});
    const Operation& get = op(d, L"Get");
    EXPECT_EQ(get.unsupported.empty(), row.callable) << narrow(get.unsupported);
    // An unsupported operation's inputs and output are not checked.
    if (!row.callable) return;
    ASSERT_EQ(get.inputs.size(), 1u);
    // Every callable row keeps the single kind input and an output named Result; only the output's
    // type varies.
    EXPECT_TRUE(get.hasOutput);
    EXPECT_EQ(get.output.name, L"Result");
    EXPECT_EQ(get.output.type, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Declarations, ResultDeclaration, ::testing::ValuesIn(kResultRows), zv::test::RowName());

TEST(WsdlReader, DocumentResultOfUnknownElementIsLeftToTheResponse) {
    // A wrapped response whose result element has a complex type, and a bare
    // one whose element lives in an imported schema.
    std::string document =
        replaced(kRpcWsdl, "<xsd:element name=\"EchoResult\" type=\"xsd:string\"/>",
                 "<xsd:element name=\"EchoResult\"><xsd:complexType><xsd:sequence>"
                 "<xsd:element name=\"r\" type=\"tns:Pair\"/></xsd:sequence></xsd:complexType></xsd:element>");
    // Making EchoResult an element of anonymous complex type with one child makes the response
    // wrapped. The output becomes that child r, whose Pair type maps to Other.
    const ServiceDescription wrapped = readWsdl(bytesOf(document), {});
    const Operation& echo = op(wrapped, L"Echo");
    EXPECT_TRUE(echo.unsupported.empty()) << narrow(echo.unsupported);
    EXPECT_TRUE(echo.outputWrapped);
    EXPECT_EQ(echo.output.name, L"r");
    EXPECT_EQ(echo.output.type, ValueType::Other);

    // Pointing the output part at an element of a namespace with no schema in the description
    // keeps an output of type Other, rather than marking Echo unsupported.
    document = replaced(kRpcWsdl, "element=\"tns:EchoResult\"", "element=\"imp:EchoResult\" xmlns:imp=\"urn:imp\"");
    const Operation& bare = op(readWsdl(bytesOf(document), {}), L"Echo");
    EXPECT_TRUE(bare.unsupported.empty()) << narrow(bare.unsupported);
    EXPECT_TRUE(bare.hasOutput);
    EXPECT_EQ(bare.output.type, ValueType::Other);
}

TEST(WsdlReader, MissingFileAndFolderAreNotFound) {
    // A path inside a missing folder and a missing file at the drive root both give
    // ZVSOAP_E_WSDL_NOT_FOUND.
    EXPECT_EQ(failureOf([] { readWsdlFile(L"C:\\no-such-folder\\x.wsdl", {}); }), ZVSOAP_E_WSDL_NOT_FOUND);
    EXPECT_EQ(failureOf([] { readWsdlFile(L"C:\\no-such-file.wsdl", {}); }), ZVSOAP_E_WSDL_NOT_FOUND);
}

}  // namespace
}  // namespace zvsoap
