// Reading Automation arguments: references are followed, and each accessor
// answers nullopt for a VARIANT of another type.
#pragma once

#include <oaidl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zvsoap {

// The VARIANT a (possibly VT_BYREF) argument stands for. A VT_BYREF|VT_VARIANT
// is followed once; other VT_BYREF forms are returned as they are and read by
// the accessors below.
const VARIANT& followReference(const VARIANT& v) noexcept;

// True for VT_ERROR DISP_E_PARAMNOTFOUND (an omitted optional argument) and VT_EMPTY.
bool isMissing(const VARIANT& v) noexcept;

// VT_BSTR (a null BSTR is the empty string).
std::optional<std::wstring> stringArgument(const VARIANT& v);
// VT_BSTR, keeping the pointer (borrowed from the caller).
std::optional<BSTR> bstrArgument(const VARIANT& v) noexcept;
// Any integer type: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_I8, VT_UI8 (above INT64_MAX: nullopt).
std::optional<long long> integerArgument(const VARIANT& v) noexcept;
// VT_BOOL.
std::optional<bool> boolArgument(const VARIANT& v) noexcept;
// A one-dimensional VT_ARRAY|VT_UI1 (borrowed; may be null for an empty array).
std::optional<SAFEARRAY*> byteArrayArgument(const VARIANT& v) noexcept;

}  // namespace zvsoap
