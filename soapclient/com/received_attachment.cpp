#include "soapclient/com/received_attachment.h"

#include "soapclient/com/failure.h"
#include "soapclient/com/guids.h"
#include "soapclient/com/owners.h"
#include "soapclient/com/variant_args.h"

#include <aclapi.h>

#include <memory>
#include <optional>
#include <vector>

namespace zvsoap {
namespace {

HRESULT lastError() {
    const DWORD error = ::GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

std::wstring fullPath(const std::wstring& path) {
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    return full;
}

// The attributes a replaced file passes on before the rename. Read-only
// comes after it (see inheritFromFolder): a read-only file could not be
// deleted again if the rename failed.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a file about to be replaced was: its attributes and its DACL.
struct Replaced {
    DWORD attributes = 0;
    UniqueLocal descriptor;
    PACL dacl = nullptr;       // inside `descriptor`; null: none read
    bool isProtected = false;  // it inherits nothing from its folder
    bool inherited = false;    // some of its entries came from the folder
};

bool hasAce(PACL acl, BYTE flag) {
    ACL_SIZE_INFORMATION info{};
    if (!acl || !::GetAclInformation(acl, &info, sizeof info, AclSizeInformation)) return false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(acl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & flag)) return true;
    }
    return false;
}

// The entries of `acl` that were not inherited, in a new ACL (owned by the
// returned buffer); an empty ACL when there are none.
std::vector<uint8_t> explicitEntries(PACL acl) {
    ACL_SIZE_INFORMATION info{};
    if (acl) ::GetAclInformation(acl, &info, sizeof info, AclSizeInformation);
    std::vector<uint8_t> buffer(sizeof(ACL) + (acl ? acl->AclSize : 0));
    auto* out = reinterpret_cast<PACL>(buffer.data());
    ::InitializeAcl(out, static_cast<DWORD>(buffer.size()), ACL_REVISION);
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERITED_ACE) continue;
        ::AddAce(out, out->AclRevision < acl->AclRevision ? acl->AclRevision : out->AclRevision, MAXDWORD, ace,
                 header->AceSize);
    }
    return buffer;
}

// The state of an existing `target`, or nothing when there is none or it
// cannot be read (it is then replaced as a new file would be).
std::optional<Replaced> readReplaced(const std::wstring& target) {
    UniqueFileHandle file = openFile(target.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (!file) return std::nullopt;
    Replaced replaced;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info)) replaced.attributes = info.dwFileAttributes;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &replaced.dacl,
                          nullptr, &descriptor) == ERROR_SUCCESS) {
        replaced.descriptor.reset(descriptor);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            replaced.isProtected = (control & SE_DACL_PROTECTED) != 0;
        }
        replaced.inherited = hasAce(replaced.dacl, INHERITED_ACE);
    } else {
        replaced.dacl = nullptr;
    }
    return replaced;
}

// True when `folder` passes entries on to the files made in it.
bool passesOnEntries(const std::wstring& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    UniqueLocal owner(descriptor);
    return hasAce(dacl, OBJECT_INHERIT_ACE);
}

// Gives `file`, before it takes the target's name, what the target was (or a
// new file's attributes). Best effort: the bytes matter more than these.
void prepare(const TempFile& file, const std::optional<Replaced>& replaced) {
    FILE_BASIC_INFO basic{};
    const DWORD attributes = replaced ? replaced->attributes & kKeptAttributes : FILE_ATTRIBUTE_ARCHIVE;
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(file.handle(), FileBasicInfo, &basic, sizeof basic);
    if (replaced && replaced->dacl) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (replaced->isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
        ::SetSecurityInfo(file.handle(), SE_FILE_OBJECT, what, nullptr, nullptr, replaced->dacl, nullptr);
    }
}

