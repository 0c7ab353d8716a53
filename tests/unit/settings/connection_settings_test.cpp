// The connection settings, read from a settings key of an in-memory registry
// (tests/support/fake_registry.h) through the platform seam.
#include "module/update_client.h"
#include "common/text.h"
#include "tests/support/fake_registry.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zv {
namespace {

using test::FakeRegistry;

// Copied into each client's settingsKeyPath, so every read goes to this key of the in-memory
// registry.
constexpr const char* kTestKey = "SOFTWARE\\ZvUnitTests\\ConnectionSettings\\";

// One registry value as it is stored: name, declared type and raw data bytes.
struct Value {
    const char* name;
    DWORD type;
    std::string bytes;
};

// The four bytes of n in host order, the layout a REG_DWORD read gives back.
Value number(const char* name, uint32_t n) {
    return {name, REG_DWORD, std::string(reinterpret_cast<const char*>(&n), sizeof(n))};
}
// text stores one terminating null with the characters, while binary stores the bytes with no
// terminator; the rows on unterminated text use binary.
Value text(const char* name, const std::string& s) { return {name, REG_SZ, s + std::string(1, '\0')}; }
Value binary(const char* name, const std::string& s) { return {name, REG_BINARY, s}; }

// The fields of UpdateClient that the settings touch.
struct Fields {
    uint32_t timeoutSeconds;
    int32_t useProxy;
    std::string server;
    int32_t port;
    std::string user;
    std::string password;
    // Compared whole, so a row fails on any field, including one the read was expected to leave
    // alone.
    bool operator==(const Fields&) const = default;
};

// Lets a failing EXPECT_EQ print both sets of fields.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "{timeout " << f.timeoutSeconds << ", useProxy " << f.useProxy << ", server \"" << f.server
              << "\", port " << f.port << ", user \"" << f.user << "\", password \"" << f.password << "\"}";
}

// As an earlier call (or the proxy configuration) might have left them.
const Fields kEarlier = {45, 1, "earlier.example", 3128, "earlier-user", "earlier-pass"};

// Each test starts with every field at kEarlier, so a row can tell a field the read changed from
// one it left alone.
class ConnectionSettingsTest : public ::testing::Test {
protected:
    ConnectionSettingsTest() {
        copyToField(client.settingsKeyPath, kTestKey);
        set(kEarlier);
    }
    // Every path of readConnectionSettings, including the early stops, must close each key it
    // opened.
    ~ConnectionSettingsTest() override { EXPECT_EQ(registry.openKeys(), 0); }

    void createKey(const std::vector<Value>& values) {
        registry.createKey(kTestKey);
        // Values of a key that already exists are overwritten by name, as
        // AChangedValueTakesEffectAtTheNextRead relies on.
        for (const Value& v : values) registry.setValue(kTestKey, v.name, {v.type, v.bytes});
    }
    void set(const Fields& f) {
        client.timeoutSeconds = f.timeoutSeconds;
        client.useProxy = f.useProxy;
        copyToField(client.proxyServer, f.server.c_str());
        client.proxyPort = f.port;
        copyToField(client.proxyUser, f.user.c_str());
        copyToField(client.proxyPassword, f.password.c_str());
    }
    Fields fields() const {
        return {client.timeoutSeconds, client.useProxy,  client.proxyServer,
                client.proxyPort,      client.proxyUser, client.proxyPassword};
    }

    FakeRegistry registry;  // before the clients: their construction reads the registry
    UpdateClient client;
};

// key describes what the registry holds before the read; after is the complete expected set of
// fields.
struct SettingsRow {
    const char* name;
    std::optional<std::vector<Value>> key;  // nullopt: the key does not exist
    Fields after;
};
// Failures name the row.
void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

class SettingsRead : public ConnectionSettingsTest, public ::testing::WithParamInterface<SettingsRow> {};

// With no key a row leaves the registry empty, so the read finds nothing to open.
TEST_P(SettingsRead, FieldsFollowTheKey) {
    if (GetParam().key) createKey(*GetParam().key);
    client.readConnectionSettings();
    EXPECT_EQ(fields(), GetParam().after);
}

// The longest server and user that fit: one more character, 64 and 32, cannot be read.
const std::string kServer63(63, 's');
const std::string kUser31(31, 'u');

// Holds no Timeout, so rows built from it keep the earlier 45 seconds unless they add a Timeout
// themselves.
const Value kFullProxy[] = {number("UseProxy", 1), text("ProxyServer", "reg.example"), number("ProxyPort", 8080),
                            text("ProxyUser", "reg-user"), text("ProxyPassword", "reg-pass")};

// Values in `extra` replace a value of the same name, and any others are appended.
// full({number("UseProxy", 2), number("Timeout", 60)}) replaces UseProxy and appends Timeout,
// giving six values.
std::vector<Value> full(std::vector<Value> extra = {}) {
    std::vector<Value> v(std::begin(kFullProxy), std::end(kFullProxy));
    for (Value& e : extra) {
        bool replaced = false;
        for (Value& x : v) {
            if (std::string(x.name) == e.name) {
                x = e;
                replaced = true;
            }
        }
        if (!replaced) v.push_back(e);
    }
    return v;
}

// The full proxy set minus one value, to test what its absence does to the fields read after it.
std::vector<Value> without(const char* name) {
    std::vector<Value> v = full();
    std::erase_if(v, [&](const Value& x) { return std::string(x.name) == name; });
    return v;
}

