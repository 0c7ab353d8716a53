// Runs a push parser over a message cut into pieces, so that tests can check
// that the way the bytes arrive never changes what comes out.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "part_recorder.h"

namespace zvsoap::parse::test {

struct Outcome {
    bool ok = false;  // every feed() and finish() returned true
    ParseError code = ParseError::None;
    std::string error;
    std::vector<RecordedPart> parts;
    std::vector<std::string> violations;

    bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok" : "failed: " + o.error) << " (code ";
    PrintTo(o.code, os);
    *os << "), " << o.parts.size() << " parts";
    for (const auto& part : o.parts) {
        *os << "\n  ";
        PrintTo(part, os);
    }
    for (const auto& v : o.violations) *os << "\n  sink violation: " << v;
}

// makeParser(PartSink&) returns a std::unique_ptr to a DimeParser or
// MimeParser. cuts: ascending offsets at which the message is split.
template <typename MakeParser>
Outcome parseInPieces(const MakeParser& makeParser, std::string_view message, const std::vector<size_t>& cuts) {
    PartRecorder recorder;
    auto parser = makeParser(recorder);
    Outcome out;
    out.ok = true;
    size_t from = 0;
    auto feedUpTo = [&](size_t to) {
        // Every call is made even after a failure: they must keep failing.
        const bool fed = parser->feed(reinterpret_cast<const uint8_t*>(message.data()) + from, to - from);
        out.ok = out.ok && fed;
        from = to;
    };
    for (size_t cut : cuts) feedUpTo(cut);
    feedUpTo(message.size());
    const bool finished = parser->finish();
    out.ok = out.ok && finished;
    out.code = parser->errorCode();
    out.error = parser->error();
    out.parts = recorder.parts;
    out.violations = recorder.violations;
    if (out.ok != out.error.empty()) out.violations.push_back("error text disagrees with the result");
    if (out.ok != (out.code == ParseError::None)) out.violations.push_back("error code disagrees with the result");
    return out;
}

template <typename MakeParser>
Outcome parseWhole(const MakeParser& makeParser, std::string_view message) {
    return parseInPieces(makeParser, message, {});
}

// Parses the message whole, one byte at a time, and cut in two at every
// offset; expects the same outcome each time and returns it.
template <typename MakeParser>
Outcome parseEveryWay(const MakeParser& makeParser, std::string_view message) {
    const Outcome whole = parseWhole(makeParser, message);
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < message.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(parseInPieces(makeParser, message, everyByte), whole) << "fed one byte at a time";
    for (size_t cut = 0; cut <= message.size(); ++cut) {
        Outcome split = parseInPieces(makeParser, message, {cut});
        EXPECT_EQ(split, whole) << "cut at offset " << cut;
        if (split != whole) break;  // one report is enough
    }
    return whole;
}

// The rows of the DIME and MIME tables: a stream that yields its parts, and
// one that fails with a code (and, where the words tell more than the code,
// with detail in the error text), whichever way the bytes arrive.
template <typename MakeParser>
void expectParts(const MakeParser& makeParser, std::string_view message, const std::vector<RecordedPart>& parts) {
    const Outcome outcome = parseEveryWay(makeParser, message);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.parts, parts);
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome);
}

template <typename MakeParser>
void expectFailure(const MakeParser& makeParser, std::string_view message, ParseError code, std::string_view detail) {
    const Outcome outcome = parseEveryWay(makeParser, message);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, code) << outcome.error;
    EXPECT_NE(outcome.error.find(detail), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome);
}

// Every byte value once, in order: binary data for a part.
inline std::string bytes0To255() {
    std::string out;
    for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
    return out;
}

}  // namespace zvsoap::parse::test
