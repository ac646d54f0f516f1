// Our driver against libfreenect's own conventions, where a client relying on them would
// see a difference: the frame-mode tables, mode checks, stream start and stop results, and
// frames delivered into the driver's buffer when the client sets none.
#include <gtest/gtest.h>
#include <libfreenect.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "fakenect.h"

namespace {

// One medium frame is 307200 pixels. Queued frames and client buffers are sized by it, and it has
// to match the mode in use, because libfreenect takes a buffer as a bare pointer without a length.
constexpr size_t kPixels = 640 * 480;

// One row of the mode tables. The format is a plain int because it holds a video or a depth
// format, and the depth flag decides which enum it is read as.
struct ModeCase {
    bool depth;
    freenect_resolution resolution;
    int format;
    // In the rows of real modes, bytes is width * height * (bits + padding) / 8: 10-bit infrared
    // is 640 * 488 * 16 / 8 = 624640, and its packed form, without padding, 640 * 488 * 10 / 8 =
    // 390400.
    int bytes, width, height, bits, padding, framerate; // bytes 0: no such mode
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ModeCase's namespace;
// otherwise a failing case is printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << (c.depth ? "depth" : "video") << " resolution " << c.resolution << " format "
        << c.format;
}

freenect_frame_mode find(const ModeCase& c) {
    return c.depth ? freenect_find_depth_mode(c.resolution,
                                              static_cast<freenect_depth_format>(c.format))
                   : freenect_find_video_mode(c.resolution,
                                              static_cast<freenect_video_format>(c.format));
}

class ModeTableTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTableTest, FindGivesLibfreenectsMode) {
    const ModeCase& c = GetParam();
    const freenect_frame_mode m = find(c);
    // For a combination the tables lack, only the invalid mark is checked; the row's zeros are not
    // compared with the other fields.
    if (c.bytes == 0) {
        EXPECT_EQ(m.is_valid, 0);
        return;
    }
    ASSERT_NE(m.is_valid, 0);
    EXPECT_EQ(m.resolution, c.resolution);
    // dummy shares a union with video_format and depth_format, so one comparison serves both kinds
    // of mode.
    EXPECT_EQ(m.dummy, c.format);
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_EQ(m.data_bits_per_pixel, c.bits);
    EXPECT_EQ(m.padding_bits_per_pixel, c.padding);
    EXPECT_EQ(m.framerate, c.framerate);
}

constexpr freenect_resolution kLow = FREENECT_RESOLUTION_LOW;
constexpr freenect_resolution kMedium = FREENECT_RESOLUTION_MEDIUM;
constexpr freenect_resolution kHigh = FREENECT_RESOLUTION_HIGH;

// Values as the installed libfreenect 0.5.3 reports them.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTableTest,
    ::testing::Values(
        ModeCase{false, kMedium, FREENECT_VIDEO_RGB, 921600, 640, 480, 24, 0, 30},
        ModeCase{false, kHigh, FREENECT_VIDEO_RGB, 3932160, 1280, 1024, 24, 0, 10},
        ModeCase{false, kMedium, FREENECT_VIDEO_IR_8BIT, 312320, 640, 488, 8, 0, 30},
        ModeCase{false, kHigh, FREENECT_VIDEO_IR_8BIT, 1310720, 1280, 1024, 8, 0, 10},
        ModeCase{false, kMedium, FREENECT_VIDEO_IR_10BIT, 624640, 640, 488, 10, 6, 30},
        ModeCase{false, kMedium, FREENECT_VIDEO_IR_10BIT_PACKED, 390400, 640, 488, 10, 0, 30},
        ModeCase{false, kMedium, FREENECT_VIDEO_YUV_RAW, 614400, 640, 480, 16, 0, 15},
        ModeCase{false, kLow, FREENECT_VIDEO_RGB, 0, 0, 0, 0, 0, 0},
        ModeCase{false, kHigh, FREENECT_VIDEO_YUV_RGB, 0, 0, 0, 0, 0, 0},
        ModeCase{true, kMedium, FREENECT_DEPTH_REGISTERED, 614400, 640, 480, 16, 0, 30},
        ModeCase{true, kMedium, FREENECT_DEPTH_MM, 614400, 640, 480, 16, 0, 30},
        ModeCase{true, kMedium, FREENECT_DEPTH_11BIT, 614400, 640, 480, 11, 5, 30},
        ModeCase{true, kMedium, FREENECT_DEPTH_11BIT_PACKED, 422400, 640, 480, 11, 0, 30},
        ModeCase{true, kMedium, FREENECT_DEPTH_10BIT_PACKED, 384000, 640, 480, 10, 0, 30},
        ModeCase{true, kHigh, FREENECT_DEPTH_MM, 0, 0, 0, 0, 0, 0}));

