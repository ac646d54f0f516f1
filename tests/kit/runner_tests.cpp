// The runner's life cycle in a real window (run under Xvfb): setup once, the loop passes,
// the exit sequence at process exit (exit once, then the object, then statics made at
// program start), and signals handed over to the main thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_names.h"
#include "text_lines.h"

namespace {

std::vector<std::string> probeLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& l : splitLines(out))
        if (l.rfind("probe: ", 0) == 0 || l.rfind("[verbose] ofAppRunner", 0) == 0)
            lines.push_back(l);
    return lines;
}

struct RunCase {
    const char* mode;
    bool exitsZero;
    std::vector<std::string> lines;
};

const std::string kCaught2 = "[verbose] ofAppRunner: sighandler caught: 2";
const std::vector<std::string> kTwoPasses = {
    "probe: setup",   "probe: update 1", "probe: first rate 20 size 1024x768",
    "probe: draw 0",  "probe: update 2", "probe: draw 1",
    "probe: update 3"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kEnd = {"probe: exit", "probe: app destroyed",
                                       "probe: program-start static destroyed"};

// Keeps ctest's list readable: the mode, not a byte dump.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.mode;
}

class RunnerLifeCycle : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunnerLifeCycle, EndsThroughTheExitSequence) {
    const RunCase& c = GetParam();
    ChildProcess probe({EXIT_PROBE, c.mode}, {});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.waitForExit(std::chrono::seconds(60))) << probe.out();
    ASSERT_TRUE(probe.exitedNormally()) << "killed by signal " << probe.termSignal() << "\n"
                                        << probe.out() << probe.err();
    if (c.exitsZero)
        EXPECT_EQ(probe.exitStatus(), 0);
    else
        EXPECT_NE(probe.exitStatus(), 0);
    EXPECT_EQ(probeLines(probe.out()), c.lines) << probe.out() << probe.err();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RunnerLifeCycle,
    ::testing::Values(
        // The pass in progress finishes; exit runs after ofRunApp has returned.
        RunCase{"close", true,
                join(join(kTwoPasses, {"probe: draw 2", "probe: ofRunApp returned"}), kEnd)},
        // The handler writes its line at once; the main thread ends the process at the top
        // of the next pass, so ofRunApp never returns.
        RunCase{"signal", true, join(join(kTwoPasses, {kCaught2, "probe: draw 2"}), kEnd)},
        RunCase{"signal-twice", true,
                join(join(kTwoPasses, {kCaught2, kCaught2, "probe: draw 2"}), kEnd)},
        // A crash report: the orderly shutdown, but a failure status.
        RunCase{
            "abort", false,
            join(join(kTwoPasses, {"[verbose] ofAppRunner: sighandler caught: 6", "probe: draw 2"}),
                 kEnd)},
        // A closed pipe ends the program in order; its line is written once, since writing
        // it to that pipe would raise the signal again.
        RunCase{"pipe-twice", true,
                join(join(kTwoPasses,
                          {"[verbose] ofAppRunner: sighandler caught: 13", "probe: draw 2"}),
                     kEnd)},
        // Below the verbose level the handler writes nothing.
        RunCase{"quiet", true, join(join(kTwoPasses, {"probe: draw 2"}), kEnd)},
        // A second window request is refused; the first window keeps working.
        RunCase{"setup-twice", true,
                join(join(kTwoPasses, {"probe: draw 2", "probe: ofRunApp returned"}), kEnd)},
        // A signal during the exit sequence only writes its line.
        RunCase{"late-signal", true,
                join(join(kTwoPasses,
                          {"probe: draw 2", "probe: ofRunApp returned", "probe: exit",
                           "[verbose] ofAppRunner: sighandler caught: 15", "probe: app destroyed"}),
                     {"probe: program-start static destroyed"})}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return testNameOf(info.param.mode); });

TEST(RunnerWindow, WithoutADisplayTheWindowFailsWithAnErrorAndAFailureStatus) {
    ChildProcess::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    ChildProcess probe({EXIT_PROBE, "close"}, options);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.waitForExit(std::chrono::seconds(30)));
    ASSERT_TRUE(probe.exitedNormally());
    EXPECT_NE(probe.exitStatus(), 0);
    EXPECT_NE(probe.err().find("[ error ] ofAppGLFWWindow: couldn't init GLFW\n"),
              std::string::npos)
        << probe.err();
    EXPECT_EQ(probe.out().find("probe: setup"), std::string::npos);
}

} // namespace
