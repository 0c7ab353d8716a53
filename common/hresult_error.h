// The exception type of ZVDLL and the component: it carries a COM result code.
// In ZVDLL exceptions become codes in two places only, the export guard and
// the set-up phase of a service call; both use failureFromCaughtException().
#pragma once

#include <windows.h>

#include <exception>
#include <new>

namespace zv {

class HResultError : public std::exception {
public:
    explicit HResultError(HRESULT hr) noexcept : hr_(hr) {}
    HRESULT code() const noexcept { return hr_; }
    const char* what() const noexcept override { return "COM failure"; }

private:
    HRESULT hr_;
};

[[noreturn]] inline void throwHResult(HRESULT hr) { throw HResultError(hr); }

inline void throwIfFailed(HRESULT hr) {
    if (FAILED(hr)) throwHResult(hr);
}

// Maps the exception in flight to a failure code: our own gives its code, or
// E_FAIL when that code is not a failure (an exception always means failure);
// std::bad_alloc gives E_OUTOFMEMORY, anything else E_FAIL. Call only from
// inside a catch block.
inline HRESULT failureFromCaughtException() noexcept {
    try {
        throw;
    } catch (const HResultError& e) {
        return FAILED(e.code()) ? e.code() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace zv
