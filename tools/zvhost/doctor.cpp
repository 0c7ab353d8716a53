/*
 * Diagnoses how this process reaches the update service through ZVDLL.dll and its SOAP component,
 * and prints one labelled line per finding. check runs the whole walk in order: it points the
 * component's trace at a file, reads the settings key and SYSPATH, looks for the WSDL, and reports
 * where the class is registered and which module COM actually serves it from. It then loads the
 * WSDL to get the service address and shows the Internet Explorer proxy settings, what their
 * script gives for that address, and proxy.dat. Last it calls ZVDLL_GetUpdateVersion and, on
 * failure, explains it from the last failing trace line or from the thread's error info.
 * printVersions prints only the versions; both return 0 on success and 1 otherwise.
 */
#include "tools/zvhost/doctor.h"

#include "common/com_ptr.h"
#include "common/bstr.h"
#include "common/variant.h"
#include "common/activation_context.h"
#include "service/component_activation.h"
#include "service/service_call.h"
#include "service/soap_client_caller.h"
#include "soapclient/com/errors.h"
#include "tests/support/zvdll_exports.h"
#include "tools/zvhost/host_text.h"

#include "zv_version.h"

#include <oleauto.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvhost {
namespace {

using zv::ComPtr;
using zv::UniqueBstr;
using zv::UniqueVariant;

// Settings are read from the Morvalent key unless the Zelvant key holds ZelvantNewKey equal to 1;
// see readSettings.
constexpr wchar_t kZelvantKey[] = L"SOFTWARE\\KEL-VARIN\\Zelvant\\";
constexpr wchar_t kMorvalentKey[] = L"SOFTWARE\\KEL-VARIN\\Morvalent\\";
// Looked up under both HKCU and HKLM, with its default value read as the registered server path.
constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{7F017F97-9257-11D5-87EA-00B0D0BE6479}\\InprocServer32";

#if defined(_WIN64)
// Printed so the reader knows which registry view this build's lookups land in; the same source
// gives a different answer as x86 and as x64.
constexpr char kRegistryView[] = "64-bit view";
#else
constexpr char kRegistryView[] = "32-bit view (WOW6432Node on 64-bit Windows)";
#endif

// Pads the label to 24 columns so the values line up, e.g. "SYSPATH:" followed by spaces up to
// column 25.
void line(const char* name, const std::string& value) { std::printf("%-24s %s\n", name, value.c_str()); }

// Always eight uppercase hex digits after "0x": 255 gives "0x000000FF".
std::string hex32(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", value);
    return text;
}

// The name and cause of a code the component, COM or WinHTTP gives, or "".
std::string knownCode(unsigned long code) {
    struct Known {
        unsigned long code;
        const char* text;
    };
    // The HRESULTs are cast so they compare equal to the unsigned long that callers pass, whether
    // it comes from an HRESULT, a Win32 error or a parsed trace code.
    static const Known kKnown[] = {
        {static_cast<unsigned long>(ZVSOAP_E_WSDL_NOT_FOUND), "ZVSOAP_E_WSDL_NOT_FOUND: the WSDL file does not exist"},
        {static_cast<unsigned long>(ZVSOAP_E_WSDL_UNREADABLE), "ZVSOAP_E_WSDL_UNREADABLE: the WSDL cannot be read"},
        {static_cast<unsigned long>(ZVSOAP_E_WSDL_NOT_WELL_FORMED), "ZVSOAP_E_WSDL_NOT_WELL_FORMED"},
        {static_cast<unsigned long>(ZVSOAP_E_WSDL_INVALID), "ZVSOAP_E_WSDL_INVALID: not a usable WSDL 1.1"},
        {static_cast<unsigned long>(ZVSOAP_E_SERVICE_NOT_FOUND), "ZVSOAP_E_SERVICE_NOT_FOUND"},
        {static_cast<unsigned long>(ZVSOAP_E_PORT_NOT_FOUND), "ZVSOAP_E_PORT_NOT_FOUND"},
        {static_cast<unsigned long>(ZVSOAP_E_BAD_ENDPOINT_URL), "ZVSOAP_E_BAD_ENDPOINT_URL: not an http or https URL"},
        {static_cast<unsigned long>(ZVSOAP_E_CONNECT), "ZVSOAP_E_CONNECT: the connection could not be made"},
        {static_cast<unsigned long>(ZVSOAP_E_CONNECTION_LOST), "ZVSOAP_E_CONNECTION_LOST"},
        {static_cast<unsigned long>(ZVSOAP_E_TIMEOUT), "ZVSOAP_E_TIMEOUT: no answer within Timeout"},
        {static_cast<unsigned long>(ZVSOAP_E_TLS), "ZVSOAP_E_TLS: the server's certificate or the handshake failed"},
        {static_cast<unsigned long>(ZVSOAP_E_PROXY_AUTH), "ZVSOAP_E_PROXY_AUTH: the proxy refused authentication"},
        {static_cast<unsigned long>(ZVSOAP_E_HTTP_STATUS), "ZVSOAP_E_HTTP_STATUS: an HTTP status other than 200"},
        {static_cast<unsigned long>(ZVSOAP_E_TRANSPORT), "ZVSOAP_E_TRANSPORT: another WinHTTP failure"},
        {static_cast<unsigned long>(DISP_E_EXCEPTION), "DISP_E_EXCEPTION: the service answered with a SOAP Fault"},
        {static_cast<unsigned long>(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG: the class is not registered"},
        {static_cast<unsigned long>(CO_E_NOTINITIALIZED), "CO_E_NOTINITIALIZED: COM is not initialised"},
        {12002, "ERROR_WINHTTP_TIMEOUT"},
        {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
        {12029, "ERROR_WINHTTP_CANNOT_CONNECT"},
        {12166, "ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT: the script does not run"},
        {12167, "ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: the script cannot be fetched"},
        {12178, "ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
        {12180, "ERROR_WINHTTP_AUTODETECTION_FAILED"},
    };
    // A linear search with the first match winning; an unknown code gives "", which callers treat
    // as "nothing to add".
    for (const Known& k : kKnown) {
        if (k.code == code) return k.text;
    }
    return {};
}

// The known table wins over the system text. Otherwise FormatMessageW looks in `from` when given,
// else in the system tables, and a failure gives "".
std::string systemMessage(DWORD code, HMODULE from = nullptr) {
    if (std::string known = knownCode(code); !known.empty()) return known;
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (from ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // n counts the characters written, without the terminator.
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

// GetModuleFileNameW fills the whole buffer when the path is cut, so a result equal to the size
// doubles the buffer and retries (260, 520, 1040 …). A failure gives an empty path.
std::wstring modulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

// Keeps the trailing separator so that a file name can be appended directly; a path without any
// separator gives "".
std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A directory of that name does not count as the file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "1.0.0.0" from the file's VERSIONINFO, or "(no version resource)".
std::string fileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "(no version resource)";
    // GetFileVersionInfoW needs a buffer of exactly the size reported before.
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(*info)) {
        return "(no version resource)";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                  info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
    return text;
}

// The machine a PE file is built for, read from its headers on disk.
std::string peMachine(const std::wstring& path) {
    // FILE_SHARE_DELETE lets the check read a module that another process may be replacing.
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (f == INVALID_HANDLE_VALUE) return "cannot be read (error " + std::to_string(::GetLastError()) + ")";
    unsigned char head[4096] = {};
    DWORD got = 0;
    ::ReadFile(f, head, sizeof(head), &got, nullptr);
    ::CloseHandle(f);
    // Only the first 4096 bytes are read, and the zeroed buffer makes a short read safe to index
    // up to its end.
    if (got < 0x40 || head[0] != 'M' || head[1] != 'Z') return "not a PE file";
    // The little-endian offset of the PE header, stored at 0x3C of the DOS header.
    const uint32_t pe = head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | static_cast<uint32_t>(head[0x3F]) << 24;
    // The machine field must lie within the bytes read; a header placed beyond the first 4096
    // bytes is reported as "not a PE file".
    if (pe + 6 > got || head[pe] != 'P' || head[pe + 1] != 'E') return "not a PE file";
    // The two-byte machine field follows the four-byte "PE\0\0" signature.
    switch (head[pe + 4] | head[pe + 5] << 8) {
        case IMAGE_FILE_MACHINE_I386: return "32-bit (x86)";
        case IMAGE_FILE_MACHINE_AMD64: return "64-bit (x64)";
        case IMAGE_FILE_MACHINE_ARM64: return "ARM64";
        default: return "another machine";
    }
}

std::optional<std::wstring> registryString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[2048];
    // One character is held back from the size so that the copy below always has room for a
    // terminator.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    // RRF_NOEXPAND returns REG_EXPAND_SZ text with its variables unexpanded. A null name reads the
    // key's default value.
    if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // size is in bytes and includes the terminator; c_str() cuts the copy at the first null, so
    // the terminator and anything after it are dropped.
    return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

// ------------------------------------------------------------ the component

struct Component {
    // Stays E_UNEXPECTED until createComponent records the result of CoCreateInstance.
    HRESULT created = E_UNEXPECTED;
    ComPtr<IUnknown> object;
    bool sideBySide = false;  // ZVSoap.dll beside ZVDLL.dll, through its manifest
    std::wstring serverPath;  // the module that serves the object
};

// Creates the client as ZVDLL does: inside ZVDLL.dll's manifest context when
// ZVSoap.dll lies beside it, then CoCreateInstance with context 7.
Component createComponent(HMODULE dll) {
    Component c;
    const std::wstring folder = folderOf(modulePath(dll));
    HANDLE context = INVALID_HANDLE_VALUE;
    // A manifest context is only tried when ZVSoap.dll lies in ZVDLL.dll's folder; otherwise
    // creation goes through the registry alone.
    if (!folder.empty() && fileExists(folder + L"ZVSoap.dll")) {
        ACTCTXW request = zv::manifestContextRequest(dll, zv::kComponentManifestId, folder.c_str());
        context = ::CreateActCtxW(&request);
    }
    ULONG_PTR cookie = 0;
    // sideBySide is true only when the context was both created and activated; a failed
    // CreateActCtxW leaves the value at INVALID_HANDLE_VALUE.
    c.sideBySide = context != INVALID_HANDLE_VALUE && ::ActivateActCtx(context, &cookie);
    c.created = ::CoCreateInstance(zv::kClsidSoapClient, nullptr, 7, IID_IUnknown,
                                   reinterpret_cast<void**>(c.object.receive()));
    // A zero cookie means the context was never activated, so there is nothing to deactivate.
    if (cookie) ::DeactivateActCtx(0, cookie);
    if (context != INVALID_HANDLE_VALUE) ::ReleaseActCtx(context);
    if (SUCCEEDED(c.created) && c.object) {
        // The module that holds the object's code is the server COM chose.
        void** table = *reinterpret_cast<void***>(c.object.get());
        HMODULE server = nullptr;
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(table[0]), &server)) {
            c.serverPath = modulePath(server);
        }
    }
    return c;
}

// Invokes `member` by name on `dispatch`; the description of a failure goes
// to `why`.
HRESULT invokeByName(IDispatch* dispatch, const wchar_t* member, WORD flags, VARIANT* args, UINT count, VARIANT* result,
                     std::string& why) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    // A failing name lookup returns its code as is and leaves `why` untouched.
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // No named arguments; args must already be in reverse order, as the callers build them.
    DISPPARAMS params = {args, nullptr, count, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, &exception, &argError);
    // A fault hides the real code in the EXCEPINFO. The deferred fill-in must run first, and scode
    // then replaces DISP_E_EXCEPTION, with E_FAIL when scode is zero.
    if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        hr = exception.scode ? exception.scode : E_FAIL;
        if (exception.bstrDescription)
            why = narrow(exception.bstrDescription, ::SysStringLen(exception.bstrDescription));
    }
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return hr;
}

// MSSoapInit2 with the WSDL, then "EndPointURL" read back: the service
// address, or empty with `why` filled.
std::wstring serviceAddress(IUnknown* object, const std::wstring& wsdl, std::string& why) {
    ComPtr<IDispatch> dispatch;
    // The object must expose ISoapClient, which is taken here as a dispatch interface so members
    // can be called by name.
    HRESULT hr = object->QueryInterface(zv::kIidISoapClient, reinterpret_cast<void**>(dispatch.receive()));
    if (FAILED(hr)) {
        why = "no ISoapClient: " + hex32(hr);
        return {};
    }
    // The WSML argument is an empty string, not omitted.
    const UniqueBstr path = zv::makeBstr(wsdl), wsml = zv::makeBstr(L""), service = zv::makeBstr(zv::kServiceName),
                     port = zv::makeBstr(zv::kPortName), ns = zv::makeBstr(zv::kServiceNamespace);
    // Arguments last-first; the BSTRs stay owned by the locals above.
    VARIANT init[5] = {zv::borrowedBstrVariant(ns.get()), zv::borrowedBstrVariant(port.get()),
                       zv::borrowedBstrVariant(service.get()), zv::borrowedBstrVariant(wsml.get()),
                       zv::borrowedBstrVariant(path.get())};
    UniqueVariant ignored;
    std::string description;
    hr = invokeByName(dispatch.get(), L"MSSoapInit2", DISPATCH_METHOD, init, 5, ignored.receive(), description);
    if (FAILED(hr)) {
        // The component's own fault description, when there is one, follows the code.
        why = "does not load: " + hex32(hr) + (description.empty() ? "" : " " + description);
        return {};
    }
    const UniqueBstr property = zv::makeBstr(L"EndPointURL");
    VARIANT get[1] = {zv::borrowedBstrVariant(property.get())};
    UniqueVariant value;
    hr = invokeByName(dispatch.get(), L"ConnectorProperty", DISPATCH_PROPERTYGET, get, 1, value.receive(), description);
    // A non-string value counts as failure even when hr succeeded, so the printed code can then be
    // 0x00000000.
    if (FAILED(hr) || value.get().vt != VT_BSTR) {
        why = "loads, but EndPointURL cannot be read: " + hex32(hr);
        return {};
    }
    // The copy uses the stored length, so embedded nulls are kept.
    return std::wstring(value.get().bstrVal, ::SysStringLen(value.get().bstrVal));
}

void printComponent(const Component& c) {
    // A creation failure ends the report here; the path, version and machine lines need a server
    // module.
    if (FAILED(c.created)) {
        const std::string why = systemMessage(c.created);
        line("component:", "cannot be created: " + hex32(c.created) + (why.empty() ? "" : " " + why));
        return;
    }
    line("component:", narrow(c.serverPath));
    // sideBySide records only that the manifest context was active; serverPath shows which module
    // COM actually used.
    line("  found:", c.sideBySide ? "side by side (ZVSoap.dll beside ZVDLL.dll, through ZVDLL's manifest)"
                                  : "through the registry");
    line("  version:", fileVersion(c.serverPath));
    line("  machine:", peMachine(c.serverPath));
}

// ------------------------------------------------------------ settings

struct Settings {
    std::wstring key;         // the chosen settings key
    std::string newKey;       // what "ZelvantNewKey" was
    std::wstring installDir;  // SYSPATH with a trailing backslash, or empty
};

Settings readSettings() {
    // The Morvalent key is the default; only a readable ZelvantNewKey of 1 switches the settings
    // to the Zelvant key.
    Settings s;
    s.key = kMorvalentKey;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kZelvantKey, 0, KEY_READ, &h) != ERROR_SUCCESS) {
        s.newKey = "Zelvant key absent";
    } else {
        uint32_t value = 0;
        DWORD size = sizeof(value);
        // The value is read into four bytes without checking its type; larger data fails the read
        // and counts as absent.
        const LONG rc =
            ::RegQueryValueExW(h, L"ZelvantNewKey", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        ::RegCloseKey(h);
        if (rc != ERROR_SUCCESS) {
            s.newKey = "ZelvantNewKey absent";
        } else {
            s.newKey = "ZelvantNewKey = " + std::to_string(value);
            if (value == 1) s.key = kZelvantKey;
        }
    }
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
        if (std::optional<std::wstring> dir = registryString(h, nullptr, L"SYSPATH")) {
            s.installDir = *dir;
            // A trailing backslash is added so that file names such as the WSDL's can be appended.
            if (s.installDir.empty() || s.installDir.back() != L'\\') s.installDir += L'\\';
        }
        ::RegCloseKey(h);
    }
    return s;
}

