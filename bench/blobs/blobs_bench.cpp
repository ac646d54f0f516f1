// The application's per-frame mask and blob step on 640 x 480 frames of a room with three
// people in the band, sensor noise and patches without a reading; and the blob search alone.
// Both end by checking every frame's result: the mask OpenCV's own range test gives for the
// tracker's thresholds, and one blob a person.
#include "bench_check.h"
#include "depth_scene.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace {

constexpr int kPeople = 3; // in every scene frame

const std::vector<SceneFrame>& sceneFrames() {
    static const std::vector<SceneFrame> frames = [] {
        std::vector<SceneFrame> f;
        for (int i = 0; i < 8; ++i)
            f.push_back(makeSceneFrame(i));
        return f;
    }();
    return frames;
}

// The band mask computed by OpenCV alone: 255 where far < gray <= near.
cv::Mat referenceMask(const SceneFrame& f) {
    const cv::Mat depth(ofApp::kImageHeight, ofApp::kImageWidth, CV_8UC1,
                        const_cast<unsigned char*>(f.depth.data()));
    cv::Mat mask;
    cv::inRange(depth, ofApp::kFarThreshold + 1, ofApp::kNearThreshold, mask);
    return mask;
}

bool checkBlobs(benchmark::State& state, size_t frame, int blobs) {
    return bench::check(state, blobs == kPeople,
                        "frame " + std::to_string(frame) + ": " + std::to_string(blobs) +
                            " blobs, expected one a person (" + std::to_string(kPeople) + ")");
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
    // Every frame once more, untimed, through the same tracker.
    for (size_t k = 0; k < frames.size(); ++k) {
        if (!checkBlobs(state, k, tracker.step(frames[k]))) return;
        const double diff =
            cv::norm(tracker.mask().getCvImage(), referenceMask(frames[k]), cv::NORM_INF);
        if (!bench::check(state, diff == 0, "frame " + std::to_string(k) + ": mask differs"))
            return;
    }
}
BENCHMARK(BM_MaskAndBlobStep)->Unit(benchmark::kMicrosecond);

void BM_BlobSearch(benchmark::State& state) {
    const std::vector<SceneFrame>& frames = sceneFrames();
    std::vector<SceneTracker> masks(frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
        masks[k].step(frames[k]);
    ofxCvContourFinder finder;
    std::vector<int> found(masks.size(), -1); // the last count per mask
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ % masks.size();
        found[k] = finder.findContours(masks[k].mask(), ofApp::kMinBlobArea, ofApp::kMaxBlobArea,
                                       ofApp::kMaxBlobs, false);
        benchmark::DoNotOptimize(found[k]);
    }
    for (size_t k = 0; k < found.size(); ++k)
        if (found[k] >= 0 && !checkBlobs(state, k, found[k])) return;
}
BENCHMARK(BM_BlobSearch)->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN()
