// An in-memory registry behind the platform seam's registry entries, for the
// tests that need values to be read and nothing else of the real registry:
// keys by their path below HKEY_LOCAL_MACHINE (compared without case and
// without trailing backslashes, as the registry does), values as stored
// bytes with their type. RegQueryValueExA answers as the real one does: the
// size needed with ERROR_MORE_DATA when the buffer is short, the size alone
// when no buffer is given. One FakeRegistry at a time serves the seam; it
// puts the seam's entries back when it ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

namespace zv::test {

class FakeRegistry {
public:
    FakeRegistry();
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    struct Value {
        DWORD type;
        std::string bytes;
    };

    // Keys spring into being with their first value; createKey makes an empty one.
    void createKey(const std::string& path);
    void deleteKey(const std::string& path);
    void setValue(const std::string& path, const std::string& name, Value value);
    void deleteValue(const std::string& path, const std::string& name);
    void setNumber(const std::string& path, const std::string& name, uint32_t number);
    // REG_SZ, stored with its terminator.
    void setText(const std::string& path, const std::string& name, const std::string& text);

    // Keys opened and not yet closed: every open must be closed again.
    int openKeys() const { return opened_ - closed_; }
    int opens() const { return opened_; }

private:
    static std::string normal(const std::string& path);
    static LONG WINAPI regOpenKeyExA(HKEY root, LPCSTR path, DWORD, REGSAM, PHKEY out);
    static LONG WINAPI regQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size);
    static LONG WINAPI regCloseKey(HKEY key);

    using Key = std::map<std::string, Value>;  // value name, normalised -> value
    std::map<std::string, Key> keys_;          // path, normalised -> key
    std::map<HKEY, std::string> handles_;      // open handles -> path
    uintptr_t nextHandle_ = 0x7e60;
    int opened_ = 0;
    int closed_ = 0;

    decltype(&::RegOpenKeyExA) savedOpen_;
    decltype(&::RegQueryValueExA) savedQuery_;
    decltype(&::RegCloseKey) savedClose_;
};

}  // namespace zv::test
