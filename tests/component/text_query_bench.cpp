// Prints how long a text query takes through ZVSoap.dll against a bare
// WinHTTP exchange of the same request with the same server. A benchmark,
// not a test: it prints figures and fails only when a call fails.
//   zv_component_bench <wsdl path> [calls]
#include "tests/component/component_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><ns:GetUpdateVersion "
    "xmlns:ns=\"http://tempuri.org/ZidoVoredu/wsdl/\"></ns:GetUpdateVersion></SOAP-ENV:Body></SOAP-ENV:Envelope>";

bool bareExchange(const wchar_t* host, INTERNET_PORT port, const wchar_t* path) {
    HINTERNET session = ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = ::WinHttpConnect(session, host, port, 0);
    HINTERNET request = ::WinHttpOpenRequest(connection, L"POST", path, nullptr, nullptr, nullptr, 0);
    const DWORD length = sizeof(kEnvelope) - 1;
    bool ok = ::WinHttpSendRequest(request,
                                   L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: "
                                   L"\"http://tempuri.org/ZidoVoredu/wsdl/GetUpdateVersion\"\r\n",
                                   static_cast<DWORD>(-1), const_cast<char*>(kEnvelope), length, length, 0) &&
              ::WinHttpReceiveResponse(request, nullptr);
    char buffer[8192];
    DWORD got = 0;
    while (ok && ::WinHttpReadData(request, buffer, sizeof(buffer), &got) && got) {}
    ::WinHttpCloseHandle(request);
    ::WinHttpCloseHandle(connection);
    ::WinHttpCloseHandle(session);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zv_component_bench <wsdl> [calls]\n");
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring wsdl = zvc::widen(argv[1]);
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;

    zvc::TestSoapClient client;
    if (FAILED(zvc::TestSoapClient::create(client)) || FAILED(client.init(wsdl))) return 1;
    const std::wstring url = client.getProperty(L"EndPointURL").value.get().bstrVal;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256];
    wchar_t path[1024];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 1024;
    ::WinHttpCrackUrl(url.c_str(), 0, 0, &parts);

    // Warm up both roads once.
    if (!bareExchange(host, parts.nPort, path) || FAILED(client.call(L"GetUpdateVersion", {}).hr)) return 1;

    // The three roads take turns, and the median of each is reported, so
    // that other work on the machine weighs on all of them alike.
    std::vector<double> bare, invoke, whole;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        if (!bareExchange(host, parts.nPort, path)) return 1;
        bare.push_back(msSince(start));

        start = Clock::now();
        if (FAILED(client.call(L"GetUpdateVersion", {}).hr)) return 1;
        invoke.push_back(msSince(start));

        // As the library calls it: a new client and MSSoapInit2 for every call.
        start = Clock::now();
        zvc::TestSoapClient fresh;
        if (FAILED(zvc::TestSoapClient::create(fresh)) || FAILED(fresh.init(wsdl)) ||
            FAILED(fresh.call(L"GetUpdateVersion", {}).hr)) {
            return 1;
        }
        whole.push_back(msSince(start));
    }
    const double bareMs = median(bare);
    const double invokeMs = median(invoke);
    const double wholeMs = median(whole);

    std::printf(
        "[ bench ] text query, median of %d calls each: bare WinHTTP %.2f ms; component Invoke %.2f ms (%.2fx); "
        "create + MSSoapInit2 + Invoke %.2f ms (%.2fx)\n",
        calls, bareMs, invokeMs, invokeMs / bareMs, wholeMs, wholeMs / bareMs);
    ::CoUninitialize();
    return 0;
}
