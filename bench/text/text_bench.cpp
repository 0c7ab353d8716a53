// zv-bench-text: the Windows side of the text-query benchmarks (bench/text/).
// Each mode makes CALLS calls in this one process and times every call with
// QueryPerformanceCounter; it prints the figures, not a verdict.
//
//   zv-bench-text zvdll CALLS [WARMUP]
//       ZVDLL_GetUpdateVersion of the ZVDLL.dll beside this program (the
//       install folder is the one the prefix's settings key names).
//   zv-bench-text winhttp URL ENVELOPE ACTION CALLS [fresh|reuse|timeouts]
//       the bytes of the file ENVELOPE POSTed to URL with the headers the
//       component sends (SOAPAction ACTION), the whole body read. "fresh"
//       (the default) opens session, connection and request for every call,
//       as a client made for one call must; "reuse" keeps one session;
//       "timeouts" is "fresh" with the four WinHTTP timeouts the component
//       sets (30 s each; Wine resolves the host name on a worker thread when
//       a resolve timeout is set).
//   zv-bench-text pair URL ENVELOPE ACTION CALLS
//       the two above taking turns in this one process, call by call (the
//       exchange with a session of its own each time).
//   zv-bench-text growth INSTALLED-WSDL CALLS WARMUP-WSDL WSDL...
//       ZVDLL_GetUpdateVersion with each WSDL file in turn copied over the
//       installed one (the file the settings key's folder holds) before a
//       call: CALLS rounds after one first round, the order rotated.
//   zv-bench-text steps WSDL CALLS
//       the library's sequence for one text query, step by step, straight on
//       the SOAP client component: create, MSSoapInit2, EndPointURL, the
//       settings key, the IE proxy settings, Timeout, GetIDsOfNames, Invoke,
//       release.
//   zv-bench-text probes RESPONSE CALLS
//       pieces of the component's work on their own: a DOMDocument60 made and
//       loaded with the bytes of the file RESPONSE (by CoCreateInstance, and
//       from a class object held for the process, as the component makes
//       it), a thread-pool round trip
//       with an event, and a WinHTTP session opened and closed.
//
// Output: "result TEXT" where a call has one, then one line per series,
// "times NAME t1 t2 ..." in microseconds. Exit status 0, or 1 when a call
// failed (with the reason on stderr), 2 for a usage error.
#include <windows.h>
#include <msxml2.h>
#include <oleauto.h>
#include <winhttp.h>

#include "common/com_ptr.h"
#include "common/bstr.h"
#include "common/text.h"
#include "common/win_owners.h"
#include "platform/unique_resource.h"
#include "common/variant.h"
#include "tests/support/zvdll_exports.h"
#include "zv_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using zv::ComPtr;
using zv::UniqueBstr;
using zv::UniqueFile;
using zv::UniqueRegKey;
using zv::UniqueVariant;
using zv::UniqueWinHttp;

namespace {

// {7F017F97-9257-11D5-87EA-00B0D0BE6479}, the SOAP client class.
constexpr CLSID kClsidSoapClient = {0x7F017F97, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// {7F017F92-9257-11D5-87EA-00B0D0BE6479}, ISoapClient.
constexpr IID kIidISoapClient = {0x7F017F92, 0x9257, 0x11D5, {0x87, 0xEA, 0x00, 0xB0, 0xD0, 0xBE, 0x64, 0x79}};
// {88D96A05-F192-11D4-A65F-0040963251E5}, DOMDocument60.
constexpr CLSID kClsidDomDocument60 = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// IXMLDOMDocument, which mingw declares but does not define.
constexpr IID kIidIXmlDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

constexpr wchar_t kUserAgent[] = L"ZVSoap/" ZV_VERSION_WTEXT;  // what the component sends
constexpr char kSettingsKey[] = "SOFTWARE\\KEL-VARIN\\Morvalent\\";

// A failed step: the message goes to stderr and the exit status is 1.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void failed(const std::string& what, long code) {
    char text[32];
    std::snprintf(text, sizeof(text), " (0x%08lX)", static_cast<unsigned long>(code));
    throw Failed(what + text);
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) failed(what, hr);
}

class Clock {
public:
    Clock() { ::QueryPerformanceFrequency(&frequency_); }
    long long now() const {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        return t.QuadPart;
    }
    double microseconds(long long from, long long to) const {
        return static_cast<double>(to - from) * 1e6 / static_cast<double>(frequency_.QuadPart);
    }

private:
    LARGE_INTEGER frequency_{};
};

