#include "soapclient/msxml_factory.h"

#include "soapclient/guids.h"

#include <mutex>

namespace zvsoap {
namespace {

struct Held {
    IClassFactory* factory = nullptr;  // with a server lock
    HMODULE code = nullptr;            // the DLL the factory lives in, pinned by our reference
};

std::mutex heldLock;
Held held;  // guarded by heldLock

// The held class object with a reference for the caller, taking it first
// when there is none; null when it cannot be had.
IClassFactory* classObject() noexcept {
    std::lock_guard<std::mutex> lock(heldLock);
    if (!held.factory) {
        IClassFactory* factory = nullptr;
        if (FAILED(::CoGetClassObject(kClsidDomDocument60, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory))) ||
            !factory) {
            return nullptr;
        }
        // The code behind the object's table of methods is msxml6.dll's.
        HMODULE code = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(*reinterpret_cast<void**>(factory)), &code)) {
            factory->Release();
            return nullptr;
        }
        factory->LockServer(TRUE);
        held.factory = factory;  // its reference is held's from here
        held.code = code;
    }
    held.factory->AddRef();
    return held.factory;
}

}  // namespace

HRESULT createDomDocument(REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IClassFactory* factory = classObject()) {
        const HRESULT hr = factory->CreateInstance(nullptr, iid, out);
        factory->Release();
        if (SUCCEEDED(hr)) return hr;
    }
    return ::CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

void releaseMsxmlClassObjects() noexcept {
    Held taken;
    {
        std::lock_guard<std::mutex> lock(heldLock);
        taken = held;
        held = Held{};
    }
    if (!taken.factory) return;
    taken.factory->LockServer(FALSE);
    taken.factory->Release();
    ::FreeLibrary(taken.code);
}

}  // namespace zvsoap
