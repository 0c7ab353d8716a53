// The nine exports of the loaded module: each runs its remote operation with
// the caller's arguments in order, and folds the outcome to 0 or -1. Whatever
// the outcome, every interface reference, BSTR and VARIANT the library takes
// is released by the time the export returns: references by the double's
// counts, strings and arrays by the task allocator's (allocation_counter.h).
#include "tests/support/row_names.h"
#include "tests/unit/module/loaded_module.h"

#include "common/bstr.h"
#include "common/variant.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/zvdll_exports.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

enum class Kind { text, attachment, bytes };

// What the host hands in.
struct Host {
    UniqueBstr text{::SysAllocString(L"host text")};
    BSTR resultText = nullptr;
    VARIANT resultVariant;
    Host() { ::VariantInit(&resultVariant); }
    ~Host() { freeResults(); }
    // What an export handed back is the host's: it frees it.
    void freeResults() {
        UniqueBstr(std::exchange(resultText, nullptr)).reset();
        UniqueVariant(resultVariant).reset();
    }
};

struct ExpectedArg {
    VARTYPE vt;
    LONG i4;  // a VT_BSTR argument must be the host's own string
};

struct ExportRow {
    const char* name;
    const wchar_t* remote;
    Kind kind;
    int (*call)(HMODULE, Host&);
    std::vector<ExpectedArg> args;  // last argument first
    const wchar_t* savedTo;         // attachment kinds
};

template <typename Function>
Function fn(HMODULE module, const exports::Export<Function>& e) {
    Function f = exports::find(module, e);
    EXPECT_NE(f, nullptr) << e.plain;
    return f;
}

const ExportRow kExports[] = {
    {"GetUpdateVersion",
     L"GetUpdateVersion",
     Kind::text,
     [](HMODULE m, Host& h) { return fn(m, exports::kGetUpdateVersion)(&h.resultText); },
     {},
     nullptr},
    {"GetUpdateVersion2",
     L"GetUpdateVersion2",
     Kind::text,
     [](HMODULE m, Host& h) { return fn(m, exports::kGetUpdateVersion2)(-3, &h.resultText); },
     {{VT_I4, -3}},
     nullptr},
    {"GetConfigXML",
     L"GetConfigXML",
     Kind::text,
     [](HMODULE m, Host& h) { return fn(m, exports::kGetConfigXML)(4, h.text.get(), &h.resultText); },
     {{VT_BSTR, 0}, {VT_I4, 4}},
     nullptr},
    {"GetInstallFileAsksForKindFive",
     L"GetInstallFile2",
     Kind::attachment,
     [](HMODULE m, Host&) { return fn(m, exports::kGetInstallFile)(L"C:\\In\\"); },
     {{VT_I4, 5}},
     L"C:\\In\\ZVClientUpdate.zip"},
    {"GetInstallFile2WithFiveIsTheSame",
     L"GetInstallFile2",
     Kind::attachment,
     [](HMODULE m, Host&) { return fn(m, exports::kGetInstallFile2)(5, L"C:\\In\\"); },
     {{VT_I4, 5}},
     L"C:\\In\\ZVClientUpdate.zip"},
    {"GetInstallFile2",
     L"GetInstallFile2",
     Kind::attachment,
     [](HMODULE m, Host&) { return fn(m, exports::kGetInstallFile2)(INT_MIN, L"C:\\In\\"); },
     {{VT_I4, INT_MIN}},
     L"C:\\In\\ZVClientUpdate.zip"},
    {"GetInstallFile3",
     L"GetInstallFile3",
     Kind::attachment,
     [](HMODULE m, Host& h) { return fn(m, exports::kGetInstallFile3)(7, h.text.get()); },
     {{VT_BSTR, 0}, {VT_I4, 7}},
     L"C:\\Host\\TEMP\\host text.zip"},
    {"GetInstallFile4",
     L"GetInstallFile4",
     Kind::bytes,
     [](HMODULE m, Host& h) { return fn(m, exports::kGetInstallFile4)(1, h.text.get(), -2, 3, &h.resultVariant); },
     {{VT_I4, 3}, {VT_I4, -2}, {VT_BSTR, 0}, {VT_I4, 1}},
     nullptr},
    {"GetZVTLoaderFile",
     L"GetZVTLoaderFile",
     Kind::attachment,
     [](HMODULE m, Host&) { return fn(m, exports::kGetZVTLoaderFile)(8, L"C:\\L"); },
     {{VT_I4, 8}},
     L"C:\\L\\ZVTLoader.zip"},
    {"GetZVTLoaderFileEx",
     L"GetZVTLoaderFileEx",
     Kind::attachment,
     [](HMODULE m, Host&) { return fn(m, exports::kGetZVTLoaderFileEx)(9, -10, L"C:\\L"); },
     {{VT_I4, -10}, {VT_I4, 9}},
     L"C:\\L\\ZVTLoader.zip"},
};

