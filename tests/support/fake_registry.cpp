#include "tests/support/fake_registry.h"

#include "platform/platform_calls.h"

#include <cstring>
#include <stdexcept>

namespace zv::test {
namespace {

FakeRegistry* gRegistry = nullptr;

}  // namespace

FakeRegistry::FakeRegistry() {
    if (gRegistry) throw std::logic_error("one FakeRegistry at a time");
    gRegistry = this;
    PlatformCalls& calls = platform();
    savedOpen_ = calls.regOpenKeyExA;
    savedQuery_ = calls.regQueryValueExA;
    savedClose_ = calls.regCloseKey;
    calls.regOpenKeyExA = &FakeRegistry::regOpenKeyExA;
    calls.regQueryValueExA = &FakeRegistry::regQueryValueExA;
    calls.regCloseKey = &FakeRegistry::regCloseKey;
}

FakeRegistry::~FakeRegistry() {
    PlatformCalls& calls = platform();
    calls.regOpenKeyExA = savedOpen_;
    calls.regQueryValueExA = savedQuery_;
    calls.regCloseKey = savedClose_;
    gRegistry = nullptr;
}

std::string FakeRegistry::normal(const std::string& path) {
    std::string n = path;
    while (!n.empty() && n.back() == '\\') n.pop_back();
    for (char& c : n) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return n;
}

void FakeRegistry::createKey(const std::string& path) { keys_[normal(path)]; }

void FakeRegistry::deleteKey(const std::string& path) { keys_.erase(normal(path)); }

void FakeRegistry::setValue(const std::string& path, const std::string& name, Value value) {
    keys_[normal(path)][normal(name)] = std::move(value);
}

void FakeRegistry::deleteValue(const std::string& path, const std::string& name) {
    const auto key = keys_.find(normal(path));
    if (key != keys_.end()) key->second.erase(normal(name));
}

void FakeRegistry::setNumber(const std::string& path, const std::string& name, uint32_t number) {
    setValue(path, name, {REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof(number))});
}

void FakeRegistry::setText(const std::string& path, const std::string& name, const std::string& text) {
    setValue(path, name, {REG_SZ, text + '\0'});
}

LONG WINAPI FakeRegistry::regOpenKeyExA(HKEY root, LPCSTR path, DWORD, REGSAM, PHKEY out) {
    FakeRegistry& r = *gRegistry;
    *out = nullptr;
    if (root != HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;
    const std::string name = normal(path ? path : "");
    if (!r.keys_.count(name)) return ERROR_FILE_NOT_FOUND;
    const HKEY handle = reinterpret_cast<HKEY>(r.nextHandle_++);
    r.handles_[handle] = name;
    ++r.opened_;
    *out = handle;
    return ERROR_SUCCESS;
}

LONG WINAPI FakeRegistry::regQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    FakeRegistry& r = *gRegistry;
    const auto handle = r.handles_.find(key);
    if (handle == r.handles_.end()) return ERROR_INVALID_HANDLE;
    const auto k = r.keys_.find(handle->second);
    if (k == r.keys_.end()) return ERROR_KEY_DELETED;
    const auto v = k->second.find(normal(name ? name : ""));
    if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
    const Value& value = v->second;
    if (type) *type = value.type;
    const DWORD needed = static_cast<DWORD>(value.bytes.size());
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG WINAPI FakeRegistry::regCloseKey(HKEY key) {
    FakeRegistry& r = *gRegistry;
    if (!r.handles_.erase(key)) return ERROR_INVALID_HANDLE;
    ++r.closed_;
    return ERROR_SUCCESS;
}

}  // namespace zv::test
