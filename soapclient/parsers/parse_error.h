// Why a push parser (DIME or MIME) stopped. Callers decide on the code; the
// parser's error() text adds the details (which record, which limit) for the
// message a user sees.
#pragma once

#include <string_view>

namespace zvsoap::parse {

enum class ParseError {
    None,  // no failure so far
    // Both formats.
    Truncated,        // the stream ends before its last record or closing boundary
    FedAfterFinish,   // feed() after finish()
    MessageTooLarge,  // the stream is, or declares itself, longer than Limits::maxTotalBytes
    TooManyParts,     // more than Limits::maxParts parts
    HeadersTooLarge,  // a record header or part header block over Limits::maxHeaderBytes
    SinkRefused,      // the PartSink returned false
    // DIME.
    EmptyStream,         // no bytes at all
    UnsupportedVersion,  // a record of another DIME version
    MissingBegin,        // the first record lacks the MB flag
    MisplacedBegin,      // a later record has the MB flag
    EndOnChunk,          // the ME flag on a chunk that is not the payload's last
    BadContinuation,     // a chunk continuation names its own type or ID
    UnchangedType,       // type format "unchanged" outside a chunked payload
    ContradictoryType,   // a TYPE field, data or chunks where the type format allows none
    ReservedTypeFormat,  // a type format DIME does not define
    DataAfterEnd,        // bytes after the record flagged ME
    // MIME.
    BadBoundary,          // the boundary from the Content-Type cannot be used
    BoundaryNotFound,     // the body ends without any delimiter
    TextAfterBoundary,    // a boundary at line start followed by other text
    BoundaryLineTooLong,  // endless padding after a boundary
    ClosedWithoutParts,   // the closing delimiter comes first
    MalformedHeader,      // a part header line that is not "name: value"
    DuplicateHeader,      // a part header the parser reads appears twice
};

// A short description of the code, for logs and test output; the parser's
// error() text is the one users see.
std::string_view parseErrorText(ParseError code);

}  // namespace zvsoap::parse
