// What a COM method of the component returns for the exception it caught,
// and the error object it leaves on the thread.
#include "soapclient/com/failure.h"
#include "tests/support/row_names.h"

#include "common/com_ptr.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace zvsoap {
namespace {

struct FailureRow {
    const char* name;
    std::function<void()> toss;
    HRESULT expected;
    const wchar_t* description;  // null: no error object
};

const FailureRow kRows[] = {
    {"FailureGivesItsCodeAndDescription", [] { fail(E_ACCESSDENIED, L"no entry"); }, E_ACCESSDENIED, L"no entry"},
    {"FailureWithASuccessCodeStillFails", [] { fail(S_FALSE, L"odd"); }, E_FAIL, L"odd"},
    {"HResultErrorGivesItsCode", [] { zv::throwHResult(E_INVALIDARG); }, E_INVALIDARG, nullptr},
    {"HResultErrorWithASuccessCodeStillFails", [] { zv::throwHResult(S_OK); }, E_FAIL, nullptr},
    {"BadAllocGivesOutOfMemory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, nullptr},
    {"AnythingElseGivesEFail", [] { throw std::runtime_error("x"); }, E_FAIL, nullptr},
};

class FailureResult : public ::testing::TestWithParam<FailureRow> {};

TEST_P(FailureResult, IsAFailureWithTheErrorObjectOfItsException) {
    setErrorInfo(L"left over from an earlier call");
    HRESULT hr = S_OK;
    try {
        GetParam().toss();
    } catch (...) {
        hr = failureResult();
    }
    EXPECT_EQ(hr, GetParam().expected);
    zv::ComPtr<IErrorInfo> info;
    ASSERT_EQ(::GetErrorInfo(0, info.receive()), GetParam().description ? S_OK : S_FALSE);
    if (!GetParam().description) return;
    BSTR text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(std::wstring(text ? text : L""), GetParam().description);
    ::SysFreeString(text);
}

INSTANTIATE_TEST_SUITE_P(Exceptions, FailureResult, ::testing::ValuesIn(kRows), zv::test::RowName());

}  // namespace
}  // namespace zvsoap
