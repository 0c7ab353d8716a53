#include "soapclient/wsdl/msxml_factory.h"

#include "soapclient/com/failure.h"
#include "soapclient/com/guids.h"

#include "common/bstr.h"
#include "common/variant.h"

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

void setProperty(IXMLDOMDocument2* doc, const wchar_t* name, VARIANT value) {
    const zv::UniqueBstr n = zv::makeBstr(name);
    doc->setProperty(n.get(), value);  // an MSXML that lacks the property keeps its default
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

zv::ComPtr<IXMLDOMDocument2> newSafeDomDocument(bool preserveWhiteSpace, int maxDepth) {
    zv::ComPtr<IXMLDOMDocument2> doc;
    const HRESULT created = createDomDocument(IID_IXMLDOMDocument2, doc.receiveVoid());
    if (FAILED(created)) fail(created, L"MSXML 6.0 (DOMDocument60) is not available.");
    doc->put_async(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);
    if (preserveWhiteSpace) doc->put_preserveWhiteSpace(VARIANT_TRUE);
    setProperty(doc.get(), L"ProhibitDTD", zv::boolVariant(true));
    setProperty(doc.get(), L"MaxElementDepth", zv::i4Variant(maxDepth));
    return doc;
}

std::wstring describeParseError(IXMLDOMDocument2* doc, std::wstring what) {
    zv::ComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(doc->get_parseError(error.receive())) && error) {
        long line = 0;
        error->get_line(&line);
        zv::UniqueBstr reason;
        error->get_reason(reason.receive());
        what += L" (line " + std::to_wstring(line) + L")";
        if (reason) what += L": " + std::wstring(reason.get(), reason.length());
    }
    return what;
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
