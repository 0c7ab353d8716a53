// One Invoke argument as the XML text of its parameter's schema type.
#pragma once

#include "soapclient/wsdl/service_description.h"

#include <oaidl.h>

#include <string>

namespace zvsoap {

struct ArgumentText {
    std::string text;  // UTF-8, escaped for element content
    bool nil = false;  // xsi:nil="true"
};

// Integer types take any integer VARIANT in the type's range (DISP_E_OVERFLOW
// outside it); strings and other text types take VT_BSTR (null is empty) or,
// when nillable, VT_NULL; booleans VT_BOOL; base64Binary a one-dimensional
// VT_ARRAY|VT_UI1. References are followed. Anything else is
// DISP_E_TYPEMISMATCH; text XML cannot carry is ZVSOAP_E_ARGUMENT_NOT_XML.
HRESULT argumentText(const Parameter& parameter, const VARIANT& value, ArgumentText& out);

}  // namespace zvsoap
