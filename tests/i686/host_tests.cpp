// A 32-bit host of the shipped ZVDLL.dll. It writes the settings key that a
// host product's installer writes (the 32-bit registry view), loads the DLL,
// takes the nine exports by their decorated names with GetProcAddress and
// calls them through a thunk that pushes the arguments as a stdcall caller
// does and measures the stack pointer across the call. The answers come from
// the reference service on loopback and are compared byte for byte with the
// files of its content folder.
//
//   zv_i686_host_tests [gtest flags] --dll=PATH --install=DIR --bare=DIR
//                      --content=DIR --work=DIR
//
// --install holds ZidoVoredu.WSDL (pointing at the service) and TEMP\;
// --bare holds no WSDL; --work is an empty scratch folder. Windows paths.
#include "tests/i686/stdcall_thunk.h"
#include "tests/support/row_names.h"
#include "tests/support/zvdll_exports.h"

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zv::i686 {
namespace {

// Holds the five paths main reads from --dll, --install, --bare, --content and --work; main
// refuses to run any test unless each one is non-empty.
struct Options {
    std::wstring dll, install, bare, content, work;
};
// Filled by main before RUN_ALL_TESTS, and only read by the suites and helpers after that.
Options gOptions;

// The whole vendor key is deleted before each load and after each unload, so no settings from an
// earlier suite stay behind; the settings key sits below it.
constexpr const char* kVendorKey = "SOFTWARE\\KEL-VARIN";
constexpr const char* kSettingsKey = "SOFTWARE\\KEL-VARIN\\Morvalent";

// ------------------------------------------------------------ small helpers

std::string narrow(const std::wstring& text) {
    // Each wchar_t is cut to a char, which keeps a path intact only while all its characters are
    // ASCII.
    return std::string(text.begin(), text.end());  // the paths here are ASCII
}

// The bytes of a file, or false when it cannot be opened.
bool readFile(const std::wstring& path, std::string& bytes) {
    // Binary mode keeps line endings unchanged for the byte-for-byte comparisons;
    // istreambuf_iterator reads the whole stream.
    std::ifstream in(narrow(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Maps a content name with forward slashes to a Windows path below --content, so
// "packages/sub/pkg.zip" becomes <content>\packages\sub\pkg.zip.
std::string contentFile(const char* name) {
    std::string bytes;
    std::wstring path = gOptions.content + L"\\";
    for (const char* p = name; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    // A missing file records a failure and yields an empty string, so the caller's comparison
    // fails as well.
    EXPECT_TRUE(readFile(path, bytes)) << "content file " << name;
    return bytes;
}

// Converts in two passes: the first call measures the length in wchar_t, the second fills a string
// of that size. Empty input returns at once, because MultiByteToWideChar reports a zero-length
// input as an error.
std::wstring fromUtf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

// Any attributes count as existing, whether the path names a file or a folder.
bool fileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Creates a folder and its parents under an existing root.
void makeFolders(const std::wstring& path) {
    // The search starts at index 3 so that a drive root such as "C:\" is skipped. Each prefix that
    // ends before a backslash is created in turn, and failures for folders that already exist are
    // ignored: "C:\w\a\b" creates "C:\w", then "C:\w\a", then "C:\w\a\b".
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
}

// Owns a BSTR made here for an argument.
struct Bstr {
    // A null text gives a null BSTR, which lets a row send a null argument; SysFreeString accepts
    // null in the destructor.
    explicit Bstr(const wchar_t* text) : value(text ? ::SysAllocString(text) : nullptr) {}
    ~Bstr() { ::SysFreeString(value); }
    // Copying is deleted so that two owners never free the same BSTR.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR value;
};

// Turns a pointer into one 32-bit stack word for the thunk; in this 32-bit host the pointer fits
// whole.
std::uint32_t word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
// A negative number keeps its bit pattern: -1 becomes 0xFFFFFFFF, which the export reads back as
// -1.
std::uint32_t word(std::int32_t number) { return static_cast<std::uint32_t>(number); }

// A value no call may write on failure; the library neither reads nor frees
// what the caller's variable holds before the call.
BSTR const kUntouched = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x5A5A0001));

// ------------------------------------------------------------ the module

using exports::decoratedName;
using exports::ExportName;

// Looks up an export by its plain name. An unknown name records a failure and falls back to the
// first entry of kAll, so callers still get a reference.
const ExportName& exportNamed(const char* plain) {
    if (const ExportName* e = exports::exportNamed(plain)) return *e;
    ADD_FAILURE() << "no export " << plain;
    return exports::kAll[0];
}

// Rewrites the settings key in HKEY_LOCAL_MACHINE. SYSPATH names the install or bare folder as a
// null-terminated string, while Timeout and UseProxy are DWORD values.
void writeSettings(const std::wstring& sysPath) {
    const LONG gone = ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVendorKey);
    // The tree is deleted first, and a key that was never there (ERROR_FILE_NOT_FOUND) is fine;
    // any other error stops the load.
    ASSERT_TRUE(gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND) << gone;
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string path = narrow(sysPath);
    const DWORD timeout = 120;  // seconds: emulated calls are slow
    const DWORD useProxy = 0;
    // The size includes the terminating null, so a 12-character path is written as 13 bytes.
    EXPECT_EQ(::RegSetValueExA(key, "SYSPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                               static_cast<DWORD>(path.size() + 1)),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(key, "Timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), sizeof timeout),
              ERROR_SUCCESS);
    EXPECT_EQ(
        ::RegSetValueExA(key, "UseProxy", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&useProxy), sizeof useProxy),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// The shipped DLL, loaded once per test suite with SYSPATH set to one folder.
class Module {
public:
    static void load(const std::wstring& sysPath) {
        writeSettings(sysPath);
        // Requiring that ZVDLL.dll is not yet loaded makes each suite get a fresh load after its
        // settings were written, not a module left over from an earlier suite.
        ASSERT_EQ(::GetModuleHandleW(L"ZVDLL.dll"), nullptr) << "still loaded";
        handle_ = ::LoadLibraryW(gOptions.dll.c_str());
        ASSERT_NE(handle_, nullptr) << "cannot load " << narrow(gOptions.dll) << ", error " << ::GetLastError();
    }
    // Does nothing when no handle is held, for example after a failed load. Otherwise it checks
    // that the module is really gone, so that the next suite's load starts anew, and then removes
    // the settings.
    static void unload() {
        if (!handle_) return;
        EXPECT_TRUE(::FreeLibrary(handle_));
        handle_ = nullptr;
        EXPECT_EQ(::GetModuleHandleW(L"ZVDLL.dll"), nullptr) << "ZVDLL.dll stayed loaded";
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVendorKey);
    }
    static HMODULE handle() { return handle_; }

    // Calls an export by its decorated name with its arguments pushed
    // last-first; the argument count must match the name's byte count.
    static StackCall call(const char* plain, const std::vector<std::uint32_t>& args) {
        const ExportName& e = exportNamed(plain);
        // Each argument is one 4-byte word, so a name decorated with @12 needs three arguments; a
        // mismatch is reported, but the call still goes ahead.
        EXPECT_EQ(static_cast<int>(args.size() * 4), e.argumentBytes) << plain;
        // Only the decorated name is looked up.
        const void* address = reinterpret_cast<const void*>(::GetProcAddress(handle_, decoratedName(e).c_str()));
        if (!address) {
            ADD_FAILURE() << decoratedName(e) << " is not exported";
            // When the export is missing, nothing is called; the result is -2 and espMoved is 0.
            return {-2, 0};
        }
        return callPushingArguments(address, args);
    }

private:
    // Shared by every suite; load and unload keep at most one loaded instance at a time.
    static inline HMODULE handle_ = nullptr;
};

// ------------------------------------------------------------ the thunk itself

int __cdecl callerCleansUp(int a, int b, int c) { return a * 100 + b * 10 + c; }
// Has the same body as callerCleansUp but the other calling convention: it pops its 12 bytes of
// arguments itself, while the cdecl one leaves them to the caller.
int __stdcall calleeCleansUp(int a, int b, int c) { return a * 100 + b * 10 + c; }

// The measurement must tell the two conventions apart, or the checks of the
// exports below would prove nothing.
TEST(StackThunk, TellsCalleeCleanupFromCallerCleanup) {
    const StackCall callee = callPushingArguments(reinterpret_cast<const void*>(&calleeCleansUp), {1, 2, 3});
    EXPECT_EQ(callee.result, 123);
    // 0 means the callee removed its own three words.
    EXPECT_EQ(callee.espMoved, 0);
    const StackCall caller = callPushingArguments(reinterpret_cast<const void*>(&callerCleansUp), {1, 2, 3});
    EXPECT_EQ(caller.result, 123);
    // -12 is the three 4-byte words that the cdecl function left for its caller to remove.
    EXPECT_EQ(caller.espMoved, -12);
}

// ------------------------------------------------------------ the export table

class ExportTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Module::load(gOptions.install); }
    static void TearDownTestSuite() { Module::unload(); }
};

