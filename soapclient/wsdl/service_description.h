// What the component keeps of a WSDL description: the chosen port's address
// and, for each operation of its binding, everything needed to write a request
// and read the response. Plain data, filled by WsdlReader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zvsoap {

inline constexpr wchar_t kXsdNamespace[] = L"http://www.w3.org/2001/XMLSchema";
inline constexpr wchar_t kXsiNamespace[] = L"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr wchar_t kSoapEnvelopeNamespace[] = L"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr wchar_t kSoapEncodingNamespace[] = L"http://schemas.xmlsoap.org/soap/encoding/";

// The simple types the component converts; everything else is Other.
enum class ValueType {
    String,
    Int,  // int, integer, long, short, byte and the unsigned and signed kin
    Boolean,
    Base64,  // base64Binary
    Other,   // a type the component does not convert (text results stay text)
};

// The range an integer type admits.
struct IntegerRange {
    long long min = -2147483648LL;
    long long max = 2147483647LL;
};

struct Parameter {
    std::wstring name;       // element or accessor local name
    std::wstring nameSpace;  // empty: unqualified
    ValueType type = ValueType::Other;
    std::wstring typeName;  // the XSD local name, as written into xsi:type
    IntegerRange range;
    bool nillable = false;
};

enum class Style { Rpc, Document };
enum class Use { Literal, Encoded };

struct Operation {
    std::wstring name;
    std::wstring soapAction;
    Style style = Style::Document;
    Use use = Use::Literal;
    // document: the inputs are the children of one wrapper element (the
    // single part's element). Otherwise each input is a body element of its own.
    bool wrapped = false;
    // rpc: the operation element. document wrapped: the part's element.
    std::wstring requestName;
    std::wstring requestNamespace;
    std::vector<Parameter> inputs;
    bool hasOutput = false;
    // document bare: the result is the body's first element; otherwise it is
    // the first child of the response wrapper.
    bool outputWrapped = false;
    Parameter output;
    // Non-empty when the operation uses a shape the component cannot send or
    // read; Invoke then fails with ZVSOAP_E_UNSUPPORTED_OPERATION and this text.
    std::wstring unsupported;
};

struct ServiceDescription {
    std::wstring targetNamespace;
    std::wstring endpointUrl;
    std::vector<Operation> operations;

    // Case-insensitive lookup; npos when absent.
    size_t find(const std::wstring& name) const;
};

}  // namespace zvsoap
