#include "soapclient/com/failure.h"

#include "common/com_ptr.h"
#include "common/hresult_error.h"

#include <oleauto.h>

namespace zvsoap {

void setErrorInfo(const std::wstring& description) noexcept {
    zv::ComPtr<ICreateErrorInfo> create;
    if (FAILED(::CreateErrorInfo(create.receive()))) return;
    create->SetSource(const_cast<LPOLESTR>(kErrorSource));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    zv::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.receiveVoid()))) {
        ::SetErrorInfo(0, info.get());
    }
}

void clearErrorInfo() noexcept { ::SetErrorInfo(0, nullptr); }

HRESULT failureResult() noexcept {
    // The description goes with a Failure; the code comes from the one
    // mapping the project has, which never gives a success for an exception.
    try {
        throw;
    } catch (const Failure& e) {
        setErrorInfo(e.description());
    } catch (...) {
        clearErrorInfo();
    }
    return zv::failureFromCaughtException();
}

}  // namespace zvsoap
