// A file that holds received bytes until they are read or placed. It carries
// a delete disposition from the moment it exists, so it disappears when its
// owner closes it and, with the system, when the process dies. moveTo() clears
// the disposition just before it renames the file to its final name, so a
// download on the target's volume is written once.
#pragma once

#include "soapclient/response/byte_sink.h"
#include "soapclient/com/owners.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zvsoap {

class TempFile final : public ByteSink {
public:
    // A file in %TEMP%, or in `folder` when one is given. Throws
    // Failure(ZVSOAP_E_TEMP_FILE) when no file can be made; in `folder` the
    // Win32 error of the failing creation is the Failure's code instead
    // (ERROR_PATH_NOT_FOUND for a missing folder).
    TempFile();
    explicit TempFile(const std::wstring& folder);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() override;

    // Appends (buffered: parts arrive in small pieces); throws
    // Failure(ZVSOAP_E_TEMP_FILE) on a write error.
    void write(const uint8_t* data, size_t size) override;
    uint64_t size() const noexcept { return size_; }
    // Reads up to `size` bytes at `offset`; 0 at the end. Safe from several
    // threads; throws Failure(ZVSOAP_E_TEMP_FILE) on a read error, and after
    // moveTo() when the placed file is no longer the one placed.
    size_t readAt(uint64_t offset, uint8_t* data, size_t size) const;
    const std::wstring& path() const noexcept { return path_; }

    // True while the file can still become another file by moveTo(): it was
    // not placed yet, and the platform let it carry a delete disposition that
    // can be cleared (else it is delete-on-close, and only its bytes can go).
    bool movable() const;
    // The open file, for setting its attributes and security before moveTo().
    // Opened with READ_CONTROL and WRITE_DAC.
    HANDLE handle() const noexcept { return file_.get(); }

    // Writes out the buffered bytes, flushes the file to the disk and renames
    // it to `target` (a full path; replacing an existing file when `replace`).
    // ERROR_SUCCESS, or the Win32 error of the failing step, after which the
    // file is where and as it was (ERROR_NOT_SAME_DEVICE: `target` is on
    // another volume). After success the file is the target's and is closed
    // here; readAt() then reads the placed file while it is unchanged.
    DWORD moveTo(const std::wstring& target, bool replace) noexcept;
    // After moveTo(): lets go of the placed file that readAt() opened.
    void endReading() const noexcept;

private:
    enum class Cleanup { Disposition, DeleteOnClose, DeleteByName, None };

    void create(const std::wstring& folder, bool inTemp);
    // All with mutex_ held; readAt() flushes too, so they are const.
    void writeThrough(const uint8_t* data, size_t size) const;
    void flush() const;
    bool setDisposition(bool deleteIt) const noexcept;
    bool canMove() const noexcept;
    void openPlaced() const;

    mutable UniqueFileHandle file_;
    std::wstring path_;
    Cleanup cleanup_ = Cleanup::None;
    uint64_t size_ = 0;             // bytes written, the buffered ones included
    mutable uint64_t written_ = 0;  // bytes in the file
    mutable std::vector<uint8_t> pending_;
    mutable std::mutex mutex_;
    // After moveTo(): where the bytes are and which file that was.
    std::wstring placed_;
    BY_HANDLE_FILE_INFORMATION placedIdentity_{};
};

// A fresh name "<folder><prefix><unique>.tmp" for a file that does not exist yet.
std::wstring uniqueFileName(const std::wstring& folder, const wchar_t* prefix);

// `path` (a full path) in the form that is not held to MAX_PATH: "\\?\C:\..."
// or "\\?\UNC\server\share\...". Already prefixed paths are kept.
std::wstring longPath(const std::wstring& path);

}  // namespace zvsoap
