// The connection settings: re-read from the settings key on every service call.
// A value that cannot be read leaves its field as it was, so the fields carry
// over from earlier calls (and from what the proxy configuration stored).
#include "module/update_client.h"
#include "platform/platform_calls.h"
#include "common/text.h"
#include "platform/unique_resource.h"

#include <cstring>

namespace zv {
namespace {

constexpr uint32_t kMinimumTimeoutSeconds = 30;
constexpr int32_t kDefaultProxyPort = 80;

// Reads a 4-byte number. The registry type is not consulted. On failure
// `value` is unchanged; a shorter value replaces only its low bytes.
template <typename Number>
bool readNumber(HKEY key, const char* name, Number& value) {
    static_assert(sizeof(Number) == 4);
    Number read = value;
    DWORD size = sizeof(read);
    if (platform().regQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    value = read;
    return true;
}

// Reads a text into a fixed-width field. The registry type is not consulted
// and the stored bytes need not carry a terminator. A text that does not fit
// the field with its terminator cannot be read: the read fails and the field
// is unchanged (a cut host or user name would name someone else).
template <size_t N>
bool readText(HKEY key, const char* name, char (&field)[N]) {
    char buffer[N];
    DWORD size = sizeof(buffer);
    if (platform().regQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    const size_t stored = size < N ? size : N;
    const size_t length = fieldLength(buffer, stored);
    if (length >= N) return false;
    std::memcpy(field, buffer, length);
    field[length] = '\0';
    return true;
}

}  // namespace

void UpdateClient::readConnectionSettings() {
    UniqueRegKey key;
    if (platform().regOpenKeyExA(HKEY_LOCAL_MACHINE, settingsKeyPath, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) {
        return;
    }
    readNumber(key.get(), "Timeout", timeoutSeconds);
    if (timeoutSeconds < kMinimumTimeoutSeconds) timeoutSeconds = kMinimumTimeoutSeconds;

    uint32_t useProxyValue = 0;
    if (!readNumber(key.get(), "UseProxy", useProxyValue)) return;
    useProxy = useProxyValue != 0 ? 1 : 0;
    if (!useProxy) return;

    if (!readText(key.get(), "ProxyServer", proxyServer)) return;
    if (!readNumber(key.get(), "ProxyPort", proxyPort)) proxyPort = kDefaultProxyPort;
    readText(key.get(), "ProxyUser", proxyUser);
    readText(key.get(), "ProxyPassword", proxyPassword);
}

}  // namespace zv
