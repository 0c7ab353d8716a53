// ZVDLL.dll loaded for real, with the SOAP client component's double
// registered as the class object of its CLSID, so that the DLL's own
// CoCreateInstance finds it. The settings keys live in the real registry of
// the private Wine prefix; each test writes them before it loads the DLL.
#pragma once

#include "tests/support/fake_soap_client.h"
#include "tests/support/zvdll_exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::test {

// Hands out the double for every creation request.
class DoubleFactory final : public IClassFactory {
public:
    explicit DoubleFactory(FakeSoapClient& soap) : soap_(soap) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    int creations = 0;
    HRESULT createResult = S_OK;  // a failure refuses the creation

private:
    FakeSoapClient& soap_;
    ULONG refs_ = 1;
};

// One registry value as stored: its type and its raw bytes.
struct StoredValue {
    std::string name;
    DWORD type;
    std::string bytes;
};
StoredValue textValue(const std::string& name, const std::string& text);  // REG_SZ with terminator
StoredValue numberValue(const std::string& name, DWORD number);           // REG_DWORD

struct StoredKey {
    bool exists = false;
    std::vector<StoredValue> values;
};

inline constexpr const char* kVendorKey = "SOFTWARE\\KEL-VARIN";
inline constexpr const char* kZelvantKeyPath = "SOFTWARE\\KEL-VARIN\\Zelvant";
inline constexpr const char* kMorvalentKeyPath = "SOFTWARE\\KEL-VARIN\\Morvalent";

// Replaces both settings keys under HKEY_LOCAL_MACHINE.
void writeSettingsKeys(const StoredKey& zelvant, const StoredKey& morvalent);
void deleteSettingsKeys();

class LoadedModule : public ::testing::Test {
protected:
    LoadedModule();
    ~LoadedModule() override;

    // Loads ZVDLL.dll from beside the test program; its UpdateClient is built
    // from the registry as it stands now.
    void load();
    // Unloads it and checks that it is really gone.
    void unload();
    // Lets go of it and waits (at most `ms`) until no other reference holds
    // it, as a thread-pool callback does until it has returned; true when it
    // is gone.
    bool unloadOnceLetGo(DWORD ms);
    // One of the loaded module's exports; null when it has none.
    template <typename Function>
    Function exportNamed(const exports::Export<Function>& e) {
        return exports::find(module_, e);
    }

    FakeSoapClient soap;
    DoubleFactory factory{soap};

private:
    HMODULE module_ = nullptr;
    DWORD cookie_ = 0;
};

}  // namespace zv::test
