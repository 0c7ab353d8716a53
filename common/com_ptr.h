// Move-only owner of one COM interface reference, released with Release.
#pragma once

#include <unknwn.h>

#include <cassert>
#include <utility>

namespace zv {

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    // Takes ownership of one reference held by `p`.
    explicit ComPtr(T* p) noexcept : p_(p) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.release()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset(T* p = nullptr) noexcept {
        T* old = std::exchange(p_, p);
        if (old) old->Release();
    }
    // Gives up ownership; the caller now owns one reference.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    // For an output parameter; the wrapper must be empty.
    T** receive() noexcept {
        assert(p_ == nullptr);
        return &p_;
    }
    void** receiveVoid() noexcept { return reinterpret_cast<void**>(receive()); }

private:
    T* p_ = nullptr;
};

static_assert(sizeof(ComPtr<IUnknown>) == sizeof(IUnknown*));

}  // namespace zv
