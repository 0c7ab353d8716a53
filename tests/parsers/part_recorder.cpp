/*
 * Implements the recorder's PartSink callbacks, together with the equality and printing that gtest
 * uses on parts and error codes. Each callback first checks the call order and logs any breach as
 * a violation string. It then updates parts and the counters, and finally lets take decide whether
 * to refuse. Every call of the chosen kind returns false, and once one has, any later call of any
 * kind also logs a violation.
 */
#include "part_recorder.h"

namespace zvsoap::parse {

bool operator==(const PartInfo& a, const PartInfo& b) {
    return a.index == b.index && a.id == b.id && a.type == b.type && a.location == b.location &&
           a.transferEncoding == b.transferEncoding;
}

void PrintTo(ParseError code, std::ostream* os) {
    *os << static_cast<int>(code) << " (" << parseErrorText(code) << ")";
}

}  // namespace zvsoap::parse

namespace zvsoap::parse::test {

bool operator==(const RecordedPart& a, const RecordedPart& b) {
    return a.info == b.info && a.data == b.data && a.ended == b.ended;
}

void PrintTo(const RecordedPart& part, std::ostream* os) {
    *os << "{#" << part.info.index << " id='" << part.info.id << "' type='" << part.info.type << "' location='"
        << part.info.location << "' encoding='" << part.info.transferEncoding << "' data(" << part.data.size() << ")='"
        << part.data << "'" << (part.ended ? "" : " unended") << "}";
}

bool PartRecorder::take(Refuse what) {
    if (refused_) violations.push_back("call after a refusal");
    if (refuse_ == what) {
        refused_ = true;
        return false;
    }
    return true;
}

bool PartRecorder::beginPart(const PartInfo& info) {
    if (open()) violations.push_back("beginPart inside a part");
    if (info.index != parts.size()) violations.push_back("part index out of sequence");
    // The part is pushed before take runs, so a refused beginPart still leaves it in parts.
    parts.push_back({info, {}, false});
    return take(Refuse::Begin);
}

bool PartRecorder::partData(const uint8_t* data, size_t size) {
    if (!open()) {
        violations.push_back("partData outside a part");
        // Data that arrives outside a part is neither stored nor counted in dataBytes or
        // dataCalls.
        return take(Refuse::Data);
    }
    if (size == 0) violations.push_back("empty data piece");
    parts.back().data.append(reinterpret_cast<const char*>(data), size);
    dataBytes += size;
    ++dataCalls;
    return take(Refuse::Data);
}

bool PartRecorder::endPart() {
    if (!open()) {
        violations.push_back("endPart outside a part");
        return take(Refuse::End);
    }
    parts.back().ended = true;
    return take(Refuse::End);
}

}  // namespace zvsoap::parse::test
