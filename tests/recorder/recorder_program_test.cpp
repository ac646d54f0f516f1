// The kinect_recorder program itself, built against the real libfreenect, run on our replay
// library in its place (LD_LIBRARY_PATH): what it records from a replay is that recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "recording.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Gives each test a temporary folder holding a known recording in "source", and an environment in
// which the recorder replays it. Tests start the program with run(), wait for it, and then compare
// its output, its status and the folder it wrote.
class RecorderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Four frames of each stream, 100 ms apart, each different, under a device of its own.
        recording::DeviceInfo info;
        // The tests expect this serial and these distances again in the copied recording, and the
        // serial also in the messages about sensors that were not found.
        info.serial = "A00362A11415103A";
        info.emitterDistCm = 7.3f;
        info.zeroPlaneDistMm = 121.5f;
        recording::Writer w;
        std::string error;
        ASSERT_TRUE(w.open((base / "source").string(), info, error)) << error;
        for (int n = 0; n < 4; ++n) {
            std::vector<std::uint16_t> depth(recording::kPixels);
            std::vector<std::uint8_t> colour(recording::kColourBytes);
            // The offset 977 * n sets the frames apart: frame 0 starts 0, 3, 6 and frame 1 starts
            // 977, 980, 983. Colour does the same with 41 * n, wrapping at 256, so a frame that is
            // lost, repeated or out of order shows up in the comparison.
            for (std::size_t i = 0; i < depth.size(); ++i)
                depth[i] = static_cast<std::uint16_t>((i * 3 + 977 * n) % 10000);
            for (std::size_t i = 0; i < colour.size(); ++i)
                colour[i] = static_cast<std::uint8_t>(i * 7 + 41 * n);
            // Depth is stamped 10 ms before the colour frame of the same n, so the two streams
            // alternate and the times rise from one write to the next.
            ASSERT_TRUE(w.writeDepth(5.0 + 0.1 * n, depth.data(), error)) << error;
            ASSERT_TRUE(w.writeColour(5.01 + 0.1 * n, colour.data(), error)) << error;
        }
        // The dynamic loader reads this variable when a program starts, so it takes effect in the
        // recorder processes started later and not in this test process.
        setenv("LD_LIBRARY_PATH", REPLAY_LIB_DIR, 1);
        setenv("FAKENECT_PATH", (base / "source").c_str(), 1);
        // A value set in the environment the tests were started from must not reach the recorder.
        unsetenv("FAKENECT_SIM");
    }

    // Puts the recorder's path in front as the program name, so callers pass only its arguments.
    // The caller owns the returned process and has to wait for it before reading its exit status.
    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KINECT_RECORDER};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, ChildProcess::Options{});
    }

    // The frames of a recording, depth and colour, in their order.
    static void readFrames(const recording::Reader& r,
                           std::vector<std::vector<std::uint16_t>>& depth,
                           std::vector<std::vector<std::uint8_t>>& colour) {
        // Frames are appended, so the vectors should start out empty. Each stream keeps its own
        // order, but how depth and colour were interleaved is not kept. The function returns void
        // because the ASSERT macros need that.
        std::string error;
        for (const auto& f : r.frames()) {
            if (f.kind == recording::FrameKind::Depth) {
                depth.emplace_back();
                ASSERT_TRUE(r.readDepth(f, depth.back(), error)) << error;
            } else {
                colour.emplace_back();
                ASSERT_TRUE(r.readColour(f, colour.back(), error)) << error;
            }
        }
    }

    TempDir tmp;
    // Members are initialised in the order of their declaration, so base has to stay below tmp,
    // whose path it takes.
    const fs::path base = tmp.path();
};

} // namespace

