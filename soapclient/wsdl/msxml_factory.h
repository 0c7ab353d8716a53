// MSXML 6 documents made from one class object for the process. Creating a
// DOMDocument60 with CoCreateInstance looks the class up in the registry and
// asks msxml6.dll for its class object every time, which costs more than
// loading a small response; the class object itself makes a document almost
// for free. It is taken on first use, pinned (a server lock, and a reference
// to the DLL that holds its code, so no CoUninitialize or
// CoFreeUnusedLibraries unloads it), and let go when this module may unload.
#pragma once

#include "common/com_ptr.h"

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <string>

namespace zvsoap {

// A new DOMDocument60 as `iid` in `out` (the caller owns it). Falls back to
// CoCreateInstance when the class object cannot be had. The HRESULT of the
// failing step otherwise.
HRESULT createDomDocument(REFIID iid, void** out) noexcept;

// A new DOMDocument60 set up for input from outside: loaded synchronously,
// neither validated nor resolving external resources, refusing DTDs, and
// refusing elements nested deeper than `maxDepth`. White space is kept when
// `preserveWhiteSpace`, else MSXML's default applies. Throws Failure when
// MSXML 6.0 is not available, HResultError(E_OUTOFMEMORY) when a property name
// cannot be allocated.
zv::ComPtr<IXMLDOMDocument2> newSafeDomDocument(bool preserveWhiteSpace, int maxDepth);

// `what` followed by the line and the reason MSXML gives for the last failed
// load of `doc`, when it gives them.
std::wstring describeParseError(IXMLDOMDocument2* doc, std::wstring what);

// Lets go of the class object, if one is held; called when the module may
// unload (DllCanUnloadNow with no live objects).
void releaseMsxmlClassObjects() noexcept;

}  // namespace zvsoap
