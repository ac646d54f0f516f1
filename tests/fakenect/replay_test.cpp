/*
 * Writes a small recording into a temporary directory and checks which frame the replay source
 * hands out at which moment. The fixture stores the frames with a writer and opens them with a
 * reader; the playback tests build a source from that reader, start a stream at a chosen time and
 * then ask for frames. The current time is an argument of each request, so no test has to wait for
 * a frame to fall due. The remaining tests cover the setup from environment values and the device
 * description. Driver state is shared by the whole process, so the fixture resets it before and
 * after each test.
 */
#include "replay.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using fakenect::Clock;
using fakenect::Stream;
using std::chrono::milliseconds;

namespace {

// Depth frames at 10.0, 10.1 and 10.3 s, colour at 10.05 s; each frame's pixels carry its
// number so the tests can see which one was played.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        fakenect::reset();
        recording::Writer w;
        std::string error;
        recording::DeviceInfo info;
        info.serial = "REPLAY0000000001";
        info.emitterDistCm = 7.0f;
        // A failed ASSERT in SetUp also keeps the test body from running, so no test works on a
        // half-written recording.
        ASSERT_TRUE(w.open(dir.string(), info, error)) << error;
        const double depthTimes[] = {10.0, 10.1, 10.3};
        for (int n = 0; n < 3; ++n) {
            // Frame n is filled with 1000 + n, which depthAt turns back into n: a pixel of 1002
            // means frame 2.
            std::vector<std::uint16_t> d(recording::kPixels, static_cast<std::uint16_t>(1000 + n));
            ASSERT_TRUE(w.writeDepth(depthTimes[n], d.data(), error));
            // The colour frame is written between depth frames 0 and 1, which keeps the times
            // rising over both streams: 10.0, 10.05, 10.1, 10.3.
            if (n == 0) {
                std::vector<std::uint8_t> c(recording::kColourBytes, 77);
                ASSERT_TRUE(w.writeColour(10.05, c.data(), error));
            }
        }
        // The writer is still in scope, so the reader must find all the frames without the writer
        // having been destroyed first.
        ASSERT_TRUE(reader.open(dir.string(), error)) << error;
        depthMode = freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_REGISTERED);
        videoMode = freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
    }
    void TearDown() override { fakenect::reset(); }

    // Which depth frame (0..2) is delivered at t0 + ms, or -1 for none.
    int depthAt(fakenect::FrameSource& s, int ms) {
        // All pixels of a frame are equal, so any index would do. The buffer starts as zeros: a
        // source that claimed a frame without filling it would give -1000, which differs from the
        // -1 for no frame.
        std::vector<std::uint16_t> buf(recording::kPixels);
        if (!s.nextFrame(Stream::Depth, depthMode, buf.data(), t0 + milliseconds(ms))) return -1;
        return buf[12345] - 1000;
    }

    TempDir tmp;
    // Initialised from tmp, so it must stay declared after it; members are initialised in the
    // order of their declaration.
    const fs::path dir = tmp.path() / "recording";
    recording::Reader reader;
    freenect_frame_mode depthMode{}, videoMode{};
    // Well away from the clock's epoch, so a source that measured from a default time point
    // instead of the stream's start would miss the expected times.
    const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
};

} // namespace

TEST_F(Replay, KeepsTheRecordedSpacingAndLoops) {
    auto s = fakenect::makeReplaySource(reader);
    s->streamStarted(Stream::Depth, t0);
    // Playing a frame moves the source on to the next one, so the order of these calls matters as
    // much as their times.
    EXPECT_EQ(depthAt(*s, 0), 0);
    EXPECT_EQ(depthAt(*s, 99), -1);
    // Frame 1 was recorded 0.1 s after frame 0. The refused request at 99 ms must not have moved
    // that due time.
    EXPECT_EQ(s->nextDue(Stream::Depth, t0), t0 + milliseconds(100));
    EXPECT_EQ(depthAt(*s, 100), 1);
    EXPECT_EQ(depthAt(*s, 250), -1);
    EXPECT_EQ(depthAt(*s, 300), 2);
    // One loop: 0.3 s of frames plus one mean interval (0.15 s).
    EXPECT_EQ(s->nextDue(Stream::Depth, t0), t0 + milliseconds(450));
    EXPECT_EQ(depthAt(*s, 449), -1);
    EXPECT_EQ(depthAt(*s, 450), 0);
    // In the second loop a frame is due at 450 ms plus its own offset, here 450 + 100.
    EXPECT_EQ(depthAt(*s, 550), 1);
}

