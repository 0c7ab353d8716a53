/*
 * Builds a one-dimensional VT_UI1 SAFEARRAY that write() grows by doubling, tracking the used size
 * apart from the allocated capacity. release() trims the array to the used size and hands it over,
 * leaving this object empty; a move transfers the array and destruction frees it.
 */
#include "soapclient/response/byte_array.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zvsoap {

ByteArray::ByteArray(ByteArray&& other) noexcept
    : array_(std::exchange(other.array_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ByteArray& ByteArray::operator=(ByteArray&& other) noexcept {
    if (this != &other) {
        if (array_) ::SafeArrayDestroy(array_);
        array_ = std::exchange(other.array_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ByteArray::~ByteArray() {
    if (array_) ::SafeArrayDestroy(array_);
}

const uint8_t* ByteArray::data() const noexcept {
    return array_ ? static_cast<const uint8_t*>(array_->pvData) : nullptr;
}

void ByteArray::grow(size_t capacity) {
    // SAFEARRAY bounds are ULONG, so a capacity beyond 32 bits is reported as an allocation
    // failure.
    if (capacity > 0xFFFFFFFFu) throw std::bad_alloc();
    if (!array_) {
        array_ = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(capacity));
        if (!array_) throw std::bad_alloc();
    } else {
        SAFEARRAYBOUND bound{static_cast<ULONG>(capacity), 0};
        if (FAILED(::SafeArrayRedim(array_, &bound))) throw std::bad_alloc();
    }
    capacity_ = capacity;
}

void ByteArray::reserve(size_t bytes) {
    if (bytes > capacity_) grow(bytes);
}

void ByteArray::write(const uint8_t* data, size_t size) {
    // Growth goes to the largest of the needed size, twice the capacity, and 64 KiB. The first
    // 10-byte write allocates 65,536 bytes, and a write that brings the total to 70,000 grows the
    // array to 131,072.
    if (size_ + size > capacity_) grow(std::max(size_ + size, std::max<size_t>(capacity_ * 2, 64 * 1024)));
    std::memcpy(static_cast<uint8_t*>(array_->pvData) + size_, data, size);
    size_ += size;
}

SAFEARRAY* ByteArray::release() {
    // An object that never received bytes still yields a real zero-length array rather than null.
    if (!array_) grow(0);
    if (capacity_ != size_) {
        SAFEARRAYBOUND bound{static_cast<ULONG>(size_), 0};
        if (FAILED(::SafeArrayRedim(array_, &bound))) throw std::bad_alloc();
        capacity_ = size_;
    }
    capacity_ = 0;
    size_ = 0;
    return std::exchange(array_, nullptr);
}

}  // namespace zvsoap
