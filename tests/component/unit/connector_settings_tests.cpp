#include "soapclient/com/connector_settings.h"
#include "soapclient/com/errors.h"

#include "common/variant.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

namespace zvsoap {
namespace {

zv::UniqueVariant text(const wchar_t* s) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(s);
    return zv::UniqueVariant(v);
}

zv::UniqueVariant number(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return zv::UniqueVariant(v);
}

struct PutRow {
    const char* name;
    const wchar_t* property;
    zv::UniqueVariant (*value)();
    HRESULT expected;
};

const PutRow kPuts[] = {
    {"EndPointUrlHttps", L"EndPointURL", [] { return text(L"https://h.example:8443/svc?x=1"); }, S_OK},
    {"EndPointUrlNotHttp", L"EndPointURL", [] { return text(L"ftp://h/x"); }, ZVSOAP_E_BAD_ENDPOINT_URL},
    {"EndPointUrlNumber", L"endpointurl", [] { return number(1); }, DISP_E_TYPEMISMATCH},
    {"TimeoutPositive", L"Timeout", [] { return number(600000); }, S_OK},
    {"TimeoutZero", L"Timeout", [] { return number(0); }, E_INVALIDARG},
    {"TimeoutText", L"Timeout", [] { return text(L"30"); }, DISP_E_TYPEMISMATCH},
    {"ProxyHostPort", L"ProxyServer", [] { return text(L"proxy.example:3128"); }, S_OK},
    {"ProxyHostOnly", L"ProxyServer", [] { return text(L"proxy.example"); }, S_OK},
    {"ProxyIpv6", L"ProxyServer", [] { return text(L"[::1]:8080"); }, S_OK},
    {"ProxyEmptyIsDirect", L"ProxyServer", [] { return text(L""); }, S_OK},
    {"ProxyWithoutHost", L"ProxyServer", [] { return text(L":80"); }, E_INVALIDARG},
    {"ProxyBadPort", L"ProxyServer", [] { return text(L"p:99999"); }, E_INVALIDARG},
    {"ProxyList", L"ProxyServer", [] { return text(L"a:1;b:2"); }, E_INVALIDARG},
    {"SchemeText", L"WinHTTPAuthScheme", [] { return text(L"27"); }, S_OK},
    {"SchemeNumber", L"WinHTTPAuthScheme", [] { return number(0x1F); }, S_OK},
    {"SchemeUnknownBit", L"WinHTTPAuthScheme", [] { return number(0x20); }, E_INVALIDARG},
    {"SchemeWords", L"WinHTTPAuthScheme", [] { return text(L"basic"); }, DISP_E_TYPEMISMATCH},
    {"User", L"ProxyUser", [] { return text(L"alice"); }, S_OK},
    {"Unknown", L"ProxyPort", [] { return number(80); }, DISP_E_UNKNOWNNAME},
};

class Put : public ::testing::TestWithParam<PutRow> {};

TEST_P(Put, AcceptsOrRefusesWithoutHalfChanges) {
    ConnectorSettings settings;
    settings.endpointUrl = L"http://before/";
    const ConnectorSettings before = settings;
    const zv::UniqueVariant value = GetParam().value();
    const HRESULT hr = putConnectorProperty(settings, GetParam().property, value.get());
    EXPECT_EQ(hr, GetParam().expected);
    if (FAILED(hr)) {
        EXPECT_EQ(settings.endpointUrl, before.endpointUrl);
        EXPECT_EQ(settings.timeoutMs, before.timeoutMs);
        EXPECT_EQ(settings.proxyServer, before.proxyServer);
        EXPECT_EQ(settings.authSchemes, before.authSchemes);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, Put, ::testing::ValuesIn(kPuts), zv::test::RowName());

TEST(ConnectorSettings, ReadsBackWhatWasWrittenButNeverThePassword) {
    ConnectorSettings settings;
    EXPECT_EQ(putConnectorProperty(settings, L"winhttpauthscheme", text(L" 27 ").get()), S_OK);
    EXPECT_EQ(putConnectorProperty(settings, L"ProxyPassword", text(L"pw").get()), S_OK);
    zv::UniqueVariant value;
    EXPECT_EQ(getConnectorProperty(settings, L"WinHTTPAuthScheme", value.receive()), S_OK);
    EXPECT_EQ(value.type(), VT_I4);
    EXPECT_EQ(value.get().lVal, 27);
    value.reset();
    EXPECT_EQ(getConnectorProperty(settings, L"Timeout", value.receive()), S_OK);
    EXPECT_EQ(value.get().lVal, 30000);
    value.reset();
    EXPECT_EQ(getConnectorProperty(settings, L"ProxyPassword", value.receive()), ZVSOAP_E_WRITE_ONLY_PROPERTY);
    EXPECT_EQ(value.type(), VT_EMPTY);
}

}  // namespace
}  // namespace zvsoap
