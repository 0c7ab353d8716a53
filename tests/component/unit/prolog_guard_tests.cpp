#include "soapclient/response/prolog_guard.h"
#include "tests/support/row_names.h"

#include <gtest/gtest.h>

#include <string>

namespace zvsoap {
namespace {

struct PrologRow {
    const char* name;
    std::string document;
    PrologGuard::Verdict verdict;
};

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

using V = PrologGuard::Verdict;

const PrologRow kRows[] = {
    {"PlainRoot", "<a/>", V::NoDtd},
    {"DeclarationThenRoot", "<?xml version=\"1.0\"?>\n<a/>", V::NoDtd},
    {"CommentMentioningDoctype", "<!-- <!DOCTYPE x> -- -->\n<a/>", V::NoDtd},
    {"PiWithGreaterThan", "<?pi a > b ?><a/>", V::NoDtd},
    {"Doctype", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", V::Dtd},
    {"DoctypeAfterComment", "<!-- c --><!DOCTYPE a><a/>", V::Dtd},
    {"OtherDeclaration", "<![CDATA[x]]><a/>", V::Dtd},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF<!DOCTYPE a><a/>", V::Dtd},
    {"Utf16Doctype", utf16le("<?xml version=\"1.0\"?><!DOCTYPE a><a/>"), V::Dtd},
    {"Utf16Root", utf16le("<?xml version=\"1.0\"?><a/>"), V::NoDtd},
    {"DoctypeInsideTheRootIsNotOurs", "<a><!DOCTYPE b></a>", V::NoDtd},
    {"StillInProlog", "<?xml version=\"1.0\"?>  <!-- open", V::Undecided},
};

class Prolog : public ::testing::TestWithParam<PrologRow> {};

TEST_P(Prolog, WholeAndByteByByteAgree) {
    const PrologRow& row = GetParam();
    PrologGuard whole;
    EXPECT_EQ(whole.feed(reinterpret_cast<const uint8_t*>(row.document.data()), row.document.size()), row.verdict);
    PrologGuard split;
    for (char c : row.document) split.feed(reinterpret_cast<const uint8_t*>(&c), 1);
    EXPECT_EQ(split.verdict(), row.verdict);
}

INSTANTIATE_TEST_SUITE_P(Documents, Prolog, ::testing::ValuesIn(kRows), zv::test::RowName());

}  // namespace
}  // namespace zvsoap
