// proxy.dat on real files, in a temporary current directory of its own.
#include "module/update_client.h"
#include "common/text.h"

#include "tests/support/row_names.h"
#include "tests/support/scoped_platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace zv {
namespace {

// Reads in binary mode, so CR LF and 0x1A bytes come back exactly as they were written.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Makes a fresh directory the process's current directory for one test and
// restores the previous one afterwards.
class TemporaryCurrentDirectory {
public:
    // The name joins the process id and a per-process counter, so every test and every parallel
    // test process gets its own directory. entered_ records whether the switch worked; tests
    // assert it before writing proxy.dat, which would otherwise land in the previous directory.
    TemporaryCurrentDirectory() {
        char previous[MAX_PATH] = {};
        ::GetCurrentDirectoryA(MAX_PATH, previous);
        previous_ = previous;
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "zv-proxy-dat-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter_);
        ::CreateDirectoryA(path_.c_str(), nullptr);
        entered_ = ::SetCurrentDirectoryA(path_.c_str()) != FALSE;
    }
    // Steps out of the directory before removing it. Only proxy.dat is deleted, so any other file
    // left behind keeps the directory in place.
    ~TemporaryCurrentDirectory() {
        ::SetCurrentDirectoryA(previous_.c_str());
        ::DeleteFileA((path_ + "\\proxy.dat").c_str());
        ::RemoveDirectoryA(path_.c_str());
    }
    bool entered() const { return entered_; }

private:
    static inline int counter_ = 0;
    std::string previous_;
    std::string path_;
    bool entered_ = false;
};

// Works on a copy and returns it. A write past the end first pads with zeros, so bytesAt("", 2,
// "ab") gives "\0\0ab".
std::string bytesAt(std::string file, size_t offset, const std::string& bytes) {
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
    file.replace(offset, bytes.size(), bytes);
    return file;
}

// A record of `size` bytes: "alice" at 0, "secret" at 128, `disable` at 512
// (as far as the size reaches), filler 'x' after 640.
std::string sized(size_t size, const std::string& disable = std::string("\0\0\0\0", 4)) {
    std::string r = bytesAt(std::string(1640, '\0'), 0, std::string("alice\0", 6));
    r = bytesAt(r, 128, std::string("secret\0", 7));
    r = bytesAt(r, 512, disable);
    r = bytesAt(r, 640, std::string(1000, 'x'));
    // Cutting keeps the layout: sized(100) ends before the password at 128, and sized(514) keeps
    // only switch bytes 512 and 513. A size above 1640 pads the record with 'y'.
    if (size <= r.size()) return r.substr(0, size);
    return r + std::string(size - r.size(), 'y');
}

struct FileRow {
    const char* name;
    std::optional<std::string> file;  // nullopt: no proxy.dat
    const char* user;                 // expected; the fields start as "before-user", "before-pass"
    const char* password;
    // The expected proxyFileDisable. The test sets it to 7 first, so every row that expects 0
    // shows the read wrote it, even when there is no file.
    int32_t disable;
};
// Failures name the row.
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

class ProxyDatFile : public ::testing::TestWithParam<FileRow> {
protected:
    TemporaryCurrentDirectory directory;
    UpdateClient client;
};

// The fields are preset so a row shows which bytes the read replaced, and afterwards the file must
// match what was written.
TEST_P(ProxyDatFile, TakesTheFieldsAndLeavesTheFileAsItWas) {
    ASSERT_TRUE(directory.entered());
    const FileRow& row = GetParam();
    if (row.file) {
        std::ofstream out("proxy.dat", std::ios::binary);
        out.write(row.file->data(), static_cast<std::streamsize>(row.file->size()));
    }
    copyToField(client.proxyUser, "before-user");
    copyToField(client.proxyPassword, "before-pass");
    client.proxyFileDisable = 7;

    client.readProxyCredentialsFile();

    EXPECT_EQ(std::string(client.proxyUser), row.user);
    EXPECT_EQ(std::string(client.proxyPassword), row.password);
    EXPECT_EQ(client.proxyFileDisable, row.disable);
    if (row.file) {
        EXPECT_EQ(readWhole("proxy.dat"), *row.file);
    } else {
        EXPECT_FALSE(exists("proxy.dat"));
    }
}

// 32 bytes with no terminator; the rows expect them cut to 31 characters.
const std::string kNoTerminator32(32, 'A');
const std::string kPasswordNoTerminator(32, 'B');

// "bob" over "before-user" gives "bobore-user", so a short file replaces only its own bytes and
// adds no terminator. Bytes 01 02 give the switch 0x0201. Bytes 0x1A and CR LF are read as plain
// data rather than as end of text.
const FileRow kFileRows[] = {
    {"NoFileChangesOnlyTheSwitchAndCreatesNothing", std::nullopt, "before-user", "before-pass", 0},
    {"EmptyFileChangesOnlyTheSwitch", sized(0), "before-user", "before-pass", 0},
    {"ShortFileReplacesOnlyTheBytesItHas", std::string("bob"), "bobore-user", "before-pass", 0},
    {"FileOf100BytesHasNoPassword", sized(100), "alice", "before-pass", 0},
    {"FileOf514BytesGivesTheSwitchItsLowBytes", sized(514, std::string("\x01\x02\x03\x04", 4)), "alice", "secret",
     0x0201},
    {"FileOf1640Bytes", sized(1640), "alice", "secret", 0},
    {"FileOf5000BytesIgnoresTheRest", sized(5000, std::string("\x01\0\0\0", 4)), "alice", "secret", 1},
    {"SwitchOfOne", sized(1640, std::string("\x01\0\0\0", 4)), "alice", "secret", 1},
    {"SwitchOf26IsNotEndOfData", sized(1640, std::string("\x1A\0\0\0", 4)), "alice", "secret", 26},
    {"SwitchBytesStartingWith0x1A", sized(1640, std::string("\x1A\x00\x00\x01", 4)), "alice", "secret", 0x0100001A},
    {"FirstByte0x1AIsPartOfTheUser",
     bytesAt(sized(1640), 0,
             std::string("\x1A"
                         "bob\0",
                         5)),
     "\x1A"
     "bob",
     "secret", 0},
    {"FinalByte0x1AStaysInTheFile", sized(514, std::string("\0\x1A", 2)), "alice", "secret", 0x1A00},
    {"CrLfInThePasswordIsKept", bytesAt(sized(1640), 128, std::string("pa\r\nss\0", 7)), "alice", "pa\r\nss", 0},
    {"UserWithoutTerminatorIsCutToItsField", bytesAt(sized(1640), 0, kNoTerminator32),
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "secret", 0},
    {"PasswordWithoutTerminatorIsCutToItsField", bytesAt(sized(1640), 128, kPasswordNoTerminator), "alice",
     "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 0},
};

INSTANTIATE_TEST_SUITE_P(Files, ProxyDatFile, ::testing::ValuesIn(kFileRows), zv::test::RowName());

// The file exists only in the first directory, which also becomes installDir. A read from the
// second, empty current directory finds nothing, which shows the lookup follows the current
// directory. This client's fields were never preset, so the user there is expected to be empty.
TEST(ProxyDatPlace, TheCurrentDirectoryDecidesNotTheInstallDirectory) {
    TemporaryCurrentDirectory first;
    ASSERT_TRUE(first.entered());
    {
        std::ofstream out("proxy.dat", std::ios::binary);
        const std::string r = sized(1640);
        out.write(r.data(), static_cast<std::streamsize>(r.size()));
    }
    UpdateClient client;
    char here[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, here);
    copyToField(client.installDir, (std::string(here) + "\\").c_str());
    {
        TemporaryCurrentDirectory second;  // no proxy.dat here
        ASSERT_TRUE(second.entered());
        client.readProxyCredentialsFile();
        EXPECT_STREQ(client.proxyUser, "");
    }
    // Back in the first directory, the same client now finds the file.
    client.readProxyCredentialsFile();
    EXPECT_STREQ(client.proxyUser, "alice");
}

}  // namespace
}  // namespace zv
