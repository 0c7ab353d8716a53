/*
 * Maps each ParseError code to a fixed short text for logs and test output; every text is a string
 * literal, so the returned view stays valid for the whole run.
 */
#include "soapclient/parsers/parse_error.h"

namespace zvsoap::parse {

// The switch has a case for each enumerator declared in parse_error.h and no default, so compilers
// that check switches over enums can warn when a new code lacks its text.
std::string_view parseErrorText(ParseError code) {
    switch (code) {
        // None has a text too, so logging errorCode() of a parser that has not failed prints "no
        // error" rather than the fallback.
        case ParseError::None: return "no error";
        case ParseError::Truncated: return "the stream ends too early";
        case ParseError::FedAfterFinish: return "data after the end of the stream";
        case ParseError::MessageTooLarge: return "the stream exceeds the size limit";
        case ParseError::TooManyParts: return "too many parts";
        case ParseError::HeadersTooLarge: return "a header exceeds the size limit";
        case ParseError::SinkRefused: return "the consumer refused a part";
        case ParseError::EmptyStream: return "empty stream";
        case ParseError::UnsupportedVersion: return "unsupported DIME version";
        case ParseError::MissingBegin: return "first DIME record lacks the MB flag";
        case ParseError::MisplacedBegin: return "MB flag on a later DIME record";
        case ParseError::EndOnChunk: return "ME flag on a DIME chunk that is not the last";
        case ParseError::BadContinuation: return "DIME chunk continuation carries its own type or ID";
        case ParseError::UnchangedType: return "DIME type format 'unchanged' outside a chunked payload";
        case ParseError::ContradictoryType: return "DIME record contradicts its type format";
        case ParseError::ReservedTypeFormat: return "reserved DIME type format";
        case ParseError::DataAfterEnd: return "data after the last DIME record";
        case ParseError::BadBoundary: return "unusable multipart boundary";
        case ParseError::BoundaryNotFound: return "no multipart boundary found";
        case ParseError::TextAfterBoundary: return "unexpected text after a multipart boundary";
        case ParseError::BoundaryLineTooLong: return "multipart boundary line too long";
        case ParseError::ClosedWithoutParts: return "multipart body closes before its first part";
        case ParseError::MalformedHeader: return "malformed part header";
        case ParseError::DuplicateHeader: return "duplicate part header";
    }
    // Reached only for a value outside the declared enumerators, such as one made by static_cast
    // from an integer.
    return "unknown parser error";
}

}  // namespace zvsoap::parse
