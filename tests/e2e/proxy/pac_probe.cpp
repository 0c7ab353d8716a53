// zv_pac_probe: runs the library's proxy discovery with the real WinHTTP. It
// reads the current user's Internet Explorer settings as the connector proxy
// configuration does, then evaluates their automatic-configuration script for
// each URL given, through one UpdateClient (so one WinHTTP session), and
// prints what came back.
//
//   zv_pac_probe [URL...]
//
// Output, one line each:
//   ie: autoDetect=0 autoConfigUrl="..." proxy="..."      (or "ie: error N")
//   resolve URL: result=N session=open|none entries=K
//   entry I: "..."                                         (K lines)
// Exit status: 0 when the settings were read, 1 when they were not.
#include "module/update_client.h"
#include "platform/platform_calls.h"
#include "proxy/ie_proxy_settings.h"
#include "proxy/proxy_list.h"

#include <cstdio>

int main(int argc, char** argv) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!zv::platform().winHttpGetIEProxyConfigForCurrentUser(&config)) {
        std::printf("ie: error %ld\n", static_cast<long>(zv::platform().getLastError()));
        return 1;
    }
    // The record takes the platform's strings and frees them.
    const zv::IeProxySettings settings(config);
    std::printf("ie: autoDetect=%d autoConfigUrl=\"%s\" proxy=\"%s\"\n", settings.autoDetect ? 1 : 0,
                settings.autoConfigUrl.c_str(), settings.proxy.c_str());

    // Built on the heap and never destroyed, like the library's own instance:
    // the session stays open until the process ends.
    auto* client = new zv::UpdateClient;
    for (int i = 1; i < argc; ++i) {
        zv::ProxyList list;
        const int32_t result = client->resolveProxyForUrl(argv[i], settings.autoConfigUrl.c_str(), list);
        std::printf("resolve %s: result=%ld session=%s entries=%zu\n", argv[i], static_cast<long>(result),
                    client->winHttpSession ? "open" : "none", list.entries().size());
        for (size_t e = 0; e < list.entries().size(); ++e) {
            std::printf("entry %zu: \"%s\"\n", e, list.entries()[e].c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