TEST_F(Replay, LateFramesComeInOrderAndALongStallRestartsTheTimeline) {
    auto s = fakenect::makeReplaySource(reader);
    s->streamStarted(Stream::Depth, t0);
    // At 320 ms all three frames are due (0, 100 and 300 ms). Each call hands out one, oldest
    // first, and the fourth finds nothing because the next loop begins at 450 ms.
    EXPECT_EQ(depthAt(*s, 320), 0);
    EXPECT_EQ(depthAt(*s, 320), 1);
    EXPECT_EQ(depthAt(*s, 320), 2);
    EXPECT_EQ(depthAt(*s, 320), -1);
    // Frame 0 of the second loop was due at 450 ms; at 5 s it plays and the rest follow it
    // with their recorded spacing.
    EXPECT_EQ(depthAt(*s, 5000), 0);
    EXPECT_EQ(depthAt(*s, 5099), -1);
    EXPECT_EQ(depthAt(*s, 5100), 1);
    // A restarted stream plays from the first frame again.
    s->streamStarted(Stream::Depth, t0 + milliseconds(9000));
    // The last frame played was 1, so without the restart the next in line would have been frame
    // 2.
    EXPECT_EQ(depthAt(*s, 9000), 0);
}

TEST_F(Replay, ColourKeepsItsOffsetFromTheFirstFrame) {
    auto s = fakenect::makeReplaySource(reader);
    s->streamStarted(Stream::Video, t0);
    std::vector<std::uint8_t> buf(recording::kColourBytes);
    // The offset counts from the first frame of the whole recording, the depth frame at 10.0 s,
    // although only the video stream was started: 10.05 - 10.0 gives 50 ms.
    EXPECT_FALSE(s->nextFrame(Stream::Video, videoMode, buf.data(), t0 + milliseconds(49)));
    EXPECT_TRUE(s->nextFrame(Stream::Video, videoMode, buf.data(), t0 + milliseconds(50)));
    EXPECT_EQ(buf[0], 77);
    EXPECT_EQ(buf.back(), 77);
}

