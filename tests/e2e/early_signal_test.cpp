// A signal in the program's first moments: already pending when it starts (held blocked), sent
// while the libraries' initialisers run (by a preloaded library of the test's), or, with
// --replay, sent as soon as the process runs the program again on the replay library. The program
// ends in order each time, with status 0, the caught line once and the sensor's context shut down,
// also when started with SIGINT and SIGQUIT ignored, as nohup and '&' leave them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kCleared = "[verbose] ofxKinect: context cleared";
const std::string kRestarted = "KINECTFACES_REPLAY_RESTARTED=";
const int kRepeats = 5;

// When the process runs the program again on the replay library: its executable is the program
// and its environment the restarted one.
bool runsTheProgram(pid_t pid, bool restarted) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe != fs::canonical(KINECT_FACES)) return false;
    if (!restarted) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return env.find(std::string(1, '\0') + kRestarted) != std::string::npos ||
           env.compare(0, kRestarted.size(), kRestarted) == 0;
}

struct EarlyCase {
    const char* name;
    int sig;
    bool replay;
    bool restarted;    // signalled once it runs again on the replay library
    bool shellIgnores; // started with SIGINT and SIGQUIT ignored
    bool atLoad;       // sent while the libraries load rather than pending at the start
};

void PrintTo(const EarlyCase& c, std::ostream* os) {
    *os << c.name;
}

class EarlySignal : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlySignal, EndsInOrder) {
    const EarlyCase& c = GetParam();
    ChildProcess::Options options;
    options.unsetEnv = {"LD_LIBRARY_PATH", "FAKENECT_PATH", "FAKENECT_SIM"};
    // Not as the test itself may have them (a script's background job ignores them).
    (c.shellIgnores ? options.ignoredSignals : options.defaultSignals) = {SIGINT, SIGQUIT};
    if (c.atLoad) {
        options.addEnv = {std::string("LD_PRELOAD=") + RAISE_AT_LOAD,
                          "KF_RAISE_AT_LOAD=" + std::to_string(c.sig),
                          // A sanitized program wants its runtime first; this library is plain C.
                          "ASAN_OPTIONS=verify_asan_link_order=0"};
    } else if (!c.restarted) {
        options.pendingSignal = c.sig;
    }
    std::vector<std::string> argv = {KINECT_FACES};
    if (c.replay) argv.insert(argv.end(), {"--replay", DEMO_DIR});
    const std::string caught = "[verbose] ofAppRunner: sighandler caught: " + std::to_string(c.sig);
    for (int run = 1; run <= kRepeats; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess app(argv, options);
        ASSERT_TRUE(app.started());
        if (c.restarted) {
            // Polled as fast as it goes: the point is to hit the restart's first moments.
            const auto deadline = std::chrono::steady_clock::now() + seconds(60);
            while (!runsTheProgram(app.pid(), true) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_TRUE(runsTheProgram(app.pid(), true)) << app.out() << app.err();
            app.sendSignal(c.sig);
        }
        ASSERT_TRUE(app.waitForExit(seconds(60))) << app.out();
        ASSERT_TRUE(app.exitedNormally()) << "killed by signal " << app.termSignal() << "\n"
                                          << app.out() << app.err();
        EXPECT_EQ(app.exitStatus(), 0) << app.err();
        EXPECT_EQ(countOccurrences(app.out(), caught), 1u) << app.out();
        EXPECT_EQ(countOccurrences(app.out(), "sighandler caught"), 1u) << app.out();
        EXPECT_EQ(lastLine(app.out()), kCleared) << app.out();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, EarlySignal,
    ::testing::Values(
        EarlyCase{"INT", SIGINT, false, false, false, false},
        EarlyCase{"TERM", SIGTERM, false, false, false, false},
        EarlyCase{"INTWithSignalsIgnored", SIGINT, false, false, true, false},
        EarlyCase{"ReplayINT", SIGINT, true, false, false, false},
        EarlyCase{"ReplayTERMWithSignalsIgnored", SIGTERM, true, false, true, false},
        EarlyCase{"ReplayRestartedINT", SIGINT, true, true, false, false},
        EarlyCase{"ReplayRestartedQUITWithSignalsIgnored", SIGQUIT, true, true, true, false},
        EarlyCase{"TERMWhileLoading", SIGTERM, false, false, false, true},
        EarlyCase{"INTWhileLoadingWithSignalsIgnored", SIGINT, false, false, true, true},
        EarlyCase{"ReplayTERMWhileLoading", SIGTERM, true, false, false, true},
        EarlyCase{"ReplayINTWhileLoadingWithSignalsIgnored", SIGINT, true, false, true, true}),
    [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

} // namespace
