/*
 * Backs the LoadedModule fixture: a class factory that answers each creation request with the one
 * FakeSoapClient, helpers that turn names and values into raw registry bytes, and setup that wipes
 * and rewrites the vendor settings keys under HKEY_LOCAL_MACHINE. The constructor initializes COM
 * and registers the factory before any test loads ZVDLL.dll. The destructor unloads the DLL if it
 * is still held, revokes the factory, deletes the keys and uninitializes COM, in that order.
 */
#include "tests/unit/module/loaded_module.h"

#include "service/soap_client_caller.h"

#include <string>

namespace zv::test {

STDMETHODIMP DoubleFactory::QueryInterface(REFIID riid, void** out) {
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP DoubleFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Counted before createResult is checked, so a refused creation still counts as a request.
    ++creations;
    if (FAILED(createResult)) return createResult;
    // Each successful creation hands out the same FakeSoapClient, under whichever interface it
    // answers for riid.
    return soap_.QueryInterface(riid, out);
}

// The stored bytes include the terminator: "C:\\Host" becomes 8 bytes.
StoredValue textValue(const std::string& name, const std::string& text) { return {name, REG_SZ, text + '\0'}; }

StoredValue numberValue(const std::string& name, DWORD number) {
    // The DWORD's 4 in-memory bytes, copied as they lie.
    return {name, REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof(number))};
}

namespace {

void writeKey(const char* path, const StoredKey& content) {
    // A key marked as not existing stays absent, because writeSettingsKeys has just deleted the
    // whole vendor tree.
    if (!content.exists) return;
    HKEY key = nullptr;
    // An ASSERT in a void helper only returns from it, so a failed create leaves every value of
    // this key unwritten.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    for (const StoredValue& v : content.values) {
        EXPECT_EQ(::RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                                   static_cast<DWORD>(v.bytes.size())),
                  ERROR_SUCCESS)
            << v.name;
    }
    ::RegCloseKey(key);
}

}  // namespace

void deleteSettingsKeys() {
    const LONG rc = ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVendorKey);
    // A tree that is already missing counts as success, so this also works before the first write
    // and twice in a row.
    ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
}

void writeSettingsKeys(const StoredKey& zelvant, const StoredKey& morvalent) {
    // Deleting first removes values from earlier tests that the new contents do not list.
    deleteSettingsKeys();
    writeKey(kZelvantKeyPath, zelvant);
    writeKey(kMorvalentKeyPath, morvalent);
}

LoadedModule::LoadedModule() {
    EXPECT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Context 7 asks for an in-process server, handler or local server; the
    // class object answers for in-process and local requests.
    EXPECT_EQ(::CoRegisterClassObject(kClsidSoapClient, &factory, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
}

LoadedModule::~LoadedModule() {
    if (module_) unload();
    if (cookie_) ::CoRevokeClassObject(cookie_);
    deleteSettingsKeys();
    ::CoUninitialize();
}

void LoadedModule::load() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    // Keeps everything up to and including the last backslash, so the DLL name replaces the
    // program's own file name.
    dll.resize(dll.find_last_of(L'\\') + 1);
    dll += L"ZVDLL.dll";
    // Checked before loading, so a copy left over from an earlier test is not mistaken for a fresh
    // load whose UpdateClient reads the registry as it is now.
    ASSERT_EQ(::GetModuleHandleW(L"ZVDLL.dll"), nullptr) << "still loaded from an earlier test";
    module_ = ::LoadLibraryW(dll.c_str());
    ASSERT_NE(module_, nullptr) << "cannot load ZVDLL.dll beside the test program, error " << ::GetLastError();
}

bool LoadedModule::unloadOnceLetGo(DWORD ms) {
    EXPECT_TRUE(::FreeLibrary(module_));
    module_ = nullptr;
    // The deadline is absolute, so time spent in the loop counts against `ms`.
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    // Polled: the pool gives no signal when it lets go of a module.
    while (::GetModuleHandleW(L"ZVDLL.dll")) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(10);
    }
    return true;
}

void LoadedModule::unload() {
    EXPECT_TRUE(::FreeLibrary(module_));
    module_ = nullptr;
    // Unlike unloadOnceLetGo there is no wait: this FreeLibrary must drop the last reference.
    EXPECT_EQ(::GetModuleHandleW(L"ZVDLL.dll"), nullptr);
}

}  // namespace zv::test
