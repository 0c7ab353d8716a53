/*
 * Buffers base64 characters from feed() in pending_, dropping white space, and each time a full
 * batch has gathered decodes it with one CryptStringToBinaryA call and writes the bytes to the
 * sink. finish() decodes whatever remains and requires it to form whole groups of four.
 */
#include "soapclient/response/base64_decoder.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace zvsoap {
namespace {

constexpr size_t kBatchChars = 64 * 1024;  // a multiple of 4

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// Once '=' has been taken, a later alphabet character is refused, so "QQ==QQ" fails at the fifth
// character; further '=' characters are still accepted and buffered.
bool Base64Decoder::take(char c) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    if (c == '=') {
        padded_ = true;
    } else if (!isAlphabet(c) || padded_) {
        return false;
    }
    pending_ += c;
    return pending_.size() < kBatchChars || flush(false);
}

bool Base64Decoder::feed(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (!take(text[i])) return false;
    }
    return true;
}

bool Base64Decoder::feed(const wchar_t* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (text[i] > 0x7F || !take(static_cast<char>(text[i]))) return false;
    }
    return true;
}

// Example: with 10 characters pending at the end, whole is 10, not a multiple of four, so the
// result is false. A full batch of 65,536 characters decodes to at most 49,152 bytes, and the size
// the call returns (smaller after padding) is what reaches the sink.
bool Base64Decoder::flush(bool final) {
    const size_t whole = final ? pending_.size() : pending_.size() / 4 * 4;
    if (whole == 0) return true;
    if (whole % 4 != 0) return false;
    DWORD size = static_cast<DWORD>(whole / 4 * 3);
    std::vector<uint8_t> bytes(size);
    DWORD skipped = 0;
    DWORD flags = 0;
    if (!::CryptStringToBinaryA(pending_.data(), static_cast<DWORD>(whole), CRYPT_STRING_BASE64, bytes.data(), &size,
                                &skipped, &flags)) {
        return false;
    }
    sink_.write(bytes.data(), size);
    pending_.erase(0, whole);
    return true;
}

bool Base64Decoder::finish() { return flush(true) && pending_.empty(); }

}  // namespace zvsoap