TEST(ModeTable, NumberedModesAreTheOnesFindReturns) {
    // The counts are fixed here because the loops below run to whatever count the driver gives and
    // would not notice a missing mode.
    EXPECT_EQ(freenect_get_video_mode_count(), 12);
    EXPECT_EQ(freenect_get_depth_mode_count(), 6);
    for (int i = 0; i < freenect_get_video_mode_count(); ++i) {
        const freenect_frame_mode m = freenect_get_video_mode(i);
        ASSERT_NE(m.is_valid, 0) << i;
        const freenect_frame_mode f = freenect_find_video_mode(m.resolution, m.video_format);
        // Compares whole structs, reserved field included. Two entries with the same resolution
        // and format would fail too, since a search can return only one of them.
        EXPECT_EQ(std::memcmp(&m, &f, sizeof m), 0) << i;
    }
    for (int i = 0; i < freenect_get_depth_mode_count(); ++i) {
        const freenect_frame_mode m = freenect_get_depth_mode(i);
        ASSERT_NE(m.is_valid, 0) << i;
        const freenect_frame_mode f = freenect_find_depth_mode(m.resolution, m.depth_format);
        EXPECT_EQ(std::memcmp(&m, &f, sizeof m), 0) << i;
    }
    // Indexes just outside the table must give an invalid mode.
    EXPECT_EQ(freenect_get_video_mode(-1).is_valid, 0);
    EXPECT_EQ(freenect_get_video_mode(freenect_get_video_mode_count()).is_valid, 0);
    EXPECT_EQ(freenect_get_depth_mode(freenect_get_depth_mode_count()).is_valid, 0);
}

// One device opened through our own context, no sensor connection involved.
class DriverTest : public ::testing::Test {
protected:
    // The device is added before the open, which takes it by index 0. A failed assertion leaves
    // this method early, with ctx or dev still null.
    void SetUp() override {
        fakenect::reset();
        fakenect::DeviceSpec spec;
        spec.serial = "A00000000000001A";
        handle = fakenect::addDevice(std::move(spec));
        ASSERT_EQ(freenect_init(&ctx, nullptr), 0);
        ASSERT_EQ(freenect_open_device(ctx, &dev, 0), 0);
    }
    // Runs even when SetUp failed, hence the check of ctx. The tests leave dev open, so the
    // context is shut down before the driver is reset.
    void TearDown() override {
        if (ctx) freenect_shutdown(ctx);
        fakenect::reset();
    }
    // Static because libfreenect takes a plain C function; the test is reached through the user
    // pointer, which must be set before frames arrive. The first word is copied here, while the
    // frame is being delivered.
    static void onDepth(freenect_device* d, void* data, uint32_t) {
        auto* self = static_cast<DriverTest*>(freenect_get_user(d));
        self->depthData = data;
        self->firstDepthWord = data ? *static_cast<const uint16_t*>(data) : 0;
    }

    // Names the device in fakenect calls, while libfreenect calls take dev.
    int handle = -1;
    freenect_context* ctx = nullptr;
    freenect_device* dev = nullptr;
    // Also tells the polling loop that a frame came: it stays null until then.
    void* depthData = nullptr;
    uint16_t firstDepthWord = 0;
};

