// ServiceCall: the frame that every remote operation of UpdateClient runs in.
// It owns one fresh SOAP client for the length of one operation, which run()
// carries out in three steps:
//   set-up    create, initialise from the WSDL file in installDir, read back
//             "EndPointURL", configure the proxy, set "Timeout";
//   look-up   GetIDsOfNames of the remote operation;
//   invoke    Invoke with the operation's arguments.
// The client is released when the ServiceCall goes out of scope, on every path.
#pragma once

#include "service/soap_client_caller.h"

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

    // The remote operation `operation`, whole: the set-up under `rule`, then
    // GetIDsOfNames and Invoke. Returns the first failing code, else
    // Invoke's. `args` are last-first and borrowed: BSTR arguments are the
    // caller's own strings, neither copied nor freed. `result` is written by
    // the component and owned by whoever passed it. Only the set-up's
    // exceptions are turned into codes here; the other steps return theirs.
    HRESULT run(TimeoutRule rule, const wchar_t* operation, std::span<VARIANT> args, VARIANT* result);

private:
    // Returns S_OK, or the failing code with the client already released;
    // no exception leaves it.
    HRESULT setUp(TimeoutRule rule) noexcept;
    void readEndpointUrl();

    UpdateClient& owner_;
    SoapClientCaller client_;
};

}  // namespace zv
