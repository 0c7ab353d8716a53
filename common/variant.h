// Move-only owner of one VARIANT, released with VariantClear (the VARIANT is a
// member, not a base, so it cannot be sliced or cleared behind the owner's
// back), and factories of VARIANTs that own nothing.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace zv {

class UniqueVariant {
public:
    UniqueVariant() noexcept { ::VariantInit(&v_); }
    // Takes ownership of the contents of `v`; `v` is left VT_EMPTY.
    explicit UniqueVariant(VARIANT& v) noexcept {
        v_ = v;
        ::VariantInit(&v);
    }
    UniqueVariant(UniqueVariant&& other) noexcept {
        v_ = other.v_;
        ::VariantInit(&other.v_);
    }
    UniqueVariant& operator=(UniqueVariant&& other) noexcept {
        if (this != &other) {
            reset();
            v_ = other.v_;
            ::VariantInit(&other.v_);
        }
        return *this;
    }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { reset(); }

    const VARIANT& get() const noexcept { return v_; }
    VARTYPE type() const noexcept { return v_.vt; }

    // Clears the contents; returns VariantClear's result for callers that
    // must act on a failing clear.
    HRESULT reset() noexcept { return ::VariantClear(&v_); }
    // Gives up ownership; the caller now owns the returned contents.
    [[nodiscard]] VARIANT release() noexcept {
        VARIANT out = v_;
        ::VariantInit(&v_);
        return out;
    }
    // For an output parameter; the wrapper must be empty.
    VARIANT* receive() noexcept {
        assert(v_.vt == VT_EMPTY);
        return &v_;
    }

private:
    VARIANT v_;
};

// An empty VARIANT of type `type`, for the factories below to fill in.
inline VARIANT typedVariant(VARTYPE type) noexcept {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = type;
    return v;
}

// A VT_I4 holding `value`.
inline VARIANT i4Variant(int32_t value) noexcept {
    VARIANT v = typedVariant(VT_I4);
    v.lVal = value;
    return v;
}

// A VT_BOOL holding VARIANT_TRUE or VARIANT_FALSE.
inline VARIANT boolVariant(bool value) noexcept {
    VARIANT v = typedVariant(VT_BOOL);
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// A VT_BSTR that borrows `s`: the VARIANT is never cleared, and `s` stays
// owned by the caller, who keeps it alive while the VARIANT is used.
inline VARIANT borrowedBstrVariant(BSTR s) noexcept {
    VARIANT v = typedVariant(VT_BSTR);
    v.bstrVal = s;
    return v;
}

}  // namespace zv
