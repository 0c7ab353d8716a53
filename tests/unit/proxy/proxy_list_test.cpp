/*
 * Tests how ProxyList splits proxy text at semicolons. Each row's text is applied over an earlier
 * three-entry list and must give exactly the row's entries, with first() equal to the first of
 * them. Empty pieces and surrounding blanks are kept, and commas and spaces do not split. A new
 * list has no entries, while clear() leaves one empty entry.
 */
#include "proxy/proxy_list.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

struct SplitRow {
    const char* name;
    const char* text;
    std::vector<std::string> entries;
};
// Failures name the row.
void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }

class ProxyListSplit : public ::testing::TestWithParam<SplitRow> {};

// Setting stale text first shows that setFromText replaces the entries rather than appending to
// them.
TEST_P(ProxyListSplit, CutsAtEverySemicolonAndReplacesTheContent) {
    ProxyList list;
    list.setFromText("stale:1;stale:2;stale:3");
    list.setFromText(GetParam().text);
    EXPECT_EQ(list.entries(), GetParam().entries);
    EXPECT_EQ(list.first(), GetParam().entries.front());
}

// Every row has at least one entry, since even empty text gives one, so front() in the test is
// always valid.
const SplitRow kSplitRows[] = {
    {"TwoEntries", "a.example:8080;b.example:3128", {"a.example:8080", "b.example:3128"}},
    {"OneEntry", "a.example:8080", {"a.example:8080"}},
    {"TrailingSemicolonGivesEmptyLast", "a.example:8080;", {"a.example:8080", ""}},
    {"LeadingSemicolonGivesEmptyFirst", ";b.example:3128", {"", "b.example:3128"}},
    {"EmptyTextGivesOneEmptyEntry", "", {""}},
    {"OnlySemicolonsGiveOnlyEmptyEntries", ";;", {"", "", ""}},
    {"BlanksStayInTheEntries", " a.example:1 ; b ", {" a.example:1 ", " b "}},
    {"OtherSeparatorsAreNotCuts", "a.example:1, b.example:2 c", {"a.example:1, b.example:2 c"}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ProxyListSplit, ::testing::ValuesIn(kSplitRows), zv::test::RowName());

TEST(ProxyList, NewListHasNoEntriesAndAnEmptyFirst) {
    const ProxyList list;
    EXPECT_TRUE(list.entries().empty());
    EXPECT_EQ(list.first(), "");
}

TEST(ProxyList, ClearLeavesExactlyOneEmptyEntry) {
    ProxyList list;
    list.setFromText("a:1;b:2");
    list.clear();
    EXPECT_EQ(list.entries(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace zv
