/*
 * Spool keeps the envelope bytes in a vector until a write would take them past 1 MiB, then copies
 * them into a TempFile and appends every later write to the file. A write that would push the
 * total past kMaxEnvelopeBytes is refused. reader() returns a ByteSource that starts at offset 0
 * and holds a reference to whichever store has the bytes.
 */
#include "soapclient/response/spool.h"

#include "soapclient/com/errors.h"
#include "soapclient/com/failure.h"

#include <algorithm>
#include <cstring>

namespace zvsoap {
namespace {

constexpr size_t kMemoryBytes = 1024 * 1024;

class MemoryReader final : public ByteSource {
public:
    explicit MemoryReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t read(uint8_t* data, size_t size) override {
        // At the end n is 0, which is how the reader reports that no bytes are left.
        const size_t n = std::min(size, bytes_.size() - at_);
        if (n) std::memcpy(data, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

class FileReader final : public ByteSource {
public:
    explicit FileReader(const TempFile& file) : file_(file) {}
    size_t read(uint8_t* data, size_t size) override {
        const size_t n = file_.readAt(at_, data, size);
        at_ += n;
        return n;
    }

private:
    const TempFile& file_;
    uint64_t at_ = 0;
};

}  // namespace

void Spool::write(const uint8_t* data, size_t size) {
    // The check runs before anything is stored, so a refused write leaves the spool as it was.
    if (size_ + size > kMaxEnvelopeBytes) {
        fail(ZVSOAP_E_RESPONSE_TOO_LARGE, L"The response envelope is larger than 128 MiB.");
    }
    // Example: with 1,000,000 bytes in memory, a 100,000-byte write gives 1,100,000, which is more
    // than 1,048,576. The earlier bytes go to the file first, so the order is kept.
    if (!file_ && memory_.size() + size > kMemoryBytes) {
        file_ = std::make_unique<TempFile>();
        file_->write(memory_.data(), memory_.size());
        // Swapping with an empty vector gives back the capacity, which clear() would keep.
        std::vector<uint8_t>().swap(memory_);
    }
    if (file_) {
        file_->write(data, size);
    } else {
        memory_.insert(memory_.end(), data, data + size);
    }
    size_ += size;
}

std::unique_ptr<ByteSource> Spool::reader() const {
    if (file_) return std::make_unique<FileReader>(*file_);
    return std::make_unique<MemoryReader>(memory_);
}

}  // namespace zvsoap
