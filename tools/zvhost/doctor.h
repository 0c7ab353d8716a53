// zvhost's look at a machine's updater set-up: the versions of the files in
// use (`zvhost --version`) and the doctor (`zvhost check`), which prints
// every input a call of ZVDLL.dll depends on and then makes one text query.
#pragma once

#include <windows.h>

namespace zvhost {

// zvhost's version, then the file version and path of `dll` (borrowed, the
// loaded ZVDLL.dll) and of the SOAP client component as ZVDLL would create
// it. Returns 0, or 1 when the component cannot be created.
int printVersions(HMODULE dll);

// `zvhost check`. Returns 0 when the text query succeeded, 1 otherwise.
int check(HMODULE dll);

}  // namespace zvhost