TEST_F(RecorderProgram, RecordingAReplayReproducesItsFramesAndDevice) {
    // Six frames of each: the four of the recording, then the first two again as it loops.
    auto p = run({(base / "copy").string(), "--frames", "6"});
    // The frame limit makes the program end by itself; the 60 seconds only keep a hung recorder
    // from blocking the test run.
    ASSERT_TRUE(p->waitForExit(seconds(60)));
    ASSERT_EQ(p->exitStatus(), 0) << p->err();
    EXPECT_EQ(p->out(),
              "recorded 6 depth and 6 colour frames into " + (base / "copy").string() + "\n");

    recording::Reader source, copy;
    std::string error;
    ASSERT_TRUE(source.open((base / "source").string(), error)) << error;
    ASSERT_TRUE(copy.open((base / "copy").string(), error)) << error;
    EXPECT_EQ(copy.device().serial, "A00362A11415103A");
    EXPECT_FLOAT_EQ(copy.device().emitterDistCm, 7.3f);
    // SetUp() leaves this distance and the pixel size at their defaults, so they are compared with
    // what the source recording holds instead of with a literal.
    EXPECT_FLOAT_EQ(copy.device().cameraDistCm, source.device().cameraDistCm);
    EXPECT_FLOAT_EQ(copy.device().zeroPlanePixelSizeMm, source.device().zeroPlanePixelSizeMm);
    EXPECT_FLOAT_EQ(copy.device().zeroPlaneDistMm, 121.5f);
    std::vector<std::vector<std::uint16_t>> d0, d1;
    std::vector<std::vector<std::uint8_t>> c0, c1;
    readFrames(source, d0, c0);
    readFrames(copy, d1, c1);
    ASSERT_EQ(d1.size(), 6u);
    ASSERT_EQ(c1.size(), 6u);
    for (std::size_t n = 0; n < 6; ++n) {
        // The source has four frames per stream, so n % 4 matches copied frames 4 and 5 with
        // source frames 0 and 1.
        EXPECT_TRUE(d1[n] == d0[n % 4]) << "depth frame " << n;
        EXPECT_TRUE(c1[n] == c0[n % 4]) << "colour frame " << n;
    }
    // The replay keeps the recorded order, so the times in the copy never go backwards.
    for (std::size_t i = 1; i < copy.frames().size(); ++i)
        EXPECT_GE(copy.frames()[i].time, copy.frames()[i - 1].time);
}

