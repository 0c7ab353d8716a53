// Move-only owner of one BSTR, released with SysFreeString, and makeBstr, the
// one way to allocate a BSTR that fails with an exception.
#pragma once

#include "common/hresult_error.h"
#include "common/unique_resource.h"

#include <windows.h>
#include <oleauto.h>

#include <string_view>

namespace zv {

struct SysFreeStringRelease {
    void operator()(BSTR s) const noexcept { ::SysFreeString(s); }
};

// The owner template with the length of the held string.
class UniqueBstr : public UniqueResource<BSTR, SysFreeStringRelease> {
public:
    using UniqueResource::UniqueResource;
    UINT length() const noexcept { return ::SysStringLen(get()); }
};

static_assert(sizeof(UniqueBstr) == sizeof(BSTR));

// A new BSTR holding `text`, embedded nulls included; the caller owns it.
// Throws HResultError(E_OUTOFMEMORY) when it cannot be allocated.
inline UniqueBstr makeBstr(std::wstring_view text) {
    UniqueBstr out(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!out) throwHResult(E_OUTOFMEMORY);
    return out;
}
// As above for a null-terminated text; null is the empty string.
inline UniqueBstr makeBstr(const wchar_t* text) {
    return makeBstr(text ? std::wstring_view(text) : std::wstring_view());
}

}  // namespace zv
