/*
 * Unpacks Automation arguments into C++ values without copying the caller's data. Each accessor
 * first follows one level of VT_BYREF|VT_VARIANT, then accepts the plain and the VT_BYREF form of
 * its one type, answering nullopt for a null reference pointer.
 */
#include "soapclient/com/variant_args.h"

#include <oleauto.h>

namespace zvsoap {

const VARIANT& followReference(const VARIANT& v) noexcept {
    // Only one level is followed. A null inner pointer leaves the outer VARIANT as it is, and the
    // accessors then refuse it.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
    return v;
}

bool isMissing(const VARIANT& raw) noexcept {
    const VARIANT& v = followReference(raw);
    return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

std::optional<BSTR> bstrArgument(const VARIANT& raw) noexcept {
    const VARIANT& v = followReference(raw);
    // A VT_BSTR that holds a null pointer still counts as a string argument: the optional is
    // engaged with a null BSTR.
    if (v.vt == VT_BSTR) return v.bstrVal;
    if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal) return *v.pbstrVal;
    return std::nullopt;
}

std::optional<std::wstring> stringArgument(const VARIANT& v) {
    const std::optional<BSTR> s = bstrArgument(v);
    if (!s) return std::nullopt;
    return *s ? std::wstring(*s, ::SysStringLen(*s)) : std::wstring();
}

std::optional<long long> integerArgument(const VARIANT& raw) noexcept {
    const VARIANT& v = followReference(raw);
    const bool ref = (v.vt & VT_BYREF) != 0;
    // All the reference pointers share one union member, so this single check covers every
    // VT_BYREF case below.
    if (ref && !v.byref) return std::nullopt;
    switch (v.vt & ~VT_BYREF) {
        case VT_I1: return ref ? *v.pcVal : v.cVal;
        case VT_UI1: return ref ? *v.pbVal : v.bVal;
        case VT_I2: return ref ? *v.piVal : v.iVal;
        case VT_UI2: return ref ? *v.puiVal : v.uiVal;
        case VT_I4: return ref ? *v.plVal : v.lVal;
        case VT_UI4: return ref ? *v.pulVal : v.ulVal;
        case VT_INT: return ref ? *v.pintVal : v.intVal;
        case VT_UINT: return ref ? *v.puintVal : v.uintVal;
        case VT_I8: return ref ? *v.pllVal : v.llVal;
        case VT_UI8: {
            const ULONGLONG u = ref ? *v.pullVal : v.ullVal;
            // Values above INT64_MAX have no long long form: 2^63 gives nullopt, while 2^63 - 1
            // passes.
            if (u > static_cast<ULONGLONG>(INT64_MAX)) return std::nullopt;
            return static_cast<long long>(u);
        }
        default: return std::nullopt;
    }
}

std::optional<bool> boolArgument(const VARIANT& raw) noexcept {
    const VARIANT& v = followReference(raw);
    if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE;
    if (v.vt == (VT_BYREF | VT_BOOL) && v.pboolVal) return *v.pboolVal != VARIANT_FALSE;
    return std::nullopt;
}

std::optional<SAFEARRAY*> byteArrayArgument(const VARIANT& raw) noexcept {
    const VARIANT& v = followReference(raw);
    SAFEARRAY* array = nullptr;
    if (v.vt == (VT_ARRAY | VT_UI1)) {
        array = v.parray;
    } else if (v.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v.pparray) {
        array = *v.pparray;
    } else {
        return std::nullopt;
    }
    // A null SAFEARRAY is let through as an empty array, while a multi-dimensional one is refused.
    if (array && ::SafeArrayGetDim(array) != 1) return std::nullopt;
    return array;
}

}  // namespace zvsoap
