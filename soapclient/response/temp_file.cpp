/*
 * TempFile creates a uniquely named file in the temporary folder or in a given folder, and
 * arranges for it to be deleted in one of three ways. Writes are gathered into 256 KiB blocks and
 * go to explicit offsets. readAt first flushes the pending bytes, so a read can follow a write at
 * any offset. moveTo renames the file to a target, after which it is "placed": writes are refused,
 * and reads reopen the target by path and check that it is still the same file. A mutex serializes
 * write, readAt, endReading, movable and moveTo.
 */
#include "soapclient/response/temp_file.h"

#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>

namespace zvsoap {

// The process id separates processes, the counter separates calls within one process, and the
// performance counter separates runs that reuse a process id. Example: prefix zvs, pid 0x1a4 and
// counter 1 give "zvs1a4-1-<ticks>.tmp".
std::wstring uniqueFileName(const std::wstring& folder, const wchar_t* prefix) {
    static std::atomic<unsigned long> counter{0};
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    wchar_t name[80];
    std::swprintf(name, 80, L"%ls%lx-%lx-%llx.tmp", prefix, ::GetCurrentProcessId(), ++counter,
                  static_cast<unsigned long long>(now.QuadPart));
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + name;
}

std::wstring longPath(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

namespace {

constexpr size_t kWriteBuffer = 256 * 1024;
// Access for a file that may be renamed and given the target's security.
constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;

HRESULT lastErrorCode() {
    const DWORD error = ::GetLastError();
    // A zero error would turn into S_OK, so E_FAIL keeps the result a failure.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    // Size and last write time are compared along with the volume and file index, so a file
    // rewritten in place no longer matches.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.nFileSizeLow == b.nFileSizeLow && a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

}  // namespace

TempFile::TempFile() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    // GetTempPathW returns the length it needs when the buffer is too small, so n > MAX_PATH means
    // the path did not fit.
    if (n == 0 || n > MAX_PATH) fail(ZVSOAP_E_TEMP_FILE, L"The temporary folder is not known.");
    create(folder, true);
}

TempFile::TempFile(const std::wstring& folder) { create(folder, false); }

void TempFile::create(const std::wstring& folder, bool inTemp) {
    const std::wstring where = longPath(folder);
    const wchar_t* prefix = inTemp ? L"zvs" : L"~zvs";
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken. Only that error leads to
    // another name, for at most 8 attempts.
    for (int attempt = 0; attempt < 8 && !file_; ++attempt) {
        path_ = uniqueFileName(where, prefix);
        file_ =
            openFile(path_.c_str(), kAccess, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY);
        if (!file_ && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file_) {
        const HRESULT error = lastErrorCode();
        // Only the low 16 bits go into the message: HRESULT_FROM_WIN32(5), which is 0x80070005,
        // shows as 5.
        fail(inTemp ? ZVSOAP_E_TEMP_FILE : error,
             L"No temporary file can be created in " + folder + L" (error " + std::to_wstring(error & 0xFFFF) + L").");
    }
    // With the disposition set, the file is deleted when its last handle closes, unless moveTo
    // clears the disposition first.
    if (setDisposition(true)) {
        cleanup_ = Cleanup::Disposition;
        return;
    }
    // A platform without delete dispositions: a %TEMP% file becomes
    // delete-on-close (and is copied, never moved); one in the target's
    // folder is deleted by name when it was not placed.
    if (!inTemp) {
        cleanup_ = Cleanup::DeleteByName;
        return;
    }
    // FILE_FLAG_DELETE_ON_CLOSE can only be requested when a file is opened, so the file is
    // closed, deleted and created again under the same name.
    file_.reset();
    ::DeleteFileW(path_.c_str());
    file_ = openFile(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (!file_) fail(ZVSOAP_E_TEMP_FILE, L"No temporary file can be created in " + folder + L".");
    cleanup_ = Cleanup::DeleteOnClose;
}

TempFile::~TempFile() {
    // The other modes need nothing here: closing the handle deletes the file, or a placed file is
    // kept.
    if (cleanup_ == Cleanup::DeleteByName && file_) {
        file_.reset();
        ::DeleteFileW(path_.c_str());
    }
}

bool TempFile::setDisposition(bool deleteIt) const noexcept {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = deleteIt ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &info, sizeof info) != FALSE;
}

void TempFile::write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once placed, the file belongs to the target name.
    if (!placed_.empty()) fail(ZVSOAP_E_TEMP_FILE, L"A placed file is not written again.");
    // The buffer is filled to its size before it is written, so that every
    // write but the last starts and ends on a multiple of kWriteBuffer,
    // however the data comes in (a multipart body comes line by line). A
    // write that ends inside a page leaves that page to the next write too,
    // which may then wait while the system writes the page back.
    const size_t total = size;
    while (size > 0) {
        // Example: with nothing pending, a 600 KiB write sends 512 KiB straight to the file and
        // buffers 88 KiB. With 200 KiB pending, 100 KiB more fills the buffer with 56 KiB, flushes
        // it, and buffers the remaining 44 KiB.
        if (pending_.empty() && size >= kWriteBuffer) {
            const size_t whole = size - size % kWriteBuffer;
            writeThrough(data, whole);
            data += whole;
            size -= whole;
            continue;
        }
        const size_t n = std::min(size, kWriteBuffer - pending_.size());
        pending_.insert(pending_.end(), data, data + n);
        data += n;
        size -= n;
        if (pending_.size() == kWriteBuffer) flush();
    }
    // size_ also counts bytes still in the buffer, because readAt flushes them before it reads.
    size_ += total;
}

void TempFile::flush() const {
    if (pending_.empty()) return;
    writeThrough(pending_.data(), pending_.size());
    pending_.clear();
}

void TempFile::writeThrough(const uint8_t* data, size_t size) const {
    while (size > 0) {
        // WriteFile takes a DWORD count, so each call writes at most 1 GiB.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        OVERLAPPED at{};
        // Each write names its offset through OVERLAPPED, and readAt does the same, so reads and
        // writes never depend on a shared file position.
        at.Offset = static_cast<DWORD>(written_);
        at.OffsetHigh = static_cast<DWORD>(written_ >> 32);
        DWORD done = 0;
        if (!::WriteFile(file_.get(), data, chunk, &done, &at) || done != chunk) {
            fail(ZVSOAP_E_TEMP_FILE,
                 L"A temporary file cannot be written (error " + std::to_wstring(::GetLastError()) + L").");
        }
        written_ += done;
        data += done;
        size -= done;
    }
}

void TempFile::openPlaced() const {
    file_ = openFile(longPath(placed_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN);
    BY_HANDLE_FILE_INFORMATION now{};
    // If the open fails or the identity recorded at placement differs, the handle is dropped, and
    // the next readAt tries again.
    if (!file_ || !::GetFileInformationByHandle(file_.get(), &now) || !sameFile(now, placedIdentity_)) {
        file_.reset();
        fail(ZVSOAP_E_TEMP_FILE, L"The attachment was saved to " + placed_ + L", which has changed since.");
    }
}

size_t TempFile::readAt(uint64_t offset, uint8_t* data, size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // moveTo and endReading close the placed file's handle, so it is reopened here when needed.
    if (!placed_.empty() && !file_) openPlaced();
    flush();
    if (offset >= size_) return 0;
    const uint64_t left = size_ - offset;
    // Example: with size_ 1000, offset 900 and size 4096, chunk is 100. A read can return fewer
    // bytes than asked for.
    DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
    if (chunk > left) chunk = static_cast<DWORD>(left);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(file_.get(), data, chunk, &got, &at)) {
        fail(ZVSOAP_E_TEMP_FILE,
             L"A temporary file cannot be read (error " + std::to_wstring(::GetLastError()) + L").");
    }
    return got;
}

void TempFile::endReading() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unplaced file stays open, because closing it would delete it under Disposition or
    // DeleteOnClose.
    if (!placed_.empty()) file_.reset();
}

bool TempFile::canMove() const noexcept {
    // A DeleteOnClose file is deleted when it closes whatever its name is, so its bytes must be
    // copied instead.
    return placed_.empty() && (cleanup_ == Cleanup::Disposition || cleanup_ == Cleanup::DeleteByName);
}

bool TempFile::movable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return canMove();
}