// ------------------------------------------------------------ proxies

void printProxySettings(const std::wstring& address) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        line("IE proxy settings:", "cannot be read: error " + std::to_string(::GetLastError()));
        return;
    }
    // Null and empty strings both print as "(none)".
    auto text = [](const wchar_t* s) { return s && *s ? narrow(s, std::wcslen(s)) : std::string("(none)"); };
    line("IE auto-detect:", ie.fAutoDetect ? "on" : "off");
    line("IE script URL:", text(ie.lpszAutoConfigUrl));
    line("IE proxy:", text(ie.lpszProxy));
    line("IE bypass:", text(ie.lpszProxyBypass));
    // The script is only evaluated when the settings name one and the WSDL gave an address;
    // without an address a note is printed instead.
    const bool hasScript = ie.lpszAutoConfigUrl && *ie.lpszAutoConfigUrl;
    if (hasScript && !address.empty()) {
        // The session itself uses no proxy, so the script is fetched directly; every WinHTTP
        // timeout is 10 seconds.
        HINTERNET session =
            ::WinHttpOpen(L"zvhost", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session) {
            ::WinHttpSetTimeouts(session, 10000, 10000, 10000, 10000);
            WINHTTP_AUTOPROXY_OPTIONS options = {};
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
            // Lets a script host that challenges for credentials get the current user's logon.
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info = {};
            if (::WinHttpGetProxyForUrl(session, address.c_str(), &options, &info)) {
                // Any answer other than a named proxy with a non-empty name is printed as DIRECT.
                const bool named =
                    info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy && *info.lpszProxy;
                line("script's proxy:", named ? narrow(info.lpszProxy, std::wcslen(info.lpszProxy)) : "DIRECT");
            } else {
                const DWORD error = ::GetLastError();
                // WinHTTP codes are looked up in winhttp.dll's message table, after the known-code
                // table.
                const std::string why = systemMessage(error, ::GetModuleHandleW(L"winhttp.dll"));
                line("script's proxy:",
                     "the script gives none: error " + std::to_string(error) + (why.empty() ? "" : " " + why));
            }
            // The proxy strings are freed on both paths; on failure info stays zeroed, so they are
            // null.
            if (info.lpszProxy) ::GlobalFree(info.lpszProxy);
            if (info.lpszProxyBypass) ::GlobalFree(info.lpszProxyBypass);
            ::WinHttpCloseHandle(session);
        }
    } else if (hasScript) {
        line("script's proxy:", "not asked (no service address)");
    }
    // The strings of the settings are released with GlobalFree, as
    // WinHttpGetIEProxyConfigForCurrentUser requires.
    if (ie.lpszAutoConfigUrl) ::GlobalFree(ie.lpszAutoConfigUrl);
    if (ie.lpszProxy) ::GlobalFree(ie.lpszProxy);
    if (ie.lpszProxyBypass) ::GlobalFree(ie.lpszProxyBypass);
}

