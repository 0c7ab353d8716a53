// Test names for the rows of parameterised tables. A row names itself in a
// `name` member; RowName, passed as the fourth argument of
// INSTANTIATE_TEST_SUITE_P, makes that the test's name:
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Decoding, ::testing::ValuesIn(kRows), zv::test::RowName());
//
// Plain C++, for the test programs of every tree.
#pragma once

#include <string>
#include <string_view>

namespace zv::test {

// `text` as a test name: every character outside [A-Za-z0-9_] becomes '_'.
inline std::string testName(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) c = '_';
    }
    return name;
}

// The name of a row of a ValuesIn table: its `name` member.
struct RowName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return testName(info.param.name);
    }
};

}  // namespace zv::test