TEST_F(ExportTable, HoldsTheNineDecoratedNamesAndNoOther) {
    // Walks the PE headers of the image in memory: the DOS header gives the offset of the NT
    // headers, and their export data directory locates the export table.
    const auto* base = reinterpret_cast<const BYTE*>(Module::handle());
    ASSERT_NE(base, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    // The image must be a 32-bit x86 one; otherwise the IMAGE_NT_HEADERS32 layout read here would
    // not fit it.
    ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // Nine names in total, and each decorated name resolving, leave no room for any other exported
    // name.
    EXPECT_EQ(table->NumberOfNames, 9u);
    for (const ExportName& e : exports::kAll) {
        EXPECT_NE(::GetProcAddress(Module::handle(), decoratedName(e).c_str()), nullptr) << decoratedName(e);
        // The undecorated name must not resolve, so a host can reach each function only through
        // its decorated name.
        EXPECT_EQ(::GetProcAddress(Module::handle(), e.plain), nullptr) << e.plain;
    }
}

// ------------------------------------------------------------ text queries

struct TextRow {
    const char* name;
    const char* function;
    // The channel or section number; it is not pushed for GetUpdateVersion, which takes only the
    // output pointer.
    std::int32_t number;
    const wchar_t* text;  // GetConfigXML's BSTR; null sends a null BSTR
    const char* file;     // content file with the expected text; null: the service refuses
};

class TextQuery : public ::testing::TestWithParam<TextRow> {
protected:
    static void SetUpTestSuite() { Module::load(gOptions.install); }
    static void TearDownTestSuite() { Module::unload(); }
};

// Builds the argument words from the function name: GetUpdateVersion gets only &result,
// GetUpdateVersion2 the number and &result, GetConfigXML the number, the BSTR and &result. The
// ConfigSection row, for example, pushes 0, the "proxy" BSTR and &result.
TEST_P(TextQuery, HandsOverTheServiceTextExactly) {
    const TextRow& row = GetParam();
    // Starting from kUntouched rather than null shows both that a failing call leaves the caller's
    // variable alone and that a successful call really wrote it.
    BSTR result = kUntouched;
    Bstr text(row.text);
    std::vector<std::uint32_t> args;
    if (std::strcmp(row.function, "ZVDLL_GetUpdateVersion") != 0) args.push_back(word(row.number));
    if (std::strcmp(row.function, "ZVDLL_GetConfigXML") == 0) args.push_back(word(text.value));
    args.push_back(word(&result));

    const StackCall call = Module::call(row.function, args);
    // A nonzero move means the export left its arguments on the stack, as a cdecl function would.
    EXPECT_EQ(call.espMoved, 0) << "the export did not pop its own arguments";
    if (!row.file) {
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(result, kUntouched);
        return;
    }
    ASSERT_EQ(call.result, 0);
    ASSERT_NE(result, kUntouched);
    ASSERT_NE(result, nullptr);
    // The expected text is the content file decoded from UTF-8, so the rows with non-ASCII
    // characters compare as UTF-16 code units.
    const std::wstring expected = fromUtf8(contentFile(row.file));
    EXPECT_EQ(::SysStringLen(result), expected.size());
    // The length and the content are checked separately. The next check reads the slot just past
    // the length, where a BSTR keeps its terminating null.
    EXPECT_EQ(std::wstring(result, ::SysStringLen(result)), expected);
    EXPECT_EQ(result[::SysStringLen(result)], L'\0');
    ::SysFreeString(result);
}

// A row with a null file expects -1 and an untouched result. A null text sends a null BSTR to
// GetConfigXML, while L"" sends a non-null empty one.
const TextRow kTextRows[] = {
    {"UpdateVersion", "ZVDLL_GetUpdateVersion", 0, nullptr, "version.txt"},
    {"ChannelOne", "ZVDLL_GetUpdateVersion2", 1, nullptr, "version2-1.txt"},
    {"LineBreaksAndNonAscii", "ZVDLL_GetUpdateVersion2", 2, nullptr, "version2-2.txt"},
    {"NegativeChannel", "ZVDLL_GetUpdateVersion2", -1, nullptr, "version2--1.txt"},
    {"EmptyTextIsANonNullEmptyString", "ZVDLL_GetUpdateVersion2", 7, nullptr, "version2-7.txt"},
    {"ConfigWithNullSection", "ZVDLL_GetConfigXML", 0, nullptr, "config-0.xml"},
    {"ConfigSection", "ZVDLL_GetConfigXML", 0, L"proxy", "config-0-proxy.xml"},
    {"ConfigOtherChannel", "ZVDLL_GetConfigXML", 1, L"", "config-1.xml"},
    {"UnknownChannelFails", "ZVDLL_GetUpdateVersion2", 99, nullptr, nullptr},
    {"UnknownConfigFails", "ZVDLL_GetConfigXML", 42, L"x", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Service, TextQuery, ::testing::ValuesIn(kTextRows), zv::test::RowName());

// ------------------------------------------------------------ attachment downloads

struct AttachmentRow {
    const char* name;
    const char* function;
    std::int32_t first, second;  // second: GetZVTLoaderFileEx only
    const wchar_t* argument;     // directory text below --work, or the package name
    const wchar_t* savedAs;      // below --work, or below the install folder for packages
    const char* file;            // content file expected there; null: the service refuses
};

class AttachmentDownload : public ::testing::TestWithParam<AttachmentRow> {
protected:
    static void SetUpTestSuite() { Module::load(gOptions.install); }
    static void TearDownTestSuite() { Module::unload(); }
};

TEST_P(AttachmentDownload, SavesTheServiceFileByteForByte) {
    const AttachmentRow& row = GetParam();
    // GetInstallFile3 takes a package name and saves below the install folder's TEMP; the other
    // functions take a directory below --work. NamedPackageInASubfolder, for example, passes
    // "sub\pkg" and expects <install>\TEMP\sub\pkg.zip.
    const bool package = std::strcmp(row.function, "ZVDLL_GetInstallFile3") == 0;
    const std::wstring saved = (package ? gOptions.install + L"\\" : gOptions.work + L"\\") + row.savedAs;
    // The target's folder is created and any older copy deleted, so a file found afterwards can
    // only come from this call.
    makeFolders(saved.substr(0, saved.find_last_of(L'\\')));
    ::DeleteFileW(saved.c_str());

    // The directory text is passed exactly as given; the rows use both forms, with a trailing
    // backslash ("a\") and without one ("d").
    const std::wstring directory = gOptions.work + L"\\" + row.argument;
    Bstr packageName(row.argument);
    std::vector<std::uint32_t> args;
    // GetInstallFile takes only the directory, so its row's first value is never pushed.
    if (std::strcmp(row.function, "ZVDLL_GetInstallFile") != 0) args.push_back(word(row.first));
    if (std::strcmp(row.function, "ZVDLL_GetZVTLoaderFileEx") == 0) args.push_back(word(row.second));
    // The last word is a pointer: the BSTR for packages, otherwise the wide directory string,
    // which `directory` keeps alive for the whole call.
    args.push_back(package ? word(packageName.value) : word(directory.c_str()));

    const StackCall call = Module::call(row.function, args);
    EXPECT_EQ(call.espMoved, 0) << "the export did not pop its own arguments";
    if (!row.file) {
        EXPECT_EQ(call.result, -1);
        // A refused download must leave no file at the place where a success would have saved one.
        EXPECT_FALSE(fileExists(saved));
        return;
    }
    ASSERT_EQ(call.result, 0);
    std::string bytes;
    ASSERT_TRUE(readFile(saved, bytes)) << "nothing saved as " << narrow(saved);
    const std::string expected = contentFile(row.file);
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected) << "the saved bytes differ from " << row.file;
}

// savedAs shows where each function puts its file: both GetInstallFile forms write
// ZVClientUpdate.zip into the directory, the loader functions write ZVTLoader.zip, and
// GetInstallFile3 writes the package name plus .zip under TEMP.
const AttachmentRow kAttachmentRows[] = {
    {"ClientPackageOfKindFive", "ZVDLL_GetInstallFile", 0, 0, L"a\\", L"a\\ZVClientUpdate.zip", "install-5.zip"},
    {"ClientPackageOfKindOne", "ZVDLL_GetInstallFile2", 1, 0, L"b\\", L"b\\ZVClientUpdate.zip", "install-1.zip"},
    {"ClientPackageOfNegativeKind", "ZVDLL_GetInstallFile2", -3, 0, L"c\\", L"c\\ZVClientUpdate.zip", "install--3.zip"},
    {"NamedPackage", "ZVDLL_GetInstallFile3", 0, 0, L"tools", L"TEMP\\tools.zip", "packages/tools.zip"},
    {"NamedPackageInASubfolder", "ZVDLL_GetInstallFile3", 2, 0, L"sub\\pkg", L"TEMP\\sub\\pkg.zip",
     "packages/sub/pkg.zip"},
    {"Loader", "ZVDLL_GetZVTLoaderFile", 1, 0, L"d", L"d\\ZVTLoader.zip", "loader-1.zip"},
    {"LoaderFlavour", "ZVDLL_GetZVTLoaderFileEx", 3, 7, L"e", L"e\\ZVTLoader.zip", "loader-3-7.zip"},
    {"LoaderNegativeKindAndFlavour", "ZVDLL_GetZVTLoaderFileEx", -1, -2, L"f", L"f\\ZVTLoader.zip", "loader--1--2.zip"},
    {"UnknownKindFails", "ZVDLL_GetInstallFile2", 42, 0, L"g\\", L"g\\ZVClientUpdate.zip", nullptr},
    {"UnknownPackageFails", "ZVDLL_GetInstallFile3", 0, 0, L"nope", L"TEMP\\nope.zip", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Service, AttachmentDownload, ::testing::ValuesIn(kAttachmentRows), zv::test::RowName());

// ------------------------------------------------------------ bytes to the caller

struct BytesRow {
    const char* name;
    const wchar_t* package;
    std::int32_t offset, length;
    const char* file;  // the package's content file; null: the service refuses
};

class ByteDownload : public ::testing::TestWithParam<BytesRow> {
protected:
    static void SetUpTestSuite() { Module::load(gOptions.install); }
    static void TearDownTestSuite() { Module::unload(); }
};

TEST_P(ByteDownload, HandsOverTheRequestedRange) {
    const BytesRow& row = GetParam();
    Bstr package(row.package);
    // VariantInit leaves the variant VT_EMPTY. It is cleared on both paths, so any array the
    // export left behind is released.
    VARIANT result;
    ::VariantInit(&result);
    // The first argument is fixed at 1; only the package, the offset and the length change from
    // row to row.
    const StackCall call = Module::call("ZVDLL_GetInstallFile4", {word(std::int32_t{1}), word(package.value),
                                                                  word(row.offset), word(row.length), word(&result)});
    EXPECT_EQ(call.espMoved, 0) << "the export did not pop its own arguments";
    if (!row.file) {
        EXPECT_EQ(call.result, -1);
        ::VariantClear(&result);
        return;
    }
    ASSERT_EQ(call.result, 0);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_UI1);
    const std::string whole = contentFile(row.file);
    const size_t from = static_cast<size_t>(row.offset);
    // A length of zero or less asks for the rest of the package from the offset, and a longer
    // length is cut at the end: RangeCutAtTheEnd, with offset 65000 and length 100000, expects
    // only the bytes from 65000 to the end.
    const std::string expected =
        row.length <= 0 ? whole.substr(from) : whole.substr(from, static_cast<size_t>(row.length));
    SAFEARRAY* array = result.parray;
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(::SafeArrayGetDim(array), 1u);
    // The count comes straight from the array's first bound; with exactly one dimension, that is
    // the number of elements.
    const ULONG count = array->rgsabound[0].cElements;
    EXPECT_EQ(count, expected.size());
    void* data = nullptr;
    ASSERT_EQ(::SafeArrayAccessData(array, &data), S_OK);
    EXPECT_TRUE(std::string(static_cast<const char*>(data), count) == expected) << "the bytes differ from " << row.file;
    ::SafeArrayUnaccessData(array);
    // VariantClear destroys the SAFEARRAY that the export placed in the caller's variant; S_OK
    // shows that the destruction succeeded.
    EXPECT_EQ(::VariantClear(&result), S_OK);
}

const BytesRow kBytesRows[] = {
    {"WholePackage", L"tools", 0, 0, "packages/tools.zip"},
    {"RangeInside", L"tools", 100, 5000, "packages/tools.zip"},
    {"RangeCutAtTheEnd", L"sub\\pkg", 65000, 100000, "packages/sub/pkg.zip"},
    {"EmptyPackage", L"empty", 0, 0, "packages/empty.zip"},
    {"UnknownPackageFails", L"nope", 0, 0, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Service, ByteDownload, ::testing::ValuesIn(kBytesRows), zv::test::RowName());

// ------------------------------------------------------------ no WSDL

// The install folder without ZidoVoredu.WSDL: every export fails with -1,
// writes nothing, and still pops its own arguments.
class WithoutWsdl : public ::testing::TestWithParam<ExportName> {
protected:
    static void SetUpTestSuite() { Module::load(gOptions.bare); }
    static void TearDownTestSuite() { Module::unload(); }
};

// One argument list per export, chosen by its plain name; the final else covers
// GetZVTLoaderFileEx. Without a WSDL each call must fail before touching any output: text keeps
// kUntouched, and none of the files a success would write appears.
TEST_P(WithoutWsdl, FailsWithMinusOne) {
    const ExportName& e = GetParam();
    BSTR text = kUntouched;
    VARIANT bytes;
    ::VariantInit(&bytes);
    Bstr name(L"tools");
    const std::wstring directory = gOptions.work + L"\\nowsdl\\";
    // The folder exists, so a missing file means the export wrote nothing, not that it had nowhere
    // to write.
    makeFolders(gOptions.work + L"\\nowsdl");
    const std::string f = e.plain;
    std::vector<std::uint32_t> args;
    if (f == "ZVDLL_GetUpdateVersion")
        args = {word(&text)};
    else if (f == "ZVDLL_GetUpdateVersion2")
        args = {1, word(&text)};
    else if (f == "ZVDLL_GetConfigXML")
        args = {0, word(name.value), word(&text)};
    else if (f == "ZVDLL_GetInstallFile")
        args = {word(directory.c_str())};
    else if (f == "ZVDLL_GetInstallFile2")
        args = {5, word(directory.c_str())};
    else if (f == "ZVDLL_GetInstallFile3")
        args = {0, word(name.value)};
    else if (f == "ZVDLL_GetInstallFile4")
        args = {1, word(name.value), 0, 0, word(&bytes)};
    else if (f == "ZVDLL_GetZVTLoaderFile")
        args = {1, word(directory.c_str())};
    else
        args = {3, 7, word(directory.c_str())};

    const StackCall call = Module::call(e.plain, args);
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.espMoved, 0) << "the export did not pop its own arguments";
    EXPECT_EQ(text, kUntouched);
    EXPECT_FALSE(fileExists(directory + L"ZVClientUpdate.zip"));
    EXPECT_FALSE(fileExists(directory + L"\\ZVTLoader.zip"));
    EXPECT_FALSE(fileExists(gOptions.bare + L"\\TEMP\\tools.zip"));
    ::VariantClear(&bytes);
}

// Each instance is named after the plain name without its first six characters, "ZVDLL_", for
// example GetInstallFile4.
INSTANTIATE_TEST_SUITE_P(Nine, WithoutWsdl, ::testing::ValuesIn(exports::kAll),
                         [](const auto& info) { return std::string(info.param.plain).substr(6); });

// ------------------------------------------------------------ options

bool takeOption(const std::string& arg, const char* name, std::wstring& into) {
    // Accepts only the --name=value form. The value is widened byte by byte, and trailing
    // backslashes are dropped while more than three characters remain, so "C:\w\" becomes "C:\w"
    // but "C:\" stays.
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    const std::string value = arg.substr(prefix.size());
    into.assign(value.begin(), value.end());
    while (into.size() > 3 && into.back() == L'\\') into.pop_back();
    return true;
}

}  // namespace
}  // namespace zv::i686

