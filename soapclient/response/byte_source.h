// Where bytes are read from: an HTTP body, a spooled envelope.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvsoap {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes; 0 at the end. Throws Failure on an error.
    virtual size_t read(uint8_t* data, size_t size) = 0;
};

}  // namespace zvsoap