// proxy.dat in the current directory: its switch (offset 512) and whether a
// user is set (offset 0). The password (offset 128) is never read.
void printProxyFile() {
    wchar_t cwd[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring folder = cwd;
    // GetCurrentDirectoryW leaves no trailing backslash except at a drive root, so one is added
    // only when missing.
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    const std::wstring path = folder + L"proxy.dat";
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        // A missing file is reported as switch 0 and no user, the values an absent file stands
        // for.
        line("proxy.dat:", "none in " + narrow(folder) + " (switch 0, no user)");
        return;
    }
    unsigned char user = 0;
    unsigned char sw[4] = {};
    DWORD got = 0;
    LARGE_INTEGER size = {};
    ::GetFileSizeEx(f, &size);
    ::ReadFile(f, &user, 1, &got, nullptr);
    if (got == 0) user = 0;
    LARGE_INTEGER at = {};
    at.QuadPart = 512;
    got = 0;
    // The switch is four bytes at offset 512. A file that is too short leaves the rest of sw at
    // zero, so it reads as 0 or as a partial number.
    if (::SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) ::ReadFile(f, sw, sizeof(sw), &got, nullptr);
    ::CloseHandle(f);
    // Little-endian: the bytes 01 00 00 00 give 1.
    const int32_t value = static_cast<int32_t>(sw[0] | sw[1] << 8 | sw[2] << 16 | static_cast<uint32_t>(sw[3]) << 24);
    line("proxy.dat:", narrow(path) + " (" + std::to_string(size.QuadPart) + " bytes)");
    // Any nonzero switch, negative values included, is reported as on.
    line("  switch:", std::to_string(value) + (value ? " (a discovered proxy is not used)" : " (off)"));
    line("  user:", user ? "set" : "not set");
}

