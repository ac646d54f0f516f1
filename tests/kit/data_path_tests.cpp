// The data-folder rule, and that it resolves against the executable's directory whatever
// directory the program is started from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "ofUtils.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct PathCase {
    const char* in;
    const char* out;
};

TEST(DataPath, ThreeRules) {
    const PathCase cases[] = {
        {"/usr/share/x.xml", "/usr/share/x.xml"},           // absolute: unchanged
        {"../../../data/x.xml", "../../../data/x.xml"},     // already under the root
        {"../../../data", "../../../data"},                 // the root without its slash
        {"../../../datafile.xml", "../../../datafile.xml"}, // compared as text
        {"haarcascade_frontalface_alt3.xml", "../../../data/haarcascade_frontalface_alt3.xml"},
        {"sub/x.xml", "../../../data/sub/x.xml"},
        {"../x.xml", "../../../data/../x.xml"},
        {"", "../../../data/"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(ofToDataPath(c.in), c.out) << c.in;
}

TEST(DataPath, MakeAbsoluteResolvesAgainstTheWorkingDirectory) {
    const fs::path expected = (fs::current_path() / "../../../data/x.xml").lexically_normal();
    EXPECT_EQ(ofToDataPath("x.xml", true), expected.string());
}

// A copy of the probe three levels below a data folder, started from a directory that has a
// decoy data folder three levels above it.
class DataPathFromElsewhere : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "install/apps/probe/bin");
        fs::create_directories(root / "install/data");
        fs::create_directories(root / "elsewhere/a/b/c");
        fs::create_directories(root / "elsewhere/data");
        std::ofstream(root / "install/data/probe.txt") << "installed data\n";
        std::ofstream(root / "elsewhere/data/probe.txt") << "decoy\n";
        exe = root / "install/apps/probe/bin/data_path_probe";
        fs::copy_file(DATA_PATH_PROBE, exe);
    }
    TempDir tmp;
    const fs::path root = tmp.path();
    fs::path exe;
};

TEST_F(DataPathFromElsewhere, FindsTheFolderThreeLevelsAboveTheExecutable) {
    for (const fs::path& cwd : {root / "elsewhere/a/b/c", fs::path("/")}) {
        ChildProcess::Options options;
        options.cwd = cwd.string();
        ChildProcess probe({exe.string()}, options);
        ASSERT_TRUE(probe.started());
        ASSERT_TRUE(probe.waitForExit(std::chrono::seconds(30)));
        EXPECT_EQ(probe.exitStatus(), 0) << probe.err();
        EXPECT_EQ(probe.out(), "installed data\n") << "started from " << cwd;
    }
}

} // namespace
