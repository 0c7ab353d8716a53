// The proxy decision for one service call, written into the SOAP connector's
// properties: the registry's manual proxy when it says a proxy is in use,
// otherwise the proxy that the user's automatic-configuration script names
// for the service address, with credentials and an off switch from proxy.dat.
#include "module/update_client.h"
#include "platform/platform_calls.h"
#include "common/text.h"
#include "common/variant.h"
#include "proxy/ie_proxy_settings.h"
#include "proxy/proxy_list.h"
#include "service/soap_client_caller.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace zv {
namespace {

constexpr const char* kIeSettingsErrorText = "WinHttpGetIEProxyConfigForCurrentUser Error,Code:";

// Basic (1) + NTLM (2) + Digest (8) + Negotiate (16); Passport is left out.
// The connector takes it as text.
constexpr const char* kAuthSchemes = "27";
static_assert(WINHTTP_AUTH_SCHEME_BASIC + WINHTTP_AUTH_SCHEME_NTLM + WINHTTP_AUTH_SCHEME_DIGEST +
                  WINHTTP_AUTH_SCHEME_NEGOTIATE ==
              27);

constexpr int32_t kDefaultProxyPort = 80;

// Writes one connector property as a VT_BSTR. The VARIANT owns the converted
// text and clears it after the write; the write's result is not examined, so
// a refused property is skipped. Throws HResultError: E_OUTOFMEMORY when the
// text or the name cannot be allocated, E_POINTER when `client` is empty.
void putTextProperty(SoapClientCaller& client, const wchar_t* name, const char* text) {
    VARIANT raw;
    ::VariantInit(&raw);
    raw.vt = VT_BSTR;
    raw.bstrVal = bstrFromAnsi(text).release();  // now owned by `value`
    const UniqueVariant value(raw);
    (void)client.putConnectorProperty(name, value.get());
}

void putCredentials(SoapClientCaller& client, const char* user, const char* password) {
    putTextProperty(client, L"ProxyUser", user);
    putTextProperty(client, L"ProxyPassword", password);
    putTextProperty(client, L"WinHTTPAuthScheme", kAuthSchemes);
}

// A port as C's atoi reads it: leading blanks, a sign, digits up to the first
// other character, 0 without digits. Values beyond 32 bits are held at the
// limits instead of wrapping.
int32_t portFromText(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        magnitude = std::min(magnitude * 10 + (*text - '0'), kLimit);
    }
    return static_cast<int32_t>(negative ? -magnitude : std::min(magnitude, kLimit - 1));
}

}  // namespace

void UpdateClient::configureConnectorProxy(SoapClientCaller& client) {
    readConnectionSettings();

    const auto writeManualProxy = [&] {
        char server[sizeof(proxyServer) + 16];
        std::snprintf(server, sizeof(server), "%s:%d", proxyServer, static_cast<int>(proxyPort));
        putTextProperty(client, L"ProxyServer", server);
        if (proxyUser[0]) putCredentials(client, proxyUser, proxyPassword);
    };

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!platform().winHttpGetIEProxyConfigForCurrentUser(&config)) {
        const DWORD error = platform().getLastError();
        releaseIeProxyStrings(config);  // a failed call should leave none
        const std::string text = kIeSettingsErrorText + std::to_string(static_cast<int32_t>(error));
        platform().messageBoxA(nullptr, text.c_str(), "", MB_OK);
        // Without the Internet Explorer settings only the registry's proxy can
        // be applied.
        if (useProxy) writeManualProxy();
        return;
    }
    // Building the record frees the platform's strings; it keeps copies only.
    const IeProxySettings settings(config);

    if (useProxy) {
        writeManualProxy();
        return;
    }

    // Automatic road. Auto-detection alone never starts a discovery.
    if (settings.autoConfigUrl.empty() || endpointUrl.empty()) return;
    ProxyList list;
    if (resolveProxyForUrl(endpointUrl.c_str(), settings.autoConfigUrl.c_str(), list) != 0) return;

    // Only the first entry counts; an empty one means a direct connection.
    const std::string entry = list.first();
    if (entry.empty()) {
        useProxy = 0;
        return;
    }
    const size_t colon = entry.find(':');
    const size_t hostLength = colon == std::string::npos ? entry.size() : colon;
    // A host that does not fit proxyServer is refused rather than cut: a cut
    // name would be a different host, and a later call may reuse it.
    if (hostLength >= sizeof(proxyServer)) {
        useProxy = 0;
        return;
    }

    useProxy = 1;
    std::memcpy(proxyServer, entry.data(), hostLength);
    proxyServer[hostLength] = '\0';
    proxyPort = colon == std::string::npos ? kDefaultProxyPort : portFromText(entry.c_str() + colon + 1);

    readProxyCredentialsFile();
    if (proxyFileDisable) {
        useProxy = 0;
        return;
    }
    // The entry goes out exactly as discovered, with or without a port.
    putTextProperty(client, L"ProxyServer", entry.c_str());
    if (proxyUser[0]) putCredentials(client, proxyUser, proxyPassword);
}

}  // namespace zv
