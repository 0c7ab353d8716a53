/*
 * Writes and removes the in-process server registration of the SOAP client class under
 * Software\Classes\CLSID in HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. Before anything is written or
 * deleted, ownerUnder decides whether an existing class key belongs to this module by comparing
 * its InprocServer32 path with the module's own path, after both are canonicalised. Registration
 * refuses with SELFREG_E_CLASS when either hive holds another server's key, and unregistration
 * deletes only keys that are this module's. scopeOfInstallCommand maps DllInstall's command text
 * to a scope.
 */
#include "soapclient/com/registration.h"

#include "soapclient/com/guids.h"
#include "soapclient/com/module.h"
#include "soapclient/com/owners.h"

#include <olectl.h>

#include <optional>
#include <string>
#include <utility>

namespace zvsoap {
namespace {

constexpr wchar_t kClassName[] = L"ZVSoap SOAP client";
constexpr wchar_t kThreadingModel[] = L"Both";
constexpr wchar_t kClassesClsid[] = L"Software\\Classes\\CLSID\\";

std::wstring clsidText() {
    // The braced GUID text is 38 characters plus its terminator, so 40 is enough.
    wchar_t text[40] = {};
    ::StringFromGUID2(kClsidSoapClient, text, 40);
    return text;
}

std::optional<std::wstring> modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A truncated result returns the buffer size, so the buffer doubles until the name fits: a
        // 300-character path first returns 260, then 300 in a 520-character buffer.
        const DWORD n = ::GetModuleFileNameW(moduleHandle(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The long, full form of a path, for comparing two names of one file.
std::wstring canonicalPath(const std::wstring& path) {
    std::wstring expanded = path;
    if (path.find(L'%') != std::wstring::npos) {
        // The returned count includes the terminating null, which the resize below drops.
        const DWORD n = ::ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
        if (n > 0) {
            expanded.assign(n, L'\0');
            ::ExpandEnvironmentStringsW(path.c_str(), expanded.data(), n);
            expanded.resize(n - 1);
        }
    }
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(expanded.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A buffer that is too small makes the call return the needed size, including the null, so one
    // retry at that size is enough.
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(expanded.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    // Each step falls back to the last form it reached; GetLongPathNameW fails for a file that
    // does not exist, leaving the full path.
    if (n == 0 || n >= full.size()) return expanded;
    full.resize(n);
    std::wstring longer(MAX_PATH, L'\0');
    n = ::GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n == 0 || n >= longer.size()) return full;
    longer.resize(n);
    return longer;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring ca = canonicalPath(a);
    const std::wstring cb = canonicalPath(b);
    // Case-insensitive, because the two paths may differ only in letter case and still name one
    // file.
    return ::CompareStringOrdinal(ca.c_str(), static_cast<int>(ca.size()), cb.c_str(), static_cast<int>(cb.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The default value of `key`\`subkey`, when it is a string.
std::optional<std::wstring> readDefault(HKEY key, const wchar_t* subkey) {
    wchar_t buffer[2048];
    // One character is held back; building the string through c_str() drops the terminator and
    // anything after an embedded null.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegGetValueW(key, subkey, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buffer,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

// None means there is nothing to conflict with, Ours that InprocServer32 names this module, Other
// anything else.
enum class Owner { None, Ours, Other };

// Who the registration of the class under `root` belongs to. A class key
// without an InprocServer32 (for example a LocalServer32 one) is another's.
Owner ownerUnder(HKEY root, const std::wstring& classKey, const std::wstring& ourPath) {
    UniqueKey key;
    if (::RegOpenKeyExW(root, classKey.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS) {
        return Owner::None;
    }
    const std::optional<std::wstring> server = readDefault(key.get(), L"InprocServer32");
    if (!server) {
        UniqueKey local;
        const bool hasLocal =
            ::RegOpenKeyExW(key.get(), L"LocalServer32", 0, KEY_READ, local.receive()) == ERROR_SUCCESS;
        // A class key with neither server subkey counts as nobody's, so registration may write
        // over it.
        return hasLocal ? Owner::Other : Owner::None;
    }
    return samePath(*server, ourPath) ? Owner::Ours : Owner::Other;
}

HKEY rootOf(Scope scope) { return scope == Scope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

bool setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
}

}  // namespace

HRESULT registerServer(Scope scope) noexcept {
    try {
        const std::optional<std::wstring> path = modulePath();
        if (!path) return SELFREG_E_CLASS;
        const std::wstring classKey = kClassesClsid + clsidText();
        // Both hives are checked whatever the scope, so a registration of another server in either
        // one is never overwritten or taken over.
        if (ownerUnder(HKEY_LOCAL_MACHINE, classKey, *path) == Owner::Other ||
            ownerUnder(HKEY_CURRENT_USER, classKey, *path) == Owner::Other) {
            return SELFREG_E_CLASS;
        }
        UniqueKey key;
        // RegCreateKeyExW also opens an existing key, so registering again rewrites this module's
        // own values.
        if (::RegCreateKeyExW(rootOf(scope), classKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.receive(),
                              nullptr) != ERROR_SUCCESS ||
            !setString(key.get(), nullptr, kClassName)) {
            return SELFREG_E_CLASS;
        }
        UniqueKey server;
        if (::RegCreateKeyExW(key.get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, server.receive(),
                              nullptr) != ERROR_SUCCESS ||
            !setString(server.get(), nullptr, *path) || !setString(server.get(), L"ThreadingModel", kThreadingModel)) {
            return SELFREG_E_CLASS;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;  // only string allocation can throw here
    }
}

HRESULT unregisterServer(std::optional<Scope> only) noexcept {
    try {
        const std::optional<std::wstring> path = modulePath();
        if (!path) return SELFREG_E_CLASS;
        const std::wstring classKey = kClassesClsid + clsidText();
        HRESULT result = S_OK;
        // Without `only` both hives are visited; a failure in one still lets the other be cleaned,
        // and the result stays SELFREG_E_CLASS.
        for (Scope scope : {Scope::Machine, Scope::User}) {
            if (only && *only != scope) continue;
            HKEY root = rootOf(scope);
            switch (ownerUnder(root, classKey, *path)) {
                case Owner::None: break;
                // Another server's registration is left in place and reported as a failure.
                case Owner::Other: result = SELFREG_E_CLASS; break;
                case Owner::Ours: {
                    const LSTATUS status = ::RegDeleteTreeW(root, classKey.c_str());
                    if (status != ERROR_SUCCESS) result = SELFREG_E_CLASS;
                    break;
                }
            }
        }
        return result;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::optional<Scope> scopeOfInstallCommand(const wchar_t* command) noexcept {
    // A null or empty command means the machine scope; any text other than "user" or "machine"
    // (any case) gives nothing, which DllInstall turns into E_INVALIDARG.
    if (!command || !*command) return Scope::Machine;
    for (const auto& [name, scope] : {std::pair{L"user", Scope::User}, std::pair{L"machine", Scope::Machine}}) {
        if (::CompareStringOrdinal(command, -1, name, -1, TRUE) == CSTR_EQUAL) return scope;
    }
    return std::nullopt;
}

}  // namespace zvsoap
