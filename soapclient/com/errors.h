// Every result code that ZVSoap.dll returns, with its cause. This is the one
// place where they are listed; the component returns no other failure codes
// except the standard COM and Automation ones named at the end.
//
// The component's own codes are FACILITY_ITF codes from 0x0200 up, so they do
// not collide with the codes that COM reserves (0x0000-0x01FF).
#pragma once

#include <winerror.h>

#define ZVSOAP_CODE(n) ((HRESULT)(0x80040000L | (0x0200 + (n))))

// ---------------------------------------------------------------- MSSoapInit2
// The WSDL file (or a folder on its path) does not exist.
#define ZVSOAP_E_WSDL_NOT_FOUND ZVSOAP_CODE(0x01)
// The WSDL file exists but cannot be opened or read, or is larger than 16 MiB.
#define ZVSOAP_E_WSDL_UNREADABLE ZVSOAP_CODE(0x02)
// The WSDL file is not well-formed XML.
#define ZVSOAP_E_WSDL_NOT_WELL_FORMED ZVSOAP_CODE(0x03)
// The WSDL file holds a document type declaration; DTDs are refused.
#define ZVSOAP_E_WSDL_DTD ZVSOAP_CODE(0x04)
// The document is not a WSDL 1.1 description, or a reference in it (message,
// port type, binding, schema element or type) leads nowhere.
#define ZVSOAP_E_WSDL_INVALID ZVSOAP_CODE(0x05)
// No service of the given name (or, with an empty name, not exactly one).
#define ZVSOAP_E_SERVICE_NOT_FOUND ZVSOAP_CODE(0x06)
// The service has no port of the given name (or, with an empty name, none
// with a SOAP 1.1 binding).
#define ZVSOAP_E_PORT_NOT_FOUND ZVSOAP_CODE(0x07)
// A non-empty namespace argument differs from the WSDL's targetNamespace.
#define ZVSOAP_E_NAMESPACE_MISMATCH ZVSOAP_CODE(0x08)
// The port's binding is not a SOAP 1.1 binding over HTTP, or the port has no
// usable soap:address.
#define ZVSOAP_E_UNSUPPORTED_BINDING ZVSOAP_CODE(0x09)
// A non-empty WSML file was named; type mappings are not supported.
#define ZVSOAP_E_WSML_UNSUPPORTED ZVSOAP_CODE(0x0A)

// --------------------------------------------------------- ConnectorProperty
// A connector property or a remote operation was used before a successful
// MSSoapInit2.
#define ZVSOAP_E_NOT_INITIALIZED ZVSOAP_CODE(0x10)
// "EndPointURL" (or the WSDL's soap:address) is not an http or https URL.
#define ZVSOAP_E_BAD_ENDPOINT_URL ZVSOAP_CODE(0x11)
// "ProxyPassword" can be written but never read back.
#define ZVSOAP_E_WRITE_ONLY_PROPERTY ZVSOAP_CODE(0x12)
// (E_INVALIDARG: a property value of the right type but out of range: a
// "Timeout" below 1, "WinHTTPAuthScheme" bits outside 0x1F, a "ProxyServer"
// with an empty host or a bad port.)

