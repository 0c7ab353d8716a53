// The connector's properties, read and written by name through
// "ConnectorProperty". Names are matched without regard to case.
//
//   "EndPointURL"        VT_BSTR, an http or https URL; the WSDL's soap:address at first
//   "Timeout"            integer milliseconds (VT_I4 when read), from 1; 30000 at first.
//                        It bounds the whole exchange of one call.
//   "ProxyServer"        VT_BSTR "host:port" or "host"; empty (the default) is a direct connection
//   "ProxyUser"          VT_BSTR
//   "ProxyPassword"      VT_BSTR, write-only
//   "WinHTTPAuthScheme"  the WinHTTP scheme bits (0x1F at most), as an integer or its decimal
//                        text; Basic|NTLM|Digest|Negotiate (27) at first
#pragma once

#include <oaidl.h>

#include <string>

namespace zvsoap {

struct ConnectorSettings {
    std::wstring endpointUrl;
    unsigned long timeoutMs = 30000;
    std::wstring proxyServer;
    std::wstring proxyUser;
    std::wstring proxyPassword;
    unsigned long authSchemes = 27;
};

// Writes the property to `value` (the caller owns it). DISP_E_UNKNOWNNAME for
// an unknown name, ZVSOAP_E_WRITE_ONLY_PROPERTY for "ProxyPassword".
HRESULT getConnectorProperty(const ConnectorSettings& settings, const std::wstring& name, VARIANT* value);

// DISP_E_UNKNOWNNAME for an unknown name, DISP_E_TYPEMISMATCH for a value of
// the wrong type, E_INVALIDARG or ZVSOAP_E_BAD_ENDPOINT_URL for one out of
// range; `settings` is unchanged then.
HRESULT putConnectorProperty(ConnectorSettings& settings, const std::wstring& name, const VARIANT& value);

// True when `text` is "host", "host:port" or "[v6]:port" with a port from 1 to 65535.
bool isValidProxyServer(const std::wstring& text);

}  // namespace zvsoap
