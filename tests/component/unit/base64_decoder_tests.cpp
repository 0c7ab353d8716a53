/*
 * Checks Base64Decoder against the platform's Base64 encoder: the decoder writes into a sink that
 * collects every decoded byte, text is fed in pieces of several sizes, and finish must succeed
 * before the output is compared. Malformed inputs must be refused by feed or finish.
 */
#include "soapclient/response/base64_decoder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace zvsoap {
namespace {

class StringSink final : public ByteSink {
public:
    void write(const uint8_t* data, size_t size) override { bytes.append(reinterpret_cast<const char*>(data), size); }
    std::string bytes;
};

TEST(Base64Decoder, SameBytesWhateverThePieces) {
    std::string plain;
    // 7919 is odd, so the low byte cycles through all 256 values every 256 steps.
    for (int i = 0; i < 200000; ++i) plain += static_cast<char>((i * 7919) & 0xFF);
    // Encode with the platform so the decoder is checked against it.
    DWORD chars = 0;
    ::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                           CRYPT_STRING_BASE64, nullptr, &chars);
    std::string text(chars, '\0');
    ::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                           CRYPT_STRING_BASE64, text.data(), &chars);
    text.resize(chars);  // with line breaks, which the decoder skips
    // Pieces of 1 and 3 split the four-character groups, 4096 spans line breaks, and text.size()
    // feeds it whole.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, text.size()}) {
        StringSink sink;
        Base64Decoder decoder(sink);
        for (size_t at = 0; at < text.size(); at += piece) {
            ASSERT_TRUE(decoder.feed(text.data() + at, std::min(piece, text.size() - at))) << piece;
        }
        ASSERT_TRUE(decoder.finish()) << piece;
        EXPECT_TRUE(sink.bytes == plain) << piece;
    }
}

TEST(Base64Decoder, RefusesWhatIsNotBase64) {
    for (const char* bad : {"QUJD*", "QQ==QQ==", "QUJ"}) {
        StringSink sink;
        Base64Decoder decoder(sink);
        const std::string text = bad;
        // A refusal from either feed or finish counts, since "QUJ" is only an unfinished group.
        EXPECT_FALSE(decoder.feed(text.data(), text.size()) && decoder.finish()) << bad;
    }
}

}  // namespace
}  // namespace zvsoap
