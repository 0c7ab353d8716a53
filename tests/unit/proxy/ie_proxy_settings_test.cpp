/*
 * Tests IeProxySettings built from a WinHTTP IE proxy configuration whose strings come from the
 * fake's allocString. This lets the fake confirm that the constructor copies each string, frees
 * each exactly once and nulls the pointers it took over. Null fields must read as empty and cause
 * no free. Every construction, with or without a configuration, must take the next value of a
 * shared sequence counter.
 */
#include "proxy/ie_proxy_settings.h"

#include "fake_proxy_platform.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::FakeProxyPlatform;

class IeProxySettingsTest : public ::testing::Test {
protected:
    // Each non-null argument becomes its own recorded GlobalAlloc block; a null argument stays
    // null and adds nothing to allocated.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config(BOOL autoDetect, const wchar_t* script, const wchar_t* proxy,
                                                const wchar_t* bypass) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c = {};
        c.fAutoDetect = autoDetect;
        c.lpszAutoConfigUrl = static_cast<LPWSTR>(fake.allocString(script));
        c.lpszProxy = static_cast<LPWSTR>(fake.allocString(proxy));
        c.lpszProxyBypass = static_cast<LPWSTR>(fake.allocString(bypass));
        return c;
    }
    FakeProxyPlatform fake;
};

TEST_F(IeProxySettingsTest, TakesEveryPlatformStringAndFreesEachOnce) {
    auto c = config(TRUE, L"http://127.0.0.1:8081/proxy.pac", L"static.example:8080", L"<local>;*.example");
    const IeProxySettings s(c);
    EXPECT_TRUE(s.autoDetect);
    EXPECT_EQ(s.autoConfigUrl, "http://127.0.0.1:8081/proxy.pac");
    EXPECT_EQ(s.proxy, "static.example:8080");
    EXPECT_EQ(s.proxyBypass, "<local>;*.example");
    EXPECT_EQ(fake.allocated.size(), 3u);
    EXPECT_TRUE(fake.everyStringFreedOnce());
    EXPECT_EQ(c.lpszAutoConfigUrl, nullptr);
    EXPECT_EQ(c.lpszProxy, nullptr);
    EXPECT_EQ(c.lpszProxyBypass, nullptr);
}

TEST_F(IeProxySettingsTest, StaticProxyWithoutScriptLeavesTheScriptUrlEmpty) {
    auto c = config(FALSE, nullptr, L"static.example:8080", nullptr);
    const IeProxySettings s(c);
    EXPECT_FALSE(s.autoDetect);
    EXPECT_EQ(s.proxy, "static.example:8080");
    EXPECT_EQ(s.autoConfigUrl, "");
    EXPECT_EQ(s.proxyBypass, "");
    EXPECT_TRUE(fake.everyStringFreedOnce());
    // One free, for the proxy, the only string that was allocated.
    EXPECT_EQ(fake.freed.size(), 1u);
}

// Reads the counter first, so the test holds whatever earlier tests drew.
TEST_F(IeProxySettingsTest, EveryConstructionDrawsTheNextSequenceNumber) {
    const int32_t before = IeProxySettings::lastSequenceNumber();
    const IeProxySettings empty;
    auto c = config(FALSE, nullptr, nullptr, nullptr);
    const IeProxySettings filled(c);
    EXPECT_EQ(empty.sequenceNumber, before + 1);
    EXPECT_EQ(filled.sequenceNumber, before + 2);
    EXPECT_EQ(IeProxySettings::lastSequenceNumber(), before + 2);
    // All three fields were null, so nothing was allocated and nothing may be freed.
    EXPECT_TRUE(fake.freed.empty());
}

}  // namespace
}  // namespace zv
