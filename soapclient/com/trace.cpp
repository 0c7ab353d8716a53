/*
 * Decides once per process whether tracing is on and which file it writes to, then appends lines
 * to that file. tracing() only checks that the cached path is non-empty. trace() serialises
 * writers with a function-local mutex and reopens the file in append mode for each line, so other
 * processes can read or write it between lines.
 */
#include "soapclient/com/trace.h"

#include "soapclient/com/owners.h"
#include "soapclient/com/variant_args.h"

#include "common/text.h"

#include <cstdio>
#include <mutex>

namespace zvsoap {
namespace {

// The "Trace" value of Software\ZVSoap under `root`, expanded; empty when
// absent or not a string.
std::wstring registryTracePath(HKEY root) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegGetValueW(root, L"Software\\ZVSoap", L"Trace", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                       buffer, &size) != ERROR_SUCCESS) {
        return {};
    }
    // The byte count includes the terminator; building the string from c_str() stops at the first
    // null and drops it.
    const std::wstring text = std::wstring(buffer, size / sizeof(wchar_t)).c_str();
    if (type != REG_EXPAND_SZ) return text;
    wchar_t expanded[MAX_PATH * 2];
    const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH * 2);
    // ExpandEnvironmentStringsW returns 0 on failure and otherwise the size needed including the
    // terminator. An expansion too long for the buffer yields an empty path, which leaves tracing
    // off.
    return n && n <= MAX_PATH * 2 ? std::wstring(expanded) : std::wstring();
}

// The trace file: ZVSOAP_TRACE, else the registry switch of the user, else
// the machine's (for hosts that Explorer or the service manager starts, which
// cannot be given a variable). Read once per process.
const std::wstring& tracePath() {
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH * 2];
        const DWORD n = ::GetEnvironmentVariableW(L"ZVSOAP_TRACE", buffer, MAX_PATH * 2);
        // When the value does not fit, n is the size it would need; that case falls back to the
        // registry, just like an unset variable.
        if (n && n < MAX_PATH * 2) return std::wstring(buffer, n);
        std::wstring fromRegistry = registryTracePath(HKEY_CURRENT_USER);
        if (fromRegistry.empty()) fromRegistry = registryTracePath(HKEY_LOCAL_MACHINE);
        return fromRegistry;
    }();
    return path;
}

}  // namespace

bool tracing() noexcept {
    try {
        // An exception while reading the path makes this call answer false.
        return !tracePath().empty();
    } catch (...) {
        return false;
    }
}

void trace(const std::wstring& line) noexcept {
    try {
        if (!tracing()) return;
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        const std::string utf8 = zv::utf8FromWide(line + L"\n");
        UniqueFileHandle file = openFile(tracePath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        if (!file) return;
        DWORD written = 0;
        ::WriteFile(file.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    } catch (...) {}
}

std::wstring traceValue(const VARIANT& raw, bool hidden) {
    const VARIANT& v = followReference(raw);
    if (std::optional<std::wstring> s = stringArgument(v)) {
        if (hidden) return L"bstr (" + std::to_wstring(s->size()) + L" characters)";
        return L"bstr \"" + *s + L"\"";
    }
    // Every integer type is printed with the i4 tag, whatever its width.
    if (std::optional<long long> n = integerArgument(v)) return L"i4 " + std::to_wstring(*n);
    // Any other type shows only its numeric vt code.
    return L"vt " + std::to_wstring(v.vt);
}

std::wstring hresultText(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace zvsoap