const Clock& timer() {
    static const Clock c;
    return c;
}

// With ZV_BENCH_MARKS set, every timed step is preceded by an attempt to open
// the registry key HKCU\zv-bench-mark\<step>, which a trace of the Wine
// server's requests (WINEDEBUG=+server) shows: what lies between two marks
// belongs to one step. Off by default; it costs a server request.
void mark(const std::string& step) {
    static const bool marking = ::GetEnvironmentVariableA("ZV_BENCH_MARKS", nullptr, 0) > 0;
    if (!marking) return;
    UniqueRegKey key;
    ::RegOpenKeyExA(HKEY_CURRENT_USER, ("zv-bench-mark\\" + step).c_str(), 0, KEY_READ, key.receive());
}

// Named series of timings, printed in the order they were first added.
class Series {
public:
    void add(const std::string& name, double us) {
        auto it = index_.find(name);
        if (it == index_.end()) {
            it = index_.emplace(name, values_.size()).first;
            values_.push_back({name, {}});
        }
        values_[it->second].second.push_back(us);
    }
    // Runs `step` and adds its duration to `name`.
    template <typename Step>
    void time(const std::string& name, Step&& step) {
        mark(name);
        const long long start = timer().now();
        step();
        add(name, timer().microseconds(start, timer().now()));
    }
    void clear() {
        index_.clear();
        values_.clear();
    }
    void print() const {
        for (const auto& [name, times] : values_) {
            std::printf("times %s", name.c_str());
            for (double t : times) std::printf(" %.1f", t);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, size_t> index_;
    std::vector<std::pair<std::string, std::vector<double>>> values_;
};

std::wstring widen(const char* s) { return zv::wideFromAnsi(s); }

std::string narrow(const wchar_t* w, size_t length) {
    return w ? zv::utf8FromWide(std::wstring_view(w, length)) : std::string();
}

std::string readFile(const char* path) {
    UniqueFile file(std::fopen(path, "rb"));
    if (!file) failed(std::string("cannot open ") + path, static_cast<long>(::GetLastError()));
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) bytes.append(buffer, got);
    return bytes;
}

// ------------------------------------------------------------------ zvdll

// Owns the module handle from LoadLibraryW.
struct FreeLibraryRelease {
    void operator()(HMODULE m) const noexcept { ::FreeLibrary(m); }
};
using UniqueModule = zv::UniqueResource<HMODULE, FreeLibraryRelease>;

// ZVDLL.dll from beside this program, and its GetUpdateVersion export.
class Zvdll {
public:
    Zvdll() : dll_(::LoadLibraryW(zv::exports::besideExe(L"ZVDLL.dll").c_str())) {
        if (!dll_) failed("cannot load ZVDLL.dll", static_cast<long>(::GetLastError()));
        fn_ = zv::exports::find(dll_.get(), zv::exports::kGetUpdateVersion);
        if (!fn_) failed("ZVDLL.dll has no GetUpdateVersion export", 0);
    }

    // One call; the text it gave. Throws when the export returns -1.
    std::string getUpdateVersion() {
        UniqueBstr result;
        const int rc = fn_(result.receive());
        ++calls_;
        if (rc != 0)
            failed("ZVDLL_GetUpdateVersion returned " + std::to_string(rc) + " in call " + std::to_string(calls_), rc);
        return narrow(result.get(), result.length());
    }

private:
    UniqueModule dll_;
    zv::exports::GetUpdateVersionFn fn_ = nullptr;
    int calls_ = 0;
};

int runZvdll(int calls, int warmup) {
    Zvdll zvdll;
    Series series;
    std::string text;
    for (int i = 0; i < warmup + calls; ++i) {
        const long long start = timer().now();
        std::string got = zvdll.getUpdateVersion();
        const long long end = timer().now();
        if (i == 0) text = std::move(got);
        series.add(i < warmup ? "zvdll-warmup" : "zvdll", timer().microseconds(start, end));
    }
    std::printf("result %s\n", text.c_str());
    series.print();
    return 0;
}

// ------------------------------------------------------------------ winhttp

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

Target crack(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) failed("not a URL", static_cast<long>(::GetLastError()));
    return {host, parts.nPort, path};
}

