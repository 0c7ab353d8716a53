#include "service/service_call.h"

#include "module/update_client.h"
#include "common/hresult_error.h"
#include "common/text.h"
#include "common/variant.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zv {

int32_t connectorTimeoutMs(TimeoutRule rule, uint32_t timeoutSeconds) noexcept {
    if (rule == TimeoutRule::download) return kDownloadTimeoutMs;
    constexpr uint32_t kLongestSeconds = std::numeric_limits<int32_t>::max() / 1000;  // 2147483
    return static_cast<int32_t>(std::min(timeoutSeconds, kLongestSeconds) * 1000);
}

HRESULT ServiceCall::setUp(TimeoutRule rule) noexcept {
    try {
        const HRESULT created = client_.create();
        if (FAILED(created)) return created;

        const std::string wsdlPath = std::string(owner_.installDir) + kWsdlFileName;
        client_.msSoapInit2(wideFromAnsi(wsdlPath.c_str()).c_str(), kServiceName, kPortName, kServiceNamespace);

        // The proxy configuration looks at endpointUrl, so it is read first.
        readEndpointUrl();
        owner_.configureConnectorProxy(client_);

        // Uses timeoutSeconds as the proxy configuration has just re-read it.
        // A refused write is not a failure of the call.
        const VARIANT timeout = i4Variant(connectorTimeoutMs(rule, owner_.timeoutSeconds));
        (void)client_.putConnectorProperty(L"Timeout", timeout);
        return S_OK;
    } catch (...) {
        client_.reset();
        return failureFromCaughtException();
    }
}

// Only an exact S_OK with a string replaces the address of an earlier call.
void ServiceCall::readEndpointUrl() {
    UniqueVariant value;
    if (client_.getConnectorProperty(L"EndPointURL", value) != S_OK) return;
    if (value.type() != VT_BSTR) return;
    const BSTR url = value.get().bstrVal;
    owner_.endpointUrl = ansiFromWide(url, ::SysStringLen(url));
}

HRESULT ServiceCall::run(TimeoutRule rule, const wchar_t* operation, std::span<VARIANT> args, VARIANT* result) {
    HRESULT hr = setUp(rule);
    if (FAILED(hr)) return hr;
    DISPID id = DISPID_UNKNOWN;
    hr = client_.getIdOfName(operation, id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return client_.invokeMethod(id, params, result);
}

}  // namespace zv
