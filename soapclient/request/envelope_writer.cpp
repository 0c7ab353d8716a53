#include "soapclient/request/envelope_writer.h"

#include "soapclient/request/xml_text.h"

#include "common/text.h"

namespace zvsoap {
namespace {

std::string attributeValue(const std::wstring& text) {
    std::string out;
    appendXmlText(out, u16(text), true);
    return out;
}

// Writes <name>text</name> with the element's namespace bound to a prefix:
// `wrapperPrefix` when it is the wrapper's namespace, a prefix declared on the
// element otherwise, none for an unqualified element (no default namespace is
// ever declared, so an unprefixed name is in no namespace).
void writeValue(std::string& out, const Parameter& p, const ArgumentText& value, const std::wstring& wrapperNs,
                const char* wrapperPrefix, bool typed) {
    std::string name = zv::utf8FromWide(p.name);
    std::string declaration;
    if (!p.nameSpace.empty()) {
        if (wrapperPrefix && p.nameSpace == wrapperNs) {
            name = std::string(wrapperPrefix) + ":" + name;
        } else {
            name = "ns1:" + name;
            declaration = " xmlns:ns1=\"" + attributeValue(p.nameSpace) + "\"";
        }
    }
    out += "<" + name + declaration;
    if (value.nil) {
        out += " xsi:nil=\"true\"/>";
        return;
    }
    if (typed) {
        out += " xsi:type=\"xsd:" + zv::utf8FromWide(p.typeName.empty() ? std::wstring(L"string") : p.typeName) + "\"";
    }
    out += ">";
    out += value.text;
    out += "</" + name + ">";
}

}  // namespace

std::string writeRequestEnvelope(const Operation& op, const std::vector<ArgumentText>& arguments) {
    const bool encoded = op.use == Use::Encoded;
    std::string out;
    size_t payload = 0;
    for (const ArgumentText& a : arguments) payload += a.text.size();
    out.reserve(512 + payload);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    out += zv::utf8FromWide(kSoapEnvelopeNamespace);
    out += "\" xmlns:xsd=\"";
    out += zv::utf8FromWide(kXsdNamespace);
    out += "\" xmlns:xsi=\"";
    out += zv::utf8FromWide(kXsiNamespace);
    out += "\"";
    if (encoded) {
        out += " xmlns:SOAP-ENC=\"";
        out += zv::utf8FromWide(kSoapEncodingNamespace);
        out += "\"";
    }
    out += "><SOAP-ENV:Body";
    if (encoded) {
        out += " SOAP-ENV:encodingStyle=\"";
        out += zv::utf8FromWide(kSoapEncodingNamespace);
        out += "\"";
    }
    out += ">";
    if (op.wrapped) {
        const std::string wrapper =
            op.requestNamespace.empty() ? zv::utf8FromWide(op.requestName) : "ns:" + zv::utf8FromWide(op.requestName);
        out += "<" + wrapper;
        if (!op.requestNamespace.empty()) out += " xmlns:ns=\"" + attributeValue(op.requestNamespace) + "\"";
        out += ">";
        for (size_t i = 0; i < op.inputs.size() && i < arguments.size(); ++i) {
            writeValue(out, op.inputs[i], arguments[i], op.requestNamespace,
                       op.requestNamespace.empty() ? nullptr : "ns", encoded);
        }
        out += "</" + wrapper + ">";
    } else {
        for (size_t i = 0; i < op.inputs.size() && i < arguments.size(); ++i) {
            writeValue(out, op.inputs[i], arguments[i], std::wstring(), nullptr, encoded);
        }
    }
    out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return out;
}

}  // namespace zvsoap
