/*
 * Plays a recording's frames back at their recorded spacing, and turns two configuration strings
 * into at most one simulated device. configureFromEnvironment checks the mode first, then opens
 * the recording; replayDevice copies the device values and hands the reader on to the frame
 * source, which owns it from then on. Depth and video keep separate positions and start times but
 * share one reader and one loop length. streamStarted sets the time from which nextDue and
 * nextFrame work out when a frame is due.
 */
#include "replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace fakenect {
namespace {

class ReplaySource final : public FrameSource {
public:
    // Needs at least one frame, which makeReplaySource checks. The entries point into the frame
    // list of the member reader_, so they are built only after the move and the reader must live
    // as long as they do.
    explicit ReplaySource(recording::Reader reader) : reader_(std::move(reader)) {
        const auto& frames = reader_.frames();
        const double t0 = frames.front().time;
        for (const auto& f : frames)
            (f.kind == recording::FrameKind::Depth ? depth_ : video_)
                .entries.push_back({&f, toDuration(f.time - t0)});
        loop_ = toDuration(recording::loopSeconds(frames));
    }

    void streamStarted(Stream stream, Clock::time_point now) override {
        Track& t = track(stream);
        t.start = now;
        t.cursor = 0;
    }

    bool nextFrame(Stream stream, const freenect_frame_mode& mode, void* dst,
                   Clock::time_point now) override {
        Track& t = track(stream);
        if (t.entries.empty() || now < due(t, t.cursor)) return false;
        // Late frames still come in order, none skipped, so a replay shows every recorded
        // frame; after a long stall the timeline restarts from now instead of bursting.
        const Clock::duration late = now - due(t, t.cursor);
        // A frame due at 2.0 s but fetched at 3.5 s moves the start by 1.5 s, so the next one
        // follows at its recorded distance. A delay of exactly one second or less leaves the start
        // alone and the stream catches up.
        if (late > std::chrono::seconds(1)) t.start += late;
        const Entry& e = t.entries[t.cursor % t.entries.size()];
        // Advances before the file is read, so a frame that fails to load is passed over instead
        // of being tried again on the next call.
        ++t.cursor;
        return stream == Stream::Depth ? writeDepth(*e.frame, mode, dst)
                                       : writeVideo(*e.frame, mode, dst);
    }

    Clock::time_point nextDue(Stream stream, Clock::time_point) const override {
        const Track& t = stream == Stream::Depth ? depth_ : video_;
        return t.entries.empty() ? Clock::time_point::max() : due(t, t.cursor);
    }

private:
    struct Entry {
        const recording::FrameName* frame;
        Clock::duration offset; // from the recording's first frame
    };
    struct Track {
        std::vector<Entry> entries;
        Clock::time_point start{};
        std::uint64_t cursor = 0; // frames played since the stream started
    };

    static Clock::duration toDuration(double seconds) {
        // File names hold microseconds; rounding keeps 10.1 - 10.0 at 100 ms exactly.
        return std::chrono::round<std::chrono::microseconds>(
            std::chrono::duration<double>(seconds));
    }

    Track& track(Stream s) { return s == Stream::Depth ? depth_ : video_; }

    // The cursor runs on across loops: with 3 entries, n = 7 is entry 1 in the third pass, due at
    // start + its offset + 2 * loop_. The track must not be empty, or the division is by zero.
    Clock::time_point due(const Track& t, std::uint64_t n) const {
        const std::uint64_t size = t.entries.size();
        return t.start + t.entries[n % size].offset + loop_ * static_cast<int64_t>(n / size);
    }

    void failOnce(const recording::FrameName& f, const std::string& error) {
        // Looping meets the same bad file again on each pass; the set keeps that to one message
        // per file.
        if (reported_.insert(f.file).second) driverMessage("fakenect: replay: " + error);
    }

    bool writeDepth(const recording::FrameName& f, const freenect_frame_mode& mode, void* dst) {
        std::string error;
        if (!reader_.readDepth(f, depth16_, error)) {
            failOnce(f, error);
            return false;
        }
        // Registered depth and millimetres are what a recording holds; other formats get
        // the same millimetres, which is the closest offline stand-in.
        const std::size_t bytes =
            std::min<std::size_t>(std::max(mode.bytes, 0), recording::kDepthBytes);
        // Copies no more than the mode's size or one recorded frame, whichever is smaller; a
        // negative size copies nothing.
        std::memcpy(dst, depth16_.data(), bytes);
        return true;
    }