// After the rename: the entries a file gets from its folder are the target
// folder's, not those of the folder the file was written in; a read-only
// file that the platform let be replaced stays read-only.
void inheritFromFolder(const std::wstring& target, const std::wstring& folder,
                       const std::optional<Replaced>& replaced) {
    if (replaced && (replaced->attributes & FILE_ATTRIBUTE_READONLY)) {
        const DWORD now = ::GetFileAttributesW(target.c_str());
        if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(target.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
    if (replaced ? !replaced->inherited : !passesOnEntries(folder)) return;
    std::vector<uint8_t> own = explicitEntries(replaced ? replaced->dacl : nullptr);
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(target.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            reinterpret_cast<PACL>(own.data()), nullptr);
}

HRESULT renameResult(DWORD error) {
    if (error == ERROR_SUCCESS) return S_OK;
    if (error == ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    return HRESULT_FROM_WIN32(error);
}

// Errors after which the bytes are copied instead: another volume, or a file
// system that cannot rename an open file.
bool copyInstead(DWORD error) {
    return error == ERROR_NOT_SAME_DEVICE || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_INVALID_FUNCTION;
}

// Renames `file` to `target`, with what the target was (or a new file's
// attributes and its folder's entries). The Win32 error of the rename.
DWORD placeAt(TempFile& file, const std::wstring& target, const std::wstring& folder,
              const std::optional<Replaced>& replaced, bool overwrite) {
    prepare(file, replaced);
    const DWORD error = file.moveTo(target, overwrite);
    if (error == ERROR_SUCCESS) inheritFromFolder(target, folder, replaced);
    return error;
}

// Copies the whole of `source` into `target`.
void copyInto(const TempFile& source, TempFile& target) {
    std::vector<uint8_t> buffer(1024 * 1024);
    uint64_t at = 0;
    for (;;) {
        const size_t n = source.readAt(at, buffer.data(), buffer.size());
        if (n == 0) break;
        target.write(buffer.data(), n);
        at += n;
    }
    source.endReading();
    if (at != source.size()) fail(E_FAIL, L"The attachment ended early.");
}

}  // namespace

HRESULT saveAtomically(TempFile& source, const std::wstring& path, bool overwrite) noexcept {
    try {
        if (path.empty()) return E_INVALIDARG;
        const std::wstring target = fullPath(path);
        if (target.empty()) return lastError();
        const size_t slash = target.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash + 1 == target.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        const std::wstring longTarget = longPath(target);
        const std::wstring folder = longPath(target.substr(0, slash + 1));
        std::optional<Replaced> replaced;
        if (::GetFileAttributesW(longTarget.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (!overwrite) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
            replaced = readReplaced(longTarget);
        }
        // One write: on the target's volume the received file itself becomes
        // the target.
        if (source.movable()) {
            const DWORD error = placeAt(source, longTarget, folder, replaced, overwrite);
            if (!copyInstead(error)) return renameResult(error);
        }
        // Another volume: a copy in the target's folder, renamed over the
        // target. It deletes itself on every way out before the rename.
        try {
            TempFile copy(target.substr(0, slash + 1));
            copyInto(source, copy);
            return renameResult(placeAt(copy, longTarget, folder, replaced, overwrite));
        } catch (const Failure& f) {
            source.endReading();
            return f.code();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

IReceivedAttachment* ReceivedAttachment::create(std::shared_ptr<TempFile> file) {
    return new ReceivedAttachment(std::move(file));
}

STDMETHODIMP ReceivedAttachment::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIidIReceivedAttachment) {
        *out = static_cast<IReceivedAttachment*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ReceivedAttachment::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) ReceivedAttachment::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP ReceivedAttachment::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP ReceivedAttachment::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP ReceivedAttachment::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] && ::CompareStringOrdinal(names[0], -1, L"SaveToFile", -1, TRUE) == CSTR_EQUAL) {
        ids[0] = kDispidSaveToFile;
    }
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

STDMETHODIMP ReceivedAttachment::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO*, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (id != kDispidSaveToFile || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (result) ::VariantInit(result);
    if (!params || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
    if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
    const std::optional<BSTR> path = bstrArgument(params->rgvarg[1]);
    if (!path) {
        if (argError) *argError = 1;
        return DISP_E_TYPEMISMATCH;
    }
    std::optional<bool> overwrite = boolArgument(params->rgvarg[0]);
    if (!overwrite) {
        if (const std::optional<long long> n = integerArgument(params->rgvarg[0])) overwrite = *n != 0;
    }
    if (!overwrite) {
        if (argError) *argError = 0;
        return DISP_E_TYPEMISMATCH;
    }
    return SaveToFile(*path, *overwrite ? VARIANT_TRUE : VARIANT_FALSE);
}

STDMETHODIMP ReceivedAttachment::SaveToFile(BSTR path, VARIANT_BOOL overwrite) {
    const std::wstring target = path ? std::wstring(path, ::SysStringLen(path)) : std::wstring();
    return saveAtomically(*file_, target, overwrite != VARIANT_FALSE);
}

}  // namespace zvsoap