// ------------------------------------------------------------ the query

// The trace file's size now: where the lines of the next call begin.
LONGLONG traceSize(const std::wstring& trace) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // No trace path, or a trace file not yet written, gives 0, so the whole file is then scanned.
    if (trace.empty() || !::GetFileAttributesExW(trace.c_str(), GetFileExInfoStandard, &data)) return 0;
    return static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The result code and description of the last failing line of the
// component's trace from `offset` on ("call GetUpdateVersion ... -> 0x800A....
// description", "init -> 0x...."); empty when none failed.
std::pair<std::string, std::string> lastTracedFailure(const std::wstring& trace, LONGLONG offset) {
    // Full sharing lets the file be read while the component may still hold it open for writing.
    HANDLE f = ::CreateFileW(trace.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER at = {};
    at.QuadPart = offset;
    std::string text;
    if (::SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got) text.append(buffer, got);
    }
    ::CloseHandle(f);
    std::pair<std::string, std::string> last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string row = text.substr(start, end - start);
        start = end + 1;
        // The last arrow of the line is taken, and arrow + 4 points at the "0x" of the code.
        const size_t arrow = row.rfind(" -> 0x");
        // Lines without a code, and lines whose code is 0x00000000, are skipped; a later failure
        // replaces an earlier one.
        if (arrow == std::string::npos || row.compare(arrow + 4, 10, "0x00000000") == 0) continue;
        const std::string rest = row.substr(arrow + 4);
        const size_t space = rest.find(' ');
        // "init -> 0x12345678 bad file" gives {"0x12345678", "bad file"}. A code with nothing
        // after it gives an empty description.
        last = {rest.substr(0, space), space == std::string::npos ? std::string() : rest.substr(space + 1)};
    }
    return last;
}

}  // namespace

