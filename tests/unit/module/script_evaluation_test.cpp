// ZVDLL.dll evaluates the user's proxy script on a thread-pool thread, which
// holds a reference to the module until its callback has returned, so that
// the code cannot be unloaded under it. Once the evaluation is over the host
// can unload the module: the reference is let go.
#include "tests/unit/module/loaded_module.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zv::test {
namespace {

constexpr const char* kConnectionsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The current user's Internet settings name a script at `url` for as long as
// this lives; the value is deleted afterwards.
class ScriptSetting {
public:
    explicit ScriptSetting(const std::string& url) {
        // The layout Wine's WinHTTP reads: magic, counter, flags (direct and
        // script), then length-prefixed proxy, bypass and script URL.
        std::string blob;
        const auto put = [&blob](DWORD n) { blob.append(reinterpret_cast<const char*>(&n), sizeof(n)); };
        put(0x46);
        put(0);
        put(0x01 | 0x04);
        put(0);
        put(0);
        put(static_cast<DWORD>(url.size()));
        blob += url;
        blob.append(32, '\0');
        HKEY key = nullptr;
        EXPECT_EQ(
            ::RegCreateKeyExA(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExA(key, "DefaultConnectionSettings", 0, REG_BINARY,
                                   reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    ~ScriptSetting() { ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kConnectionsKey, "DefaultConnectionSettings"); }
};

// A loopback port that refuses connections for as long as this lives: bound,
// never listening.
class RefusingPort {
public:
    RefusingPort() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(address);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    int port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST_F(LoadedModule, UnloadsAfterAProxyScriptEvaluation) {
    const RefusingPort nobody;
    ASSERT_NE(nobody.port(), 0);
    const ScriptSetting script("http://127.0.0.1:" + std::to_string(nobody.port()) + "/proxy.pac");
    writeSettingsKeys({}, {true, {textValue("SYSPATH", "C:\\Host"), numberValue("UseProxy", 0)}});
    VARIANT answer;
    answer.vt = VT_BSTR;
    answer.bstrVal = ::SysAllocString(L"3.1");
    soap.response = UniqueVariant(answer);
    load();
    BSTR result = nullptr;
    // The script cannot be fetched: the evaluation fails and the call goes direct.
    EXPECT_EQ(exportNamed(exports::kGetUpdateVersion)(&result), 0);
    ::SysFreeString(result);
    EXPECT_TRUE(unloadOnceLetGo(30000)) << "ZVDLL.dll is still referenced after the evaluation";
}

}  // namespace
}  // namespace zv::test
