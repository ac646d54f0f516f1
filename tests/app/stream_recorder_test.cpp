// The recorder behind the r key: what it writes replays through our replay driver with the
// same frames, it never waits for a slow disk (frames are dropped and counted instead), and a
// failed write stops it with the reason. scripts/test.sh also runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <libfreenect.h>

#include "replay.h"
#include "streamRecorder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Drives StreamRecorder in two ways. One test records made frames to a real folder, reads them
// back with recording::Reader and plays them through the replay source. Two others give the
// recorder a GatedSink in place of the disk, so that the test decides when a write may end and
// whether it fails. Frames are added on the test's thread and written on another, so the tests
// that record call finish and then wait before they read the final summary.
std::vector<std::uint16_t> depthFrame(std::uint16_t seed) {
    std::vector<std::uint16_t> mm(recording::kPixels);
    // Values wrap at 10000, which fits 16 bits, so the cast loses nothing. Seeds 1, 2 and 3 differ
    // at every pixel, so a swapped or repeated frame cannot pass the comparison.
    for (std::size_t i = 0; i < mm.size(); ++i)
        mm[i] = static_cast<std::uint16_t>((i * 7 + seed) % 10000);
    return mm;
}

// The cast wraps the pattern at 256; another seed shifts every byte, so two frames are never equal
// by chance.
std::vector<std::uint8_t> colourFrame(std::uint8_t seed) {
    std::vector<std::uint8_t> rgb(recording::kColourBytes);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return rgb;
}

TEST(StreamRecorder, WritesARecordingThatReplaysTheSameFrames) {
    TempDir tmp;
    const std::string dir = (tmp.path() / "rec").string();
    recording::DeviceInfo device;
    device.serial = "A00364A11700045A";
    device.zeroPlaneDistMm = 121.5f;
    std::string error;
    auto recorder = StreamRecorder::create(dir, device, error);
    ASSERT_TRUE(recorder) << error;

    const std::vector<std::vector<std::uint16_t>> depth = {depthFrame(1), depthFrame(2),
                                                           depthFrame(3)};
    const std::vector<std::vector<std::uint8_t>> colour = {colourFrame(1), colourFrame(2)};
    recorder->addDepth(10.00, depth[0].data());
    recorder->addColour(10.00, colour[0].data());
    recorder->addDepth(10.05, depth[1].data());
    recorder->addDepth(10.10, depth[2].data());
    recorder->addColour(10.10, colour[1].data());
    // Frames still queued at this point are written out and not thrown away: the summary below
    // expects all five.
    recorder->finish();
    recorder->wait();
    ASSERT_TRUE(recorder->isDone());
    const StreamRecorder::Summary s = recorder->summary();
    EXPECT_EQ(s.depthFrames, 3u);
    EXPECT_EQ(s.colourFrames, 2u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.error, "");
    // The length comes from the frames' own times, 10.10 - 10.00, and not from how long the test
    // took.
    EXPECT_NEAR(s.seconds, 0.10, 1e-9);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        bytes += entry.file_size();
    // The size must cover every file in the folder, so it is compared after wait, when nothing
    // more is being written.
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_GT(bytes, 3 * recording::kDepthBytes + 2 * recording::kColourBytes);

    recording::Reader reader;
    ASSERT_TRUE(reader.open(dir, error)) << error;
    EXPECT_EQ(reader.device().serial, device.serial);
    EXPECT_FLOAT_EQ(reader.device().zeroPlaneDistMm, 121.5f);
    ASSERT_EQ(reader.frames().size(), 5u);

    // Played by the replay driver, each stream gives its frames in the order taken in.
    auto source = fakenect::makeReplaySource(reader);
    ASSERT_TRUE(source);
    const auto start = fakenect::Clock::now();
    source->streamStarted(fakenect::Stream::Depth, start);
    source->streamStarted(fakenect::Stream::Video, start);
    // Half a second is past the last frame at 0.10 s, so every frame is already due. Each call
    // must still give the next one in order and not skip to the newest, and the test need not
    // sleep.
    const auto later = start + std::chrono::milliseconds(500);
    const freenect_frame_mode depthMode =
        freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_REGISTERED);
    const freenect_frame_mode videoMode =
        freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
    std::vector<std::uint16_t> mm(recording::kPixels);
    for (const auto& expected : depth) {
        ASSERT_TRUE(source->nextFrame(fakenect::Stream::Depth, depthMode, mm.data(), later));
        EXPECT_EQ(mm, expected);
    }
    std::vector<std::uint8_t> rgb(recording::kColourBytes);
    for (const auto& expected : colour) {
        ASSERT_TRUE(source->nextFrame(fakenect::Stream::Video, videoMode, rgb.data(), later));
        EXPECT_EQ(rgb, expected);
    }
    // The size is given in millions of bytes, so the expected text is worked out from the folder's
    // real total.
    EXPECT_EQ(
        summaryText(s), "3 depth and 2 colour frames in 0.1 s, " + [&] {
            char mb[32];
            std::snprintf(mb, sizeof mb, "%.1f", bytes / 1e6);
            return std::string(mb);
        }() + " MB, 0 frames dropped");
}

