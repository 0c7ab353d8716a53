/*
 * Checks the response side over in-memory bodies. A TempFile written in pieces must read back
 * unchanged. readMessage must pick the SOAP envelope out of a MIME multipart or DIME body and
 * leave the referenced attachment decoded in a TempFile that ReceivedMessage::find returns.
 * Malformed or oversized bodies must fail with a given HRESULT. MemorySource can cap each read, so
 * a body parsed one byte at a time makes boundaries and base64 groups straddle reads.
 */
#include "soapclient/com/errors.h"
#include "soapclient/com/received_attachment.h"
#include "soapclient/response/received_message.h"

#include "tests/component/unit/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvsoap {
namespace {

using test::failureOf;
using test::MemorySource;

// The cid: reference percent-encodes '@', so it can match the part whose Content-ID is <pay@load>
// only once the escape is undone.
constexpr char kSoap[] =
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><r:R xmlns:r=\"urn:r\">"
    "<Result href=\"cid:pay%40load\"/></r:R></S:Body></S:Envelope>";

Operation attachmentOperation() {
    Operation op;
    op.hasOutput = true;
    op.outputWrapped = true;
    op.output.type = ValueType::Base64;
    return op;
}

// The headers already end in CRLF, so the extra CRLF here is the blank line that ends them.
std::string part(const std::string& headers, const std::string& body) {
    return "--b\r\n" + headers + "\r\n" + body + "\r\n";
}

// Any bytes that readAt leaves unfilled stay zero in the returned string.
std::string contentOf(const TempFile& file) {
    std::string out(static_cast<size_t>(file.size()), '\0');
    file.readAt(0, reinterpret_cast<uint8_t*>(out.data()), out.size());
    return out;
}

// The received file buffers writes of 256 KiB and writes it whole; pieces of
// every size around that come back byte for byte, in any order of sizes.
TEST(TempFile, PiecesOfAnySizeReadBackAsWritten) {
    constexpr size_t kBuffer = 256 * 1024;
    // The sizes fall one below, at and one above the buffer. One write is 3 * kBuffer + 5 = 786437
    // bytes and another row makes 3000 writes of 257 bytes, so flushes land on both full and
    // partial buffers.
    const std::vector<std::vector<size_t>> patterns = {
        {1, kBuffer - 1, 1, kBuffer, kBuffer + 1, 7},
        {3 * kBuffer + 5},
        {kBuffer - 1, 2 * kBuffer + 3, 1},
        std::vector<size_t>(3000, 257),  // the lines of a multipart body
    };
    // A fixed seed with a linear congruential step gives the same bytes on every run; the char
    // cast keeps bits 16 to 23 of the seed.
    uint32_t seed = 1;
    for (size_t row = 0; row < patterns.size(); ++row) {
        TempFile file;
        std::string expected;
        for (const size_t n : patterns[row]) {
            std::string piece(n, '\0');
            for (char& c : piece) {
                seed = seed * 1103515245u + 12345u;
                c = static_cast<char>(seed >> 16);
            }
            file.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
            expected += piece;
        }
        EXPECT_EQ(file.size(), expected.size()) << "row " << row;
        // On a mismatch this reports only the row, not both strings of several hundred KiB.
        EXPECT_TRUE(contentOf(file) == expected) << "row " << row;
    }
}

TEST(ReceivedMessage, MimeRootFoundByStartAndBase64PartDecoded) {
    // The attachment comes first; "start" names the envelope.
    const std::string body = part("Content-ID: <pay@load>\r\nContent-Transfer-Encoding: base64\r\n", "aGVs\r\nbG8=") +
                             part("Content-ID: <root>\r\nContent-Type: text/xml\r\n", kSoap) + "--b--\r\n";
    for (size_t step : {size_t{1}, body.size()}) {
        MemorySource source(body, step);
        ReceivedMessage m = readMessage(source, L"multipart/related; boundary=b; type=\"text/xml\"; start=\"<root>\"",
                                        attachmentOperation());
        ASSERT_EQ(m.outcome.kind, ResultKind::Reference);
        const ReceivedAttachmentPart* p = m.find(m.outcome.reference);  // "%40" is '@'
        ASSERT_NE(p, nullptr) << step;
        // The CRLF between the base64 groups is skipped, leaving the five bytes of hello.
        EXPECT_EQ(contentOf(*p->file), "hello");
    }
}

// Byte 0 holds version 1 (0x08) with the begin (0x04) and end (0x02) flags, and byte 1 holds the
// type format in its top four bits. The id and type lengths follow as 16-bit big-endian values,
// then the data length as a 32-bit one; bytes 2 and 3 stay zero.
std::string dimeRecord(bool first, bool last, int tnf, const std::string& id, const std::string& type,
                       const std::string& data) {
    // Pads to a multiple of four: the 6-byte id uuid:1 gets (4 - 6 % 4) % 4 = 2 zero bytes, and an
    // empty id gets none.
    auto pad = [](std::string s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); };
    std::string h(12, '\0');
    h[0] = static_cast<char>(0x08 | (first ? 0x04 : 0) | (last ? 0x02 : 0));
    h[1] = static_cast<char>(tnf << 4);
    h[4] = static_cast<char>(id.size() >> 8);
    h[5] = static_cast<char>(id.size());
    h[6] = static_cast<char>(type.size() >> 8);
    h[7] = static_cast<char>(type.size());
    const uint32_t n = static_cast<uint32_t>(data.size());
    h[8] = static_cast<char>(n >> 24);
    h[9] = static_cast<char>(n >> 16);
    h[10] = static_cast<char>(n >> 8);
    h[11] = static_cast<char>(n);
    return h + pad(id) + pad(type) + pad(data);
}

