// A PartSink that records what a parser delivers, checks the order of the
// calls, and can refuse one kind of call to stand for a failing consumer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "soapclient/parsers/parsers.h"

namespace zvsoap::parse {
bool operator==(const PartInfo& a, const PartInfo& b);
void PrintTo(ParseError code, std::ostream* os);
}  // namespace zvsoap::parse

namespace zvsoap::parse::test {

struct RecordedPart {
    PartInfo info;
    std::string data;
    bool ended = false;
};

bool operator==(const RecordedPart& a, const RecordedPart& b);
void PrintTo(const RecordedPart& part, std::ostream* os);

class PartRecorder : public PartSink {
public:
    enum class Refuse { Nothing, Begin, Data, End };

    explicit PartRecorder(Refuse refuse = Refuse::Nothing) : refuse_(refuse) {}

    bool beginPart(const PartInfo& info) override;
    bool partData(const uint8_t* data, size_t size) override;
    bool endPart() override;

    std::vector<RecordedPart> parts;
    // Calls out of order, empty data pieces, calls after a refusal.
    std::vector<std::string> violations;
    // Bytes delivered so far over all parts.
    size_t dataBytes = 0;
    // partData calls so far.
    size_t dataCalls = 0;

private:
    bool open() const { return !parts.empty() && !parts.back().ended; }
    bool take(Refuse what);

    Refuse refuse_;
    bool refused_ = false;
};

}  // namespace zvsoap::parse::test
