// Parsers of network input for the SOAP client: Content-Type values, DIME
// streams and MIME multipart bodies. Plain C++ with no Windows types, so they
// build natively too (tests, fuzzers with sanitizers).
//
// DIME and MIME parsers are push parsers: feed() the bytes as they arrive, in
// chunks of any size, then finish() at the end of the stream. Part contents go
// to a PartSink as they arrive, so memory stays bounded whatever the size of a
// part. After the first error every call returns false, errorCode() tells
// what failed and error() says it in words, with the details.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "soapclient/parsers/parse_error.h"

namespace zvsoap::parse {

// type/subtype and parameters of a Content-Type header value. The type,
// subtype and parameter names are lower-cased; values are unquoted.
struct ContentType {
    std::string type;
    std::string subtype;
    std::map<std::string, std::string> params;

    std::string mediaType() const { return type + "/" + subtype; }
    std::string param(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// nullopt when the value is not a well-formed media type.
std::optional<ContentType> parseContentType(std::string_view value);

// One part (DIME record group or MIME body part) as it begins.
struct PartInfo {
    size_t index = 0;              // 0 for the first part of the stream
    std::string id;                // DIME record ID, or MIME Content-ID without <>
    std::string type;              // DIME TYPE, or MIME Content-Type value
    std::string location;          // MIME Content-Location (empty for DIME)
    std::string transferEncoding;  // MIME Content-Transfer-Encoding, lower-cased
};

class PartSink {
public:
    virtual ~PartSink() = default;
    // Each returns false to stop the parse (the sink's own failure, for
    // example a full disk); the parser then reports an error.
    virtual bool beginPart(const PartInfo& info) = 0;
    virtual bool partData(const uint8_t* data, size_t size) = 0;
    virtual bool endPart() = 0;
};

struct Limits {
    uint64_t maxTotalBytes = UINT64_MAX;  // whole stream
    size_t maxHeaderBytes = 16 * 1024;    // one record header / one part's header block
    size_t maxParts = 1024;
};

struct PushState;

// What the DIME and MIME parsers share: feed() and finish(), the size limit
// and the first failure. The format's reading is in the State it is given
// (soapclient/parsers/push_state.h).
class PushParser {
public:
    virtual ~PushParser();
    PushParser(const PushParser&) = delete;
    PushParser& operator=(const PushParser&) = delete;
    bool feed(const uint8_t* data, size_t size);
    bool finish();
    // ParseError::None until the first failure.
    ParseError errorCode() const;
    // The failure in words with its details (empty until then).
    const std::string& error() const;

protected:
    // The parser owns the state from here on.
    explicit PushParser(std::unique_ptr<PushState> state);

private:
    std::unique_ptr<PushState> state_;
};

// DIME (application/dime): records with 4-byte padding; chunked records (CF
// flag) are joined into one part; lengths are checked against the stream; the
// stream must end with a record flagged ME.
class DimeParser final : public PushParser {
public:
    DimeParser(PartSink& sink, Limits limits = {});

private:
    struct State;
};

// MIME multipart (multipart/related and its kin) with the boundary taken from
// the Content-Type. The preamble before the first boundary and the epilogue
// after the closing one are ignored. The stream must reach the closing
// boundary.
class MimeParser final : public PushParser {
public:
    MimeParser(std::string boundary, PartSink& sink, Limits limits = {});

private:
    struct State;
};

}  // namespace zvsoap::parse
