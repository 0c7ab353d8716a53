// The part of a push parser's state that is the same for every format: the
// limits, the bytes taken so far, the end of the stream and the first
// failure. PushParser runs feed() and finish() on it; each format's State
// derives from it and reads its bytes in consume().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "soapclient/parsers/parsers.h"

namespace zvsoap::parse {

struct PushState {
    // streamName names the stream in error texts ("DIME stream").
    PushState(PartSink& s, Limits l, const char* streamName) : sink(s), limits(l), stream(streamName) {}
    virtual ~PushState() = default;

    // Reads the next bytes (within the size limit); false after a failure.
    virtual bool consume(const uint8_t* p, size_t n) = 0;
    // At the end of the stream: true when it is complete, else fails.
    virtual bool complete() = 0;

    // Keeps the first failure only; always false.
    bool fail(ParseError kind, std::string text) {
        if (code == ParseError::None) {
            code = kind;
            error = std::move(text);
        }
        return false;
    }
    bool failed() const { return code != ParseError::None; }

    PartSink& sink;  // borrowed from the parser's caller, who keeps it alive
    const Limits limits;
    const char* const stream;
    uint64_t totalBytes = 0;
    bool finished = false;
    ParseError code = ParseError::None;
    std::string error;
};

}  // namespace zvsoap::parse
