// Synthetic frames at a fixed rate, for runs without a test feeding frames.
#include <cstring>

#include "fakenect.h"

namespace fakenect {
namespace {

// Draws test pictures at a fixed rate, with a separate start time and frame number for each
// stream. Starting a stream resets both; nextFrame then draws once start plus frame number times
// period is reached, and nextDue reports that same moment so that event processing knows how long
// to sleep. The frame number also moves the picture. There is no locking, as calls arrive with the
// driver's lock held.
class PacedSource final : public FrameSource {
public:
    explicit PacedSource(int fps)
        : period_(std::chrono::microseconds(1000000 / (fps > 0 ? fps : 30))) {}

    void streamStarted(Stream stream, Clock::time_point now) override { at(stream) = {now, 0}; }

    bool nextFrame(Stream stream, const freenect_frame_mode& mode, void* dst,
                   Clock::time_point now) override {
        Pace& p = at(stream);
        if (now < p.start + period_ * p.frame) return false;
        // Behind schedule: skip to the newest due frame, as a camera does.
        p.frame = (now - p.start) / period_;
        const int width = mode.width, height = mode.height;
        if (stream == Stream::Depth)
            drawDepth(static_cast<uint16_t*>(dst), width, height, mode.bytes);
        else
            drawVideo(static_cast<uint8_t*>(dst), width, height, mode.bytes);
        ++p.frame;
        return true;
    }

    Clock::time_point nextDue(Stream stream, Clock::time_point) const override {
        const Pace& p = stream == Stream::Depth ? depth_ : video_;
        return p.start + period_ * p.frame;
    }

private:
    struct Pace {
        Clock::time_point start{};
        int64_t frame = 0;
    };
    Pace& at(Stream s) { return s == Stream::Depth ? depth_ : video_; }

    // A floor ramp from 800 mm to 3800 mm with a near square crossing it.
    void drawDepth(uint16_t* out, int width, int height, int bytes) const {
        // Modes with fewer than two bytes a pixel, such as the packed ones, leave the buffer
        // unchanged, though the frame still counts as delivered.
        if (width <= 0 || height <= 0 || bytes < width * height * 2) return;
        const int64_t f = depth_.frame;
        // The square moves 4 pixels a frame and starts again at the left after 160 frames at width
        // 640.
        const int sx = static_cast<int>((f * 4) % width), sy = height / 3;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The far end is the top row: at height 480 it gets 800 + 2993 = 3793 mm, and the
                // bottom row 800.
                uint16_t mm = static_cast<uint16_t>(800 + 3000 * (height - 1 - y) / height);
                if (x >= sx && x < sx + 120 && y >= sy && y < sy + 160) mm = 1500;
                out[y * width + x] = mm;
            }
        }
    }

    void drawVideo(uint8_t* out, int width, int height, int bytes) const {
        if (width <= 0 || height <= 0) return;
        // RGB gives 921,600 / 307,200 = 3 channels; a one byte format gives 1 and receives only
        // the horizontal gradient.
        const int channels = bytes / (width * height);
        // The shade wraps at 256, so it repeats every 64 frames.
        const uint8_t shade = static_cast<uint8_t>(video_.frame * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = out + (static_cast<size_t>(y) * width + x) * channels;
                const uint8_t px[3] = {static_cast<uint8_t>(x * 255 / width),
                                       static_cast<uint8_t>(y * 255 / height), shade};
                std::memcpy(p, px, static_cast<size_t>(channels < 3 ? channels : 3));
            }
        }
    }

    Clock::duration period_;
    Pace depth_, video_;
};

} // namespace

std::unique_ptr<FrameSource> makePacedSource(int framesPerSecond) {
    return std::make_unique<PacedSource>(framesPerSecond);
}

} // namespace fakenect
