// The package downloads: the path each one saves to, how the attachment
// result is checked and saved, and the byte array of GetInstallFile4.
#include "tests/support/row_names.h"
#include "tests/unit/service/service_fixture.h"

#include "common/hresult_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace zv::test {
namespace {

// --------------------------------------------------------------- paths

struct PathRow {
    const char* name;
    // Copied into the client's install directory first; only the GetInstallFile3 rows use it, as
    // installDir + "TEMP\\" + name + ".zip".
    const char* installDir;
    // The download under test with its directory or package name already bound, so the test
    // supplies only the client.
    std::function<HRESULT(UpdateClient&)> run;
    const wchar_t* expectedPath;
};

// Runs each kPathRows row against a fake SOAP answer carrying an attachment and checks the single
// save that answer gets.
class SavePath : public ServiceTest, public ::testing::WithParamInterface<PathRow> {};

TEST_P(SavePath, IsThePlainConcatenationOfItsPieces) {
    setInstallDir(GetParam().installDir);
    soap().respondWithAttachment();
    FakeAttachment& attachment = *soap().attachment;
    // Baseline reference count: the client may AddRef the attachment during the call but must
    // release back to this number.
    const ULONG before = attachment.refs;

    EXPECT_EQ(GetParam().run(client()), S_OK);

    // Asserted rather than expected so the test stops before indexing saves[0] when nothing was
    // saved.
    ASSERT_EQ(attachment.saves.size(), 1u);
    EXPECT_EQ(attachment.saves[0].first, GetParam().expectedPath);
    EXPECT_EQ(attachment.saves[0].second, VARIANT_TRUE);
    EXPECT_EQ(attachment.refs, before);
    expectClientReleased();
}

// Kept alive for the rows below; BSTR arguments must be real BSTRs.
const UniqueBstr& bstr(const wchar_t* text) {
    // The static vector keeps every BSTR alive until the program exits, and the unique_ptr keeps
    // each UniqueBstr at a fixed address, so the returned reference stays valid when the vector
    // grows.
    static std::vector<std::unique_ptr<UniqueBstr>> keep;
    // SysAllocString gives the length-prefixed allocation a BSTR parameter needs, which a wide
    // literal lacks.
    keep.push_back(std::make_unique<UniqueBstr>(::SysAllocString(text)));
    return *keep.back();
}

HRESULT installFile2(UpdateClient& c, const wchar_t* dir) { return c.getInstallFile2(5, dir); }
HRESULT installFile3(UpdateClient& c, const wchar_t* name) {
    // A null name is passed on as a null BSTR, not allocated; the NullPackageNameGivesDotZip row
    // depends on this.
    return c.getInstallFile3(3, name ? bstr(name).get() : nullptr);
}
HRESULT loader(UpdateClient& c, const wchar_t* dir) { return c.getZVTLoaderFile(1, dir); }
HRESULT loaderEx(UpdateClient& c, const wchar_t* dir) { return c.getZVTLoaderFileEx(1, 2, dir); }

using std::placeholders::_1;
// Expected paths are plain joins: "C:\\Pkg" + "ZVClientUpdate.zip" gives
// "C:\\PkgZVClientUpdate.zip", while the loader puts one backslash after its directory, so
// "C:\\Loader\\" gives a doubled backslash and a null directory gives "\\ZVTLoader.zip".
const PathRow kPathRows[] = {
    {"ClientUpdateInsideADirWithBackslash", "C:\\Host\\", std::bind(installFile2, _1, L"C:\\Pkg\\"),
     L"C:\\Pkg\\ZVClientUpdate.zip"},
    {"ClientUpdateBesideADirWithoutBackslash", "C:\\Host\\", std::bind(installFile2, _1, L"C:\\Pkg"),
     L"C:\\PkgZVClientUpdate.zip"},
    {"ClientUpdateNullDirIsRelative", "C:\\Host\\", std::bind(installFile2, _1, static_cast<const wchar_t*>(nullptr)),
     L"ZVClientUpdate.zip"},
    {"ClientUpdateEmptyDirIsRelative", "C:\\Host\\", std::bind(installFile2, _1, L""), L"ZVClientUpdate.zip"},
    {"PackageUnderInstallDirTemp", "C:\\Host\\", std::bind(installFile3, _1, L"core"), L"C:\\Host\\TEMP\\core.zip"},
    {"PackageWithBackslashIsASubfolder", "C:\\Host\\", std::bind(installFile3, _1, L"sub\\core"),
     L"C:\\Host\\TEMP\\sub\\core.zip"},
    {"NullPackageNameGivesDotZip", "C:\\Host\\", std::bind(installFile3, _1, static_cast<const wchar_t*>(nullptr)),
     L"C:\\Host\\TEMP\\.zip"},
    {"PackageWithoutInstallDirIsRelative", "", std::bind(installFile3, _1, L"core"), L"TEMP\\core.zip"},
    {"LoaderInsideADirWithoutBackslash", "C:\\Host\\", std::bind(loader, _1, L"C:\\Loader"),
     L"C:\\Loader\\ZVTLoader.zip"},
    {"LoaderDirWithBackslashGivesTwo", "C:\\Host\\", std::bind(loader, _1, L"C:\\Loader\\"),
     L"C:\\Loader\\\\ZVTLoader.zip"},
    {"LoaderNullDirIsTheDriveRoot", "C:\\Host\\", std::bind(loader, _1, static_cast<const wchar_t*>(nullptr)),
     L"\\ZVTLoader.zip"},
    {"LoaderExSameRule", "C:\\Host\\", std::bind(loaderEx, _1, L"D:\\L"), L"D:\\L\\ZVTLoader.zip"},
};
INSTANTIATE_TEST_SUITE_P(Paths, SavePath, ::testing::ValuesIn(kPathRows), zv::test::RowName());

// ----------------------------------------------------- attachment result

enum class Answer { attachment, nullObject, objectWithoutAttachment, text, empty, integer };

// One way the service can answer GetZVTLoaderFile and the outcome it must lead to: only an object
// offering the attachment interface is saved, and each of the other answers returns E_FAIL with no
// save.
struct AttachmentRow {
    const char* name;
    Answer answer;
    HRESULT saveResult;
    HRESULT expected;  // the operation's result, or the code of the exception
    bool throws;       // the failure leaves the operation as an exception
    size_t saves;
};

class AttachmentResult : public ServiceTest, public ::testing::WithParamInterface<AttachmentRow> {};

TEST_P(AttachmentResult, IsSavedOnlyWhenItIsAReceivedAttachment) {
    const AttachmentRow& row = GetParam();
    VARIANT v;
    ::VariantInit(&v);
    switch (row.answer) {
        case Answer::attachment:
        case Answer::objectWithoutAttachment:
            soap().respondWithAttachment();
            // Both cases use the same fake object; this flag decides whether it answers the query
            // for the attachment interface.
            soap().attachment->offerAttachmentInterface = row.answer == Answer::attachment;
            soap().attachment->saveResult = row.saveResult;
            break;
        case Answer::nullObject:
            v.vt = VT_DISPATCH;
            v.pdispVal = nullptr;
            respond(v);
            break;
        case Answer::text: respondWithText(L"ZIP", 3); break;
        case Answer::empty: respond(v); break;
        case Answer::integer:
            v.vt = VT_I4;
            v.lVal = 1;
            respond(v);
            break;
    }
    // Only the two object answers create an attachment; for the others the baseline is 0 and the
    // reference check below is skipped.
    const ULONG attachmentBefore = soap().attachment ? soap().attachment->refs : 0;

    HRESULT hr = S_OK;
    // A failing save leaves the operation as an HResultError rather than a returned code, so both
    // paths are folded into hr and the throws flag records which one was taken.
    try {
        hr = client().getZVTLoaderFile(1, L"C:\\Loader");
        EXPECT_FALSE(row.throws);
    } catch (const HResultError& e) {
        EXPECT_TRUE(row.throws);
        hr = e.code();
    }

    EXPECT_EQ(hr, row.expected);
    if (soap().attachment) {
        EXPECT_EQ(soap().attachment->saves.size(), row.saves);
        EXPECT_EQ(soap().attachment->refs, attachmentBefore);
    }
    expectClientReleased();
}

// S_FALSE from the save is returned as the operation's result, while E_ACCESSDENIED is thrown
// after the one save attempt.
const AttachmentRow kAttachmentRows[] = {
    {"AttachmentIsSaved", Answer::attachment, S_OK, S_OK, false, 1},
    {"SavesOwnSuccessCodeIsReturned", Answer::attachment, S_FALSE, S_FALSE, false, 1},
    {"FailingSaveIsThrownWithItsCode", Answer::attachment, E_ACCESSDENIED, E_ACCESSDENIED, true, 1},
    {"NullObjectIsRefused", Answer::nullObject, S_OK, E_FAIL, false, 0},
    {"ObjectWithoutAttachmentInterfaceIsRefused", Answer::objectWithoutAttachment, S_OK, E_FAIL, false, 0},
    {"StringIsRefused", Answer::text, S_OK, E_FAIL, false, 0},
    {"EmptyValueIsRefused", Answer::empty, S_OK, E_FAIL, false, 0},
    {"IntegerIsRefused", Answer::integer, S_OK, E_FAIL, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Results, AttachmentResult, ::testing::ValuesIn(kAttachmentRows), zv::test::RowName());

// ------------------------------------------------------ GetInstallFile4

struct BytesRow {
    const char* name;
    VARTYPE vt;
    // What the fake's Invoke returns; respondOnFailure makes the answer get written even when this
    // is a failure.
    HRESULT invokeResult;
    HRESULT expected;
};

class ByteArrayResult : public ServiceTest, public ::testing::WithParamInterface<BytesRow> {
protected:
    // The two array types go to respondWithBytes with the element type alone (vt & VT_TYPEMASK
    // drops VT_ARRAY), the by-reference type points at an array this fixture owns, and anything
    // else becomes two characters of text.
    void respondAsRow() {
        const VARTYPE vt = GetParam().vt;
        if (vt == (VT_ARRAY | VT_UI1) || vt == (VT_ARRAY | VT_I4)) {
            respondWithBytes(vt & VT_TYPEMASK, {0x50, 0x4B, 0x03, 0x04});
        } else if (vt == (VT_BYREF | VT_ARRAY | VT_UI1)) {
            // Kept in a member so pparray still points at a live variable after this function
            // returns.
            referenced_ = ::SafeArrayCreateVector(VT_UI1, 0, 2);
            VARIANT v;
            ::VariantInit(&v);
            v.vt = vt;
            v.pparray = &referenced_;
            respond(v);
        } else {
            respondWithText(L"PK", 2);
        }
    }
    // Frees the by-reference array, which clearing the caller's VT_BYREF VARIANT does not free.
    ~ByteArrayResult() override {
        if (referenced_) ::SafeArrayDestroy(referenced_);
    }

private:
    SAFEARRAY* referenced_ = nullptr;
};

TEST_P(ByteArrayResult, StaysInTheCallersVariantWhateverItsType) {
    const BytesRow& row = GetParam();
    respondAsRow();
    soap().invokeResult = row.invokeResult;
    // Without this the failing-Invoke row would get no answer to leave in the caller's VARIANT.
    soap().respondOnFailure = true;
    UniqueBstr name = makeBstr(L"package");
    VARIANT caller;
    ::VariantInit(&caller);

    const HRESULT hr = client().getInstallFile4(1, name.get(), 2, 3, &caller);
    UniqueVariant owned(caller);  // the caller clears it, on success and failure alike

    EXPECT_EQ(hr, row.expected);
    // Checked for every row: even a refused type stays in the caller's VARIANT with its own type.
    EXPECT_EQ(owned.type(), row.vt);
    if (row.vt == (VT_ARRAY | VT_UI1)) {
        SAFEARRAY* array = owned.get().parray;
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->rgsabound[0].cElements, 4u);
        EXPECT_EQ(static_cast<const unsigned char*>(array->pvData)[0], 0x50);
    }
    expectClientReleased();
}

// The last row fails with DISP_E_EXCEPTION yet still expects the byte array in the caller's
// VARIANT.
const BytesRow kBytesRows[] = {
    {"ByteArrayIsHandedOver", VT_ARRAY | VT_UI1, S_OK, S_OK},
    {"ArrayOfIntegersIsRefused", VT_ARRAY | VT_I4, S_OK, E_FAIL},
    {"ByteArrayByReferenceIsRefused", VT_BYREF | VT_ARRAY | VT_UI1, S_OK, E_FAIL},
    {"StringIsRefused", VT_BSTR, S_OK, E_FAIL},
    {"FailingInvokeLeavesWhatItWrote", VT_ARRAY | VT_UI1, DISP_E_EXCEPTION, DISP_E_EXCEPTION},
};
INSTANTIATE_TEST_SUITE_P(Results, ByteArrayResult, ::testing::ValuesIn(kBytesRows), zv::test::RowName());

}  // namespace
}  // namespace zv::test
