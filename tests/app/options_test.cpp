// The command line: what each argument list leads to, and what is printed where.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "options.h"

namespace {

ParsedOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kinectFaces");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

struct Case {
    const char* label;
    std::vector<std::string> args;
    bool run;
    int status;
    std::string outStart; // what standard output starts with ("" for nothing)
    std::string errStart; // what standard error starts with ("" for nothing)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, LeadsToItsOutcome) {
    const Case& c = GetParam();
    const ParsedOptions parsed = parse(c.args);
    EXPECT_EQ(parsed.run, c.run);
    EXPECT_EQ(parsed.exitStatus, c.status);
    EXPECT_EQ(parsed.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(parsed.out.empty(), c.outStart.empty()) << parsed.out;
    EXPECT_EQ(parsed.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(parsed.err.empty(), c.errStart.empty()) << parsed.err;
    // A refused command line shows the usage after its one error line.
    if (c.status == 2) {
        const std::size_t firstLineEnd = parsed.err.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos);
        EXPECT_EQ(parsed.err.substr(firstLineEnd + 1), usageText());
    }
}

const std::string kUsage = "Usage: kinectFaces [OPTION]...\n";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        Case{"no arguments", {}, true, 0, "", ""}, Case{"help", {"--help"}, false, 0, kUsage, ""},
        Case{"short help", {"-h"}, false, 0, kUsage, ""},
        Case{"help by a unique prefix", {"--he"}, false, 0, kUsage, ""},
        Case{"version", {"--version"}, false, 0, "kinectFaces ", ""},
        Case{"help ends the parse", {"--help", "--no-such"}, false, 0, kUsage, ""},
        Case{"unknown long option",
             {"--no-such"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"unknown long option with a value",
             {"--no-such=3"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"unknown short option", {"-x"}, false, 2, "", "kinectFaces: unknown option '-x'\n"},
        Case{"a value for an option without one",
             {"--version=2"},
             false,
             2,
             "",
             "kinectFaces: option '--version' takes no value\n"},
        Case{"an error before help",
             {"--no-such", "--help"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"an operand", {"scene"}, false, 2, "", "kinectFaces: unexpected argument 'scene'\n"},
        Case{"an operand after the options",
             {"--", "--help"},
             false,
             2,
             "",
             "kinectFaces: unexpected argument '--help'\n"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommandLineHelp, ListsEveryOptionOnceWithItsHelp) {
    const std::string usage = usageText();
    for (const char* option : {"  -h, --help ", "      --version "})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    for (std::size_t start = 0, end; start < usage.size(); start = end + 1) {
        end = usage.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the usage ends with a newline";
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
}

TEST(CommandLineVersion, IsOneLineWithTheVersion) {
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("kinectFaces ", 0), 0u);
    EXPECT_EQ(version.find('\n'), version.size() - 1);
    EXPECT_GT(version.size(), std::string("kinectFaces \n").size());
}

// The parser keeps getopt's state in globals; a second parse must start afresh.
TEST(CommandLineParse, ASecondParseStartsAfresh) {
    EXPECT_FALSE(parse({"--no-such"}).run);
    EXPECT_TRUE(parse({}).run);
    EXPECT_EQ(parse({"--version"}).out, versionText());
}

} // namespace
