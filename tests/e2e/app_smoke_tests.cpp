// The real program with no sensor attached (the real libfreenect finds no devices), started
// from another directory, under Xvfb: console lines, the watchdog, and every way it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "desktop.h"
#include "text_lines.h"

namespace {

const std::string kNoDevice = "[warning] ofxKinect: no available devices found";
const std::string kCleared = "[verbose] ofxKinect: context cleared";

std::string tries(int n) {
    return "[warning] ofxKinect: update(): device -1 isn't delivering data, reconnecting tries: " +
           std::to_string(n);
}

std::string caught(int sig) {
    return "[verbose] ofAppRunner: sighandler caught: " + std::to_string(sig);
}

std::vector<std::string> startLines() {
    return {"[verbose] ofxKinect: context inited", "[verbose] ofxKinect: no devices found",
            kNoDevice};
}

class App : public ::testing::Test {
protected:
    void start() {
        app = std::make_unique<ChildProcess>(std::vector<std::string>{KINECT_FACES}, options);
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(app->waitForOutput(kNoDevice + "\n", std::chrono::seconds(60)))
            << app->out() << app->err();
    }
    void finish() {
        ASSERT_TRUE(app->waitForExit(std::chrono::seconds(60))) << app->out();
        ASSERT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal() << "\n"
                                           << app->out() << app->err();
    }
    std::vector<std::string> lines() { return splitLines(app->out()); }

    ChildProcess::Options options; // started from "/", not the executable's directory
    std::unique_ptr<ChildProcess> app;
};

TEST_F(App, WithoutASensorTheWatchdogTriesFiveTimesThenStops) {
    start();
    ASSERT_TRUE(app->waitForOutput(tries(4) + "\n", std::chrono::seconds(60))) << app->out();
    const auto fourth = std::chrono::steady_clock::now();
    ASSERT_TRUE(app->waitForOutput(tries(5) + "\n" + kNoDevice + "\n", std::chrono::seconds(60)))
        << app->out();
    // A sixth try would come a little over 2 s after the fifth, as the fifth came after the
    // fourth: wait half as long again as that gap took here, so a slowed program is given
    // the time it needs to show one.
    const auto gap = std::chrono::steady_clock::now() - fourth;
    std::this_thread::sleep_for(
        std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(3), gap + gap / 2));
    app->sendSignal(SIGINT);
    finish();
    EXPECT_EQ(app->exitStatus(), 0);

    std::vector<std::string> expected = startLines();
    for (int n = 1; n <= 5; ++n) {
        expected.push_back(tries(n));
        expected.push_back(kNoDevice);
    }
    expected.push_back(caught(SIGINT));
    expected.push_back(kCleared);
    // Also: no calibration lines, and no verbose lines from window creation.
    EXPECT_EQ(lines(), expected) << app->err();
}

TEST_F(App, StartedElsewhereItFindsTheCascadeInTheDataFolder) {
    if (!std::filesystem::exists(std::string(SOURCE_DATA_DIR) +
                                 "/haarcascade_frontalface_alt3.xml"))
        GTEST_SKIP() << "no cascade in " << SOURCE_DATA_DIR << " (run scripts/setup-data.sh)";
    options.cwd = "/tmp";
    start();
    app->sendSignal(SIGINT);
    finish();
    EXPECT_EQ(app->err().find("couldn't load Haar cascade"), std::string::npos) << app->err();
}

struct SignalCase {
    int sig;
    bool exitsZero;
};

// Keeps ctest's list readable: the signal's name, not a byte dump.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "SIG" << sigabbrev_np(c.sig);
}

class AppSignal : public App, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(AppSignal, WritesTheLineAndShutsTheSensorContextDown) {
    start();
    app->sendSignal(GetParam().sig);
    finish();
    if (GetParam().exitsZero)
        EXPECT_EQ(app->exitStatus(), 0);
    else
        EXPECT_NE(app->exitStatus(), 0); // an abort is reported as a failure
    const std::vector<std::string> l = lines();
    ASSERT_GE(l.size(), 2u) << app->out();
    EXPECT_EQ(l[l.size() - 2], caught(GetParam().sig)) << app->out();
    EXPECT_EQ(l.back(), kCleared);
    EXPECT_EQ(countOccurrences(app->out(), "sighandler caught"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppSignal,
                         ::testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, true},
                                           SignalCase{SIGQUIT, true}, SignalCase{SIGHUP, true},
                                           SignalCase{SIGABRT, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.sig));
                         });

TEST_F(App, EscapeEndsWithStatusZero) {
    start();
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty()) << "no window for pid " << app->pid();
    runTool({XDOTOOL, "windowfocus", "--sync", id});
    // To the focused window, not by its id: the program ends on the press, and a release
    // sent to the window after it would find it gone (xdotool then fails with BadWindow).
    runTool({XDOTOOL, "key", "Escape"});
    finish();
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_EQ(lastLine(app->out()), kCleared) << app->out();
    EXPECT_EQ(countOccurrences(app->out(), "sighandler caught"), 0u);
}

TEST_F(App, CloseButtonEndsWithStatusZero) {
    start();
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty()) << "no window for pid " << app->pid();
    runTool({CLOSE_WINDOW, id});
    finish();
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_EQ(lastLine(app->out()), kCleared) << app->out();
}

// Another X client destroys the window instead of asking it to close: the program ends in order
// all the same, without a line of its own.
TEST_F(App, WindowDestroyedByAnotherClientEndsWithStatusZero) {
    start();
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty()) << "no window for pid " << app->pid();
    EXPECT_EQ(runTool({XDOTOOL, "getwindowname", id}), "\n"); // untitled without --title
    runTool({XDOTOOL, "windowclose", id});
    finish();
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_EQ(lastLine(app->out()), kCleared) << app->out();
    EXPECT_EQ(app->err(), "");
}

// The X class is what the desktop file's StartupWMClass names, so that the menu entry and the
// taskbar know the window as the program's; the title stays empty all the same.
TEST_F(App, WindowCarriesTheProgramsXClassAndNoTitle) {
    start();
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty()) << "no window for pid " << app->pid();
    EXPECT_EQ(runTool({XPROP, "-id", id, "WM_CLASS"}),
              "WM_CLASS(STRING) = \"kinectFaces\", \"kinectFaces\"\n");
    EXPECT_EQ(runTool({XDOTOOL, "getwindowname", id}), "\n");
    app->sendSignal(SIGINT);
    finish();
    EXPECT_EQ(app->exitStatus(), 0);
}

TEST_F(App, WithoutADisplayEndsWithTheErrorLineAndAFailureStatus) {
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    app = std::make_unique<ChildProcess>(std::vector<std::string>{KINECT_FACES}, options);
    finish();
    EXPECT_NE(app->exitStatus(), 0);
    EXPECT_NE(app->err().find("[ error ] ofAppGLFWWindow: couldn't init GLFW\n"), std::string::npos)
        << app->err();
    EXPECT_EQ(app->out().find("context inited"), std::string::npos); // setup never ran
}

} // namespace
