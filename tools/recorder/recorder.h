#pragma once
// Records registered depth and RGB colour from a Kinect through libfreenect into a recording
// directory (layout in recording.h).
#include <atomic>
#include <cstdint>
#include <string>

namespace recorder {

struct Options {
    std::string outDir;
    // Which sensor: empty for the first in the order of camera serials (the one kinectFaces
    // opens); a listed serial; or a number N, the N-th in that order from 0.
    std::string device;
    std::uint64_t frames = 0; // stop once both streams have this many frames; 0: until stopped
};

struct Result {
    bool ok = false;
    bool created = false; // the recording directory was written
    std::string error;
    std::string hint; // what the user can do about the error; may be empty
    std::uint64_t depthFrames = 0, colourFrames = 0;
};

// Runs until `stop` becomes true, the frame count is reached, or the device fails. Frames are
// written as they arrive, each listed in INDEX.txt once its file is complete.
Result record(const Options& options, const std::atomic<bool>& stop);

} // namespace recorder