// One exchange on `session`: connection, request, send, receive, whole body.
// Returns the number of body bytes.
size_t exchange(HINTERNET session, const Target& target, const std::wstring& headers, std::string& envelope) {
    UniqueWinHttp connection(::WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!connection) failed("WinHttpConnect", static_cast<long>(::GetLastError()));
    UniqueWinHttp request(::WinHttpOpenRequest(connection.get(), L"POST", target.path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) failed("WinHttpOpenRequest", static_cast<long>(::GetLastError()));
    const DWORD length = static_cast<DWORD>(envelope.size());
    if (!::WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(-1), envelope.data(), length, length,
                              0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        failed("the exchange failed", static_cast<long>(::GetLastError()));
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status != 200) failed("HTTP status " + std::to_string(status), static_cast<long>(status));
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer, sizeof(buffer), &got)) {
            failed("WinHttpReadData", static_cast<long>(::GetLastError()));
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

// `timeoutMs` non-zero: the resolve, connect, send and receive timeouts the
// component sets from its Timeout property.
UniqueWinHttp openSession(int timeoutMs = 0) {
    UniqueWinHttp session(
        ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) failed("WinHttpOpen", static_cast<long>(::GetLastError()));
    if (timeoutMs) ::WinHttpSetTimeouts(session.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    return session;
}

int runWinHttp(const char* url, const char* envelopeFile, const char* action, int calls, const std::string& how) {
    const bool reuse = how == "reuse";
    const int timeoutMs = how == "timeouts" ? 30000 : 0;
    const Target target = crack(widen(url));
    std::string envelope = readFile(envelopeFile);
    const std::wstring headers = L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + widen(action) + L"\"\r\n";
    UniqueWinHttp shared;
    if (reuse) shared = openSession();
    Series series;
    const char* name = reuse ? "winhttp-reuse" : timeoutMs ? "winhttp-timeouts" : "winhttp";
    // One exchange first, untimed, as the other roads get.
    for (int i = 0; i <= calls; ++i) {
        const long long start = timer().now();
        if (reuse) {
            exchange(shared.get(), target, headers, envelope);
        } else {
            UniqueWinHttp session = openSession(timeoutMs);
            exchange(session.get(), target, headers, envelope);
        }
        const long long end = timer().now();
        if (i > 0) series.add(name, timer().microseconds(start, end));
    }
    series.print();
    return 0;
}

// ZVDLL_GetUpdateVersion and the bare exchange (a session of its own per
// call) take turns in this one process, the order swapped every round, so
// that other work on the machine weighs on both alike.
int runPair(const char* url, const char* envelopeFile, const char* action, int calls) {
    const Target target = crack(widen(url));
    std::string envelope = readFile(envelopeFile);
    const std::wstring headers = L"Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" + widen(action) + L"\"\r\n";
    Zvdll zvdll;
    Series series;
    std::string text;
    for (int i = 0; i <= calls; ++i) {
        if (i == 1) series.clear();  // the first round warms up
        const auto viaZvdll = [&] { series.time("pair-zvdll", [&] { text = zvdll.getUpdateVersion(); }); };
        const auto viaWinHttp = [&] {
            series.time("pair-winhttp", [&] {
                UniqueWinHttp session = openSession();
                exchange(session.get(), target, headers, envelope);
            });
        };
        if (i % 2) {
            viaWinHttp();
            viaZvdll();
        } else {
            viaZvdll();
            viaWinHttp();
        }
    }
    std::printf("result %s\n", text.c_str());
    series.print();
    return 0;
}

// ZVDLL_GetUpdateVersion with WSDL files of different sizes taking turns in
// this one process: before each call (untimed) one of the files is copied
// over the installed WSDL, the order rotated every round. The warm-up file
// is installed for the first, untimed call; then each file's first call is
// its own series ("first-I"), the rest go to "calls-I" (I counts the files
// from 1).
int runGrowth(const char* installed, int calls, const char* warmupFile, const std::vector<std::string>& files) {
    const std::wstring target = widen(installed);
    const auto install = [&](const std::string& file) {
        if (!::CopyFileW(widen(file.c_str()).c_str(), target.c_str(), FALSE)) {
            failed("cannot copy " + file, static_cast<long>(::GetLastError()));
        }
    };
    Zvdll zvdll;
    install(warmupFile);
    zvdll.getUpdateVersion();
    Series series;
    std::string text;
    const size_t n = files.size();
    for (int round = 0; round <= calls; ++round) {
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % n;
            install(files[i]);
            const std::string name = (round == 0 ? "first-" : "calls-") + std::to_string(i + 1);
            series.time(name, [&] { text = zvdll.getUpdateVersion(); });
        }
    }
    std::printf("result %s\n", text.c_str());
    series.print();
    return 0;
}

// ------------------------------------------------------------------ steps

// GetIDsOfNames and Invoke on `object`; `args` last-first and borrowed.
HRESULT invokeByName(IDispatch* object, const wchar_t* member, WORD flags, VARIANT* args, UINT count, DISPID* named,
                     VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {args, named, count, named ? 1u : 0u};
    EXCEPINFO info = {};
    UINT argError = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, &info, &argError);
    UniqueBstr(info.bstrSource).reset();
    UniqueBstr(info.bstrDescription).reset();
    UniqueBstr(info.bstrHelpFile).reset();
    return hr;
}

