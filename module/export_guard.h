// The one guard every export runs its operation in: no exception leaves an
// export, and the operation's COM result folds to 0 (zero or positive) or -1.
// An exception always means failure, even one that carries a success code.
#pragma once

#include "common/hresult_error.h"

namespace zv {

template <typename Operation>
int exportGuard(Operation&& operation) noexcept {
    HRESULT hr;
    try {
        hr = operation();
    } catch (...) {
        hr = failureFromCaughtException();
    }
    return SUCCEEDED(hr) ? 0 : -1;
}

}  // namespace zv
