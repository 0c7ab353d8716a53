// The guard of every export: a COM result folds to 0 or -1, and no exception
// gets out.
#include "module/export_guard.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zv {
namespace {

struct FoldRow {
    const char* name;
    std::function<HRESULT()> operation;
    int expected;
};

class ExportGuard : public ::testing::TestWithParam<FoldRow> {};

TEST_P(ExportGuard, FoldsTheOutcomeToZeroOrMinusOne) {
    EXPECT_EQ(exportGuard(GetParam().operation), GetParam().expected);
}

const FoldRow kFoldRows[] = {
    {"SOkGivesZero", [] { return S_OK; }, 0},
    {"SFalseGivesZero", [] { return S_FALSE; }, 0},
    {"AnyPositiveCodeGivesZero", [] { return static_cast<HRESULT>(0x7FFFFFFF); }, 0},
    {"EFailGivesMinusOne", [] { return E_FAIL; }, -1},
    {"EPointerGivesMinusOne", [] { return E_POINTER; }, -1},
    {"AnyNegativeCodeGivesMinusOne", [] { return static_cast<HRESULT>(0x80000000); }, -1},
    {"OurExceptionGivesMinusOne", []() -> HRESULT { throwHResult(E_ACCESSDENIED); }, -1},
    {"ExceptionCarryingASuccessCodeStillFails", []() -> HRESULT { throw HResultError(S_FALSE); }, -1},
    {"BadAllocGivesMinusOne", []() -> HRESULT { throw std::bad_alloc(); }, -1},
    {"StandardExceptionGivesMinusOne", []() -> HRESULT { throw std::runtime_error("x"); }, -1},
    {"ForeignExceptionGivesMinusOne", []() -> HRESULT { throw 42; }, -1},
};
INSTANTIATE_TEST_SUITE_P(Outcomes, ExportGuard, ::testing::ValuesIn(kFoldRows), zv::test::RowName());

}  // namespace
}  // namespace zv
