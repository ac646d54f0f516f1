#pragma once
// Names for the cases of parameterised tests, from their labels: GoogleTest takes only
// letters, digits and '_' in a name, so anything else in a label becomes '_'.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string testNameOf(const std::string& label) {
    std::string name;
    for (char c : label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The name generator of a table whose cases carry their label in `name`.
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return testNameOf(info.param.name);
    }
};
