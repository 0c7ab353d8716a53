// MSXML 6 documents made from one class object for the process. Creating a
// DOMDocument60 with CoCreateInstance looks the class up in the registry and
// asks msxml6.dll for its class object every time, which costs more than
// loading a small response; the class object itself makes a document almost
// for free. It is taken on first use, pinned (a server lock, and a reference
// to the DLL that holds its code, so no CoUninitialize or
// CoFreeUnusedLibraries unloads it), and let go when this module may unload.
#pragma once

#include <windows.h>
#include <ole2.h>

namespace zvsoap {

// A new DOMDocument60 as `iid` in `out` (the caller owns it). Falls back to
// CoCreateInstance when the class object cannot be had. The HRESULT of the
// failing step otherwise.
HRESULT createDomDocument(REFIID iid, void** out) noexcept;

// Lets go of the class object, if one is held; called when the module may
// unload (DllCanUnloadNow with no live objects).
void releaseMsxmlClassObjects() noexcept;

}  // namespace zvsoap
