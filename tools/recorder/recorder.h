#pragma once
// Records registered depth and RGB colour from a Kinect through libfreenect into a recording
// directory (layout in recording.h).
#include <atomic>
#include <cstdint>
#include <string>

namespace recorder {

struct Options {
    std::string outDir;
    int deviceIndex = 0;
    std::uint64_t frames = 0; // stop once both streams have this many frames; 0: until stopped
};

struct Result {
    bool ok = false;
    std::string error;
    std::uint64_t depthFrames = 0, colourFrames = 0;
};

// Runs until `stop` becomes true, the frame count is reached, or the device fails. Frames are
// written as they arrive, each listed in INDEX.txt once its file is complete.
Result record(const Options& options, const std::atomic<bool>& stop);

} // namespace recorder
