// Reads a SOAP 1.1 response envelope with MSXML 6.0: a Fault, or the
// operation's result, decided by the rules of parsers/envelope_walker.h (by
// what arrives; the WSDL's declared type only where the message is silent).
// When the result is declared base64Binary the envelope
// streams through SAXXMLReader60 as the bytes arrive, and the result's text
// is taken out of the bytes before the reader sees them
// (parsers/result_scanner.h) and decoded straight into the result's array, so
// memory stays at the result's size; other envelopes load into a
// DOMDocument60 with white space preserved, which gives text back exactly
// (Wine's SAX reader turns a carriage return into a line feed). DTDs are
// refused before MSXML sees them; nesting is bounded at 256.
#pragma once

#include "soapclient/response/byte_array.h"
#include "soapclient/response/byte_source.h"
#include "soapclient/wsdl/service_description.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zvsoap {

struct FaultInfo {
    std::wstring code;
    std::wstring string;
    std::wstring actor;
    HRESULT scode = E_FAIL;  // from a detail element named HRESULT, when it holds a failure code
};

enum class ResultKind {
    Absent,  // no result element (or the operation has no output)
    Nil,     // xsi:nil="true"
    Text,
    Integer,
    Boolean,
    Bytes,
    Reference,  // href or xop:Include: an attachment
};

struct ResponseOutcome {
    bool isFault = false;
    FaultInfo fault;
    ResultKind kind = ResultKind::Absent;
    ValueType declared = ValueType::Other;  // the type the result was read as
    std::wstring text;
    long long integer = 0;
    bool boolean = false;
    ByteArray bytes;
    std::wstring reference;  // the href, as written
};

// `expectedBytes` (may be 0; a hint from the sender, believed only up to the
// envelope limit) sizes the buffer of a base64 result. Throws Failure:
// ZVSOAP_E_MALFORMED_RESPONSE (also for broken base64), ZVSOAP_E_BAD_RESULT_VALUE,
// ZVSOAP_E_UNSUPPORTED_OPERATION, ZVSOAP_E_RESPONSE_TOO_LARGE, or whatever
// `source` throws.
ResponseOutcome readResponse(ByteSource& source, const Operation& operation, uint64_t expectedBytes = 0);

}  // namespace zvsoap