// A stand-in for a disk: writes wait until the test lets them through, or fail from a count on.
class GatedSink : public StreamRecorder::Sink {
public:
    // The default of -1 never fails; 1 lets one write through and fails from the second on.
    explicit GatedSink(int failFrom = -1) : failFrom_(failFrom) {}
    // Only the first value of a frame is kept, which is enough to tell frames apart because the
    // gated tests fill each one with a single number.
    bool writeDepth(double time, const std::uint16_t* mm, std::string& error) override {
        return write(time, mm[0], error);
    }
    bool writeColour(double time, const std::uint8_t* rgb, std::string& error) override {
        return write(time, rgb[0], error);
    }
    // A fixed figure shows that the summary takes its size from the sink and does not work it out
    // from the frames.
    std::uintmax_t bytes() const override { return 42; }

    // The gate stays open once opened, so later writes pass without waiting.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // waiting_ is never cleared, so this tells only that the first write has begun, not that one
    // is blocked now.
    void waitForWriter() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_; });
    }
    std::vector<int> written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

private:
    bool write(double, int first, std::string& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        // The wait releases the mutex, so open and written can be called from the test's thread
        // while a write is held here.
        changed_.wait(lock, [this] { return open_; });
        // Only successful writes are counted, so after the first failure every later write fails
        // as well.
        if (failFrom_ >= 0 && static_cast<int>(written_.size()) >= failFrom_) {
            error = "No space left on device";
            return false;
        }
        written_.push_back(first);
        return true;
    }
    const int failFrom_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false, waiting_ = false;
    std::vector<int> written_;
};

TEST(StreamRecorder, ASlowDiskDropsAndCountsFramesInsteadOfWaiting) {
    auto sink = std::make_unique<GatedSink>();
    // The reference is taken before the pointer is moved, as the test still has to open the gate
    // and read what was written. It holds only while the recorder keeps the sink.
    GatedSink& disk = *sink;
    StreamRecorder recorder(std::move(sink), 2);
    const std::vector<std::uint16_t> first(recording::kPixels, 1), second(recording::kPixels, 2);
    recorder.addDepth(0.00, first.data());
    disk.waitForWriter(); // the writer holds the first frame, stuck on the disk
    recorder.addDepth(0.05, second.data());
    // Both slots are taken: these return at once, dropped.
    for (std::uint16_t n = 3; n <= 5; ++n) {
        const std::vector<std::uint16_t> more(recording::kPixels, n);
        recorder.addDepth(0.05 * n, more.data());
    }
    // The limit of 2 counts the frame being written as well as the one queued: frames 1 and 2 fill
    // it, and 3, 4 and 5 are dropped.
    EXPECT_EQ(recorder.summary().dropped, 3u);
    EXPECT_FALSE(recorder.isDone());
    disk.open();
    recorder.finish();
    recorder.wait();
    const StreamRecorder::Summary s = recorder.summary();
    EXPECT_EQ(disk.written(), (std::vector<int>{1, 2}));
    EXPECT_EQ(s.depthFrames, 2u);
    EXPECT_EQ(s.dropped, 3u);
    EXPECT_EQ(s.bytes, 42u);
    EXPECT_TRUE(recorder.isDone());
    EXPECT_FALSE(recorder.hasFailed());
}

TEST(StreamRecorder, AFailedWriteStopsTheRecordingWithItsReason) {
    auto sink = std::make_unique<GatedSink>(1);
    GatedSink& disk = *sink;
    // Opened before the recorder starts, so no write blocks and only the count decides the
    // failure.
    disk.open();
    StreamRecorder recorder(std::move(sink), 4);
    const std::vector<std::uint8_t> rgb(recording::kColourBytes, 9);
    recorder.addColour(0.0, rgb.data());
    recorder.addColour(0.1, rgb.data()); // this write fails
    // The failure happens on the writer's thread, so it is polled for; the bound of 10000 tries of
    // 1 ms keeps a recorder that never fails from hanging the test.
    for (int tries = 0; !recorder.hasFailed() && tries < 10000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(recorder.hasFailed());
    recorder.addColour(0.2, rgb.data()); // refused from now on
    recorder.finish();
    recorder.wait();
    const StreamRecorder::Summary s = recorder.summary();
    EXPECT_EQ(s.colourFrames, 1u);
    // Both the frame whose write failed and the one refused afterwards count as dropped.
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_EQ(s.error, "No space left on device");
}

TEST(StreamRecorder, AFolderThatHoldsARecordingIsRefused) {
    TempDir tmp;
    // An empty index is enough: the file's presence decides, not what it holds.
    tmp.write("INDEX.txt", "");
    std::string error;
    EXPECT_FALSE(StreamRecorder::create(tmp.path().string(), {}, error));
    EXPECT_NE(error.find("already holds a recording"), std::string::npos) << error;
}

} // namespace
