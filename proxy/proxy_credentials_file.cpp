// proxy.dat: a fixed-layout binary record in the host's current directory with
// the credentials for a discovered proxy and a switch that keeps a discovered
// proxy from being applied. Read only: the file is opened for binary reading,
// so no byte is translated, nothing is created and the file is never changed.
#include "module/update_client.h"
#include "platform/platform_calls.h"
#include "common/text.h"
#include "platform/unique_resource.h"

#include <cstdint>
#include <cstring>

namespace zv {
namespace {

constexpr const char* kFileName = "proxy.dat";  // relative: the current directory
constexpr const char* kMode = "rb";

constexpr long kUserOffset = 0;
constexpr long kPasswordOffset = 128;
constexpr long kDisableOffset = 512;
// The values at 256, 384 and 640 are never used, so they are not read.

// Reads up to `size` bytes at `offset` into `destination`. Only the bytes
// that the file has there are stored; the rest of `destination` stays as it
// was. Positioning and reading results are not examined.
void readAt(FILE* file, long offset, void* destination, size_t size) {
    unsigned char buffer[32];
    if (size > sizeof(buffer)) size = sizeof(buffer);
    platform().fseek(file, offset, SEEK_SET);
    const size_t got = platform().fread(buffer, 1, size, file);
    if (got) std::memcpy(destination, buffer, got > size ? size : got);
}

// A text field whose bytes hold no terminator is cut to its width less one.
template <size_t N>
void readTextField(FILE* file, long offset, char (&field)[N]) {
    readAt(file, offset, field, N);
    if (fieldLength(field, N) == N) field[N - 1] = '\0';
}

}  // namespace

void UpdateClient::readProxyCredentialsFile() {
    proxyFileDisable = 0;
    // `file` owns the open file and closes it on every way out.
    UniqueFile file(platform().fopen(kFileName, kMode));
    if (!file) return;
    readTextField(file.get(), kUserOffset, proxyUser);
    readTextField(file.get(), kPasswordOffset, proxyPassword);
    // Little-endian; bytes the file does not have count as zero.
    unsigned char bytes[4] = {};
    readAt(file.get(), kDisableOffset, bytes, sizeof(bytes));
    proxyFileDisable =
        static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace zv