// A Timeout below 30 becomes 30, while 31 and up is taken as is; 0xFFFFFFF0 is kept, so the
// comparison is unsigned. A UseProxy other than 0 is stored as 1. A missing or unreadable server
// stops the read before the port and credentials, a missing port gives 80, and a missing or
// overlong user or password keeps its earlier value while the read goes on.
const SettingsRow kSettingsRows[] = {
    {"MissingKeyChangesNothing", std::nullopt, kEarlier},
    {"EmptyKeyKeepsTheTimeout", std::vector<Value>{}, kEarlier},
    {"TimeoutZeroBecomesThirty",
     std::vector<Value>{number("Timeout", 0)},
     {30, 1, "earlier.example", 3128, "earlier-user", "earlier-pass"}},
    {"TimeoutTwentyNineBecomesThirty",
     std::vector<Value>{number("Timeout", 29)},
     {30, 1, "earlier.example", 3128, "earlier-user", "earlier-pass"}},
    {"TimeoutThirtyOneIsTaken",
     std::vector<Value>{number("Timeout", 31)},
     {31, 1, "earlier.example", 3128, "earlier-user", "earlier-pass"}},
    {"TimeoutIsComparedUnsigned",
     std::vector<Value>{number("Timeout", 0xFFFFFFF0u)},
     {0xFFFFFFF0u, 1, "earlier.example", 3128, "earlier-user", "earlier-pass"}},
    {"MissingUseProxyStopsBeforeTheProxyValues", without("UseProxy"), kEarlier},
    {"UseProxyZeroLeavesTheProxyFields",
     full({number("UseProxy", 0)}),
     {45, 0, "earlier.example", 3128, "earlier-user", "earlier-pass"}},
    {"UseProxyTwoReadsTheWholeProxy",
     full({number("UseProxy", 2), number("Timeout", 60)}),
     {60, 1, "reg.example", 8080, "reg-user", "reg-pass"}},
    {"MissingServerStopsAndKeepsPortAndCredentials", without("ProxyServer"), kEarlier},
    {"MissingPortBecomesEighty", without("ProxyPort"), {45, 1, "reg.example", 80, "reg-user", "reg-pass"}},
    {"MissingUserKeepsItAndTheReadGoesOn",
     without("ProxyUser"),
     {45, 1, "reg.example", 8080, "earlier-user", "reg-pass"}},
    {"MissingPasswordKeepsIt", without("ProxyPassword"), {45, 1, "reg.example", 8080, "reg-user", "earlier-pass"}},
    {"ServerOf63CharactersFits",
     full({text("ProxyServer", kServer63)}),
     {45, 1, kServer63, 8080, "reg-user", "reg-pass"}},
    {"ServerTooLongCannotBeReadAndStops", full({text("ProxyServer", std::string(64, 's'))}), kEarlier},
    {"UserOf31CharactersFits", full({text("ProxyUser", kUser31)}), {45, 1, "reg.example", 8080, kUser31, "reg-pass"}},
    {"UserTooLongIsKeptAndTheReadGoesOn",
     full({text("ProxyUser", std::string(32, 'u'))}),
     {45, 1, "reg.example", 8080, "earlier-user", "reg-pass"}},
    {"PasswordTooLongIsKept",
     full({text("ProxyPassword", std::string(40, 'p'))}),
     {45, 1, "reg.example", 8080, "reg-user", "earlier-pass"}},
    {"TextWithoutTerminatorIsTaken",
     full({binary("ProxyServer", "bin.example")}),
     {45, 1, "bin.example", 8080, "reg-user", "reg-pass"}},
    {"UnterminatedTextFillingTheFieldCannotBeRead", full({binary("ProxyServer", std::string(64, 'b'))}), kEarlier},
    {"TypeIsNotConsulted",
     full({binary("UseProxy", std::string("\x01\0\0\0", 4)), binary("ProxyPort", std::string("\x90\x1f\0\0", 4))}),
     {45, 1, "reg.example", 8080, "reg-user", "reg-pass"}},
};

INSTANTIATE_TEST_SUITE_P(Keys, SettingsRead, ::testing::ValuesIn(kSettingsRows), zv::test::RowName());

// UseProxy 0 on the second read leaves the proxy fields from the first read, while the new Timeout
// of 90 is taken.
TEST_F(ConnectionSettingsTest, AChangedValueTakesEffectAtTheNextRead) {
    createKey(full());
    client.readConnectionSettings();
    EXPECT_EQ(fields(), (Fields{45, 1, "reg.example", 8080, "reg-user", "reg-pass"}));
    createKey({number("UseProxy", 0), number("Timeout", 90)});
    client.readConnectionSettings();
    EXPECT_EQ(fields(), (Fields{90, 0, "reg.example", 8080, "reg-user", "reg-pass"}));
}

// A newly constructed client starts at 30 seconds, and an empty key leaves that default; the
// settings key path is set only after construction.
TEST_F(ConnectionSettingsTest, FirstReadWithoutTimeoutKeepsTheDefault) {
    UpdateClient fresh;
    copyToField(fresh.settingsKeyPath, kTestKey);
    createKey({});
    fresh.readConnectionSettings();
    EXPECT_EQ(fresh.timeoutSeconds, 30u);
}

}  // namespace
}  // namespace zv
