// A byte result built straight into the SAFEARRAY that the caller will own,
// so a large result is never copied. Owns the array until release().
#pragma once

#include "soapclient/response/byte_sink.h"

#include <oaidl.h>

#include <cstdint>

namespace zvsoap {

class ByteArray final : public ByteSink {
public:
    ByteArray() = default;
    ByteArray(ByteArray&& other) noexcept;
    ByteArray& operator=(ByteArray&& other) noexcept;
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    ~ByteArray() override;

    // Room for `bytes` without growing (an estimate; it may be exceeded).
    void reserve(size_t bytes);
    void write(const uint8_t* data, size_t size) override;
    size_t size() const noexcept { return size_; }
    const uint8_t* data() const noexcept;

    // A one-dimensional VT_UI1 array of exactly size() bytes; the caller owns it.
    SAFEARRAY* release();

private:
    void grow(size_t capacity);

    SAFEARRAY* array_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

}  // namespace zvsoap
