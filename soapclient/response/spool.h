// The envelope part of a DIME or MIME message: kept in memory up to 1 MiB,
// moved to a temporary file beyond, and refused beyond the envelope limit.
#pragma once

#include "soapclient/response/byte_sink.h"
#include "soapclient/response/byte_source.h"
#include "soapclient/response/temp_file.h"

#include <memory>
#include <vector>

namespace zvsoap {

// The largest envelope the component reads (ZVSOAP_E_RESPONSE_TOO_LARGE beyond).
inline constexpr uint64_t kMaxEnvelopeBytes = 128ull * 1024 * 1024;

class Spool final : public ByteSink {
public:
    void write(const uint8_t* data, size_t size) override;
    uint64_t size() const noexcept { return size_; }
    // A reader from the start; the spool must outlive it.
    std::unique_ptr<ByteSource> reader() const;

private:
    std::vector<uint8_t> memory_;
    std::unique_ptr<TempFile> file_;
    uint64_t size_ = 0;
};

}  // namespace zvsoap
