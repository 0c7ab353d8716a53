// The component's exception: an HRESULT and a description for IErrorInfo.
// COM methods catch it (and everything else) at their boundary through
// failureResult(); no exception crosses a COM method.
#pragma once

#include "common/hresult_error.h"

#include <string>

namespace zvsoap {

// Source text of every error and fault the component reports.
inline constexpr wchar_t kErrorSource[] = L"ZVSoap.SoapClient";

class Failure : public zv::HResultError {
public:
    Failure(HRESULT hr, std::wstring description) : zv::HResultError(hr), description_(std::move(description)) {}
    const std::wstring& description() const noexcept { return description_; }

private:
    std::wstring description_;
};

[[noreturn]] inline void fail(HRESULT hr, std::wstring description) { throw Failure(hr, std::move(description)); }

// Maps the exception in flight to a failure code as
// zv::failureFromCaughtException() does (a success code carried by an
// exception becomes E_FAIL) and publishes
// its description with SetErrorInfo, or clears the thread's error object.
// Call only from inside a catch block.
HRESULT failureResult() noexcept;

// Publishes `description` for `hr` with SetErrorInfo.
void setErrorInfo(const std::wstring& description) noexcept;
void clearErrorInfo() noexcept;

}  // namespace zvsoap
