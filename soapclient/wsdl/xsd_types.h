// The XML Schema built-in types by local name, as the component converts them.
#pragma once

#include "soapclient/wsdl/service_description.h"

#include <string>

namespace zvsoap {

struct SimpleType {
    ValueType type = ValueType::Other;
    std::wstring name;  // canonical local name (the SOAP-ENC "base64" becomes base64Binary)
    IntegerRange range;
};

// Unknown names are ValueType::Other (carried as text).
SimpleType xsdType(const std::wstring& localName);

// The 1999, 2000/10 and 2001 schema namespaces, and SOAP encoding's, which
// redeclares the built-in types.
bool isBuiltinTypeNamespace(const std::wstring& ns);

}  // namespace zvsoap
