/*
 * Helpers that reach the SOAP component only as a client library would: they create it by CLSID,
 * then drive it through IDispatch by looking up each name and calling Invoke. The private invoke
 * is the path for every by-name call (methods, property gets and property puts). It gathers the
 * HRESULT, the result VARIANT, the EXCEPINFO strings and the thread's IErrorInfo into one
 * CallResult. Around it sit file, environment, HTTP and memory helpers that the component tests
 * use to prepare inputs, talk to the test server and check what the component left behind.
 */
#include "tests/component/component_client.h"

#include "soapclient/com/guids.h"
#include "soapclient/com/interfaces.h"

#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <fstream>
#include <iterator>

namespace zvc {

// The length is passed explicitly, so embedded null characters survive; the returned UniqueVariant
// holds the BSTR from here on.
zv::UniqueVariant bstrArg(const std::wstring& text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return zv::UniqueVariant(v);
}

zv::UniqueVariant intArg(long value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return zv::UniqueVariant(v);
}

HRESULT TestSoapClient::create(TestSoapClient& out) {
    zv::ComPtr<IUnknown> unknown;
    // OleRun moves the new object into its running state before the interface query.
    HRESULT hr = ::CoCreateInstance(zvsoap::kClsidSoapClient, nullptr, 7, IID_IUnknown, unknown.receiveVoid());
    if (FAILED(hr)) return hr;
    hr = ::OleRun(unknown.get());
    if (FAILED(hr)) return hr;
    // The component's own interface id is asked for, but the pointer lands in an IDispatch holder,
    // because every later call goes by name through Invoke.
    return unknown->QueryInterface(zvsoap::kIidISoapClient, out.dispatch_.receiveVoid());
}

namespace {

// The caller must check hr before using the returned id, since a failed lookup gives no usable id.
DISPID idOf(IDispatch* d, const std::wstring& name, HRESULT& hr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = DISPID_UNKNOWN;
    hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    return id;
}

// A null BSTR reads as empty text; SysStringLen keeps any embedded null characters in the copy.
std::wstring text(BSTR s) { return s ? std::wstring(s, ::SysStringLen(s)) : std::wstring(); }

// Fills description and source only where EXCEPINFO left them empty, so the exception's own text
// wins. GetErrorInfo also takes the error object off the thread, so a second call would find
// nothing.
void takeErrorInfo(CallResult& r) {
    zv::ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, info.receive()) != S_OK || !info) return;
    zv::UniqueBstr description;
    zv::UniqueBstr source;
    info->GetDescription(description.receive());
    info->GetSource(source.receive());
    if (r.description.empty()) r.description = text(description.get());
    if (r.source.empty()) r.source = text(source.get());
}

// lastFirst must already be in Automation's reversed order. The VARIANTs are shallow copies of the
// callers' values, so ownership stays with the callers' UniqueVariants.
CallResult invoke(IDispatch* d, const std::wstring& name, WORD flags, std::vector<VARIANT> lastFirst,
                  bool propertyPut = false) {
    CallResult r;
    const DISPID id = idOf(d, name, r.hr);
    if (FAILED(r.hr)) return r;
    // A property put names its value argument as DISPID_PROPERTYPUT, its one named argument, and
    // passes no result VARIANT.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{lastFirst.empty() ? nullptr : lastFirst.data(), propertyPut ? &putId : nullptr,
                      static_cast<UINT>(lastFirst.size()), propertyPut ? 1u : 0u};
    // Zeroed so that strings the object leaves unset read as null. The thread's error object is
    // cleared before Invoke, so takeErrorInfo cannot pick up one left from an earlier call.
    EXCEPINFO exception{};
    ::SetErrorInfo(0, nullptr);
    r.hr = d->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, propertyPut ? nullptr : r.value.receive(),
                     &exception, &r.argError);
    // The EXCEPINFO strings belong to the caller of Invoke; the owners free all three when the
    // function returns.
    zv::UniqueBstr description(exception.bstrDescription);
    zv::UniqueBstr source(exception.bstrSource);
    zv::UniqueBstr help(exception.bstrHelpFile);
    r.description = text(description.get());
    r.source = text(source.get());
    r.scode = exception.scode;
    takeErrorInfo(r);
    return r;
}

}  // namespace

HRESULT TestSoapClient::init(const std::wstring& wsdl, const std::wstring& service, const std::wstring& port,
                             const std::wstring& nameSpace, const std::wstring& wsml) {
    zv::UniqueVariant a[5] = {bstrArg(nameSpace), bstrArg(port), bstrArg(service), bstrArg(wsml), bstrArg(wsdl)};
    // MSSoapInit2's five arguments go last first: namespace, port, service, WSML, and finally the
    // WSDL path, which is the first declared argument. The array keeps the BSTRs alive until
    // Invoke returns.
    return invoke(dispatch_.get(), L"MSSoapInit2", DISPATCH_METHOD,
                  {a[0].get(), a[1].get(), a[2].get(), a[3].get(), a[4].get()})
        .hr;
}

