// Where decoded or received bytes go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvsoap {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws Failure when the bytes cannot be kept (a full disk, a size limit).
    virtual void write(const uint8_t* data, size_t size) = 0;
};

}  // namespace zvsoap
