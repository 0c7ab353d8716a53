// The request for an activation context made from a manifest resource of a
// module, with the module's folder as the place its assemblies (the files the
// manifest names) are looked for.
#pragma once

#include <windows.h>

namespace zv {

// `folder` is borrowed: it must outlive the CreateActCtxW call the request is
// passed to.
inline ACTCTXW manifestContextRequest(HMODULE module, WORD manifestId, const wchar_t* folder) noexcept {
    ACTCTXW request = {};
    request.cbSize = sizeof(request);
    request.dwFlags =
        ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
    request.hModule = module;
    request.lpResourceName = MAKEINTRESOURCEW(manifestId);
    request.lpAssemblyDirectory = folder;
    return request;
}

}  // namespace zv
