// The package downloads. Five of them receive a SOAP attachment and have the
// component save it under a path built here; getInstallFile4 hands the
// package bytes to the caller in a VARIANT instead.
#include "module/update_client.h"
#include "common/com_ptr.h"
#include "common/hresult_error.h"
#include "common/text.h"
#include "common/bstr.h"
#include "common/variant.h"
#include "service/service_call.h"

#include <string>

namespace zv {
namespace {

// A null text counts as empty; otherwise it is read up to its first null.
std::wstring textOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The attachment's "SaveToFile"(path, overwrite), called by name through its
// IDispatch. `path` is borrowed. A failing save (or a failing lookup of the
// method) is thrown; otherwise the save's own code is returned.
HRESULT saveToFile(IDispatch* attachment, BSTR path) {
    VARIANT args[] = {boolVariant(true), borrowedBstrVariant(path)};
    UniqueVariant ignored;
    const HRESULT hr = callMethodByName(attachment, L"SaveToFile", args, 2, ignored.receive());
    throwIfFailed(hr);
    return hr;
}

// The attachment download shared by the five file-saving operations. `args`
// are last-first and borrowed; `buildPath` makes the target path once the
// attachment is in hand. The locals are released in reverse order, path
// first and the SOAP client last.
template <typename BuildPath>
HRESULT downloadAttachment(UpdateClient& owner, const wchar_t* operation, std::span<VARIANT> args,
                           BuildPath&& buildPath) {
    ServiceCall call(owner);
    UniqueVariant answer;
    HRESULT hr = call.run(TimeoutRule::download, operation, args, answer.receive());
    if (FAILED(hr)) return hr;
    if (answer.type() != VT_DISPATCH || !answer.get().pdispVal) return E_FAIL;

    // IReceivedAttachment is a dual interface: its pointer is an IDispatch.
    ComPtr<IDispatch> attachment;
    if (FAILED(answer.get().pdispVal->QueryInterface(kIidIReceivedAttachment, attachment.receiveVoid())) ||
        !attachment) {
        return E_FAIL;
    }

    UniqueBstr path = makeBstr(buildPath());
    const HRESULT saved = saveToFile(attachment.get(), path.get());

    path.reset();
    attachment.reset();
    throwIfFailed(answer.reset());
    return saved;
}

}  // namespace

HRESULT UpdateClient::getInstallFile2(int32_t arg1, const wchar_t* targetDir) {
    VARIANT args[] = {i4Variant(arg1)};
    return downloadAttachment(*this, L"GetInstallFile2", args,
                              [&] { return textOrEmpty(targetDir) + L"ZVClientUpdate.zip"; });
}

HRESULT UpdateClient::getInstallFile3(int32_t arg1, BSTR packageName) {
    VARIANT args[] = {borrowedBstrVariant(packageName), i4Variant(arg1)};
    return downloadAttachment(*this, L"GetInstallFile3", args, [&] {
        return wideFromAnsi(installDir) + L"TEMP\\" + textOrEmpty(packageName) + L".zip";
    });
}

HRESULT UpdateClient::getZVTLoaderFile(int32_t arg1, const wchar_t* targetDir) {
    VARIANT args[] = {i4Variant(arg1)};
    return downloadAttachment(*this, L"GetZVTLoaderFile", args,
                              [&] { return textOrEmpty(targetDir) + L"\\ZVTLoader.zip"; });
}

HRESULT UpdateClient::getZVTLoaderFileEx(int32_t arg1, int32_t arg2, const wchar_t* targetDir) {
    VARIANT args[] = {i4Variant(arg2), i4Variant(arg1)};
    return downloadAttachment(*this, L"GetZVTLoaderFileEx", args,
                              [&] { return textOrEmpty(targetDir) + L"\\ZVTLoader.zip"; });
}

// The bytes stay in the caller's VARIANT, which the caller owns and clears,
// whatever the outcome; nothing here initialises or clears it.
HRESULT UpdateClient::getInstallFile4(int32_t arg1, BSTR arg2, int32_t arg3, int32_t arg4, VARIANT* result) {
    if (!result) return E_POINTER;
    VARIANT args[] = {i4Variant(arg4), i4Variant(arg3), borrowedBstrVariant(arg2), i4Variant(arg1)};
    ServiceCall call(*this);
    const HRESULT hr = call.run(TimeoutRule::download, L"GetInstallFile4", args, result);
    if (FAILED(hr)) return hr;
    return result->vt == (VT_ARRAY | VT_UI1) ? S_OK : E_FAIL;
}

}  // namespace zv