// ---------------------------------------------------------- remote operations
// The operation uses a message shape the component does not support (for
// example a complex-typed parameter or result, or a multi-reference result).
#define ZVSOAP_E_UNSUPPORTED_OPERATION ZVSOAP_CODE(0x20)
// A text argument holds characters that XML 1.0 cannot carry (control
// characters, an unpaired surrogate).
#define ZVSOAP_E_ARGUMENT_NOT_XML ZVSOAP_CODE(0x21)
// The connection could not be made: no listener, name not resolved, proxy
// unreachable.
#define ZVSOAP_E_CONNECT ZVSOAP_CODE(0x22)
// The connection failed after it was made (reset or closed mid-exchange), or
// the server's answer was not valid HTTP.
#define ZVSOAP_E_CONNECTION_LOST ZVSOAP_CODE(0x23)
// The exchange did not finish within "Timeout" milliseconds.
#define ZVSOAP_E_TIMEOUT ZVSOAP_CODE(0x24)
// TLS failed: the server's certificate is invalid, untrusted, expired or for
// another name, or the handshake failed. Never ignored.
#define ZVSOAP_E_TLS ZVSOAP_CODE(0x25)
// The proxy asked for authentication (407) and no scheme allowed by
// "WinHTTPAuthScheme" was offered, no "ProxyUser" was set, or it refused the
// credentials.
#define ZVSOAP_E_PROXY_AUTH ZVSOAP_CODE(0x26)
// The HTTP status was not 200 and the body held no SOAP Fault.
#define ZVSOAP_E_HTTP_STATUS ZVSOAP_CODE(0x27)
// The response's Content-Type is none of text/xml, application/dime,
// multipart/related (SwA or MTOM).
#define ZVSOAP_E_CONTENT_TYPE ZVSOAP_CODE(0x28)
// The body ended before its declared Content-Length.
#define ZVSOAP_E_TRUNCATED_RESPONSE ZVSOAP_CODE(0x29)
// The DIME or MIME framing is invalid or truncated, the root part is missing,
// or a part's transfer encoding is unsupported or broken.
#define ZVSOAP_E_MALFORMED_MESSAGE ZVSOAP_CODE(0x2A)
// The envelope is not well-formed XML, not a SOAP 1.1 envelope, holds a DTD,
// nests deeper than 256 elements, has a base64 result that is not valid
// base64, or a result href="#id" that names no later child of the Body.
#define ZVSOAP_E_MALFORMED_RESPONSE ZVSOAP_CODE(0x2B)
// The envelope exceeds 128 MiB, or the whole message 4 GiB, or it has more
// than 64 parts.
#define ZVSOAP_E_RESPONSE_TOO_LARGE ZVSOAP_CODE(0x2C)
// The result refers to an attachment that the message does not carry.
#define ZVSOAP_E_ATTACHMENT_NOT_FOUND ZVSOAP_CODE(0x2D)
// The result's text is not a valid value of its type (an int that is not a
// number or out of range, a boolean that is neither true nor false).
#define ZVSOAP_E_BAD_RESULT_VALUE ZVSOAP_CODE(0x2E)
// A temporary file for the response could not be created or written.
#define ZVSOAP_E_TEMP_FILE ZVSOAP_CODE(0x2F)
// Any other WinHTTP failure; the description names the WinHTTP error.
#define ZVSOAP_E_TRANSPORT ZVSOAP_CODE(0x30)
// (DISP_E_EXCEPTION: the service answered with a SOAP Fault. EXCEPINFO holds
// the faultstring as description, "ZVSoap.SoapClient" as source, and as scode
// the HRESULT that the fault's detail carries in an element named HRESULT,
// or E_FAIL.)

// ----------------------------------------------------------------- SaveToFile
// (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS): overwrite FALSE and the target
// exists. HRESULT_FROM_WIN32 of the failing call's error otherwise: the
// target folder is missing (ERROR_PATH_NOT_FOUND), access denied, disk full.
// E_INVALIDARG: an empty path.)

// ----------------------------------------------------------- COM, Automation
// DISP_E_UNKNOWNNAME     GetIDsOfNames with a name the object does not know;
//                        ConnectorProperty with an unknown property name.
// DISP_E_MEMBERNOTFOUND  Invoke with a DISPID or flags the member lacks.
// DISP_E_BADPARAMCOUNT   Invoke with the wrong number of arguments.
// DISP_E_TYPEMISMATCH    an argument of the wrong type; Invoke sets puArgErr.
// DISP_E_NONAMEDARGS     named arguments to a method.
// DISP_E_OVERFLOW        an integer argument outside its schema type's range.
// DISP_E_UNKNOWNINTERFACE Invoke with a riid other than IID_NULL.
// CLASS_E_NOAGGREGATION, CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE,
// E_OUTOFMEMORY, E_POINTER: as COM defines them.
// SELFREG_E_CLASS        DllRegisterServer: the CLSID is registered to another
//                        server file; DllUnregisterServer: likewise, and
//                        nothing was removed.
