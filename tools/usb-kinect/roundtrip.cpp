// usb_kinect_roundtrip RECORDING [FRAMES]: how closely the real libfreenect gives a scene back
// over the emulator. Run it with the emulator beneath libfreenect:
//   USB_KINECT_SCENARIO=FILE LD_LIBRARY_PATH=build/default/usb-kinect/lib usb_kinect_roundtrip DIR
// where FILE holds one 1414 sensor playing DIR. It streams registered depth and RGB video,
// matches each frame it gets to the recording's frame it came from (the one it differs least
// from), and prints per stream: pixels with a reading kept, lost and added, the millimetre
// error, the pixels whose side of the tracker's depth band (830..2888 mm) changed, and the
// colour error. It also checks that the emulator's own model of libfreenect's registration
// predicts the real library's output exactly. Exit status 0 when every figure was measured and
// every frame was predicted exactly.
#include <libfreenect.h>
#include <libfreenect_registration.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording.h"
#include "usb_kinect.h"

namespace {

std::vector<std::vector<uint16_t>> gotDepth;
std::vector<std::vector<uint8_t>> gotVideo;
std::size_t wanted = 30;

void onDepth(freenect_device*, void* data, uint32_t) {
    if (gotDepth.size() < wanted)
        gotDepth.emplace_back(static_cast<uint16_t*>(data),
                              static_cast<uint16_t*>(data) + usbkinect::kPixels);
}
void onVideo(freenect_device*, void* data, uint32_t) {
    if (gotVideo.size() < wanted)
        gotVideo.emplace_back(static_cast<uint8_t*>(data),
                              static_cast<uint8_t*>(data) + usbkinect::kPixels * 3);
}

// The scene frame a received frame came from: the one it differs least from (on a sample).
template <class T>
const std::vector<T>& nearest(const std::vector<T>& got, const std::vector<std::vector<T>>& scene) {
    std::size_t best = 0;
    long bestDiff = -1;
    for (std::size_t k = 0; k < scene.size(); ++k) {
        long diff = 0;
        for (std::size_t i = 0; i < got.size(); i += 7)
            diff += std::abs(long(got[i]) - long(scene[k][i]));
        if (bestDiff < 0 || diff < bestDiff) bestDiff = diff, best = k;
    }
    return scene[best];
}

bool inBand(uint16_t mm) {
    return mm >= 830 && mm <= 2888;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RECORDING [FRAMES]\n", argv[0]);
        return 2;
    }
    if (argc > 2) wanted = std::size_t(std::max(1, std::atoi(argv[2])));
    recording::Reader reader;
    std::string error;
    if (!reader.open(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::vector<uint16_t>> sceneDepth;
    std::vector<std::vector<uint8_t>> sceneVideo;
    for (const auto& f : reader.frames()) {
        if (f.kind == recording::FrameKind::Depth) {
            sceneDepth.emplace_back();
            if (!reader.readDepth(f, sceneDepth.back(), error)) return 1;
        } else {
            sceneVideo.emplace_back();
            if (!reader.readColour(f, sceneVideo.back(), error)) return 1;
        }
    }

    freenect_context* ctx = nullptr;
    freenect_device* dev = nullptr;
    if (freenect_init(&ctx, nullptr) < 0) return 1;
    freenect_select_subdevices(ctx, FREENECT_DEVICE_CAMERA);
    if (freenect_open_device(ctx, &dev, 0) < 0) {
        std::fprintf(stderr, "no sensor over the emulator\n");
        return 1;
    }
    freenect_registration reg = freenect_copy_registration(dev);
    freenect_set_depth_callback(dev, onDepth);
    freenect_set_video_callback(dev, onVideo);
    freenect_set_video_mode(
        dev, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB));
    freenect_set_depth_mode(
        dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_REGISTERED));
    freenect_start_depth(dev);
    freenect_start_video(dev);
    while ((gotDepth.size() < wanted || gotVideo.size() < wanted) &&
           freenect_process_events(ctx) >= 0) {
    }
    freenect_stop_depth(dev);
    freenect_stop_video(dev);
    freenect_close_device(dev);
    freenect_shutdown(ctx);

    const usbkinect::ZeroPlane zp{
        reg.zero_plane_info.dcmos_emitter_dist, reg.zero_plane_info.dcmos_rcmos_dist,
        reg.zero_plane_info.reference_distance, reg.zero_plane_info.reference_pixel_size};
    const usbkinect::DepthTables tables = usbkinect::depthTables(zp, int(reg.const_shift));
    freenect_destroy_registration(&reg);

    // Depth: each frame against the scene frame it came from.
    long scene = 0, kept = 0, lost = 0, added = 0, bandFlips = 0, exactPrediction = 0;
    double sumErr = 0;
    int maxErr = 0;
    for (const auto& got : gotDepth) {
        const auto& want = nearest(got, sceneDepth);
        const auto packed = usbkinect::encodeDepth11(want.data(), tables);
        exactPrediction += usbkinect::registerDepth11(packed.data(), tables) == got;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool w = want[i] != 0, g = got[i] != 0;
            scene += w;
            kept += w && g;
            lost += w && !g;
            added += !w && g;
            bandFlips += inBand(want[i]) != inBand(got[i]);
            if (w && g) {
                const int e = std::abs(int(got[i]) - int(want[i]));
                sumErr += e;
                maxErr = std::max(maxErr, e);
            }
        }
    }
    // Video: RGB error against the scene frame it came from, and gray (the tracker's input).
    double sumAbs = 0, sumGray = 0, sumSq = 0;
    long samples = 0;
    for (const auto& got : gotVideo) {
        const auto& want = nearest(got, sceneVideo);
        for (std::size_t p = 0; p < usbkinect::kPixels; ++p) {
            const uint8_t* a = &got[p * 3];
            const uint8_t* b = &want[p * 3];
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[c]) - double(b[c]);
                sumAbs += std::abs(d);
                sumSq += d * d;
            }
            const double ga = 0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2];
            const double gb = 0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2];
            sumGray += std::abs(ga - gb);
            ++samples;
        }
    }
    const double frames = double(gotDepth.size());
    std::printf(
        "depth frames %zu: scene readings %.0f a frame, kept %.2f%%, lost %.2f%%, added %.4f%%\n",
        gotDepth.size(), scene / frames, 100.0 * kept / scene, 100.0 * lost / scene,
        100.0 * added / (frames * double(usbkinect::kPixels)));
    std::printf("depth error on kept readings: mean %.2f mm, max %d mm; band side changed at "
                "%.3f%% of pixels\n",
                sumErr / double(kept), maxErr,
                100.0 * bandFlips / (frames * double(usbkinect::kPixels)));
    std::printf("emulator's model of libfreenect's registration matches the real output in %ld of "
                "%zu frames\n",
                exactPrediction, gotDepth.size());
    const double mse = sumSq / (double(samples) * 3);
    std::printf("video frames %zu: mean abs error %.2f per channel, PSNR %.1f dB, gray mean abs "
                "error %.2f\n",
                gotVideo.size(), sumAbs / (double(samples) * 3),
                10 * std::log10(255.0 * 255.0 / mse), sumGray / double(samples));
    const bool measured = gotDepth.size() >= wanted && gotVideo.size() >= wanted;
    return measured && exactPrediction == long(gotDepth.size()) ? 0 : 1;
}
