// UpdateClient: the library's one process-wide object. It holds the install
// location, the connection settings, the service address last read back and
// the WinHTTP session used to evaluate proxy scripts. Its operations are
// implemented by the subsystem they belong to:
//   module/   construction (settings key, install directory)
//   settings/ readConnectionSettings
//   proxy/    resolveProxyForUrl, the WinHTTP session, readProxyCredentialsFile,
//             configureConnectorProxy
//   service/  the remote operations
// Not locked: one call at a time.
#pragma once

#include <windows.h>
#include <winhttp.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

namespace zv {

class ProxyList;
class SoapClientCaller;

class UpdateClient {
public:
    // Reads the settings key choice and the install directory from
    // HKEY_LOCAL_MACHINE through the platform seam; failures leave defaults.
    UpdateClient();
    // Releases endpointUrl's storage only. The WinHTTP session is deliberately
    // left open: the process owns it until it ends.
    ~UpdateClient();
    UpdateClient(const UpdateClient&) = delete;
    UpdateClient& operator=(const UpdateClient&) = delete;

    // --- settings/ ---
    void readConnectionSettings();

    // --- proxy/ ---
    // Evaluates the script at autoConfigUrl for url. 0, -2 or a WinHTTP error.
    virtual int32_t resolveProxyForUrl(const char* url, const char* autoConfigUrl, ProxyList& list);
    bool openWinHttpSession();
    void closeWinHttpSession();
    void readProxyCredentialsFile();
    // Writes the proxy decision into the connector of `client`. Throws
    // HResultError (E_POINTER, E_OUTOFMEMORY) from a property write.
    void configureConnectorProxy(SoapClientCaller& client);

    // --- service/ ---  Each returns a COM result code.
    HRESULT getUpdateVersion(BSTR* result);
    HRESULT getUpdateVersion2(int32_t arg1, BSTR* result);
    HRESULT getConfigXML(int32_t arg1, BSTR arg2, BSTR* result);
    HRESULT getInstallFile2(int32_t arg1, const wchar_t* targetDir);
    HRESULT getInstallFile3(int32_t arg1, BSTR packageName);
    HRESULT getInstallFile4(int32_t arg1, BSTR arg2, int32_t arg3, int32_t arg4, VARIANT* result);
    HRESULT getZVTLoaderFile(int32_t arg1, const wchar_t* targetDir);
    HRESULT getZVTLoaderFileEx(int32_t arg1, int32_t arg2, const wchar_t* targetDir);

    // Fields, in the documented order. Texts are ANSI (CP_ACP) and always
    // hold a terminator within their width.
    char installDir[260] = {};       // "SYSPATH" with a trailing backslash, or empty
    char settingsKeyPath[260] = {};  // key under HKLM holding the settings
    int32_t useProxy = 0;            // 0 or 1
    char proxyServer[64] = {};
    int32_t proxyPort = 80;
    char proxyUser[32] = {};
    char proxyPassword[32] = {};
    uint32_t timeoutSeconds = 30;        // never below 30
    int32_t proxyFileDisable = 0;        // non-zero: a discovered proxy is not applied
    std::string endpointUrl;             // "EndPointURL" as last read back
    HINTERNET winHttpSession = nullptr;  // owned; opened on first use, never closed at unload

    static constexpr const char* kZelvantKey = "SOFTWARE\\KEL-VARIN\\Zelvant\\";
    static constexpr const char* kMorvalentKey = "SOFTWARE\\KEL-VARIN\\Morvalent\\";
};

// The process-wide instance, built by the run-time before DllMain.
UpdateClient& theUpdateClient();

}  // namespace zv