TEST(ReceivedMessage, DimeFirstRecordIsTheEnvelope) {
    const std::string soap =
        "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
        "<r:R xmlns:r=\"urn:r\"><Result href=\"uuid:1\"/></r:R></S:Body></S:Envelope>";
    // Format 2 types the envelope by absolute URI. The attachment is typed by media type (format
    // 1), carries the id that the href names, and alone sets the end flag.
    const std::string body = dimeRecord(true, false, 2, "", "http://schemas.xmlsoap.org/soap/envelope/", soap) +
                             dimeRecord(false, true, 1, "uuid:1", "application/zip", "PK-bytes");
    MemorySource source(body);
    ReceivedMessage m = readMessage(source, L"application/dime", attachmentOperation());
    const ReceivedAttachmentPart* p = m.find(m.outcome.reference);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(contentOf(*p->file), "PK-bytes");
}

TEST(ReceivedMessage, RefusedMessages) {
    std::string many;
    // Seventy parts is more than readMessage accepts.
    for (int i = 0; i < 70; ++i) many += part("Content-ID: <p" + std::to_string(i) + ">\r\n", "x");
    many += "--b--\r\n";
    struct Row {
        const char* name;
        std::wstring type;
        std::string body;
        HRESULT expected;
    } rows[] = {
        {"NotSoap", L"text/html", "<html/>", ZVSOAP_E_CONTENT_TYPE},
        {"NoBoundary", L"multipart/related", part("", kSoap) + "--b--\r\n", ZVSOAP_E_MALFORMED_MESSAGE},
        {"NeverClosed", L"multipart/related; boundary=b", part("", kSoap), ZVSOAP_E_MALFORMED_MESSAGE},
        {"StartPartMissing", L"multipart/related; boundary=b; start=\"<none>\"",
         part("Content-ID: <x>\r\n", kSoap) + "--b--\r\n", ZVSOAP_E_MALFORMED_MESSAGE},
        {"QuotedPrintable", L"multipart/related; boundary=b",
         part("Content-Transfer-Encoding: quoted-printable\r\n", kSoap) + "--b--\r\n", ZVSOAP_E_MALFORMED_MESSAGE},
        {"TooManyParts", L"multipart/related; boundary=b", many, ZVSOAP_E_RESPONSE_TOO_LARGE},
    };
    for (const Row& row : rows) {
        MemorySource source(row.body);
        EXPECT_EQ(failureOf([&] { readMessage(source, row.type, attachmentOperation()); }), row.expected) << row.name;
    }
}

TEST(ReceivedMessage, UnknownReferenceFindsNothing) {
    ReceivedMessage m;
    // The attachment is keyed by a, with loc as its last field; find must resolve cid:a to the key
    // and loc on its own.
    m.attachments[L"a"] = ReceivedAttachmentPart{std::make_shared<TempFile>(), L"", L"loc"};
    EXPECT_EQ(m.find(L"cid:b"), nullptr);
    EXPECT_NE(m.find(L"cid:a"), nullptr);
    EXPECT_NE(m.find(L"loc"), nullptr);
}

}  // namespace
}  // namespace zvsoap
