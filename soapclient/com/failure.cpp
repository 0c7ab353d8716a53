#include "soapclient/com/failure.h"

#include "common/com_ptr.h"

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
    try {
        throw;
    } catch (const Failure& e) {
        setErrorInfo(e.description());
        return e.code();
    } catch (const zv::HResultError& e) {
        clearErrorInfo();
        return e.code();
    } catch (const std::bad_alloc&) {
        clearErrorInfo();
        return E_OUTOFMEMORY;
    } catch (...) {
        clearErrorInfo();
        return E_FAIL;
    }
}

}  // namespace zvsoap
