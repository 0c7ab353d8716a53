// Move-only owner of one COM interface reference, released with Release: the
// owner template with the member access and the void** output parameter COM
// calls want.
#pragma once

#include "common/unique_resource.h"

#include <unknwn.h>

namespace zv {

// Calls IUnknown::Release.
struct ComRelease {
    void operator()(IUnknown* p) const noexcept { p->Release(); }
};

template <typename T>
class ComPtr : public UniqueResource<T*, ComRelease> {
public:
    using UniqueResource<T*, ComRelease>::UniqueResource;

    T* operator->() const noexcept { return this->get(); }
    // For an output parameter typed void** (QueryInterface, CoCreateInstance);
    // the wrapper must be empty.
    void** receiveVoid() noexcept { return reinterpret_cast<void**>(this->receive()); }
};

static_assert(sizeof(ComPtr<IUnknown>) == sizeof(IUnknown*));

}  // namespace zv
