// Per-frame main-thread work of the sensor connection: update() taking in a depth and a
// colour frame the driver has just published, including the millimetre-to-gray conversion,
// with textures off. Next to it, a plain copy of the same bytes. Both end by checking the
// bytes they delivered.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_check.h"
#include "bench_timed.h"

#include "fakenect.h"
#include "ofLog.h"
#include "ofxKinect.h"

namespace {

constexpr size_t kPixels = 640 * 480;

void BM_UpdateTakesInBothFrames(benchmark::State& state) {
    ofSetLogLevel(OF_LOG_WARNING);
    fakenect::reset();
    const int h = fakenect::addDevice(fakenect::DeviceSpec{});
    ofxKinect sensor;
    sensor.setRegistration(true);
    ofxKinect::Setup noTextures; // no GL here
    noTextures.texture = false;
    if (!bench::check(state,
                      sensor.init(noTextures) && sensor.open() &&
                          fakenect::waitForCall(h, "start_video"),
                      "sensor did not open"))
        return;
    // Two different frames of each in turn, so a pass that kept the previous one shows.
    std::vector<uint16_t> depth[2] = {std::vector<uint16_t>(kPixels),
                                      std::vector<uint16_t>(kPixels)};
    for (size_t i = 0; i < kPixels; ++i) {
        depth[0][i] = static_cast<uint16_t>(i % 10001);
        depth[1][i] = static_cast<uint16_t>((i * 7 + 500) % 10001);
    }
    const std::vector<uint8_t> video[2] = {std::vector<uint8_t>(kPixels * 3, 77),
                                           std::vector<uint8_t>(kPixels * 3, 78)};

    uint64_t delivered = 0;
    for (auto _ : state) {
        fakenect::queueDepthFrame(h, depth[delivered % 2]);
        fakenect::queueVideoFrame(h, video[delivered % 2]);
        ++delivered;
        if (!bench::check(state, fakenect::waitForDelivered(h, delivered, delivered),
                          "driver did not deliver"))
            break;
        bench::timed(state, [&] {
            sensor.update();
            benchmark::DoNotOptimize(sensor.getDepthPixels());
            benchmark::DoNotOptimize(sensor.getPixels());
        });
        if (!bench::check(state, sensor.isFrameNewDepth() && sensor.isFrameNewVideo(),
                          "frame not taken in"))
            break;
    }
    // The last frames taken in: every pixel through the table, the colour as sent.
    const std::vector<uint16_t>& lastDepth = depth[(delivered + 1) % 2];
    const std::vector<uint8_t>& lastVideo = video[(delivered + 1) % 2];
    bool depthOk = delivered > 0;
    const unsigned char* gray = sensor.getDepthPixels();
    const float* distance = sensor.getDistancePixels();
    for (size_t i = 0; i < kPixels && depthOk; ++i)
        depthOk =
            gray[i] == sensor.getDepthTable().gray(lastDepth[i]) && distance[i] == lastDepth[i];
    const bool videoOk = std::equal(lastVideo.begin(), lastVideo.end(), sensor.getPixels());
    sensor.close();
    if (!bench::check(state, depthOk, "depth frame not taken in pixel for pixel")) return;
    if (!bench::check(state, videoOk, "colour frame not taken in byte for byte")) return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kPixels * 2 + kPixels * 3));
}
BENCHMARK(BM_UpdateTakesInBothFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MemcpyBothFrames(benchmark::State& state) {
    const std::vector<uint8_t> depthSrc(kPixels * 2, 1), videoSrc(kPixels * 3, 2);
    std::vector<uint8_t> depthDst(kPixels * 2), videoDst(kPixels * 3);
    for (auto _ : state) {
        bench::timed(state, [&] {
            std::memcpy(depthDst.data(), depthSrc.data(), depthSrc.size());
            std::memcpy(videoDst.data(), videoSrc.data(), videoSrc.size());
            benchmark::ClobberMemory();
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(depthSrc.size() + videoSrc.size()));
    bench::check(state, depthDst == depthSrc && videoDst == videoSrc, "copy differs");
}
BENCHMARK(BM_MemcpyBothFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN()
