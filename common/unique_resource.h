// The move-only owner template every owner of a platform resource is made of.
// An owner is named after the function that releases it; its Empty traits say
// which value means "nothing held": null for most handles, INVALID_HANDLE_VALUE
// for files (InvalidHandleEmpty).
#pragma once

#include <windows.h>

#include <cassert>
#include <utility>

namespace zv {

// Nothing is held when the handle is null (Handle{}).
template <typename Handle>
struct NullEmpty {
    static Handle value() noexcept { return Handle{}; }
};

// Nothing is held when the handle is INVALID_HANDLE_VALUE, as CreateFileW and
// FindFirstFileW report a failure.
struct InvalidHandleEmpty {
    static HANDLE value() noexcept { return INVALID_HANDLE_VALUE; }
};

template <typename Handle, typename Release, typename Empty = NullEmpty<Handle>>
class UniqueResource {
public:
    UniqueResource() noexcept = default;
    // Takes ownership of `h`.
    explicit UniqueResource(Handle h) noexcept : h_(h) {}
    UniqueResource(UniqueResource&& other) noexcept : h_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Handle get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Empty::value(); }

    void reset(Handle h = Empty::value()) noexcept {
        Handle old = std::exchange(h_, h);
        if (old != Empty::value()) Release{}(old);
    }
    // Gives up ownership; the caller now owns the handle.
    [[nodiscard]] Handle release() noexcept { return std::exchange(h_, Empty::value()); }
    // For an output parameter; the owner must be empty.
    Handle* receive() noexcept {
        assert(h_ == Empty::value());
        return &h_;
    }

private:
    Handle h_ = Empty::value();
};

}  // namespace zv
