// feed() and finish() as every push parser runs them; the format's State
// reads the bytes.
#include "soapclient/parsers/parsers.h"

#include <algorithm>

#include "soapclient/parsers/push_state.h"

namespace zvsoap::parse {

PushParser::PushParser(std::unique_ptr<PushState> state) : state_(std::move(state)) {}

PushParser::~PushParser() = default;

bool PushParser::feed(const uint8_t* data, size_t size) {
    PushState& s = *state_;
    if (s.failed()) return false;
    if (s.finished) return s.fail(ParseError::FedAfterFinish, std::string("data fed after the end of the ") + s.stream);
    // Bytes up to the limit are parsed first, so an error inside them wins
    // over the size error whatever the chunking.
    const uint64_t room = s.limits.maxTotalBytes - s.totalBytes;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, room));
    if (!s.consume(data, take)) return false;
    if (take < size) return s.fail(ParseError::MessageTooLarge, std::string(s.stream) + " exceeds the size limit");
    return true;
}

bool PushParser::finish() {
    PushState& s = *state_;
    if (s.failed()) return false;
    s.finished = true;
    return s.complete();
}

const std::string& PushParser::error() const { return state_->error; }

ParseError PushParser::errorCode() const { return state_->code; }

}  // namespace zvsoap::parse
