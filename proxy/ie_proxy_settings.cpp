#include "proxy/ie_proxy_settings.h"

#include "common/text.h"
#include "platform/unique_resource.h"

namespace zv {
namespace {

// Process-wide; only grows. One service call at a time, so no lock.
int32_t gSequenceCounter = 0;

// Takes the platform string out of `field`: the returned owner frees it.
UniqueGlobal adopt(LPWSTR& field) noexcept {
    UniqueGlobal owner(reinterpret_cast<HGLOBAL>(field));
    field = nullptr;
    return owner;
}

}  // namespace

IeProxySettings::IeProxySettings() : sequenceNumber(++gSequenceCounter) {}

IeProxySettings::IeProxySettings(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config) : IeProxySettings() {
    // The owners take every string first, so that all three are freed even if
    // a conversion throws; each is freed after its conversion.
    const wchar_t* proxyText = config.lpszProxy;
    const wchar_t* bypassText = config.lpszProxyBypass;
    const wchar_t* scriptText = config.lpszAutoConfigUrl;
    UniqueGlobal proxyOwner = adopt(config.lpszProxy);
    UniqueGlobal bypassOwner = adopt(config.lpszProxyBypass);
    UniqueGlobal scriptOwner = adopt(config.lpszAutoConfigUrl);

    autoDetect = config.fAutoDetect != FALSE;
    if (proxyText) proxy = ansiFromWide(proxyText);
    proxyOwner.reset();
    if (bypassText) proxyBypass = ansiFromWide(bypassText);
    bypassOwner.reset();
    if (scriptText) autoConfigUrl = ansiFromWide(scriptText);
    scriptOwner.reset();
}

int32_t IeProxySettings::lastSequenceNumber() { return gSequenceCounter; }

void releaseIeProxyStrings(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config) noexcept {
    adopt(config.lpszProxy).reset();
    adopt(config.lpszProxyBypass).reset();
    adopt(config.lpszAutoConfigUrl).reset();
}

}  // namespace zv
