// The frames the camera's streams send: the recorded frame a stream shows at a moment
// (frameAt, usb_kinect.h), read from the sensor's recording and encoded in the stream's mode
// once, then kept.
#include "emulator.h"

namespace usbkinect::emu {

const std::vector<uint8_t>& encodedFrame(Sensor& sensor, int mode, int64_t frameNumber) {
    const double elapsed = double(frameNumber) / 30.0;
    const bool depth = mode == kDepth11 || mode == kDepth10;
    std::size_t index = 0;
    // A recording that opened holds frames of both streams, so neither list is empty.
    if (sensor.hasRecording())
        index =
            frameAt(depth ? sensor.depthTimes : sensor.colourTimes, sensor.loopSeconds, elapsed);
    auto key = std::make_pair(mode, index);
    auto& encoded = sensor.cache->encoded;
    auto it = encoded.find(key);
    if (it != encoded.end()) return it->second;

    std::vector<uint16_t> mm(kPixels, 2000);
    std::vector<uint8_t> rgb(kPixels * 3, 128);
    std::string error;
    if (sensor.hasRecording() &&
        !(depth ? sensor.reader.readDepth(sensor.reader.frames()[index], mm, error)
                : sensor.reader.readColour(sensor.reader.frames()[index], rgb, error)))
        fail(error);
    std::vector<uint8_t> bytes;
    switch (mode) {
    case kDepth11:
        bytes = encodeDepth11(mm.data(), sensor.tables);
        break;
    case kDepth10:
        bytes = encodeDepth10(mm.data(), sensor.tables);
        break;
    case kBayerMedium:
        bytes = encodeBayer(rgb.data(), 640, 480);
        break;
    case kBayerHigh:
        bytes = encodeBayer(rgb.data(), 1280, 1024);
        break;
    case kInfrared:
        bytes = encodeInfrared10(rgb.data());
        break;
    default:
        bytes = encodeUyvy(rgb.data());
        break;
    }
    return encoded[key] = std::move(bytes);
}

} // namespace usbkinect::emu