UniqueVariant textVariant(const wchar_t* text) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(text);
    return UniqueVariant(v);
}

UniqueVariant bytesVariant(ULONG count) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = ::SafeArrayCreateVector(VT_UI1, 0, count);
    return UniqueVariant(v);
}

// The registry's manual proxy with credentials: the proxy configuration then
// writes four text properties besides "Timeout".
const std::vector<StoredValue> kManualProxy = {numberValue("UseProxy", 1), textValue("ProxyServer", "proxy.test"),
                                               numberValue("ProxyPort", 3128), textValue("ProxyUser", "user"),
                                               textValue("ProxyPassword", "secret")};

// Every block the window saw allocated is freed again.
void expectNothingLeft(const AllocationWindow& window) {
    EXPECT_EQ(window.outstanding(), 0u) << "left allocated:" << window.describeOutstanding();
}

class ExportFixture : public LoadedModule {
protected:
    // Writes the settings key (SYSPATH and `settings`), has the double answer
    // as `kind` expects, and loads the module.
    void prepare(Kind kind, const std::vector<StoredValue>& settings = {}) {
        std::vector<StoredValue> values = {textValue("SYSPATH", "C:\\Host")};
        values.insert(values.end(), settings.begin(), settings.end());
        writeSettingsKeys({}, {true, values});
        switch (kind) {
            case Kind::text: soap.response = textVariant(L"3.1"); break;
            case Kind::attachment: soap.respondWithAttachment(); break;
            case Kind::bytes: soap.response = bytesVariant(4); break;
        }
        load();
    }
    HMODULE module() { return ::GetModuleHandleW(L"ZVDLL.dll"); }
    // The attachment's count as the response holds it, to compare after a call.
    ULONG attachmentRefs() const { return soap.attachment ? soap.attachment->refs : 0; }
};

class Export : public ExportFixture, public ::testing::WithParamInterface<ExportRow> {
protected:
    void SetUp() override { prepare(GetParam().kind); }
};

TEST_P(Export, RunsItsOperationWithTheArgumentsInOrder) {
    const ExportRow& row = GetParam();
    Host host;
    const ULONG attachmentRefsBefore = attachmentRefs();
    AllocationWindow window;

    EXPECT_EQ(row.call(module(), host), 0);

    const RecordedCall* call = soap.lastOperation();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, row.remote);
    ASSERT_EQ(call->args.size(), row.args.size());
    for (size_t i = 0; i < row.args.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call->args[i].vt, row.args[i].vt);
        if (row.args[i].vt == VT_I4) {
            EXPECT_EQ(call->args[i].i4, row.args[i].i4);
        } else {
            EXPECT_EQ(call->args[i].bstr, host.text.get());
        }
    }
    switch (row.kind) {
        case Kind::text:
            ASSERT_NE(host.resultText, nullptr);
            EXPECT_EQ(std::wstring(host.resultText), L"3.1");
            break;
        case Kind::attachment:
            ASSERT_EQ(soap.attachment->saves.size(), 1u);
            EXPECT_EQ(soap.attachment->saves[0].first, row.savedTo);
            break;
        case Kind::bytes: EXPECT_EQ(host.resultVariant.vt, VT_ARRAY | VT_UI1); break;
    }
    EXPECT_EQ(std::wstring(host.text.get()), L"host text");
    host.freeResults();
    expectNothingLeft(window);
    EXPECT_EQ(soap.refs, 1u);
    EXPECT_EQ(attachmentRefs(), attachmentRefsBefore);
}

