// A received attachment: the result of an operation whose response referred
// to a DIME record or MIME part. It keeps the part's temporary file (deleted
// when the object goes) and saves it with SaveToFile.
#pragma once

#include "soapclient/com/interfaces.h"
#include "soapclient/com/module.h"
#include "soapclient/response/temp_file.h"

#include <atomic>
#include <memory>

namespace zvsoap {

class ReceivedAttachment final : public IReceivedAttachment {
public:
    // A new object holding `file` (shared with nobody else once the response
    // is gone); the caller owns the returned reference.
    static IReceivedAttachment* create(std::shared_ptr<TempFile> file);

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;

    // Renames the received file to the target when both are on one volume,
    // else writes a copy in the target's folder and renames that over the
    // target, so the target is either the old file or the whole new one. A
    // replaced file's attributes and DACL stay; a new file takes the entries
    // its folder passes on. With overwrite FALSE an existing target is refused
    // (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)). Other failures give the Win32
    // error of the failing step; the target path is then exactly as before.
    STDMETHODIMP SaveToFile(BSTR path, VARIANT_BOOL overwrite) override;

private:
    explicit ReceivedAttachment(std::shared_ptr<TempFile> file) : file_(std::move(file)) {}
    ~ReceivedAttachment() = default;

    std::atomic<ULONG> refs_{1};
    ModuleLock moduleLock_;
    std::shared_ptr<TempFile> file_;
};

// Puts `source` at `path` as SaveToFile describes: on the same volume the
// file itself is renamed to `path` (after which `source` reads it there while
// it is unchanged), otherwise its bytes are copied. The HRESULT of the first
// failing step, S_OK otherwise. Never throws.
HRESULT saveAtomically(TempFile& source, const std::wstring& path, bool overwrite) noexcept;

}  // namespace zvsoap
