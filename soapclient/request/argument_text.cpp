#include "soapclient/request/argument_text.h"

#include "soapclient/com/errors.h"
#include "soapclient/com/variant_args.h"
#include "soapclient/request/xml_text.h"

#include <windows.h>
#include <wincrypt.h>

namespace zvsoap {
namespace {

bool isNull(const VARIANT& raw) {
    const VARIANT& v = followReference(raw);
    return v.vt == VT_NULL;
}

HRESULT base64Text(SAFEARRAY* array, std::string& out) {
    if (!array) return S_OK;
    LONG lower = 0;
    LONG upper = -1;
    ::SafeArrayGetLBound(array, 1, &lower);
    ::SafeArrayGetUBound(array, 1, &upper);
    if (upper < lower) return S_OK;
    const DWORD size = static_cast<DWORD>(upper - lower + 1);
    void* data = nullptr;
    HRESULT hr = ::SafeArrayAccessData(array, &data);
    if (FAILED(hr)) return hr;
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!::CryptBinaryToStringA(static_cast<const BYTE*>(data), size, flags, nullptr, &chars)) {
        hr = HRESULT_FROM_WIN32(::GetLastError());
    } else {
        out.assign(chars, '\0');
        if (!::CryptBinaryToStringA(static_cast<const BYTE*>(data), size, flags, out.data(), &chars)) {
            hr = HRESULT_FROM_WIN32(::GetLastError());
        }
        out.resize(chars);
        // Without CRYPT_STRING_NOCRLF support the text has line breaks; base64
        // ignores white space, but keep the document compact.
        std::string compact;
        compact.reserve(out.size());
        for (char c : out) {
            if (c != '\r' && c != '\n' && c != '\0') compact += c;
        }
        out.swap(compact);
    }
    ::SafeArrayUnaccessData(array);
    return hr;
}

}  // namespace

HRESULT argumentText(const Parameter& p, const VARIANT& value, ArgumentText& out) {
    out = ArgumentText{};
    if (p.nillable && isNull(value)) {
        out.nil = true;
        return S_OK;
    }
    switch (p.type) {
        case ValueType::Int: {
            const std::optional<long long> n = integerArgument(value);
            if (!n) return DISP_E_TYPEMISMATCH;
            if (*n < p.range.min || *n > p.range.max) return DISP_E_OVERFLOW;
            out.text = std::to_string(*n);
            return S_OK;
        }
        case ValueType::Boolean: {
            const std::optional<bool> b = boolArgument(value);
            if (!b) return DISP_E_TYPEMISMATCH;
            out.text = *b ? "true" : "false";
            return S_OK;
        }
        case ValueType::Base64: {
            const std::optional<SAFEARRAY*> array = byteArrayArgument(value);
            if (!array) return DISP_E_TYPEMISMATCH;
            return base64Text(*array, out.text);
        }
        case ValueType::String:
        case ValueType::Other: {
            const std::optional<BSTR> s = bstrArgument(value);
            if (!s) return DISP_E_TYPEMISMATCH;
            const std::u16string_view text =
                *s ? std::u16string_view(reinterpret_cast<const char16_t*>(*s), ::SysStringLen(*s))
                   : std::u16string_view();
            if (!appendXmlText(out.text, text)) return ZVSOAP_E_ARGUMENT_NOT_XML;
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace zvsoap