// Reads the values the library reads from the settings key on every call.
void readSettings() {
    UniqueRegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return;
    for (const char* name : {"Timeout", "UseProxy"}) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        ::RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    }
}

// The Internet Explorer settings, asked for and let go, as the library does.
void readIeSettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        zv::UniqueGlobal(static_cast<HGLOBAL>(text)).reset();
    }
}

int runSteps(const char* wsdlPath, int calls) {
    const std::wstring wsdl = widen(wsdlPath);
    std::string text;
    Series call;
    for (int i = 0; i <= calls; ++i) {
        if (i == 1) call.clear();  // the first call, a warm-up, is left out
        ComPtr<IDispatch> client;
        call.time("create", [&] {
            ComPtr<IUnknown> unknown;
            check(::CoCreateInstance(kClsidSoapClient, nullptr, 7, IID_IUnknown, unknown.receiveVoid()),
                  "CoCreateInstance");
            check(::OleRun(unknown.get()), "OleRun");
            check(unknown->QueryInterface(kIidISoapClient, client.receiveVoid()), "QueryInterface");
        });
        call.time("init", [&] {
            UniqueBstr file = zv::makeBstr(wsdl.c_str());
            UniqueBstr wsml = zv::makeBstr(L"");
            UniqueBstr service = zv::makeBstr(L"ZidoVoredu");
            UniqueBstr port = zv::makeBstr(L"UpdateSoapPort");
            UniqueBstr ns = zv::makeBstr(L"http://tempuri.org/ZidoVoredu/wsdl/");
            VARIANT args[5] = {zv::borrowedBstrVariant(ns.get()), zv::borrowedBstrVariant(port.get()),
                               zv::borrowedBstrVariant(service.get()), zv::borrowedBstrVariant(wsml.get()),
                               zv::borrowedBstrVariant(file.get())};
            UniqueVariant result;
            check(invokeByName(client.get(), L"MSSoapInit2", DISPATCH_METHOD, args, 5, nullptr, result.receive()),
                  "MSSoapInit2");
        });
        call.time("endpoint", [&] {
            UniqueBstr name = zv::makeBstr(L"EndPointURL");
            VARIANT args[1] = {zv::borrowedBstrVariant(name.get())};
            UniqueVariant value;
            check(invokeByName(client.get(), L"ConnectorProperty", DISPATCH_PROPERTYGET, args, 1, nullptr,
                               value.receive()),
                  "EndPointURL");
        });
        call.time("settings", readSettings);
        call.time("ieproxy", readIeSettings);
        call.time("timeout", [&] {
            UniqueBstr name = zv::makeBstr(L"Timeout");
            VARIANT value;
            ::VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = 30000;
            VARIANT args[2] = {value, zv::borrowedBstrVariant(name.get())};
            DISPID named = DISPID_PROPERTYPUT;
            invokeByName(client.get(), L"ConnectorProperty", DISPATCH_PROPERTYPUT, args, 2, &named, nullptr);
        });
        DISPID operation = DISPID_UNKNOWN;
        call.time("lookup", [&] {
            LPOLESTR name = const_cast<LPOLESTR>(L"GetUpdateVersion");
            check(client->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &operation), "GetIDsOfNames");
        });
        call.time("invoke", [&] {
            DISPPARAMS params = {nullptr, nullptr, 0, 0};
            UniqueVariant result;
            EXCEPINFO info = {};
            UINT argError = 0;
            const HRESULT hr = client->Invoke(operation, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params,
                                              result.receive(), &info, &argError);
            UniqueBstr(info.bstrSource).reset();
            UniqueBstr(info.bstrDescription).reset();
            UniqueBstr(info.bstrHelpFile).reset();
            check(hr, "Invoke GetUpdateVersion");
            if (result.get().vt == VT_BSTR && i == 0) {
                text = narrow(result.get().bstrVal, ::SysStringLen(result.get().bstrVal));
            }
        });
        call.time("release", [&] { client.reset(); });
    }
    std::printf("result %s\n", text.c_str());
    call.print();
    return 0;
}

