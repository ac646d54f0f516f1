/*
 * Runs the recorder against simulated Kinects and checks what lands on disk by reading it back
 * with the recording reader. A test adds devices to fakenect, queues synthetic frames on them,
 * calls the recorder through the fixture's run helper, then compares the result and the folder
 * with the same generated frames. The fake's device list is shared by the whole process, so it is
 * reset around a test and again wherever one test makes a second run. Cases cover a normal
 * recording, a replay recorded again, a device that stops delivering, a requested stop, the choice
 * among sensors and sensors that cannot be opened.
 */
#include "recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakenect.h"
#include "recording.h"
#include "replay.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Samples stay within 0 to 10000, and a step of n shifts each one by 1000 modulo 10001: pixel 0 is
// 0, 1000 and 2000 for n = 0, 1 and 2. Frames that are swapped or repeated therefore compare
// unequal.
std::vector<std::uint16_t> depthFrame(int n) {
    std::vector<std::uint16_t> d(recording::kPixels);
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<std::uint16_t>((i * 7 + n * 1000) % 10001);
    return d;
}

// The cast wraps modulo 256, so byte 0 is 0, 31 and 62 for n = 0, 1 and 2, and byte 20 of frame 0
// is 260 - 256 = 4.
std::vector<std::uint8_t> colourFrame(int n) {
    std::vector<std::uint8_t> c(recording::kColourBytes);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<std::uint8_t>(i * 13 + n * 31);
    return c;
}

struct Frames {
    std::vector<std::vector<std::uint16_t>> depth;
    std::vector<std::vector<std::uint8_t>> colour;
};

// Splits the frames by stream and keeps the order within a stream; how depth and colour were
// interleaved is lost. The checks are EXPECT because gtest's ASSERT macros need a function that
// returns void, so a frame that fails to read still adds an entry.
Frames readAll(const recording::Reader& r) {
    Frames f;
    std::string error;
    for (const auto& name : r.frames()) {
        if (name.kind == recording::FrameKind::Depth) {
            f.depth.emplace_back();
            EXPECT_TRUE(r.readDepth(name, f.depth.back(), error)) << error;
        } else {
            f.colour.emplace_back();
            EXPECT_TRUE(r.readColour(name, f.colour.back(), error)) << error;
        }
    }
    return f;
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override { fakenect::reset(); }
    void TearDown() override { fakenect::reset(); }

    // One device with its own calibration and three frames of each stream queued.
    int addQueuedDevice(int failAfterFrames = -1) {
        fakenect::DeviceSpec spec;
        spec.serial = "B00367707227042B";
        // These differ from the defaults of 7.5, 2.4, 120 and 0.1042, so a recorder that wrote
        // default calibration would be caught.
        spec.zeroPlane = {7.25f, 2.5f, 121.0f, 0.105f};
        spec.failAfterFrames = failAfterFrames;
        const int h = fakenect::addDevice(std::move(spec));
        for (int n = 0; n < 3; ++n) {
            fakenect::queueDepthFrame(h, depthFrame(n));
            fakenect::queueVideoFrame(h, colourFrame(n));
        }
        return h;
    }

    // Hands back the result unchecked, so that tests of refusals can use it too. The fixture's
    // stop flag goes along, which lets another thread end the run.
    recorder::Result run(const fs::path& dir, std::uint64_t frames,
                         const std::string& device = "") {
        recorder::Options o;
        o.outDir = dir.string();
        o.frames = frames;
        o.device = device;
        return recorder::record(o, stop);
    }

    // The serial in a recording's device.txt.
    static std::string recordedSerial(const fs::path& dir) {
        recording::Reader reader;
        std::string error;
        EXPECT_TRUE(reader.open(dir.string(), error)) << error;
        return reader.device().serial;
    }

    // Must be declared before base, which is initialised from it; the folder has to outlive the
    // recordings made below it.
    TempDir tmp;
    const fs::path base = tmp.path();
    std::atomic<bool> stop{false};
};

} // namespace

TEST_F(Recorder, RecordsRegisteredDepthColourAndCalibration) {
    addQueuedDevice();
    const auto r = run(base / "a", 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.depthFrames, 3u);
    EXPECT_EQ(r.colourFrames, 3u);

    // The flags collect over the whole call log, so other mode calls before or after the wanted
    // one do no harm.
    bool registered = false, rgb = false;
    for (const auto& c : fakenect::callsFor(0)) {
        registered |= c.name == "set_depth_mode" && c.value == FREENECT_DEPTH_REGISTERED;
        rgb |= c.name == "set_video_mode" && c.value == FREENECT_VIDEO_RGB;
    }
    EXPECT_TRUE(registered);
    EXPECT_TRUE(rgb);
    EXPECT_FALSE(fakenect::isOpen(0));

    recording::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open((base / "a").string(), error)) << error;
    EXPECT_EQ(reader.device().serial, "B00367707227042B");
    EXPECT_FLOAT_EQ(reader.device().emitterDistCm, 7.25f);
    EXPECT_FLOAT_EQ(reader.device().cameraDistCm, 2.5f);
    EXPECT_FLOAT_EQ(reader.device().zeroPlaneDistMm, 121.0f);
    EXPECT_FLOAT_EQ(reader.device().zeroPlanePixelSizeMm, 0.105f);
    const Frames f = readAll(reader);
    // ASSERT, because the loop below indexes three entries of both vectors.
    ASSERT_EQ(f.depth.size(), 3u);
    ASSERT_EQ(f.colour.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(f.depth[n], depthFrame(n)) << n;
        EXPECT_EQ(f.colour[n], colourFrame(n)) << n;
    }
}

