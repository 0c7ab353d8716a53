// The shared Windows layer: the owner template's notion of "empty", the one
// mapping of a caught exception to a failure code, and the text conversions.
#include "common/bstr.h"
#include "common/hresult_error.h"
#include "common/text.h"
#include "common/variant.h"
#include "common/win_owners.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace zv {
namespace {

int gReleased = 0;
struct CountingRelease {
    void operator()(HANDLE) const noexcept { ++gReleased; }
};

TEST(UniqueResource, AFileOwnerTreatsInvalidHandleValueAsEmptyAndNullAsHeld) {
    using FileOwner = UniqueResource<HANDLE, CountingRelease, InvalidHandleEmpty>;
    gReleased = 0;
    {
        FileOwner none;
        EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(none);
        none.reset(INVALID_HANDLE_VALUE);
        FileOwner held(reinterpret_cast<HANDLE>(0x10));
        EXPECT_TRUE(held);
        const HANDLE given = held.release();
        EXPECT_EQ(given, reinterpret_cast<HANDLE>(0x10));
        EXPECT_EQ(held.get(), INVALID_HANDLE_VALUE);
        FileOwner zero(nullptr);
        EXPECT_TRUE(zero);
    }
    EXPECT_EQ(gReleased, 1);  // only the null handle was held at the end
}

TEST(UniqueResource, AnOwnerOfNullableHandlesReleasesOnlyWhatItHolds) {
    using Owner = UniqueResource<HANDLE, CountingRelease>;
    gReleased = 0;
    {
        Owner none;
        EXPECT_FALSE(none);
        Owner held(reinterpret_cast<HANDLE>(0x10));
        Owner moved(std::move(held));
        EXPECT_FALSE(held);
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(gReleased, 1);
}

TEST(UniqueResource, OpeningAMissingFileGivesAnEmptyOwner) {
    const win::UniqueFileHandle file = win::openFile(L"C:\\no\\such\\folder\\file.txt", GENERIC_READ, FILE_SHARE_READ,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(file);
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
}

struct CaughtRow {
    const char* name;
    std::function<void()> toss;
    HRESULT expected;
};

class CaughtException : public ::testing::TestWithParam<CaughtRow> {};

TEST_P(CaughtException, AlwaysGivesAFailureCode) {
    HRESULT hr = S_OK;
    try {
        GetParam().toss();
    } catch (...) {
        hr = failureFromCaughtException();
    }
    EXPECT_EQ(hr, GetParam().expected);
}

const CaughtRow kCaughtRows[] = {
    {"OurFailureKeepsItsCode", [] { throwHResult(E_ACCESSDENIED); }, E_ACCESSDENIED},
    {"OurSFalseIsEFail", [] { throw HResultError(S_FALSE); }, E_FAIL},
    {"OurSOkIsEFail", [] { throw HResultError(S_OK); }, E_FAIL},
    {"BadAllocIsOutOfMemory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
    {"StandardExceptionIsEFail", [] { throw std::runtime_error("x"); }, E_FAIL},
    {"ForeignExceptionIsEFail", [] { throw 42; }, E_FAIL},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaughtException, ::testing::ValuesIn(kCaughtRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MakeBstr, KeepsEmbeddedNullsAndMakesNullAnEmptyString) {
    const UniqueBstr s = makeBstr(std::wstring_view(L"a\0b", 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(std::wstring(s.get(), s.length()), std::wstring(L"a\0b", 3));
    const UniqueBstr empty = makeBstr(static_cast<const wchar_t*>(nullptr));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.length(), 0u);
}

TEST(VariantFactories, HoldTheirValueAndBorrowTheString) {
    EXPECT_EQ(i4Variant(-7).vt, VT_I4);
    EXPECT_EQ(i4Variant(-7).lVal, -7);
    EXPECT_EQ(boolVariant(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(boolVariant(false).boolVal, VARIANT_FALSE);
    EXPECT_EQ(boolVariant(false).vt, VT_BOOL);
    const UniqueBstr s = makeBstr(L"borrowed");
    const VARIANT v = borrowedBstrVariant(s.get());
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.bstrVal, s.get());
}

TEST(TextConversions, Utf8KeepsEmbeddedNullsBothWays) {
    const std::wstring wide(L"\u00e9\0\u20ac", 3);
    const std::string utf8("\xC3\xA9\0\xE2\x82\xAC", 6);
    EXPECT_EQ(utf8FromWide(wide), utf8);
    EXPECT_EQ(wideFromUtf8(utf8), wide);
    EXPECT_EQ(utf8FromWide(L""), "");
    EXPECT_EQ(wideFromUtf8(""), L"");
}

TEST(TextConversions, InvalidUtf8AndUnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(wideFromUtf8("a\xFF"
                           "b"),
              L"a\uFFFD"
              L"b");
    EXPECT_EQ(utf8FromWide(std::wstring_view(L"a\xD800"
                                             L"b",
                                             3)),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TextConversions, AnsiStopsAtTheFirstNull) {
    EXPECT_EQ(ansiFromWide(L"ab\0cd", 5), "ab");
    EXPECT_EQ(ansiFromWide(nullptr), "");
    EXPECT_EQ(wideFromAnsi("plain"), L"plain");
    EXPECT_EQ(wideFromAnsi(nullptr), L"");
}

}  // namespace
}  // namespace zv