// Returns 1 when the component cannot be created, after printing the code in place of its version.
int printVersions(HMODULE dll) {
    std::printf("zvhost %s (%s)\n", ZV_VERSION_TEXT, sizeof(void*) == 8 ? "x64" : "x86");
    const std::wstring dllPath = modulePath(dll);
    std::printf("ZVDLL.dll %s %s\n", fileVersion(dllPath).c_str(), narrow(dllPath).c_str());
    Component c = createComponent(dll);
    if (FAILED(c.created)) {
        std::printf("ZVSoap.dll (not available: %s)\n", hex32(c.created).c_str());
        return 1;
    }
    std::printf("ZVSoap.dll %s %s\n", fileVersion(c.serverPath).c_str(), narrow(c.serverPath).c_str());
    return 0;
}

// The trace variable must be set before anything in this process makes the component trace, so it
// is settled first of all.
int check(HMODULE dll) {
    // The component reads its trace switch once, when it first traces: the
    // query's result code and description are taken from there.
    std::wstring trace;
    wchar_t existing[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(L"ZVSOAP_TRACE", existing, MAX_PATH * 2);
    bool ownTrace = false;
    // A ZVSOAP_TRACE that fits in the buffer is used as is, and that file is kept; a value that is
    // too long is replaced by a temporary file.
    if (n && n < MAX_PATH * 2) {
        trace.assign(existing, n);
    } else {
        wchar_t folder[MAX_PATH + 1] = {}, file[MAX_PATH + 1] = {};
        // GetTempFileNameW with 0 creates the empty file, so the path is unique; ownTrace marks it
        // for deletion at the end.
        if (::GetTempPathW(MAX_PATH, folder) && ::GetTempFileNameW(folder, L"zvc", 0, file)) {
            trace = file;
            ownTrace = true;
            ::SetEnvironmentVariableW(L"ZVSOAP_TRACE", trace.c_str());
        }
    }

    const std::wstring dllPath = modulePath(dll);
    line("ZVDLL.dll:", narrow(dllPath) + " " + fileVersion(dllPath));
    const Settings settings = readSettings();
    line("registry view:", kRegistryView);
    line("settings key:", "HKLM\\" + narrow(settings.key) + " (" + settings.newKey + ")");
    line("SYSPATH:", settings.installDir.empty() ? "(not set)" : narrow(settings.installDir));
    // The WSDL is only looked for inside the install directory, and hasWsdl stays false when there
    // is none.
    const std::wstring wsdl = settings.installDir + L"ZidoVoredu.WSDL";
    const bool hasWsdl = !settings.installDir.empty() && fileExists(wsdl);
    line("WSDL:", settings.installDir.empty() ? "(no install directory)"
                                              : narrow(wsdl) + (hasWsdl ? " (present)" : " (MISSING)"));

    // Where the class is registered, in this process's view.
    for (auto [root, name] :
         {std::pair{HKEY_CURRENT_USER, "registered HKCU:"}, std::pair{HKEY_LOCAL_MACHINE, "registered HKLM:"}}) {
        // A class that is not registered under this root prints "(no)".
        const std::optional<std::wstring> server = registryString(root, kClassKey, nullptr);
        line(name, server ? narrow(*server) : "(no)");
    }
    const std::wstring beside = folderOf(dllPath) + L"ZVSoap.dll";
    line("beside ZVDLL.dll:", fileExists(beside) ? narrow(beside) : "(no ZVSoap.dll)");
    Component component = createComponent(dll);
    printComponent(component);

    std::wstring address;
    if (SUCCEEDED(component.created) && hasWsdl) {
        std::string why;
        // The address is also what the proxy script is asked about below; it stays empty when
        // loading fails.
        address = serviceAddress(component.object.get(), wsdl, why);
        line("WSDL in the component:", address.empty() ? why : "loads");
        if (!address.empty()) line("service address:", narrow(address));
    } else {
        line("WSDL in the component:", "not tried");
    }
    // The diagnostic instance is released before the query, so that only the DLL's own call can
    // write the trace lines read afterwards.
    component.object.reset();

    printProxySettings(address);
    printProxyFile();

    // An older ZVDLL.dll without this export is reported, and the check then fails.
    auto query = zv::exports::find(dll, zv::exports::kGetUpdateVersion);
    int status = 1;
    if (!query) {
        line("text query:", "ZVDLL.dll has no ZVDLL_GetUpdateVersion");
    } else {
        UniqueBstr text;
        // The size before the call marks where this call's trace lines begin, so failures from the
        // earlier steps are not picked up.
        const LONGLONG traceStart = traceSize(trace);
        if (query(text.receive()) == 0) {
            line("text query:", "ZVDLL_GetUpdateVersion ok: \"" + narrow(text.get(), text.length()) + "\"");
            status = 0;
        } else {
            line("text query:", "ZVDLL_GetUpdateVersion returned -1");
            const auto [code, description] =
                trace.empty() ? std::pair<std::string, std::string>() : lastTracedFailure(trace, traceStart);
            if (!code.empty()) {
                // strtoul with base 16 accepts the "0x" prefix of the traced code.
                const std::string known = knownCode(std::strtoul(code.c_str(), nullptr, 16));
                line("  component error:", code + (known.empty() ? "" : " " + known));
                line("  description:", description.empty() ? "(none)" : description);
            } else {
                // With no failing trace line the call never reached the component, so the thread's
                // error info is the only remaining description; S_FALSE means there is none.
                ComPtr<IErrorInfo> info;
                UniqueBstr fromInfo;
                if (::GetErrorInfo(0, info.receive()) == S_OK && info) info->GetDescription(fromInfo.receive());
                line("  component error:", "(none: no call reached the component)");
                line("  description:", fromInfo ? narrow(fromInfo.get(), fromInfo.length()) : "(none)");
            }
        }
    }
    // Only a temporary trace created here is deleted; a trace named by the caller's environment is
    // left in place.
    if (ownTrace) ::DeleteFileW(trace.c_str());
    return status;
}

}  // namespace zvhost
