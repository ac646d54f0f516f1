// Feeds arbitrary text to the INDEX.txt, device.txt and frame name parsers; whatever they
// accept must format back to something they accept again.
#include "recording.h"

#include <cstdlib>

// A broken promise calls std::abort, which the fuzzer reports as a crash; refused text is a normal
// outcome and still returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::vector<recording::FrameName> frames;
    if (recording::parseIndex(text, frames, error)) {
        // Equal neighbouring times pass, since only a backward step breaks the promise of
        // parseIndex.
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i].time < frames[i - 1].time) std::abort();
    }
    recording::DeviceInfo info;
    if (recording::parseDeviceInfo(text, info, error)) {
        recording::DeviceInfo again;
        // Exact float comparison works because formatDeviceInfo writes the shortest text that
        // reads back to the very same float.
        if (!recording::parseDeviceInfo(recording::formatDeviceInfo(info), again, error) ||
            again.serial != info.serial || again.emitterDistCm != info.emitterDistCm ||
            again.cameraDistCm != info.cameraDistCm ||
            again.zeroPlanePixelSizeMm != info.zeroPlanePixelSizeMm ||
            again.zeroPlaneDistMm != info.zeroPlaneDistMm)
            std::abort();
    }
    recording::FrameName name;
    if (recording::parseFrameName(text, name, error) && name.file != text) std::abort();
    return 0;
}
