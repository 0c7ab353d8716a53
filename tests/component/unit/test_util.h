// Helpers shared by the component's unit tests.
#pragma once

#include "soapclient/response/byte_source.h"
#include "soapclient/com/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zvsoap::test {

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A body that hands out at most `step` bytes per read.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string data, size_t step = SIZE_MAX) : data_(std::move(data)), step_(step) {}
    size_t read(uint8_t* out, size_t size) override {
        const size_t n = std::min({size, step_, data_.size() - at_});
        std::memcpy(out, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string data_;
    size_t step_;
    size_t at_ = 0;
};

// The HRESULT that `f` fails with (S_OK when it does not throw).
template <typename F>
HRESULT failureOf(F&& f) {
    try {
        f();
        return S_OK;
    } catch (const zv::HResultError& e) {
        return e.code();
    }
}

}  // namespace zvsoap::test
