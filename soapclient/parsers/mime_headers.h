// The header block of one MIME body part, read into a PartInfo.
#pragma once

#include <string>
#include <string_view>

#include "soapclient/parsers/parsers.h"

namespace zvsoap::parse {

// block: the part's header lines through the blank line that ends them.
// Fills id, type, location and transferEncoding (index is the caller's).
// ParseError::MalformedHeader or DuplicateHeader, with the details in why,
// when a line is malformed or one of those four fields appears twice; else
// ParseError::None.
ParseError readPartHeaders(std::string_view block, PartInfo& info, std::string& why);

}  // namespace zvsoap::parse