// ------------------------------------------------------------------ probes

struct PoolWork {
    HANDLE signal;
};

void CALLBACK signalWork(PTP_CALLBACK_INSTANCE, void* context) { ::SetEvent(static_cast<PoolWork*>(context)->signal); }

using zv::win::UniqueHandle;

int runProbes(const char* responseFile, int calls) {
    const std::string response = readFile(responseFile);
    ComPtr<IClassFactory> factory;
    check(::CoGetClassObject(kClsidDomDocument60, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.receiveVoid()),
          "DOMDocument60 class object");
    Series call;
    for (int i = 0; i <= calls; ++i) {
        if (i == 1) call.clear();  // the first round warms up
        call.time("dom-create", [&] {
            ComPtr<IXMLDOMDocument> doc;
            check(::CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidIXmlDomDocument,
                                     doc.receiveVoid()),
                  "DOMDocument60");
        });
        // Loads the response into `doc`.
        const auto load = [&](IXMLDOMDocument* doc) {
            doc->put_async(VARIANT_FALSE);
            SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(response.size()));
            if (!array) throw std::bad_alloc();
            VARIANT raw;
            raw.vt = VT_ARRAY | VT_UI1;
            raw.parray = array;
            UniqueVariant source(raw);  // owns the array
            std::memcpy(array->pvData, response.data(), response.size());
            VARIANT_BOOL loaded = VARIANT_FALSE;
            check(doc->load(source.get(), &loaded), "load");
            if (loaded != VARIANT_TRUE) failed("the response is not well-formed", 0);
        };
        call.time("dom-load", [&] {
            ComPtr<IXMLDOMDocument> doc;
            check(::CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidIXmlDomDocument,
                                     doc.receiveVoid()),
                  "DOMDocument60");
            load(doc.get());
        });
        // What the component does: the class object is taken once per
        // process, each document is made from it.
        call.time("dom-held", [&] {
            ComPtr<IXMLDOMDocument> doc;
            check(factory->CreateInstance(nullptr, kIidIXmlDomDocument, doc.receiveVoid()), "CreateInstance");
            load(doc.get());
        });
        call.time("pool", [&] {
            UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            PoolWork work{done.get()};
            if (!::TrySubmitThreadpoolCallback(signalWork, &work, nullptr)) failed("thread pool", 0);
            ::WaitForSingleObject(done.get(), INFINITE);
        });
        call.time("session", [&] { openSession().reset(); });
    }
    call.print();
    return 0;
}

const char kUsage[] =
    "usage: zv-bench-text zvdll CALLS [WARMUP]\n"
    "       zv-bench-text winhttp URL ENVELOPE ACTION CALLS [fresh|reuse|timeouts]\n"
    "       zv-bench-text pair URL ENVELOPE ACTION CALLS\n"
    "       zv-bench-text growth INSTALLED-WSDL CALLS WARMUP-WSDL WSDL...\n"
    "       zv-bench-text steps WSDL CALLS\n"
    "       zv-bench-text probes RESPONSE CALLS\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = 2;
    try {
        const std::string& mode = a[0];
        if (mode == "zvdll" && (a.size() == 2 || a.size() == 3)) {
            status = runZvdll(std::atoi(a[1].c_str()), a.size() == 3 ? std::atoi(a[2].c_str()) : 1);
        } else if (mode == "winhttp" && (a.size() == 5 || a.size() == 6)) {
            status = runWinHttp(a[1].c_str(), a[2].c_str(), a[3].c_str(), std::atoi(a[4].c_str()),
                                a.size() == 6 ? a[5] : "fresh");
        } else if (mode == "pair" && a.size() == 5) {
            status = runPair(a[1].c_str(), a[2].c_str(), a[3].c_str(), std::atoi(a[4].c_str()));
        } else if (mode == "growth" && a.size() >= 5) {
            status = runGrowth(a[1].c_str(), std::atoi(a[2].c_str()), a[3].c_str(),
                               std::vector<std::string>(a.begin() + 4, a.end()));
        } else if (mode == "steps" && a.size() == 3) {
            status = runSteps(a[1].c_str(), std::atoi(a[2].c_str()));
        } else if (mode == "probes" && a.size() == 3) {
            status = runProbes(a[1].c_str(), std::atoi(a[2].c_str()));
        } else {
            std::fputs(kUsage, stderr);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zv-bench-text: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    ::CoUninitialize();
    return status;
}