CallResult TestSoapClient::getProperty(const std::wstring& name) {
    zv::UniqueVariant n = bstrArg(name);
    return invoke(dispatch_.get(), L"ConnectorProperty", DISPATCH_PROPERTYGET, {n.get()});
}

HRESULT TestSoapClient::putProperty(const std::wstring& name, const VARIANT& value) {
    zv::UniqueVariant n = bstrArg(name);
    // The value comes first in the reversed list because it is the last argument, after the
    // property name.
    return invoke(dispatch_.get(), L"ConnectorProperty", DISPATCH_PROPERTYPUT, {value, n.get()}, true).hr;
}

CallResult TestSoapClient::call(const std::wstring& operation, const std::vector<const VARIANT*>& args) {
    std::vector<VARIANT> lastFirst;
    // Copies each VARIANT by value in reverse, so args {a, b} reach Invoke as {b, a}.
    for (auto it = args.rbegin(); it != args.rend(); ++it) lastFirst.push_back(**it);
    return invoke(dispatch_.get(), operation, DISPATCH_METHOD, lastFirst);
}

HRESULT saveAttachment(const VARIANT& result, const std::wstring& path, bool overwrite) {
    // Only an object result can carry an attachment; anything else returns E_UNEXPECTED before any
    // query.
    if (result.vt != VT_DISPATCH || !result.pdispVal) return E_UNEXPECTED;
    zv::ComPtr<zvsoap::IReceivedAttachment> attachment;
    HRESULT hr = result.pdispVal->QueryInterface(zvsoap::kIidIReceivedAttachment, attachment.receiveVoid());
    if (FAILED(hr)) return hr;
    zv::UniqueBstr p(::SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
    return attachment->SaveToFile(p.get(), overwrite ? VARIANT_TRUE : VARIANT_FALSE);
}

std::wstring env(const wchar_t* name) {
    wchar_t buffer[4096];
    // Returns empty both for a missing variable and for one of 4096 or more characters, because a
    // buffer that is too small makes n the size needed rather than the length copied.
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
    return n && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

std::vector<uint8_t> readFile(const std::wstring& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> listFiles(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    std::wstring query = folder;
    if (!query.empty() && query.back() != L'\\') query += L'\\';
    HANDLE find = ::FindFirstFileW((query + pattern).c_str(), &data);
    // No match, or no such folder, gives an empty list. A pattern of * also lists the . and ..
    // entries.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}

std::wstring tempFolder() {
    wchar_t folder[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, and the path it gives ends with a
    // backslash.
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, n);
}

std::wstring widen(const std::string& utf8) {
    // Empty input returns at once, because a conversion of zero bytes fails.
    if (utf8.empty()) return {};
    // The first call only measures the UTF-16 length; the second converts into a buffer of exactly
    // that size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string httpRequest(const std::wstring& url, const wchar_t* verb, const std::string& body) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256];
    wchar_t path[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    // Host and path are copied into the fixed buffers; when cracking fails, the function returns
    // an empty answer without opening anything.
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return {};
    // No proxy is used, so control requests go straight to the test server whatever the machine's
    // proxy settings are.
    HINTERNET session = ::WinHttpOpen(L"zvc", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = ::WinHttpConnect(session, host, parts.nPort, 0);
    HINTERNET request = ::WinHttpOpenRequest(connection, verb, path, nullptr, nullptr, nullptr, 0);
    std::string answer;
    // A header length of -1 means a null-terminated string. The whole body goes with the send, and
    // its size is given as the total length too.
    if (::WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                             const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                             static_cast<DWORD>(body.size()), 0) &&
        ::WinHttpReceiveResponse(request, nullptr)) {
        char buffer[8192];
        DWORD got = 0;
        while (::WinHttpReadData(request, buffer, sizeof(buffer), &got) && got) answer.append(buffer, got);
    }
    ::WinHttpCloseHandle(request);
    ::WinHttpCloseHandle(connection);
    ::WinHttpCloseHandle(session);
    return answer;
}

// This is the highest working set since the process started, not the current one, so a figure
// taken late in a run includes every earlier peak.
double peakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

VirtualSizes virtualSizesMiB() {
    // NtQueryInformationProcess(ProcessVmCounters): the process's address
    // space in use, which counts memory committed but never touched.
    struct VmCounters {
        // Only the first two fields are read; pageFaultCount and rest stand for the remaining
        // counters, so the size passed matches what the query fills.
        SIZE_T peakVirtualSize;
        SIZE_T virtualSize;
        ULONG pageFaultCount;
        SIZE_T rest[8];
    } counters{};
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up at run time from ntdll, so a system without this export gives zeros instead of a
    // load failure.
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    // A negative status is a failure. Both sizes then stay zero, which callers read as unknown.
    if (!query || query(::GetCurrentProcess(), 3, &counters, sizeof(counters), nullptr) < 0) return {};
    constexpr double kMiB = 1024.0 * 1024.0;
    return {static_cast<double>(counters.virtualSize) / kMiB, static_cast<double>(counters.peakVirtualSize) / kMiB};
}

}  // namespace zvc
