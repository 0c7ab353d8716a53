// The text queries: one remote call whose string result becomes a new BSTR of
// the caller's.
#include "module/update_client.h"
#include "common/hresult_error.h"
#include "common/bstr.h"
#include "common/variant.h"
#include "service/service_call.h"

#include <cwchar>

namespace zv {
namespace {

// A new BSTR with the characters of `text` up to its first null (all of them
// when it holds none), or null for a null text. The caller owns it.
UniqueBstr copyUpToFirstNull(BSTR text) {
    if (!text) return {};
    const UINT stored = ::SysStringLen(text);
    const wchar_t* end = std::wmemchr(text, L'\0', stored);
    const UINT length = end ? static_cast<UINT>(end - text) : stored;
    UniqueBstr copy(
        ::SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), length * static_cast<UINT>(sizeof(wchar_t))));
    if (!copy) throwHResult(E_OUTOFMEMORY);
    return copy;
}

// `args` are last-first and borrowed. `*result` is written only on success,
// and the string stored there belongs to the caller.
HRESULT runTextQuery(UpdateClient& owner, const wchar_t* operation, std::span<VARIANT> args, BSTR* result) {
    if (!result) return E_POINTER;
    ServiceCall call(owner);
    UniqueVariant answer;
    const HRESULT hr = call.run(TimeoutRule::textQuery, operation, args, answer.receive());
    if (FAILED(hr)) return hr;
    if (answer.type() != VT_BSTR) return E_FAIL;

    UniqueBstr text = copyUpToFirstNull(answer.get().bstrVal);
    // Cleared before the hand-over, so that a failing clear leaves the
    // caller's variable as it was.
    throwIfFailed(answer.reset());
    *result = text.release();  // the caller owns the string from here on
    return S_OK;
}

}  // namespace

HRESULT UpdateClient::getUpdateVersion(BSTR* result) { return runTextQuery(*this, L"GetUpdateVersion", {}, result); }

HRESULT UpdateClient::getUpdateVersion2(int32_t arg1, BSTR* result) {
    VARIANT args[] = {i4Variant(arg1)};
    return runTextQuery(*this, L"GetUpdateVersion2", args, result);
}

HRESULT UpdateClient::getConfigXML(int32_t arg1, BSTR arg2, BSTR* result) {
    VARIANT args[] = {borrowedBstrVariant(arg2), i4Variant(arg1)};
    return runTextQuery(*this, L"GetConfigXML", args, result);
}

}  // namespace zv
