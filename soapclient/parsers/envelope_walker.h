// The rules by which a SOAP 1.1 response envelope is read, in one place:
// which element is the Fault and its parts, which is the result, and what the
// result is (a value of some type, nil, or an attachment), decided by what
// arrives, with the WSDL's declared type only where the message is silent.
// Plain C++ with no Windows types. Whoever reads the envelope (the streaming
// result scanner, the SAX reader, the DOM reader) tells the walker each start
// and end tag in document order and acts on the role it gets back, so all of
// them read the same envelope the same way.
//
// The result is the Body's first child when the output is bare, else that
// child's (the wrapper's) first child element. It is:
// - nil when xsi:nil (xsi:null in the 1999 and 2000/10 namespaces) is true;
// - an attachment when it has an href that does not start with '#', or an
//   xop:Include child;
// - with href="#id", the element of the Body (a child of it, after the
//   reference) whose id attribute is "id": SOAP encoding's multi-reference
//   form; the rules above then apply to that element;
// - otherwise a value of its xsi:type (the 1999, 2000/10 and 2001 schema
//   namespaces and SOAP encoding's), else of the declared type.
// Element content in a value is refused; so is an href="#id" that names no
// later child of the Body.
#pragma once

#include "soapclient/wsdl/service_description.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zvsoap::parse {

// One start tag as the walker asks about it. Names and values are UTF-8;
// values as an XML parser reports them (references resolved, white space in
// attribute values normalised to spaces).
class TagView {
public:
    virtual ~TagView() = default;
    // The value of the attribute in namespace `uri` ("" for none).
    virtual std::optional<std::string> attribute(std::string_view uri, std::string_view local) const = 0;
    // What `prefix` ("" for the default namespace) stands for at this tag.
    virtual std::optional<std::string> namespaceOf(std::string_view prefix) const = 0;
};

enum class Role {
    Other,      // nothing the reader keeps
    Fault,      // the Body's Fault
    FaultCode,  // faultcode, faultstring, faultactor: their text
    FaultString,
    FaultActor,
    FaultHresult,  // an element named HRESULT (any case) in the Fault's detail: its text
    Result,        // the result, as result() tells
    Attachment,    // an xop:Include of the result: result() is now an attachment
};

struct ResultInfo {
    enum class Form { Value, Nil, Attachment };
    Form form = Form::Value;
    ValueType type = ValueType::Other;  // Value and Nil: the type it is read as
    std::wstring typeName;              // its XSD name, for a range
    IntegerRange range;
    std::string reference;    // Attachment: the href as written
    size_t elementIndex = 0;  // of the element whose text is the value
};

// Why an envelope is refused.
enum class Refusal {
    None,
    NotAnEnvelope,  // the root is not a SOAP 1.1 Envelope
    Soap12,         // it is a SOAP 1.2 one
    TooDeep,        // more than kMaxDepth elements nest
    NoBody,
    ElementContent,  // the result has child elements
    IncludeWithoutHref,
    UnresolvedReference,  // href="#id" names no later child of the Body
};

class EnvelopeWalker {
public:
    static constexpr int kMaxDepth = 256;

    // `declared`: the operation's result as the WSDL has it (hasOutput false:
    // the operation has no result).
    EnvelopeWalker(bool hasOutput, bool outputWrapped, const Parameter& declared)
        : hasOutput_(hasOutput), outputWrapped_(outputWrapped), declared_(declared) {}

    // A start tag; its role. Refusal::None until the envelope is refused;
    // after that every tag is Other and refusal() tells why.
    Role start(std::string_view uri, std::string_view local, const TagView& tag);
    void end();
    // At the end of the document: a refusal for what is missing.
    Refusal finish();

    Refusal refusal() const { return refusal_; }
    // Depth of the current element (1 for the root), 0 outside.
    int depth() const { return depth_; }
    // Start tags so far.
    size_t elements() const { return elements_; }
    // The result as decided so far (a Result or Attachment role set it).
    bool hasResult() const { return resultDecided_; }
    const ResultInfo& result() const { return result_; }
    // True while inside the element that holds the result's value text.
    bool inValue() const { return valueDepth_ != 0 && depth_ == valueDepth_; }
    bool isFault() const { return sawFault_; }

private:
    Role refuse(Refusal why);
    Role startResult(const TagView& tag, size_t index);

    const bool hasOutput_;
    const bool outputWrapped_;
    const Parameter& declared_;
    Refusal refusal_ = Refusal::None;
    int depth_ = 0;
    size_t elements_ = 0;
    bool sawBody_ = false;
    bool inBody_ = false;
    bool bodyChildSeen_ = false;
    int wrapperDepth_ = 0;  // while inside the wrapper
    bool resultSeen_ = false;
    bool resultDecided_ = false;
    ResultInfo result_;
    int valueDepth_ = 0;                    // while inside the element whose text is the value
    std::optional<std::string> pendingId_;  // href="#id": the id still to come
    std::optional<ResultInfo> referrer_;    // what the referring element said of the type
    bool sawFault_ = false;
    int faultDepth_ = 0;
    int detailDepth_ = 0;
};

}  // namespace zvsoap::parse
