// The application's per-frame mask and blob step on 640 x 480 frames of a room with three
// people in the band, sensor noise and patches without a reading; and the blob search alone.
#include "depth_scene.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const std::vector<SceneFrame>& sceneFrames() {
    static const std::vector<SceneFrame> frames = [] {
        std::vector<SceneFrame> f;
        for (int i = 0; i < 8; ++i)
            f.push_back(makeSceneFrame(i));
        return f;
    }();
    return frames;
}

void BM_MaskAndBlobStep(benchmark::State& state) {
    const std::vector<SceneFrame>& frames = sceneFrames();
    SceneTracker tracker;
    tracker.step(frames[0]);
    size_t i = 1;
    int blobs = 0;
    for (auto _ : state) {
        blobs = tracker.step(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(blobs);
    }
    state.counters["blobs"] = blobs;
}
BENCHMARK(BM_MaskAndBlobStep)->Unit(benchmark::kMicrosecond);

void BM_BlobSearch(benchmark::State& state) {
    const std::vector<SceneFrame>& frames = sceneFrames();
    std::vector<SceneTracker> masks(frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
        masks[k].step(frames[k]);
    ofxCvContourFinder finder;
    size_t i = 0;
    for (auto _ : state) {
        const int blobs =
            finder.findContours(masks[i++ % masks.size()].mask(), 1000, 153600, 20, false);
        benchmark::DoNotOptimize(blobs);
    }
}
BENCHMARK(BM_BlobSearch)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
