// Header lines are "name: value" with CRLF or LF line ends; a line starting
// with a space or tab continues the previous one (the line break is dropped,
// the whitespace kept). Names compare case-insensitively; values are trimmed.
// Fields other than the four a part needs are checked for form and skipped.
#include "soapclient/parsers/mime_headers.h"

#include <algorithm>
#include <array>

#include "soapclient/parsers/ascii.h"

namespace zvsoap::parse {
namespace {

bool isFieldNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':';
}

bool isFieldValueChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7F);
}

struct Field {
    const char* name;  // lower case
    std::string PartInfo::*member;
    bool seen = false;
};

class FieldStore {
public:
    explicit FieldStore(PartInfo& info)
        : fields_{{{"content-id", &PartInfo::id},
                   {"content-type", &PartInfo::type},
                   {"content-location", &PartInfo::location},
                   {"content-transfer-encoding", &PartInfo::transferEncoding}}},
          info_(info) {}

    // False, with the reason in why, when the field appeared before.
    bool store(std::string_view rawName, std::string_view rawValue, std::string& why) {
        const std::string name = ascii::lowered(rawName);
        auto field = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return name == f.name; });
        if (field == fields_.end()) return true;
        if (field->seen) {
            why = "part header " + std::string(rawName) + " appears twice";
            return false;
        }
        field->seen = true;
        std::string_view value = ascii::trimmedWsp(rawValue);
        if (field->member == &PartInfo::id && value.size() >= 2 && value.front() == '<' && value.back() == '>')
            value = value.substr(1, value.size() - 2);
        std::string& target = info_.*(field->member);
        target = field->member == &PartInfo::transferEncoding ? ascii::lowered(value) : std::string(value);
        return true;
    }

private:
    std::array<Field, 4> fields_;
    PartInfo& info_;
};

}  // namespace

ParseError readPartHeaders(std::string_view block, PartInfo& info, std::string& why) {
    FieldStore store(info);
    std::string name;
    std::string value;  // unfolded
    bool haveField = false;

    auto flush = [&]() {
        if (!haveField) return true;
        haveField = false;
        return store.store(name, value, why);
    };
    auto malformed = [&](const char* what) {
        why = what;
        return ParseError::MalformedHeader;
    };

    while (!block.empty()) {
        size_t lf = block.find('\n');
        if (lf == std::string_view::npos) lf = block.size();  // not reached: the block ends with LF
        std::string_view line = block.substr(0, lf);
        block.remove_prefix(std::min(lf + 1, block.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the blank line

        if (!std::all_of(line.begin(), line.end(), isFieldValueChar))
            return malformed("control character in a part header");
        if (ascii::isWsp(line.front())) {
            if (!haveField) return malformed("part headers start with a continuation line");
            value.append(line);
            continue;
        }
        if (!flush()) return ParseError::DuplicateHeader;

        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return malformed("part header line without a colon");
        // Whitespace between the name and the colon is an old form still seen.
        std::string_view fieldName = ascii::trimmedWsp(line.substr(0, colon));
        if (fieldName.empty() || !std::all_of(fieldName.begin(), fieldName.end(), isFieldNameChar))
            return malformed("malformed part header name");
        name.assign(fieldName);
        value.assign(line.substr(colon + 1));
        haveField = true;
    }
    return flush() ? ParseError::None : ParseError::DuplicateHeader;
}

}  // namespace zvsoap::parse
