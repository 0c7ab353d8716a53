// Side-by-side use of the SOAP client component: when ZVSoap.dll lies in
// ZVDLL.dll's own folder, the class is taken from there without any
// registration. ZVDLL.dll carries a manifest (resource 3) that names the
// class in ZVSoap.dll; while its activation context is active, COM looks
// the class up in that context before the registry, so the file beside
// ZVDLL.dll wins over any registered server of the class.
#pragma once

#include <windows.h>

namespace zv {

// Resource ID of the manifest in ZVDLL.dll.
inline constexpr WORD kComponentManifestId = 3;

// Activates the module's component context, when ZVSoap.dll is beside the
// module, from construction to destruction on the constructing thread.
// Without the file, or when the context cannot be made, it does nothing and
// the class comes from the registry.
class ComponentActivation {
public:
    ComponentActivation() noexcept;
    ~ComponentActivation();
    ComponentActivation(const ComponentActivation&) = delete;
    ComponentActivation& operator=(const ComponentActivation&) = delete;

    bool active() const noexcept { return cookie_ != 0; }

private:
    ULONG_PTR cookie_ = 0;
};

}  // namespace zv