DWORD TempFile::moveTo(const std::wstring& target, bool replace) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // ERROR_NOT_SAME_DEVICE tells the caller to copy the bytes; it is also returned once the file
    // is placed.
    if (!canMove()) return ERROR_NOT_SAME_DEVICE;  // only the bytes can go: copy them
    try {
        flush();
    } catch (const Failure&) {
        return ERROR_WRITE_FAULT;
    }
    // The contents reach the disk before the target name points at them.
    if (!::FlushFileBuffers(file_.get())) return ::GetLastError();
    std::wstring name;
    std::wstring placed;
    // The function is noexcept, so an allocation failure becomes an error code.
    try {
        name = longPath(target);
        placed = target;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // FILE_RENAME_INFO ends in a one-character FileName. The memset leaves RootDirectory null and
    // the name followed by a zero.
    const size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    std::memset(buffer.get(), 0, bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    // The file keeps its delete disposition until the last moment: a crash
    // before the rename leaves nothing, one after it leaves the whole target.
    if (cleanup_ == Cleanup::Disposition && !setDisposition(false)) return ::GetLastError();
    if (!::SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, static_cast<DWORD>(bytes))) {
        const DWORD error = ::GetLastError();
        // The disposition is restored after a failed rename, so the temporary file is still
        // deleted.
        if (cleanup_ == Cleanup::Disposition) setDisposition(true);
        return error ? error : ERROR_GEN_FAILURE;
    }
    ::GetFileInformationByHandle(file_.get(), &placedIdentity_);
    placed_.swap(placed);
    // None: the target now belongs to the caller, and the destructor leaves it alone.
    cleanup_ = Cleanup::None;
    // The handle is closed so the target is not held open; readAt reopens it through openPlaced.
    file_.reset();
    return ERROR_SUCCESS;
}

}  // namespace zvsoap
