// How a text query turns the service's result into the caller's string.
#include "tests/support/row_names.h"
#include "tests/unit/service/service_fixture.h"

#include <gtest/gtest.h>

namespace zv::test {
namespace {

// The kinds of result the fake SOAP client can hand back; respondAsRow turns each one into the
// next response.
enum class Response { text, nullText, integer, empty, object, textByReference };

struct TextRow {
    const char* name;
    Response response;
    std::wstring text;  // the service's string, embedded nulls included
    HRESULT expected;
    std::optional<std::wstring> handedOver;  // the caller's string; nullopt: null
};

// Runs once per TextRow, with the row's response set before the query is made.
class TextResult : public ServiceTest, public ::testing::WithParamInterface<TextRow> {
protected:
    // Text rows pass the explicit length so that embedded nulls reach the fake. nullText passes a
    // null pointer with length 0, and object uses the fake's attachment. integer, empty and
    // byReference are built here, empty keeping VariantInit's VT_EMPTY.
    void respondAsRow() {
        const TextRow& row = GetParam();
        VARIANT v;
        ::VariantInit(&v);
        switch (row.response) {
            case Response::text: respondWithText(row.text.data(), static_cast<UINT>(row.text.size())); return;
            case Response::nullText: respondWithText(nullptr, 0); return;
            case Response::integer:
                v.vt = VT_I4;
                v.lVal = 5;
                break;
            case Response::empty: break;
            case Response::object: soap().respondWithAttachment(); return;
            // The VARIANT only points at byReference_'s string, so the string stays owned by the
            // fixture.
            case Response::textByReference:
                v.vt = VT_BSTR | VT_BYREF;
                v.pbstrVal = byReference_.receive();
                *v.pbstrVal = ::SysAllocString(L"by reference");
                break;
        }
        respond(v);
    }

private:
    UniqueBstr byReference_;  // outlives the response that points at it
};

// A sentinel in the caller's variable shows whether the query wrote to it: every failure must
// leave it untouched, a null service string must write null, and success must write a fresh BSTR.
TEST_P(TextResult, HandsOverAStringCutAtTheFirstNullOrLeavesTheCallersVariable) {
    const TextRow& row = GetParam();
    respondAsRow();
    // Taken before the call so that the count afterwards shows the query gave back any reference
    // it took on the attachment.
    const ULONG attachmentBefore = soap().attachment ? soap().attachment->refs : 0;
    const BSTR serviceText = soap().response.type() == VT_BSTR ? soap().response.get().bstrVal : nullptr;
    UniqueBstr sentinel = makeBstr(L"untouched");
    BSTR result = sentinel.get();

    EXPECT_EQ(client().getUpdateVersion(&result), row.expected);

    if (FAILED(row.expected)) {
        EXPECT_EQ(result, sentinel.get());
    } else if (!row.handedOver) {
        EXPECT_EQ(result, nullptr);
    } else {
        ASSERT_NE(result, sentinel.get());
        UniqueBstr owned(result);  // the caller's, to free
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, serviceText);  // a new string, not the service's
        // Both the character count and the byte length are checked: "ab\0cd" must come back as 2
        // characters and 4 bytes.
        EXPECT_EQ(::SysStringLen(result), row.handedOver->size());
        EXPECT_EQ(::SysStringByteLen(result), row.handedOver->size() * sizeof(wchar_t));
        EXPECT_EQ(std::wstring(result, ::SysStringLen(result)), *row.handedOver);
        EXPECT_EQ(result[::SysStringLen(result)], L'\0');
    }
    // The SOAP client must be released in every row, including the refused ones.
    expectClientReleased();
    if (soap().attachment) {
        EXPECT_EQ(soap().attachment->refs, attachmentBefore);
    }
}

// A null service string gives the caller null, while an empty one gives a new empty string. Any
// result that is not a plain BSTR, including a BSTR by reference, fails with E_FAIL.
const TextRow kTextRows[] = {
    {"FiveCharacters", Response::text, L"2.4.1", S_OK, L"2.4.1"},
    {"NullStringGivesNull", Response::nullText, L"", S_OK, std::nullopt},
    {"EmptyStringGivesANewEmptyString", Response::text, L"", S_OK, L""},
    {"EmbeddedNullCutsTheText", Response::text, std::wstring(L"ab\0cd", 5), S_OK, L"ab"},
    {"LeadingNullGivesAnEmptyString", Response::text, std::wstring(L"\0x", 2), S_OK, L""},
    {"IntegerIsRefused", Response::integer, L"", E_FAIL, std::nullopt},
    {"EmptyValueIsRefused", Response::empty, L"", E_FAIL, std::nullopt},
    {"ObjectIsRefused", Response::object, L"", E_FAIL, std::nullopt},
    {"StringByReferenceIsRefused", Response::textByReference, L"", E_FAIL, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Results, TextResult, ::testing::ValuesIn(kTextRows), zv::test::RowName());

}  // namespace
}  // namespace zv::test
