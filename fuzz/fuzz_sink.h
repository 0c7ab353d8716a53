// Shared by the push-parser fuzzers: a sink that records the parts and traps
// on any call out of order, and a run that feeds an input whole or in pieces.
// The fuzzers compare the two runs, so a result that depends on how the bytes
// arrive is found as surely as a crash.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "soapclient/parsers/parsers.h"

namespace zvfuzz {

using zvsoap::parse::Limits;
using zvsoap::parse::ParseError;
using zvsoap::parse::PartInfo;
using zvsoap::parse::PartSink;

[[noreturn]] inline void broken() { std::abort(); }

struct Part {
    PartInfo info;
    std::string data;
    bool ended = false;

    bool operator==(const Part& o) const {
        return info.index == o.info.index && info.id == o.info.id && info.type == o.info.type &&
               info.location == o.info.location && info.transferEncoding == o.info.transferEncoding && data == o.data &&
               ended == o.ended;
    }
};

class CheckingSink : public PartSink {
public:
    bool beginPart(const PartInfo& info) override {
        if (open() || info.index != parts.size()) broken();
        parts.push_back({info, {}, false});
        return true;
    }
    bool partData(const uint8_t* data, size_t size) override {
        if (!open() || size == 0) broken();
        parts.back().data.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    bool endPart() override {
        if (!open()) broken();
        parts.back().ended = true;
        return true;
    }

    std::vector<Part> parts;

private:
    bool open() const { return !parts.empty() && !parts.back().ended; }
};

struct Run {
    bool ok = false;
    ParseError code = ParseError::None;
    std::string error;
    std::vector<Part> parts;

    bool operator==(const Run& o) const { return ok == o.ok && code == o.code && error == o.error && parts == o.parts; }
};

// Limits chosen by the control byte, small enough for the fuzzer to reach.
inline Limits limitsFor(uint8_t control) {
    Limits limits;
    if (control & 0x40) {
        limits.maxHeaderBytes = 48;
        limits.maxParts = 3;
    }
    if (control & 0x80) limits.maxTotalBytes = 1000;
    return limits;
}

// pieceSize 0: the whole input in one feed().
template <typename MakeParser>
Run runParser(const MakeParser& make, const uint8_t* data, size_t size, size_t pieceSize) {
    CheckingSink sink;
    auto parser = make(sink);
    Run run;
    run.ok = true;
    // The code of the first failure, which later calls must keep.
    auto failedWith = [&] {
        if (run.ok) run.code = parser->errorCode();
        return false;
    };
    if (pieceSize == 0) {
        run.ok = parser->feed(data, size) || failedWith();
    } else {
        for (size_t at = 0; at < size; at += pieceSize) {
            size_t n = size - at < pieceSize ? size - at : pieceSize;
            bool fed = parser->feed(data + at, n) || failedWith();
            if (!run.ok && fed) broken();  // the first error sticks
            run.ok = run.ok && fed;
        }
    }
    bool finished = parser->finish() || failedWith();
    if (!run.ok && finished) broken();
    run.ok = run.ok && finished;
    if (parser->errorCode() != run.code) broken();
    run.error = parser->error();
    // A failure always has its code and its text, a success neither.
    if (run.ok != (run.code == ParseError::None)) broken();
    if (run.ok != run.error.empty()) broken();
    if (run.ok) {
        for (const Part& part : sink.parts)
            if (!part.ended) broken();
    }
    run.parts = std::move(sink.parts);
    return run;
}

template <typename MakeParser>
void checkEveryWay(const MakeParser& make, const uint8_t* data, size_t size, uint8_t control) {
    const Run whole = runParser(make, data, size, 0);
    const size_t piece = (control & 0x3F) + 1;
    if (!(runParser(make, data, size, piece) == whole)) broken();
}

}  // namespace zvfuzz
