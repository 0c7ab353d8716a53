// The WinHTTP calls of the component's exchange, through one table of
// function pointers bound to the real functions, so that a test can stand in
// for the network (tests/component/unit/http_exchange_tests.cpp). A test
// swaps entries with ScopedWinHttp and the table is put back when it ends.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace zvsoap {

struct WinHttpCalls {
    decltype(&::WinHttpOpen) open;
    decltype(&::WinHttpConnect) connect;
    decltype(&::WinHttpOpenRequest) openRequest;
    decltype(&::WinHttpSetTimeouts) setTimeouts;
    decltype(&::WinHttpSetOption) setOption;
    decltype(&::WinHttpQueryOption) queryOption;
    decltype(&::WinHttpAddRequestHeaders) addRequestHeaders;
    decltype(&::WinHttpSetCredentials) setCredentials;
    decltype(&::WinHttpSendRequest) sendRequest;
    decltype(&::WinHttpReceiveResponse) receiveResponse;
    decltype(&::WinHttpQueryHeaders) queryHeaders;
    decltype(&::WinHttpQueryAuthSchemes) queryAuthSchemes;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
    decltype(&::WinHttpReadData) readData;
    decltype(&::WinHttpCloseHandle) closeHandle;
};

// The process's table.
WinHttpCalls& winHttp();

class ScopedWinHttp {
public:
    ScopedWinHttp() : saved_(winHttp()) {}
    ~ScopedWinHttp() { winHttp() = saved_; }
    ScopedWinHttp(const ScopedWinHttp&) = delete;
    ScopedWinHttp& operator=(const ScopedWinHttp&) = delete;
    WinHttpCalls& calls() { return winHttp(); }

private:
    WinHttpCalls saved_;
};

}  // namespace zvsoap