// Without --frames the recorder runs until it is interrupted, so the test first has to see that
// recording is under way. It does this by watching the index file grow.
TEST_F(RecorderProgram, CtrlCEndsWithStatusZeroAndAValidRecording) {
    auto p = run({(base / "copy").string()});
    // Wait until frames are being written, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    std::string index;
    // Polls every 20 ms until the index holds four line ends. The loop also ends at the deadline,
    // so the assertion after it tells the two outcomes apart and prints the recorder's error
    // output.
    while (std::chrono::steady_clock::now() < deadline) {
        index = readFile(base / "copy" / "INDEX.txt");
        if (std::count(index.begin(), index.end(), '\n') >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(std::count(index.begin(), index.end(), '\n'), 4) << p->err();
    p->sendSignal(SIGINT);
    ASSERT_TRUE(p->waitForExit(seconds(60)));
    // By default SIGINT would kill the process. A normal exit shows that the program caught the
    // signal and went on to finish by itself.
    ASSERT_TRUE(p->exitedNormally()) << "killed by signal " << p->termSignal();
    EXPECT_EQ(p->exitStatus(), 0) << p->err();
    recording::Reader copy;
    std::string error;
    ASSERT_TRUE(copy.open((base / "copy").string(), error)) << error;
    // How many frames were written before the signal depends on timing, so only a lower bound is
    // checked here, and only the start of the summary line below.
    EXPECT_GE(copy.frames().size(), 4u);
    EXPECT_NE(p->out().find("recorded "), std::string::npos) << p->out();
}

// Runs the recorder once per row of a table. Status 2 marks a command line that was refused, where
// the usage follows the message; status 1 marks a valid command line whose sensor or output folder
// could not be used.
TEST_F(RecorderProgram, RefusalsGiveAnErrorLineAndAFailureStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* replay; // FAKENECT_PATH, or nullptr to keep the good recording
        int status;
        std::string err; // standard error, up to the usage that follows a bad command line
    };
    // The rows share this folder, and no run may create it, which is checked after each one.
    const std::string out = (base / "out").string();
    const Case cases[] = {
        {"no arguments", {}, nullptr, 2, "kinect_recorder: no OUTDIR to record into\n"},
        {"bad frame count",
         {out, "--frames", "x"},
         nullptr,
         2,
         "kinect_recorder: --frames: 'x' is not a number of frames\n"},
        {"negative frame count",
         {out, "--frames", "-3"},
         nullptr,
         2,
         "kinect_recorder: --frames: '-3' is not a number of frames\n"},
        {"frame count missing",
         {out, "--frames"},
         nullptr,
         2,
         "kinect_recorder: option '--frames' needs a value\n"},
        {"unknown option",
         {out, "--fast"},
         nullptr,
         2,
         "kinect_recorder: unknown option '--fast'\n"},
        {"two folders", {out, "more"}, nullptr, 2, "kinect_recorder: unexpected argument 'more'\n"},
        {"no such device",
         {out, "--device", "1"},
         nullptr,
         1,
         "kinect_recorder: no sensor 1 (1 listed: A00362A11415103A)\n"},
        {"no such serial",
         {out, "--device", "B00000000000000B"},
         nullptr,
         1,
         "kinect_recorder: no sensor with serial B00000000000000B (1 listed: A00362A11415103A)\n"},
        {"no device at all",
         {out},
         "/nonexistent-recording",
         1,
         "fakenect: cannot replay /nonexistent-recording: recording directory "
         "\"/nonexistent-recording\" does not exist\nkinect_recorder: no Kinect found\n"},
        {"recording already there",
         {(base / "source").string()},
         nullptr,
         1,
         "kinect_recorder: " + (base / "source").string() +
             " already holds a recording (INDEX.txt exists)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, so the missing recording of one case does not carry over into
        // the next. The temporary path lives until the call ends, and setenv() copies the string.
        setenv("FAKENECT_PATH", c.replay ? c.replay : (base / "source").c_str(), 1);
        auto p = run(c.args);
        ASSERT_TRUE(p->waitForExit(seconds(60)));
        ASSERT_TRUE(p->exitedNormally()) << "killed by signal " << p->termSignal();
        EXPECT_EQ(p->exitStatus(), c.status);
        const std::string err = p->err();
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        // Searching with rfind() from position 0 can match only at the very start, so a result of
        // 0 means that the usage follows the message directly. For the other status, the message
        // must be the whole of standard error.
        if (c.status == 2)
            EXPECT_EQ(
                err.substr(c.err.size()).rfind("Usage: kinect_recorder [OPTION]... OUTDIR\n", 0),
                0u)
                << err;
        else
            EXPECT_EQ(err, c.err);
        // Nothing recorded, and nothing said to be.
        EXPECT_EQ(p->out(), "");
        EXPECT_FALSE(fs::exists(base / "out"));
    }
}

// Usage that was asked for goes to standard output with status 0, whereas after a bad command line
// it goes to standard error. Neither spelling needs an OUTDIR.
TEST_F(RecorderProgram, HelpPrintsTheUsageAndEndsWithStatusZero) {
    for (const char* help : {"--help", "-h"}) {
        auto p = run({help});
        ASSERT_TRUE(p->waitForExit(seconds(60)));
        EXPECT_EQ(p->exitStatus(), 0);
        EXPECT_EQ(p->out().rfind("Usage: kinect_recorder [OPTION]... OUTDIR\n", 0), 0u) << p->out();
        EXPECT_NE(p->out().find("--device SERIAL|N"), std::string::npos) << p->out();
        EXPECT_EQ(p->err(), "");
    }
}

TEST_F(RecorderProgram, VersionPrintsTheProgramsVersionAndEndsWithStatusZero) {
    auto p = run({"--version"});
    ASSERT_TRUE(p->waitForExit(seconds(60)));
    EXPECT_EQ(p->exitStatus(), 0);
    // KF_VERSION has to expand to a string literal, since it is joined with its neighbours at
    // compile time.
    EXPECT_EQ(p->out(), "kinect_recorder " KF_VERSION "\n");
    EXPECT_EQ(p->err(), "");
}
