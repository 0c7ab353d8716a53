/*
 * Maps an XML Schema built-in type's local name to the kind of value the component converts it to,
 * with bounds for the integer kinds, and tells which namespaces count as built-in. xsdType tries
 * the integer table first, then the string names, then boolean and the two base64 spellings. Any
 * other name keeps its own name and the default ValueType::Other.
 */
#include "soapclient/wsdl/xsd_types.h"

#include <cstdint>

namespace zvsoap {

// Four exact string comparisons, so a namespace that differs only in case or by a trailing slash
// is not built-in.
bool isBuiltinTypeNamespace(const std::wstring& ns) {
    return ns == kXsdNamespace || ns == L"http://www.w3.org/1999/XMLSchema" ||
           ns == L"http://www.w3.org/2000/10/XMLSchema" || ns == kSoapEncodingNamespace;
}

SimpleType xsdType(const std::wstring& local) {
    SimpleType t;
    t.name = local;
    // Bounds are signed 64-bit values, so unsignedLong, integer and the sign-restricted kinds end
    // at INT64_MIN or INT64_MAX here.
    static const struct {
        const wchar_t* name;
        long long min;
        long long max;
    } kIntegers[] = {
        {L"int", -2147483648LL, 2147483647LL},
        {L"integer", INT64_MIN, INT64_MAX},
        {L"long", INT64_MIN, INT64_MAX},
        {L"short", -32768, 32767},
        {L"byte", -128, 127},
        {L"unsignedInt", 0, 4294967295LL},
        {L"unsignedShort", 0, 65535},
        {L"unsignedByte", 0, 255},
        {L"unsignedLong", 0, INT64_MAX},
        {L"nonNegativeInteger", 0, INT64_MAX},
        {L"positiveInteger", 1, INT64_MAX},
        {L"nonPositiveInteger", INT64_MIN, 0},
        {L"negativeInteger", INT64_MIN, -1},
    };
    for (const auto& k : kIntegers) {
        if (local == k.name) {
            t.type = ValueType::Int;
            t.range = IntegerRange{k.min, k.max};
            return t;
        }
    }
    static const wchar_t* const kStrings[] = {L"string", L"normalizedString", L"token",  L"language", L"Name",
                                              L"NCName", L"NMTOKEN",          L"anyURI", L"ID",       L"IDREF",
                                              L"ENTITY"};
    for (const wchar_t* s : kStrings) {
        if (local == s) {
            t.type = ValueType::String;
            return t;
        }
    }
    if (local == L"boolean") {
        t.type = ValueType::Boolean;
    } else if (local == L"base64Binary" || local == L"base64") {
        t.type = ValueType::Base64;
        // The SOAP encoding spelling base64 and base64Binary both report the name base64Binary, so
        // callers compare against one name.
        t.name = L"base64Binary";
    }
    return t;  // dateTime, decimal, anyType, ...: text
}

}  // namespace zvsoap
