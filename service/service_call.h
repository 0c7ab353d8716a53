// ServiceCall: the frame that every remote operation of UpdateClient runs in.
// It owns one fresh SOAP client for the length of one operation:
//   setUp()   create, initialise from the WSDL file in installDir, read back
//             "EndPointURL", configure the proxy, set "Timeout";
//   lookUp()  GetIDsOfNames of the remote operation;
//   invoke()  Invoke with the operation's arguments.
// The client is released when the ServiceCall goes out of scope, on every path.
#pragma once

#include "service/soap_client.h"

#include <oaidl.h>

#include <cstdint>
#include <span>

namespace zv {

class UpdateClient;

// Which "Timeout" the connector gets.
enum class TimeoutRule {
    textQuery,  // timeoutSeconds * 1000, as re-read by the proxy configuration
    download,   // a fixed ten minutes
};

inline constexpr const wchar_t* kServiceName = L"ZidoVoredu";
inline constexpr const wchar_t* kPortName = L"UpdateSoapPort";
inline constexpr const wchar_t* kServiceNamespace = L"http://tempuri.org/ZidoVoredu/wsdl/";
inline constexpr const char* kWsdlFileName = "ZidoVoredu.WSDL";
inline constexpr int32_t kDownloadTimeoutMs = 600000;

// The "Timeout" in milliseconds for `rule`. timeoutSeconds * 1000 is bounded
// to the largest whole number of seconds whose milliseconds fit a VT_I4, so a
// huge registry value gives the longest timeout rather than a wrapped one.
int32_t connectorTimeoutMs(TimeoutRule rule, uint32_t timeoutSeconds) noexcept;

class ServiceCall {
public:
    // `owner` is borrowed for the life of the call: its installDir and
    // timeoutSeconds are read, its endpointUrl written.
    explicit ServiceCall(UpdateClient& owner) noexcept : owner_(owner) {}
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    // The set-up. Returns S_OK, or the failing code with the client already
    // released; no exception leaves it (one that carries no failure code
    // gives E_FAIL).
    HRESULT setUp(TimeoutRule rule) noexcept;

    // GetIDsOfNames for `operation`; its result is returned unchanged.
    HRESULT lookUp(const wchar_t* operation);

    // Invokes the looked-up operation. `args` are last-first and borrowed:
    // BSTR arguments are the caller's own strings, neither copied nor freed.
    // `result` is written by the component and owned by whoever passed it.
    HRESULT invoke(std::span<VARIANT> args, VARIANT* result);

private:
    void readEndpointUrl();

    UpdateClient& owner_;
    SoapClient client_;
    DISPID operation_ = DISPID_UNKNOWN;
};

}  // namespace zv
