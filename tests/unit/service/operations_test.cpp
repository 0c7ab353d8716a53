// What every remote operation sends, and how each one ends when the lookup,
// the invocation or the initialisation fails.
#include "tests/support/row_names.h"
#include "tests/unit/service/service_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace zv::test {
namespace {

// Chooses the fake answer and the expected timeout: text operations write the client's
// timeoutSeconds in milliseconds, the attachment and bytes ones 600000.
enum class Kind { text, attachment, bytes };

// What the caller hands in, kept so that the test can check it afterwards.
struct Caller {
    // Thirteen characters, the length later read back with SysStringLen to show the string is
    // still allocated and unchanged.
    UniqueBstr text = makeBstr(L"caller's text");
    // The initial value of resultText; if resultText still equals it afterwards, the client never
    // wrote the result.
    UniqueBstr sentinel = makeBstr(L"untouched");
    BSTR resultText = sentinel.get();  // the caller's BSTR variable
    VARIANT resultVariant;             // the caller's VARIANT of GetInstallFile4
    const wchar_t* targetDir = L"C:\\Target\\";
    Caller() { ::VariantInit(&resultVariant); }
    // Only a BSTR the client wrote is freed here; the sentinel belongs to its own UniqueBstr.
    ~Caller() {
        if (resultText != sentinel.get()) UniqueBstr(resultText).reset();
        ::VariantClear(&resultVariant);
    }
};

// One expected argument, compared by type and then by integer value or, for VT_BSTR, by pointer
// identity with the caller's text.
struct ExpectedArg {
    VARTYPE vt;
    LONG i4;  // for VT_I4; a VT_BSTR argument must be the caller's own text
};

struct OperationRow {
    const char* name;
    const wchar_t* remote;
    Kind kind;
    HRESULT (*run)(UpdateClient&, Caller&);
    // So GetConfigXML(INT_MIN, text) expects the text entry first.
    std::vector<ExpectedArg> args;  // last argument first
};

// Negative values and INT_MIN or INT_MAX make a sign or width change in the I4 arguments visible;
// GetInstallFile4(1, text, -2, INT_MAX) is recorded as INT_MAX, -2, text, 1.
const OperationRow kOperations[] = {
    {"GetUpdateVersion",
     L"GetUpdateVersion",
     Kind::text,
     [](UpdateClient& c, Caller& d) { return c.getUpdateVersion(&d.resultText); },
     {}},
    {"GetUpdateVersion2",
     L"GetUpdateVersion2",
     Kind::text,
     [](UpdateClient& c, Caller& d) { return c.getUpdateVersion2(-7, &d.resultText); },
     {{VT_I4, -7}}},
    {"GetConfigXML",
     L"GetConfigXML",
     Kind::text,
     [](UpdateClient& c, Caller& d) { return c.getConfigXML(INT_MIN, d.text.get(), &d.resultText); },
     {{VT_BSTR, 0}, {VT_I4, INT_MIN}}},
    {"GetInstallFile2",
     L"GetInstallFile2",
     Kind::attachment,
     [](UpdateClient& c, Caller& d) { return c.getInstallFile2(-1, d.targetDir); },
     {{VT_I4, -1}}},
    {"GetInstallFile3",
     L"GetInstallFile3",
     Kind::attachment,
     [](UpdateClient& c, Caller& d) { return c.getInstallFile3(12, d.text.get()); },
     {{VT_BSTR, 0}, {VT_I4, 12}}},
    {"GetInstallFile4",
     L"GetInstallFile4",
     Kind::bytes,
     [](UpdateClient& c, Caller& d) { return c.getInstallFile4(1, d.text.get(), -2, INT_MAX, &d.resultVariant); },
     {{VT_I4, INT_MAX}, {VT_I4, -2}, {VT_BSTR, 0}, {VT_I4, 1}}},
    {"GetZVTLoaderFile",
     L"GetZVTLoaderFile",
     Kind::attachment,
     [](UpdateClient& c, Caller& d) { return c.getZVTLoaderFile(-5, d.targetDir); },
     {{VT_I4, -5}}},
    {"GetZVTLoaderFileEx",
     L"GetZVTLoaderFileEx",
     Kind::attachment,
     [](UpdateClient& c, Caller& d) { return c.getZVTLoaderFileEx(-8, 9, d.targetDir); },
     {{VT_I4, 9}, {VT_I4, -8}}},
};

class Operation : public ServiceTest, public ::testing::WithParamInterface<OperationRow> {
protected:
    void respondInKind() {
        switch (GetParam().kind) {
            case Kind::text: respondWithText(L"text", 4); break;
            case Kind::attachment: soap().respondWithAttachment(); break;
            case Kind::bytes: respondWithBytes(VT_UI1, {1, 2, 3}); break;
        }
    }
    // Zero when the row has no attachment, a case expectAttachmentReleased then skips.
    ULONG attachmentRefs() const { return attachment_ ? attachment_->refs : 0; }
    // Call after respondInKind, since only then does soap().attachment hold the object to watch.
    void noteAttachment() { attachment_ = soap().attachment; }
    void expectAttachmentReleased(ULONG before) {
        if (attachment_) {
            EXPECT_EQ(attachment_->refs, before);
        }
    }
    // The caller's result variable still holds the sentinel and its text is intact, the checks the
    // failure tests share.
    void expectCallerUntouched(const Caller& caller) {
        EXPECT_EQ(caller.resultText, caller.sentinel.get());
        EXPECT_EQ(::SysStringLen(caller.text.get()), 13u);
        EXPECT_EQ(std::wstring(caller.text.get()), L"caller's text");
    }

private:
    FakeAttachment* attachment_ = nullptr;
};

TEST_P(Operation, SendsItsArgumentsLastFirstWithTheCallersStringsAndItsTimeout) {
    const OperationRow& row = GetParam();
    // 45 seconds, so text operations must write 45000 ms.
    client().timeoutSeconds = 45;
    respondInKind();
    noteAttachment();
    const ULONG attachmentBefore = attachmentRefs();
    Caller caller;

    EXPECT_EQ(row.run(client(), caller), S_OK);

    EXPECT_EQ(soap().lookedUp.back(), row.remote);
    // Asserted so lastOperation below is not read when no operation was invoked.
    ASSERT_EQ(soap().operationCount(), 1u);
    const RecordedCall& call = *soap().lastOperation();
    EXPECT_EQ(call.name, row.remote);
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.namedArgs, 0u);
    ASSERT_EQ(call.args.size(), row.args.size());
    // Indexes line up because both lists are last argument first.
    for (size_t i = 0; i < row.args.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call.args[i].vt, row.args[i].vt);
        if (row.args[i].vt == VT_I4) {
            EXPECT_EQ(call.args[i].i4, row.args[i].i4);
        } else {
            // A BSTR argument must be the caller's own pointer, passed on without a copy.
            EXPECT_EQ(call.args[i].bstr, caller.text.get());
        }
    }
    // Text rows follow timeoutSeconds (45 × 1000); downloads use a fixed value regardless of it.
    EXPECT_EQ(writtenTimeout(), row.kind == Kind::text ? 45000 : 600000);
    // Borrowed strings come back unchanged (and still allocated: the length
    // prefix is read).
    EXPECT_EQ(std::wstring(caller.text.get()), L"caller's text");
    EXPECT_EQ(::SysStringLen(caller.text.get()), 13u);
    expectClientReleased();
    expectAttachmentReleased(attachmentBefore);
}

