// The component as the library reaches it: created by CLSID, then driven by
// name through its IDispatch. Test helpers only.
#pragma once

#include "common/com_ptr.h"
#include "common/bstr.h"
#include "common/variant.h"

#include <oaidl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvc {

// A VARIANT argument for Invoke; owns what it holds.
zv::UniqueVariant bstrArg(const std::wstring& text);
zv::UniqueVariant intArg(long value);

struct CallResult {
    HRESULT hr = E_FAIL;
    zv::UniqueVariant value;
    std::wstring description;  // EXCEPINFO, or the thread's IErrorInfo
    std::wstring source;
    HRESULT scode = S_OK;
    UINT argError = static_cast<UINT>(-1);
};

class TestSoapClient {
public:
    // CoCreateInstance(CLSID, IUnknown, 7), OleRun, QueryInterface(ISoapClient).
    static HRESULT create(TestSoapClient& out);

    IDispatch* dispatch() const { return dispatch_.get(); }

    HRESULT init(const std::wstring& wsdl, const std::wstring& service = L"ZidoVoredu",
                 const std::wstring& port = L"UpdateSoapPort",
                 const std::wstring& nameSpace = L"http://tempuri.org/ZidoVoredu/wsdl/",
                 const std::wstring& wsml = L"");
    CallResult getProperty(const std::wstring& name);
    HRESULT putProperty(const std::wstring& name, const VARIANT& value);
    // `args` first to last; they are passed last-first as Automation wants.
    CallResult call(const std::wstring& operation, const std::vector<const VARIANT*>& args);

private:
    zv::ComPtr<IDispatch> dispatch_;
};

// SaveToFile through the IReceivedAttachment vtable of a VT_DISPATCH result.
HRESULT saveAttachment(const VARIANT& result, const std::wstring& path, bool overwrite);

std::wstring env(const wchar_t* name);
std::vector<uint8_t> readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
bool fileExists(const std::wstring& path);
// The names in `folder` that match `pattern` (FindFirstFile syntax).
std::vector<std::wstring> listFiles(const std::wstring& folder, const wchar_t* pattern);
std::wstring tempFolder();
std::wstring widen(const std::string& utf8);

// Tiny HTTP helper for the test server's control paths.
std::string httpRequest(const std::wstring& url, const wchar_t* verb, const std::string& body = {});

// The process's peak working set, in MiB.
double peakWorkingSetMiB();

// The process's address space in use, now and at its peak, in MiB (zero
// where the system does not tell).
struct VirtualSizes {
    double now = 0;
    double peak = 0;
};
VirtualSizes virtualSizesMiB();

}  // namespace zvc
