// An http or https URL split for WinHTTP.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

namespace zvsoap {

struct Endpoint {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query, at least "/"
};

// nullopt unless `url` is an absolute http or https URL with a host.
std::optional<Endpoint> parseEndpoint(const std::wstring& url);

}  // namespace zvsoap
