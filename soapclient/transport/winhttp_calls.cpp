/*
 * Holds the process's single WinHTTP table, a function-local static filled with the real functions
 * on first use; ScopedWinHttp overwrites its entries and copies the saved table back.
 */
#include "soapclient/transport/winhttp_calls.h"

namespace zvsoap {

WinHttpCalls& winHttp() {
    // The entries are positional, so their order must match WinHttpCalls' members.
    static WinHttpCalls calls = {
        &::WinHttpOpen,
        &::WinHttpConnect,
        &::WinHttpOpenRequest,
        &::WinHttpSetTimeouts,
        &::WinHttpSetOption,
        &::WinHttpQueryOption,
        &::WinHttpAddRequestHeaders,
        &::WinHttpSetCredentials,
        &::WinHttpSendRequest,
        &::WinHttpReceiveResponse,
        &::WinHttpQueryHeaders,
        &::WinHttpQueryAuthSchemes,
        &::WinHttpQueryDataAvailable,
        &::WinHttpReadData,
        &::WinHttpCloseHandle,
    };
    return calls;
}

}  // namespace zvsoap
