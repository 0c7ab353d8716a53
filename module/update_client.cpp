#include "module/update_client.h"

#include "common/text.h"
#include "platform/unique_resource.h"

#include <cstring>

namespace zv {
namespace {

// "ZelvantNewKey" = 1 (any 4 bytes holding 1) selects the Zelvant key;
// anything else, or nothing readable, selects the Morvalent key.
const char* chooseSettingsKey() {
    UniqueRegKey key;
    if (platform().regOpenKeyExA(HKEY_LOCAL_MACHINE, UpdateClient::kZelvantKey, 0, KEY_READ, key.receive()) !=
        ERROR_SUCCESS) {
        return UpdateClient::kMorvalentKey;
    }
    uint32_t value = 0;
    DWORD size = sizeof(value);
    const LONG rc = platform().regQueryValueExA(key.get(), "ZelvantNewKey", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(&value), &size);
    return rc == ERROR_SUCCESS && value == 1 ? UpdateClient::kZelvantKey : UpdateClient::kMorvalentKey;
}

// "SYSPATH" with a trailing backslash. A text that leaves no room for the
// backslash (259 characters) or does not fit the buffer at all leaves the
// install directory empty: a cut or unterminated path would name some other
// folder, while an empty one fails visibly (the WSDL is not found).
void readInstallDir(const char* keyPath, char (&installDir)[260]) {
    installDir[0] = '\0';
    UniqueRegKey key;
    if (platform().regOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) {
        return;
    }
    char buffer[sizeof(installDir)] = {};
    DWORD size = sizeof(buffer);
    if (platform().regQueryValueExA(key.get(), "SYSPATH", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
        return;
    }
    // The stored bytes need not carry a terminator.
    const size_t stored = size < sizeof(buffer) ? size : sizeof(buffer);
    const size_t length = fieldLength(buffer, stored);
    const bool needsBackslash = length == 0 || buffer[length - 1] != '\\';
    if (length + (needsBackslash ? 1 : 0) + 1 > sizeof(installDir)) return;
    std::memcpy(installDir, buffer, length);
    size_t end = length;
    if (needsBackslash) installDir[end++] = '\\';
    installDir[end] = '\0';
}

}  // namespace

UpdateClient::UpdateClient() {
    copyToField(settingsKeyPath, chooseSettingsKey());
    readInstallDir(settingsKeyPath, installDir);
}

UpdateClient::~UpdateClient() = default;

}  // namespace zv