    bool writeVideo(const recording::FrameName& f, const freenect_frame_mode& mode, void* dst) {
        std::string error;
        if (!reader_.readColour(f, rgb_, error)) {
            failOnce(f, error);
            return false;
        }
        if (mode.bytes >= static_cast<int>(recording::kColourBytes)) {
            std::memcpy(dst, rgb_.data(), recording::kColourBytes);
        } else {
            // An 8-bit (infrared) mode: the colour frame's luminance, as far as it fits.
            auto* out = static_cast<std::uint8_t*>(dst);
            const std::size_t n =
                std::min<std::size_t>(std::max(mode.bytes, 0), recording::kPixels);
            // The weights add up to 256, so the shift brings the sum back to 0..255: white gives
            // 255, pure red 76.
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(
                    (77 * rgb_[3 * i] + 150 * rgb_[3 * i + 1] + 29 * rgb_[3 * i + 2]) >> 8);
        }
        return true;
    }

    recording::Reader reader_;
    Track depth_, video_;
    // Length of one pass, taken over both kinds of frame together so that depth and video stay in
    // step from loop to loop.
    Clock::duration loop_{};
    std::vector<std::uint16_t> depth16_;
    std::vector<std::uint8_t> rgb_;
    std::set<std::string> reported_;
};

} // namespace

std::unique_ptr<FrameSource> makeReplaySource(recording::Reader reader) {
    if (reader.frames().empty()) return nullptr;
    return std::make_unique<ReplaySource>(std::move(reader));
}

DeviceSpec replayDevice(recording::Reader reader) {
    DeviceSpec spec;
    const recording::DeviceInfo& info = reader.device();
    spec.serial = info.serial;
    spec.zeroPlane.dcmos_emitter_dist = info.emitterDistCm;
    spec.zeroPlane.dcmos_rcmos_dist = info.cameraDistCm;
    spec.zeroPlane.reference_distance = info.zeroPlaneDistMm;
    spec.zeroPlane.reference_pixel_size = info.zeroPlanePixelSizeMm;
    // Must come last: info refers into the reader, which is moved from here.
    spec.source = makeReplaySource(std::move(reader));
    return spec;
}

int configureFromEnvironment(const char* path, const char* sim) {
    const std::string mode = sim ? sim : "";
    const bool hasPath = path != nullptr && *path != '\0';
    if (mode == "none") return 0;
    int failAfter = -1;
    if (mode.rfind("unplug:", 0) == 0) {
        const std::string n = mode.substr(7);
        char* end = nullptr;
        const long v = std::strtol(n.c_str(), &end, 10);
        // The empty check is needed because strtol stops at the terminator for "unplug:" as well.
        // The upper bound makes the cast to int lossless and also rejects numbers that strtol
        // clamped.
        if (n.empty() || *end != '\0' || v < 0 || v > 1000000000) {
            driverMessage("fakenect: FAKENECT_SIM=" + mode + ": expected unplug:<frames>");
            return 0;
        }
        failAfter = static_cast<int>(v);
    } else if (!mode.empty() && mode != "nodata" && mode != "paced") {
        driverMessage("fakenect: unknown FAKENECT_SIM=" + mode +
                      " (none, nodata, unplug:N or paced)");
        return 0;
    }
    DeviceSpec spec;
    if (hasPath && mode != "paced") {
        recording::Reader reader;
        std::string error;
        if (!reader.open(path, error)) {
            driverMessage(std::string("fakenect: cannot replay ") + path + ": " + error);
            return 0;
        }
        spec = replayDevice(std::move(reader));
    } else if (mode.empty()) {
        driverMessage("fakenect: FAKENECT_PATH is not set: no recording to replay");
        return 0;
    } else {
        spec.source = makePacedSource(30);
    }
    // With a path, the device keeps the recording's serial and zero-plane values and loses only
    // its frames, so an unreadable recording still means no device.
    if (mode == "nodata") spec.source.reset();
    spec.failAfterFrames = failAfter;
    addDevice(std::move(spec));
    return 1;
}

} // namespace fakenect
