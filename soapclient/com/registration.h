// Self-registration of the SOAP client class: CLSID\{...}\InprocServer32 with
// the DLL's path and ThreadingModel "Both", under Software\Classes of
// HKLM (regsvr32, for every user; needs an administrator) or of HKCU
// (`regsvr32 /n /i:user`, for the current user only; COM reads HKCU's
// classes before HKLM's).
#pragma once

#include <windows.h>

#include <optional>

namespace zvsoap {

enum class Scope { Machine, User };

// Writes the registration under `scope`'s root. Refuses with SELFREG_E_CLASS
// when the CLSID is already registered (machine-wide or for the current
// user) to another server file; a failing write also gives SELFREG_E_CLASS.
HRESULT registerServer(Scope scope) noexcept;

// Removes the registration where it names this DLL: under both roots, or
// under `only`'s. A registration that names another file is left alone and
// gives SELFREG_E_CLASS; none at all is S_OK.
HRESULT unregisterServer(std::optional<Scope> only = std::nullopt) noexcept;

// The scope DllInstall's command line names: "user" or "machine" (any case),
// machine when empty; nullopt for anything else.
std::optional<Scope> scopeOfInstallCommand(const wchar_t* command) noexcept;

}  // namespace zvsoap