// Each allocation of a successful call in turn fails as if memory had run
// out: the export may fail or get by, but what it took is released either
// way. The registry's proxy makes the proxy configuration allocate too.
TEST_P(Export, UndoesEveryFailedAllocation) {
    const ExportRow& row = GetParam();
    std::vector<StoredValue> values = {textValue("SYSPATH", "C:\\Host")};
    values.insert(values.end(), kManualProxy.begin(), kManualProxy.end());
    writeSettingsKeys({}, {true, values});  // re-read by every call
    const ULONG attachmentRefsBefore = attachmentRefs();
    size_t total = 0;
    {
        Host host;
        AllocationWindow window;
        ASSERT_EQ(row.call(module(), host), 0);
        host.freeResults();
        total = window.allocations();
        expectNothingLeft(window);
    }
    ASSERT_GT(total, 0u);

    int failed = 0;
    for (size_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Host host;
        AllocationWindow window(n);

        const int rc = row.call(module(), host);

        EXPECT_TRUE(rc == 0 || rc == -1) << rc;
        if (rc == -1) {
            ++failed;
            EXPECT_EQ(host.resultText, nullptr);
        }
        EXPECT_GE(window.allocations(), n);
        host.freeResults();
        expectNothingLeft(window);
        EXPECT_EQ(soap.refs, 1u);
        EXPECT_EQ(attachmentRefs(), attachmentRefsBefore);
    }
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Nine, Export, ::testing::ValuesIn(kExports), zv::test::RowName());

// ------------------------------------------------------- every way out

constexpr unsigned bit(Kind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kAllKinds = bit(Kind::text) | bit(Kind::attachment) | bit(Kind::bytes);

// One way through an export, as the double and the registry make it go.
struct PathRow {
    const char* name;
    unsigned kinds;  // the kinds of export that have this path
    std::vector<StoredValue> settings;
    void (*arrange)(FakeSoapClient&, DoubleFactory&, Kind);
    int expected;  // the export's result
    // How far the path got: connector property writes, remote operations
    // invoked, and for attachment kinds whether SaveToFile was called.
    size_t writes;
    size_t operations;
    bool saves;
};

const PathRow kPaths[] = {
    {"ManualProxyWithCredentials", kAllKinds, kManualProxy, [](FakeSoapClient&, DoubleFactory&, Kind) {}, 0, 5, 1,
     true},
    {"EveryPropertyWriteRefused", kAllKinds, kManualProxy,
     [](FakeSoapClient& soap, DoubleFactory&, Kind) {
         for (const wchar_t* name : {L"Timeout", L"ProxyServer", L"ProxyUser", L"ProxyPassword", L"WinHTTPAuthScheme"})
             soap.putResults[name] = DISP_E_EXCEPTION;
     },
     0, 5, 1, true},
    {"CreationRefused",
     kAllKinds,
     {},
     [](FakeSoapClient&, DoubleFactory& factory, Kind) { factory.createResult = E_OUTOFMEMORY; },
     -1,
     0,
     0,
     false},
    {"NoSoapClientInterface",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.offerSoapClientInterface = false; },
     -1,
     0,
     0,
     false},
    {"InitialisationFails",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.initResult = DISP_E_EXCEPTION; },
     -1,
     0,
     0,
     false},
    {"EndpointReadFailsWithAValue",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.endpointResult = DISP_E_EXCEPTION; },
     0,
     1,
     1,
     true},
    {"UnknownOperation",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.lookupResult = DISP_E_UNKNOWNNAME; },
     -1,
     1,
     0,
     false},
    {"InvokeFails",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.invokeResult = DISP_E_EXCEPTION; },
     -1,
     1,
     1,
     false},
    {"InvokeFailsLeavingAResult",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) {
         soap.invokeResult = DISP_E_EXCEPTION;
         soap.respondOnFailure = true;
     },
     -1,
     1,
     1,
     false},
    {"ResultOfTheWrongType",
     kAllKinds,
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind kind) {
         soap.response = kind == Kind::text ? bytesVariant(8) : textVariant(L"not the package");
     },
     -1,
     1,
     1,
     false},
    {"NotAnAttachment",
     bit(Kind::attachment),
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.attachment->offerAttachmentInterface = false; },
     -1,
     1,
     1,
     false},
    {"SaveRefused",
     bit(Kind::attachment),
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.attachment->saveResult = E_ACCESSDENIED; },
     -1,
     1,
     1,
     true},
    {"SaveFaults",
     bit(Kind::attachment),
     {},
     [](FakeSoapClient& soap, DoubleFactory&, Kind) { soap.attachment->saveResult = DISP_E_EXCEPTION; },
     -1,
     1,
     1,
     true},
};

using ExportAndPath = std::pair<ExportRow, PathRow>;

// A failing case names its rows rather than their bytes.
void PrintTo(const ExportRow& row, std::ostream* os) { *os << row.name; }
void PrintTo(const PathRow& path, std::ostream* os) { *os << path.name; }

