#include "tests/support/allocation_counter.h"

#include <objidl.h>

#include <cstdio>
#include <map>

namespace zv::test {
namespace {

// The spy itself. It is registered once and never revoked: COM refuses to
// revoke a spy while blocks it has seen are still allocated, and blocks
// outlive tests (oleaut32's own, the test framework's COM objects). Every
// method runs under the allocator's own lock.
class CountingSpy final : public IMallocSpy {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: the count is not used.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override {
        if (!open) return request;
        ++allocations;
        pendingSize = request;
        // A zero size cannot be made to fail; the allocator ignores the 0.
        return allocations == failAt ? 0 : request;
    }
    STDMETHODIMP_(void*) PostAlloc(void* actual) override {
        if (open && actual) live[actual] = pendingSize;
        return actual;
    }
    STDMETHODIMP_(void*) PreFree(void* request, BOOL) override {
        forget(request);
        return request;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
        *newRequest = request;
        reallocFrom = request;
        reallocTracked = request == nullptr ? open : live.count(request) != 0;
        if (reallocTracked && request == nullptr) ++allocations;
        pendingSize = size;
        return size;
    }
    STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override {
        if (reallocTracked) {
            // A block that moved, shrank to nothing or could not grow: the
            // record follows what the caller now holds.
            if (actual) {
                if (reallocFrom) live.erase(reallocFrom);
                live[actual] = pendingSize;
            } else if (pendingSize == 0) {
                forget(reallocFrom);
            }
        }
        reallocTracked = false;
        return actual;
    }
    STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

    void forget(void* block) {
        if (block && live.erase(block)) ++frees;
    }

    bool registered = false;
    bool open = false;
    size_t failAt = 0;
    size_t allocations = 0;
    size_t frees = 0;
    std::map<void*, SIZE_T> live;  // allocated in the window, not freed yet

private:
    SIZE_T pendingSize = 0;
    void* reallocFrom = nullptr;
    bool reallocTracked = false;
};

CountingSpy gSpy;

}  // namespace

bool bstrCacheIsOff() { return ::GetEnvironmentVariableW(L"OANOCACHE", nullptr, 0) != 0; }

AllocationWindow::AllocationWindow(size_t failAllocation) {
    if (!gSpy.registered) gSpy.registered = ::CoRegisterMallocSpy(&gSpy) == S_OK;
    gSpy.live.clear();
    gSpy.allocations = 0;
    gSpy.frees = 0;
    gSpy.failAt = failAllocation;
    gSpy.open = gSpy.registered;
}

AllocationWindow::~AllocationWindow() {
    gSpy.open = false;
    gSpy.failAt = 0;
    gSpy.live.clear();
}

size_t AllocationWindow::allocations() const { return gSpy.allocations; }
size_t AllocationWindow::frees() const { return gSpy.frees; }
size_t AllocationWindow::outstanding() const {
    // Without the spy nothing is counted, which must not read as "balanced".
    return gSpy.registered ? gSpy.live.size() : static_cast<size_t>(-1);
}

std::string AllocationWindow::describeOutstanding() const {
    if (!gSpy.registered) return "the malloc spy could not be registered";
    std::string out;
    for (const auto& [block, size] : gSpy.live) {
        char line[64];
        std::snprintf(line, sizeof(line), "\n  %zu bytes: ", static_cast<size_t>(size));
        out += line;
        // Printable bytes only: a BSTR's UTF-16 text shows as "t.e.x.t.".
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (SIZE_T i = 0; i < size && i < 40; ++i)
            out += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
    }
    return out;
}

}  // namespace zv::test
