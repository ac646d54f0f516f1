// Per-frame main-thread work of the sensor connection: update() taking in a depth and a
// colour frame the driver has just published, including the millimetre-to-gray conversion,
// with textures off. Next to it, a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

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
    if (!sensor.init(false, true, false) || !sensor.open() ||
        !fakenect::waitForCall(h, "start_video")) {
        state.SkipWithError("sensor did not open");
        return;
    }
    std::vector<uint16_t> depth(kPixels);
    for (size_t i = 0; i < kPixels; ++i)
        depth[i] = static_cast<uint16_t>(i % 10001);
    const std::vector<uint8_t> video(kPixels * 3, 77);

    uint64_t delivered = 0;
    for (auto _ : state) {
        fakenect::queueDepthFrame(h, depth);
        fakenect::queueVideoFrame(h, video);
        ++delivered;
        if (!fakenect::waitForDelivered(h, delivered, delivered)) {
            state.SkipWithError("driver did not deliver");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        sensor.update();
        benchmark::DoNotOptimize(sensor.getDepthPixels());
        benchmark::DoNotOptimize(sensor.getPixels());
        const auto t1 = std::chrono::steady_clock::now();
        if (!sensor.isFrameNewDepth() || !sensor.isFrameNewVideo()) {
            state.SkipWithError("frame not taken in");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    sensor.close();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kPixels * 2 + kPixels * 3));
}
BENCHMARK(BM_UpdateTakesInBothFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MemcpyBothFrames(benchmark::State& state) {
    const std::vector<uint8_t> depthSrc(kPixels * 2, 1), videoSrc(kPixels * 3, 2);
    std::vector<uint8_t> depthDst(kPixels * 2), videoDst(kPixels * 3);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(depthDst.data(), depthSrc.data(), depthSrc.size());
        std::memcpy(videoDst.data(), videoSrc.data(), videoSrc.size());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(depthSrc.size() + videoSrc.size()));
}
BENCHMARK(BM_MemcpyBothFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