TEST_F(DriverTest, SetModeTakesTheTablesModeAndRefusesOthers) {
    freenect_frame_mode altered =
        freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_REGISTERED);
    altered.bytes = 16; // libfreenect goes by its own table, not by the caller's fields
    ASSERT_EQ(freenect_set_depth_mode(dev, altered), 0);
    // The table's 614400 comes back, not the 16 passed in.
    EXPECT_EQ(freenect_get_current_depth_mode(dev).bytes, 640 * 480 * 2);
    EXPECT_EQ(freenect_get_current_depth_mode(dev).depth_format, FREENECT_DEPTH_REGISTERED);

    // Marked valid and with a plausible size, yet it matches no table entry, so both setters must
    // refuse it.
    freenect_frame_mode madeUp{};
    madeUp.is_valid = 1;
    madeUp.reserved = 0x7777;
    madeUp.bytes = 640 * 480 * 2;
    EXPECT_LT(freenect_set_depth_mode(dev, madeUp), 0);
    EXPECT_LT(freenect_set_video_mode(dev, madeUp), 0);
    // A refused mode leaves the earlier one in force.
    EXPECT_EQ(freenect_get_current_depth_mode(dev).depth_format, FREENECT_DEPTH_REGISTERED);
}

// Depth and video are each taken through start and stop. The refused second start must leave the
// stream running, as the single stop after it still succeeds.
TEST_F(DriverTest, StartingARunningStreamOrStoppingAStoppedOneFails) {
    EXPECT_LT(freenect_stop_depth(dev), 0);
    EXPECT_LT(freenect_stop_video(dev), 0);
    EXPECT_EQ(freenect_start_depth(dev), 0);
    EXPECT_LT(freenect_start_depth(dev), 0);
    EXPECT_EQ(freenect_stop_depth(dev), 0);
    EXPECT_LT(freenect_stop_depth(dev), 0);
    EXPECT_EQ(freenect_start_video(dev), 0);
    EXPECT_LT(freenect_start_video(dev), 0);
    EXPECT_EQ(freenect_stop_video(dev), 0);
}

TEST_F(DriverTest, WithoutAClientBufferFramesArriveInTheDriversOwn) {
    freenect_set_user(dev, this);
    freenect_set_depth_callback(dev, onDepth);
    ASSERT_EQ(freenect_set_depth_mode(
                  dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_MM)),
              0);
    // No buffer was set before this start, which is what makes the driver use its own.
    ASSERT_EQ(freenect_start_depth(dev), 0);
    fakenect::queueDepthFrame(handle, std::vector<uint16_t>(kPixels, 1234));
    // A zero timeout keeps each call from waiting; up to 100 calls are made, and the loop ends at
    // the first frame.
    timeval now{0, 0};
    for (int i = 0; i < 100 && depthData == nullptr; ++i)
        freenect_process_events_timeout(ctx, &now);
    ASSERT_NE(depthData, nullptr);
    EXPECT_EQ(firstDepthWord, 1234);
    // The driver's buffer is there to fall back to for the rest of the stream.
    std::vector<uint16_t> mine(kPixels);
    EXPECT_EQ(freenect_set_depth_buffer(dev, mine.data()), 0);
    // The stream is still running when mine is destroyed at the end of the test, so the driver
    // must have let go of it by then.
    EXPECT_EQ(freenect_set_depth_buffer(dev, nullptr), 0);
}

TEST_F(DriverTest, ClientBufferCannotBeDroppedFromAStreamStartedWithIt) {
    std::vector<uint16_t> mine(kPixels);
    ASSERT_EQ(freenect_set_depth_buffer(dev, mine.data()), 0);
    ASSERT_EQ(freenect_start_depth(dev), 0);
    // Started on the client's buffer, the stream has none of the driver's to fall back to, unlike
    // in the test above. Once it is stopped, the same call succeeds.
    EXPECT_LT(freenect_set_depth_buffer(dev, nullptr), 0);
    EXPECT_EQ(freenect_stop_depth(dev), 0);
    EXPECT_EQ(freenect_set_depth_buffer(dev, nullptr), 0);
}

} // namespace