TEST_F(Replay, AFrameFileGoneLaterIsSkippedWithOneErrorLine) {
    auto s = fakenect::makeReplaySource(reader);
    // Removed after the reader has listed it, so the source meets the gap only when it comes to
    // play the frame.
    fs::remove(dir / reader.frames()[0].file);
    s->streamStarted(Stream::Depth, t0);
    ::testing::internal::CaptureStderr();
    // The missing frame leaves its slot empty and the others keep their times. The slot comes
    // round again at 450 ms, which gives the source a second chance to complain.
    EXPECT_EQ(depthAt(*s, 0), -1);
    EXPECT_EQ(depthAt(*s, 100), 1);
    EXPECT_EQ(depthAt(*s, 300), 2);
    EXPECT_EQ(depthAt(*s, 450), -1);
    EXPECT_EQ(depthAt(*s, 550), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fakenect: replay: missing file"), std::string::npos) << err;
    // The first newline is also the last character, so there is exactly one line. With empty text
    // both sides would be npos and compare equal, so the check before this one is needed too.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_F(Replay, EnvironmentModes) {
    // A null path or sim stands for a variable that is not set. An empty stderrPart demands that
    // nothing at all is printed.
    struct Case {
        const char* path; // "DIR": the test recording; "BAD": nothing; "FILE": a frame file
        const char* sim;
        int devices;
        const char* stderrPart;
    };
    const std::string bad = (dir / "nothing-here").string();
    const std::string file = (dir / "d-10.000000-0.pgm").string();
    const Case cases[] = {
        {"DIR", nullptr, 1, ""},
        {"BAD", nullptr, 0, "fakenect: cannot replay"},
        {"BAD", nullptr, 0, "does not exist"},
        {"FILE", nullptr, 0, "d-10.000000-0.pgm\" is not a directory"},
        {nullptr, nullptr, 0, "FAKENECT_PATH is not set"},
        {"DIR", "none", 0, ""},
        {nullptr, "nodata", 1, ""},
        {"DIR", "unplug:30", 1, ""},
        {"DIR", "unplug:x", 0, "expected unplug:<frames>"},
        {nullptr, "paced", 1, ""},
        {"DIR", "sometimes", 0, "unknown FAKENECT_SIM=sometimes"},
    };
    for (const Case& c : cases) {
        // The device count is checked for each case, so devices from the case before must not
        // carry over.
        fakenect::reset();
        const std::string path = c.path == nullptr               ? ""
                                 : std::string(c.path) == "DIR"  ? dir.string()
                                 : std::string(c.path) == "FILE" ? file
                                                                 : bad;
        ::testing::internal::CaptureStderr();
        // The string cannot hold a null, so an unset path is passed on as a null pointer here and
        // not as an empty string.
        const int n = fakenect::configureFromEnvironment(c.path ? path.c_str() : nullptr, c.sim);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(n, c.devices) << (c.sim ? c.sim : "-");
        if (*c.stderrPart)
            EXPECT_NE(err.find(c.stderrPart), std::string::npos) << err;
        else
            EXPECT_TRUE(err.empty()) << err;
        freenect_context* ctx = nullptr;
        ASSERT_EQ(freenect_init(&ctx, nullptr), 0);
        // The count reported by the setup call must also be what a program sees through the
        // driver's own interface.
        EXPECT_EQ(freenect_num_devices(ctx), c.devices);
        freenect_shutdown(ctx);
    }
}

TEST_F(Replay, DeviceCarriesTheRecordingsSerialAndZeroPlane) {
    const fakenect::DeviceSpec spec = fakenect::replayDevice(reader);
    EXPECT_EQ(spec.serial, "REPLAY0000000001");
    // Only this distance was set when the fixture wrote the recording; the three values below are
    // what comes out when nobody sets them.
    EXPECT_FLOAT_EQ(spec.zeroPlane.dcmos_emitter_dist, 7.0f);
    EXPECT_FLOAT_EQ(spec.zeroPlane.dcmos_rcmos_dist, 2.4f);
    EXPECT_FLOAT_EQ(spec.zeroPlane.reference_distance, 120.0f);
    EXPECT_FLOAT_EQ(spec.zeroPlane.reference_pixel_size, 0.1042f);
    EXPECT_NE(spec.source, nullptr);
}

// The longest span a recording may have still plays on time: every offset, and the loop of
// twice that, fit the clock's duration.
TEST_F(Replay, ARecordingAsLongAsAllowedKeepsItsTiming) {
    const fs::path longDir = tmp.path() / "long";
    recording::Writer w;
    std::string error;
    ASSERT_TRUE(w.open(longDir.string(), recording::DeviceInfo(), error)) << error;
    const std::vector<std::uint16_t> d(recording::kPixels, 1000);
    const std::vector<std::uint8_t> c(recording::kColourBytes, 77);
    ASSERT_TRUE(w.writeDepth(0.0, d.data(), error));
    ASSERT_TRUE(w.writeColour(0.0, c.data(), error));
    ASSERT_TRUE(w.writeDepth(recording::kMaxSpanSeconds, d.data(), error));
    recording::Reader longReader;
    ASSERT_TRUE(longReader.open(longDir.string(), error)) << error;
    auto s = fakenect::makeReplaySource(longReader);
    s->streamStarted(Stream::Depth, t0);
    std::vector<std::uint16_t> buf(recording::kPixels);
    ASSERT_TRUE(s->nextFrame(Stream::Depth, depthMode, buf.data(), t0));
    // The cast drops any fraction, so the expected times are exact only while the limit is a whole
    // number of seconds.
    const auto span = std::chrono::seconds(static_cast<long>(recording::kMaxSpanSeconds));
    EXPECT_EQ(s->nextDue(Stream::Depth, t0), t0 + span);
    ASSERT_TRUE(s->nextFrame(Stream::Depth, depthMode, buf.data(), t0 + span));
    // One loop: the span plus one mean interval, which is the span itself here.
    EXPECT_EQ(s->nextDue(Stream::Depth, t0), t0 + 2 * span);
}
