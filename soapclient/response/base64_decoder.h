// Decodes base64 text as it arrives, in pieces of any size, with the
// platform's CryptStringToBinaryA, and hands the bytes to a sink. White space
// is skipped; only whole groups of four characters are decoded at a time, so
// memory stays bounded by one batch whatever the length.
#pragma once

#include "soapclient/response/byte_sink.h"

#include <string>

namespace zvsoap {

class Base64Decoder {
public:
    explicit Base64Decoder(ByteSink& sink) : sink_(sink) {}

    // False when the text is not base64 (a character outside the alphabet,
    // text after the padding).
    bool feed(const char* text, size_t size);
    bool feed(const wchar_t* text, size_t size);
    // False when the text ended inside a group.
    bool finish();

private:
    bool take(char c);
    bool flush(bool final);

    ByteSink& sink_;
    std::string pending_;  // base64 characters not yet decoded
    bool padded_ = false;  // a '=' was seen: only padding may follow
};

}  // namespace zvsoap