class ExportPath : public ExportFixture, public ::testing::WithParamInterface<ExportAndPath> {
protected:
    void SetUp() override {
        const auto& [row, path] = GetParam();
        prepare(row.kind, path.settings);
        path.arrange(soap, factory, row.kind);
    }
};

// A failure ends the export with -1 and no result; whatever the path, the
// SOAP client is back to its creator's one reference, the attachment to the
// response's, and no string or array the call allocated or received is left
// once the host has freed what it was handed.
TEST_P(ExportPath, ReleasesEverythingItTook) {
    const auto& [row, path] = GetParam();
    Host host;
    const ULONG attachmentRefsBefore = attachmentRefs();
    AllocationWindow window;

    EXPECT_EQ(row.call(module(), host), path.expected);

    EXPECT_EQ(soap.puts.size(), path.writes);
    EXPECT_EQ(soap.operationCount(), path.operations);
    if (row.kind == Kind::attachment) {
        EXPECT_EQ(soap.attachment->saves.size(), path.saves ? 1u : 0u);
    }
    if (path.expected != 0) {
        EXPECT_EQ(host.resultText, nullptr);
    }
    host.freeResults();
    expectNothingLeft(window);
    EXPECT_EQ(soap.refs, 1u);
    EXPECT_EQ(attachmentRefs(), attachmentRefsBefore);
}

std::vector<ExportAndPath> exportsAndPaths() {
    std::vector<ExportAndPath> rows;
    for (const ExportRow& row : kExports)
        for (const PathRow& path : kPaths)
            if (path.kinds & bit(row.kind)) rows.emplace_back(row, path);
    return rows;
}
INSTANTIATE_TEST_SUITE_P(EveryWayOut, ExportPath, ::testing::ValuesIn(exportsAndPaths()), [](const auto& info) {
    return std::string(info.param.first.name) + "_" + info.param.second.name;
});

// ------------------------------------------------------- the counter

// The counter sees what the library allocates and frees: the string an
// export hands back stays counted until the host frees it.
class ExportCounter : public ExportFixture {};

TEST_F(ExportCounter, SeesTheReturnedStringUntilTheHostFreesIt) {
    ASSERT_TRUE(bstrCacheIsOff()) << "OANOCACHE=1 must be set: freed BSTRs would stay cached";
    prepare(Kind::text);
    Host host;
    AllocationWindow window;

    ASSERT_EQ(kExports[0].call(module(), host), 0);

    ASSERT_NE(host.resultText, nullptr);
    EXPECT_EQ(window.outstanding(), 1u) << window.describeOutstanding();
    EXPECT_NE(window.describeOutstanding().find("3...1"), std::string::npos) << window.describeOutstanding();
    EXPECT_GT(window.frees(), 0u);  // the call's own strings came and went
    host.freeResults();
    EXPECT_EQ(window.outstanding(), 0u);
}

TEST(AllocationCounter, CountsStringsAndArraysUntilTheyAreFreed) {
    ASSERT_TRUE(bstrCacheIsOff()) << "OANOCACHE=1 must be set: freed BSTRs would stay cached";
    AllocationWindow window;
    UniqueBstr text(::SysAllocString(L"counted"));
    UniqueVariant bytes = bytesVariant(16);

    EXPECT_GE(window.allocations(), 2u);
    EXPECT_EQ(window.outstanding(), window.allocations());
    text.reset();
    bytes.reset();
    EXPECT_EQ(window.outstanding(), 0u);
    EXPECT_EQ(window.frees(), window.allocations());
}

TEST(AllocationCounter, KeepsALeakedStringCounted) {
    UniqueBstr leaked;
    {
        AllocationWindow window;
        leaked.reset(::SysAllocString(L"leaked on purpose"));
        UniqueBstr(::SysAllocString(L"freed")).reset();

        EXPECT_EQ(window.outstanding(), 1u);
        EXPECT_NE(window.describeOutstanding().find("l.e.a.k.e.d"), std::string::npos) << window.describeOutstanding();
    }
    // Freed once the window has closed, so this test itself leaks nothing.
}

TEST(AllocationCounter, FailsTheChosenAllocation) {
    AllocationWindow window(2);
    UniqueBstr first(::SysAllocString(L"first"));
    UniqueBstr second(::SysAllocString(L"second"));
    UniqueBstr third(::SysAllocString(L"third"));

    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
    EXPECT_EQ(window.allocations(), 3u);
    EXPECT_EQ(window.outstanding(), 2u);
}

}  // namespace
}  // namespace zv::test