// The lookup's code comes back unchanged, and the caller's result variables stay as they were.
TEST_P(Operation, FailedLookupIsReturnedWithoutAnInvoke) {
    soap().lookupResult = DISP_E_UNKNOWNNAME;
    respondInKind();
    Caller caller;

    EXPECT_EQ(GetParam().run(client(), caller), DISP_E_UNKNOWNNAME);

    // No invoke at all, not even a failing one.
    EXPECT_EQ(soap().operationCount(), 0u);
    expectCallerUntouched(caller);
    EXPECT_EQ(caller.resultVariant.vt, VT_EMPTY);
    expectClientReleased();
}

TEST_P(Operation, FailedInvokeIsReturnedWithEverythingReleased) {
    const OperationRow& row = GetParam();
    soap().invokeResult = DISP_E_EXCEPTION;  // a SOAP fault
    soap().respondOnFailure = true;          // and a result left behind
    respondInKind();
    noteAttachment();
    const ULONG attachmentBefore = attachmentRefs();
    Caller caller;

    EXPECT_EQ(row.run(client(), caller), DISP_E_EXCEPTION);

    // The operation was invoked once and its failure not repeated.
    EXPECT_EQ(soap().operationCount(), 1u);
    expectCallerUntouched(caller);
    // Attachment operations must not save anything once Invoke failed.
    if (soap().attachment) {
        EXPECT_TRUE(soap().attachment->saves.empty());
    }
    // The caller's own VARIANT keeps what Invoke left in it.
    EXPECT_EQ(caller.resultVariant.vt, row.kind == Kind::bytes ? VT_ARRAY | VT_UI1 : VT_EMPTY);
    expectClientReleased();
    expectAttachmentReleased(attachmentBefore);
}

TEST_P(Operation, FailedInitialisationIsReturnedBeforeAnyPropertyIsWritten) {
    // Set beforehand so the test can tell that no endpoint read replaced it.
    client().endpointUrl = "http://earlier/";
    soap().initResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no WSDL file
    respondInKind();
    Caller caller;

    EXPECT_EQ(GetParam().run(client(), caller), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Only the initialisation call was recorded.
    EXPECT_EQ(soap().calls.size(), 1u);
    EXPECT_TRUE(soap().puts.empty());
    EXPECT_EQ(client().endpointUrl, "http://earlier/");
    expectCallerUntouched(caller);
    expectClientReleased();
}

INSTANTIATE_TEST_SUITE_P(All, Operation, ::testing::ValuesIn(kOperations), zv::test::RowName());

// A null result pointer is refused before anything is created.
TEST_F(ServiceTest, NullResultPointerIsRefusedBeforeAnyRemoteCall) {
    UniqueBstr text = makeBstr(L"x");
    // Only operations with an out parameter are checked; the attachment downloads take a directory
    // instead.
    EXPECT_EQ(client().getUpdateVersion(nullptr), E_POINTER);
    EXPECT_EQ(client().getUpdateVersion2(1, nullptr), E_POINTER);
    EXPECT_EQ(client().getConfigXML(1, text.get(), nullptr), E_POINTER);
    EXPECT_EQ(client().getInstallFile4(1, text.get(), 2, 3, nullptr), E_POINTER);
    EXPECT_EQ(component().creations, 0);
}

}  // namespace
}  // namespace zv::test
