// An opt-in trace for diagnosis: when the environment variable ZVSOAP_TRACE,
// or else the string value "Trace" of HKCU or HKLM Software\ZVSoap, names a
// file, the component appends one UTF-8 line per property write and
// per remote call to it. Credentials are never written: ProxyUser and
// ProxyPassword appear by length only.
#pragma once

#include <oaidl.h>

#include <string>

namespace zvsoap {

bool tracing() noexcept;
void trace(const std::wstring& line) noexcept;

// "i4 30000", "bstr \"text\"", "bstr (5 characters)" for a hidden one.
std::wstring traceValue(const VARIANT& value, bool hidden);
std::wstring hresultText(HRESULT hr);

}  // namespace zvsoap
