#include "soapclient/com/connector_settings.h"

#include "soapclient/transport/endpoint.h"
#include "soapclient/com/errors.h"
#include "soapclient/com/variant_args.h"

#include <windows.h>
#include <winhttp.h>

namespace zvsoap {
namespace {

constexpr unsigned long kAllSchemes = WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NTLM |
                                      WINHTTP_AUTH_SCHEME_PASSPORT | WINHTTP_AUTH_SCHEME_DIGEST |
                                      WINHTTP_AUTH_SCHEME_NEGOTIATE;

enum class Property { EndPointUrl, Timeout, ProxyServer, ProxyUser, ProxyPassword, AuthScheme, Unknown };

Property propertyNamed(const std::wstring& name) {
    static const struct {
        const wchar_t* name;
        Property property;
    } kNames[] = {
        {L"EndPointURL", Property::EndPointUrl},     {L"Timeout", Property::Timeout},
        {L"ProxyServer", Property::ProxyServer},     {L"ProxyUser", Property::ProxyUser},
        {L"ProxyPassword", Property::ProxyPassword}, {L"WinHTTPAuthScheme", Property::AuthScheme},
    };
    for (const auto& n : kNames) {
        if (::CompareStringOrdinal(n.name, -1, name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            return n.property;
        }
    }
    return Property::Unknown;
}

HRESULT putString(const std::wstring& text, VARIANT* value) {
    value->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value->bstrVal) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    return S_OK;
}

HRESULT putNumber(unsigned long n, VARIANT* value) {
    value->vt = VT_I4;
    value->lVal = static_cast<LONG>(n);
    return S_OK;
}

// A decimal text of digits only, with blanks around it allowed.
std::optional<long long> decimalText(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == L' ') ++i;
    size_t j = text.size();
    while (j > i && text[j - 1] == L' ') --j;
    if (i == j || j - i > 12) return std::nullopt;
    long long n = 0;
    for (size_t k = i; k < j; ++k) {
        if (text[k] < L'0' || text[k] > L'9') return std::nullopt;
        n = n * 10 + (text[k] - L'0');
    }
    return n;
}

}  // namespace

bool isValidProxyServer(const std::wstring& text) {
    if (text.empty() || text.size() > 1024) return false;
    for (wchar_t c : text) {
        if (c <= L' ' || c == L';' || c == L'/' || c == L'=' || c == L'@') return false;
    }
    std::wstring host;
    std::wstring port;
    if (text[0] == L'[') {
        const size_t close = text.find(L']');
        if (close == std::wstring::npos || close == 1) return false;
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != L':') return false;
            port = text.substr(close + 2);
            if (port.empty()) return false;
        }
    } else {
        const size_t colon = text.find(L':');
        host = text.substr(0, colon);
        if (colon != std::wstring::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    if (host.empty()) return false;
    if (!port.empty()) {
        const std::optional<long long> n = decimalText(port);
        if (!n || *n < 1 || *n > 65535 || port.find(L' ') != std::wstring::npos) return false;
    }
    return true;
}

HRESULT getConnectorProperty(const ConnectorSettings& s, const std::wstring& name, VARIANT* value) {
    ::VariantInit(value);
    switch (propertyNamed(name)) {
        case Property::EndPointUrl: return putString(s.endpointUrl, value);
        case Property::Timeout: return putNumber(s.timeoutMs, value);
        case Property::ProxyServer: return putString(s.proxyServer, value);
        case Property::ProxyUser: return putString(s.proxyUser, value);
        case Property::ProxyPassword: return ZVSOAP_E_WRITE_ONLY_PROPERTY;
        case Property::AuthScheme: return putNumber(s.authSchemes, value);
        case Property::Unknown: break;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT putConnectorProperty(ConnectorSettings& s, const std::wstring& name, const VARIANT& value) {
    const Property property = propertyNamed(name);
    switch (property) {
        case Property::EndPointUrl: {
            const std::optional<std::wstring> url = stringArgument(value);
            if (!url) return DISP_E_TYPEMISMATCH;
            if (!parseEndpoint(*url)) return ZVSOAP_E_BAD_ENDPOINT_URL;
            s.endpointUrl = *url;
            return S_OK;
        }
        case Property::Timeout: {
            const std::optional<long long> ms = integerArgument(value);
            if (!ms) return DISP_E_TYPEMISMATCH;
            if (*ms < 1 || *ms > 0x7FFFFFFF) return E_INVALIDARG;
            s.timeoutMs = static_cast<unsigned long>(*ms);
            return S_OK;
        }
        case Property::ProxyServer: {
            const std::optional<std::wstring> proxy = stringArgument(value);
            if (!proxy) return DISP_E_TYPEMISMATCH;
            if (!proxy->empty() && !isValidProxyServer(*proxy)) return E_INVALIDARG;
            s.proxyServer = *proxy;
            return S_OK;
        }
        case Property::ProxyUser:
        case Property::ProxyPassword: {
            const std::optional<std::wstring> text = stringArgument(value);
            if (!text) return DISP_E_TYPEMISMATCH;
            (property == Property::ProxyUser ? s.proxyUser : s.proxyPassword) = *text;
            return S_OK;
        }
        case Property::AuthScheme: {
            std::optional<long long> bits = integerArgument(value);
            if (!bits) {
                const std::optional<std::wstring> text = stringArgument(value);
                if (!text) return DISP_E_TYPEMISMATCH;
                bits = decimalText(*text);
                if (!bits) return DISP_E_TYPEMISMATCH;
            }
            if (*bits < 0 || (*bits & ~static_cast<long long>(kAllSchemes)) != 0) return E_INVALIDARG;
            s.authSchemes = static_cast<unsigned long>(*bits);
            return S_OK;
        }
        case Property::Unknown: break;
    }
    return DISP_E_UNKNOWNNAME;
}

}  // namespace zvsoap