// InitGoogleTest removes the gtest flags from argv first, so every argument that remains must be
// one of the five options.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using zv::i686::gOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!zv::i686::takeOption(arg, "dll", gOptions.dll) &&
            !zv::i686::takeOption(arg, "install", gOptions.install) &&
            !zv::i686::takeOption(arg, "bare", gOptions.bare) &&
            !zv::i686::takeOption(arg, "content", gOptions.content) &&
            !zv::i686::takeOption(arg, "work", gOptions.work)) {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    if (gOptions.dll.empty() || gOptions.install.empty() || gOptions.bare.empty() || gOptions.content.empty() ||
        gOptions.work.empty()) {
        std::fprintf(stderr,
                     "usage: zv_i686_host_tests --dll=PATH --install=DIR --bare=DIR --content=DIR "
                     "--work=DIR\n");
        return 2;
    }
    // The host initialises COM; the library never does.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    // The result is 0 when every test passed and 1 otherwise; it becomes the exit code below.
    const int failed = RUN_ALL_TESTS();
    ::CoUninitialize();
    // The verdict as a line of its own, then the end without the process's
    // teardown, as tests/i686/unit_main.cpp does; the DLL's unload has
    // already been run by the suites themselves.
    std::printf("=== verdict: exit %d\n", failed);
    // The flushes matter because TerminateProcess skips the C runtime's exit, which would
    // otherwise flush the buffered output.
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(failed));
    return failed;
}