TEST_F(Recorder, ReplayOfItsRecordingReproducesTheFrames) {
    addQueuedDevice();
    ASSERT_TRUE(run(base / "a", 3).ok);
    recording::Reader original;
    std::string error;
    ASSERT_TRUE(original.open((base / "a").string(), error)) << error;

    // Record the replay of the recording: the same frames in the same order, the same
    // calibration.
    fakenect::reset();
    // The replay takes its frames from the reader, which stays open for this run and is read once
    // more for the comparison below.
    fakenect::addDevice(fakenect::replayDevice(original));
    const auto r = run(base / "b", 3);
    ASSERT_TRUE(r.ok) << r.error;
    recording::Reader again;
    ASSERT_TRUE(again.open((base / "b").string(), error)) << error;
    EXPECT_EQ(again.device().serial, original.device().serial);
    EXPECT_FLOAT_EQ(again.device().zeroPlaneDistMm, 121.0f);
    const Frames a = readAll(original), b = readAll(again);
    EXPECT_EQ(b.depth, a.depth);
    EXPECT_EQ(b.colour, a.colour);
}

TEST_F(Recorder, UnpluggedDeviceEndsWithAnErrorAndAValidRecording) {
    addQueuedDevice(/*failAfterFrames=*/2);
    const auto r = run(base / "a", 3);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("stopped delivering"), std::string::npos) << r.error;
    recording::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open((base / "a").string(), error)) << error;
    // The index must list exactly the frames that were counted. Two in total means one of each
    // kind, since the reader refuses a recording with only one stream.
    EXPECT_EQ(reader.frames().size(), r.depthFrames + r.colourFrames);
    EXPECT_EQ(r.depthFrames + r.colourFrames, 2u);
}

TEST_F(Recorder, StopsWhenAskedAndRefusesMissingDevices) {
    const int h = fakenect::addDevice(fakenect::DeviceSpec{}); // opens, never delivers
    bool streaming = false;
    std::thread stopper([&] {
        // Waiting for the stream to start makes sure that the stop reaches a running recorder. The
        // flag is set whatever the wait returned, so a failed wait shows up in the check below and
        // not as a hang.
        streaming = fakenect::waitForCall(h, "start_video");
        stop.store(true);
    });
    const auto r = run(base / "a", 0);
    // The join must come before streaming is read: it is a plain bool written by the other thread.
    stopper.join();
    EXPECT_TRUE(streaming) << "stopped before the recorder started its streams";
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.depthFrames, 0u);

    fakenect::reset();
    // Without this the second run would begin with a stop already requested.
    stop.store(false);
    const auto none = run(base / "b", 3);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.created);
    EXPECT_EQ(none.error, "no Kinect found");
    EXPECT_EQ(none.hint, "");
    EXPECT_FALSE(fs::exists(base / "b"));
}

// The sensor is chosen as kinectFaces chooses it: by the order of camera serials, not by
// libfreenect's index (which puts the sensor plugged in last first); or by its serial.
TEST_F(Recorder, DeviceIsChosenInTheOrderOfSerialsOrByItsSerial) {
    struct Case {
        const char* device;
        const char* serial; // recorded; nullptr: refused with the error
        const char* error;
    };
    // Short numbers are positions in serial order, counted from 0, so with two sensors "2" is the
    // first one out of range. An empty choice takes the first. The refusals list the serials there
    // are to choose from.
    const Case cases[] = {
        {"", "A00362A08602047A", ""},
        {"0", "A00362A08602047A", ""},
        {"1", "B00367707440042B", ""},
        {"B00367707440042B", "B00367707440042B", ""},
        {"2", nullptr, "no sensor 2 (2 listed: A00362A08602047A, B00367707440042B)"},
        {"C00000000000000C", nullptr,
         "no sensor with serial C00000000000000C (2 listed: A00362A08602047A, B00367707440042B)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // SetUp runs once for the whole test, so the devices of the previous case have to be
        // cleared here.
        fakenect::reset();
        for (const char* serial : {"A00362A08602047A", "B00367707440042B"}) {
            fakenect::DeviceSpec spec;
            spec.serial = serial;
            const int h = fakenect::addDevice(std::move(spec));
            fakenect::queueDepthFrame(h, depthFrame(1));
            fakenect::queueVideoFrame(h, colourFrame(1));
        }
        // A folder of its own for each case, since a folder that already holds a recording is
        // refused.
        const fs::path dir = base / std::to_string(n++);
        const auto r = run(dir, 1, c.device);
        if (c.serial != nullptr) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(recordedSerial(dir), c.serial);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.created);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// A sensor that cannot be opened is told apart from no sensor at all, with the reason.
TEST_F(Recorder, SensorThatCannotBeOpenedIsNamedWithTheReason) {
    fakenect::DeviceSpec denied;
    denied.accessDenied = true;
    fakenect::addDevice(std::move(denied));
    auto r = run(base / "a", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.created);
    EXPECT_EQ(r.error, "no Kinect can be opened (1 attached)");
    // A search with rfind from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the hint free.
    EXPECT_EQ(r.hint.rfind("hint: a Kinect is attached but cannot be opened: check the USB "
                           "permissions",
                           0),
              0u)
        << r.hint;

    fakenect::reset();
    fakenect::DeviceSpec busy;
    busy.serial = "A00364A11700045A";
    busy.openFails = true;
    fakenect::addDevice(std::move(busy));
    r = run(base / "b", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "could not open sensor A00364A11700045A");
    EXPECT_EQ(r.hint.rfind("hint: the sensor is busy", 0), 0u) << r.hint;
    // A refused sensor must leave no empty folder behind.
    EXPECT_FALSE(fs::exists(base / "a"));
    EXPECT_FALSE(fs::exists(base / "b"));
}
