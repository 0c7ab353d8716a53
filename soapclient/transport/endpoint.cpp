#include "soapclient/transport/endpoint.h"

#include <vector>

namespace zvsoap {

std::optional<Endpoint> parseEndpoint(const std::wstring& url) {
    if (url.empty() || url.size() > 8192) return std::nullopt;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return std::nullopt;
    Endpoint e;
    e.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    e.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    e.port = parts.nPort;
    if (parts.lpszUrlPath) e.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) e.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (e.path.empty() || e.path[0] != L'/') e.path.insert(0, L"/");
    return e;
}

}  // namespace zvsoap
