#include "service/component_activation.h"

#include "common/activation_context.h"
#include "platform/platform_calls.h"
#include "platform/unique_resource.h"

#include <string>

namespace zv {
namespace {

// The module this code is linked into (ZVDLL.dll; a test program in tests).
HMODULE thisModule() noexcept {
    HMODULE module = nullptr;
    platform().getModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

// The folder of `module`, with its trailing backslash; empty on failure.
std::wstring moduleFolder(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = platform().getModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The context of the module's manifest, made on first use when ZVSoap.dll is
// beside the module; null otherwise. It lives as long as the process's
// static objects (released when ZVDLL.dll unloads).
HANDLE componentContext() noexcept {
    static const UniqueActCtx context = []() noexcept {
        try {
            HMODULE module = thisModule();
            const std::wstring folder = module ? moduleFolder(module) : std::wstring();
            if (folder.empty()) return UniqueActCtx();
            const std::wstring component = folder + L"ZVSoap.dll";
            const DWORD attributes = platform().getFileAttributesW(component.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return UniqueActCtx();
            ACTCTXW request = manifestContextRequest(module, kComponentManifestId, folder.c_str());
            HANDLE made = platform().createActCtxW(&request);
            return UniqueActCtx(made == INVALID_HANDLE_VALUE ? nullptr : made);
        } catch (...) {
            return UniqueActCtx();
        }
    }();
    return context.get();
}

}  // namespace

ComponentActivation::ComponentActivation() noexcept {
    HANDLE context = componentContext();
    if (context && !platform().activateActCtx(context, &cookie_)) cookie_ = 0;
}

ComponentActivation::~ComponentActivation() {
    if (cookie_) platform().deactivateActCtx(0, cookie_);
}

}  // namespace zv
