// Input: one control byte (piece size for the second run, limits), then the
// DIME stream.
#include <memory>

#include "fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const zvsoap::parse::Limits limits = zvfuzz::limitsFor(control);
    auto make = [&](zvsoap::parse::PartSink& sink) {
        return std::make_unique<zvsoap::parse::DimeParser>(sink, limits);
    };
    zvfuzz::checkEveryWay(make, data + 1, size - 1, control);
    return 0;
}
