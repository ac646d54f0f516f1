// One whole update of the tracker (sensor take-in, band mask, blobs, crops, face search) on
// frames with 1, 3 and 5 person-sized blobs showing a face, side by side with: the same
// update without a cascade (all our work, no search), the detector alone (OpenCV's
// detectMultiScale on the same crops, already equalised), the Haar finder (copy, equalise,
// detect), and our per-blob crop steps without the search.
#include "face_scene.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "photos.h"
#include "working_directory.h"

#include <benchmark/benchmark.h>
#include <opencv2/objdetect.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Person boxes per blob count, each showing the astronaut scaled to the box (mirrored every
// other one), faces from about 35 to 100 pixels.
faces::Scene sceneWith(int people) {
    faces::Scene scene;
    const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    if (astro.empty()) return scene;
    const cv::Mat person = astro(photos::astronaut.person);
    cv::Size size;
    int y = 0, gap = 0;
    if (people == 1) {
        size = person.size(), y = 10, gap = 0;
    } else if (people == 3) {
        size = cv::Size(200, 279), y = 100, gap = 10;
    } else {
        size = cv::Size(118, 165), y = 150, gap = 8;
    }
    int x = people == 1 ? 150 : gap;
    for (int i = 0; i < people; ++i) {
        cv::Mat look;
        cv::resize(person, look, size, 0, 0, cv::INTER_AREA);
        if (i % 2 == 1) cv::flip(look, look, 1);
        scene.person(look, cv::Rect(cv::Point(), size), cv::Point(x, y));
        x += size.width + gap;
    }
    return scene;
}

// An application set up against our simulated sensor, fed one frame per update.
class Rig {
public:
    Rig() {
        ofxKinect::kinectContext.closeAll();
        fakenect::reset();
        handle_ = fakenect::addDevice(fakenect::DeviceSpec{});
        app = std::make_unique<ofApp>();
        {
            // The cascade is found through the data-folder rule, three levels up from here.
            ScopedWorkingDirectory cwd(KF_RUN_DIR);
            app->setup();
        }
        fakenect::waitForCall(handle_, "start_video");
    }
    ~Rig() {
        app->exit();
        app.reset();
        ofxKinect::kinectContext.closeAll();
    }
    // Queues the frame and waits until the capture thread has published it.
    void present(const faces::Scene& scene) {
        fakenect::queueDepthFrame(handle_, scene.depthMillimetres());
        fakenect::queueVideoFrame(handle_, scene.rgbBytes());
        ++frames_;
        fakenect::waitForDelivered(handle_, frames_, frames_);
    }
    void drainLog() { log_.clear(); }

    std::unique_ptr<ofApp> app;

private:
    // Made before the setup, gone after the exit. The per-blob log lines cost the same in
    // every benchmark that runs an update.
    LogCapture log_{OF_LOG_NOTICE};
    int handle_ = -1;
    uint64_t frames_ = 0;
};

Rig& rig() {
    static Rig r; // one sensor connection for the whole run
    return r;
}

const faces::Scene& scene(int people) {
    static std::map<int, faces::Scene> scenes;
    auto it = scenes.find(people);
    if (it == scenes.end()) it = scenes.emplace(people, sceneWith(people)).first;
    return it->second;
}

bool ready(benchmark::State& state) {
    if (photos::loadRgb(photos::astronaut.file).empty()) {
        state.SkipWithError(photos::missingMessage());
        return false;
    }
    if (!rig().app->faceFinder.hasCascade()) {
        state.SkipWithError("no face cascade in the data folder: run scripts/setup-data.sh");
        return false;
    }
    return true;
}

// The crops one update of this scene makes, taken from the application itself.
std::vector<ofxCvGrayscaleImage> cropsOf(int people) {
    Rig& r = rig();
    r.present(scene(people));
    r.app->update();
    r.drainLog();
    return r.app->blobCrops;
}

void BM_Update(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    Rig& r = rig();
    int faces = 0, blobs = 0;
    for (auto _ : state) {
        r.present(scene(people));
        const auto t0 = std::chrono::steady_clock::now();
        r.app->update();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        blobs = r.app->blobCount;
        faces = static_cast<int>(r.app->faceRects.size());
        r.drainLog();
    }
    state.counters["blobs"] = blobs;
    state.counters["faces"] = faces;
}

// The same update with the face finder holding no cascade: everything but the search.
void BM_UpdateWithoutSearch(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    Rig& r = rig();
    r.app->faceFinder.setup("/nonexistent/cascade.xml");
    for (auto _ : state) {
        r.present(scene(people));
        const auto t0 = std::chrono::steady_clock::now();
        r.app->update();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        r.drainLog();
    }
    r.app->faceFinder.setup(KF_CASCADE_FILE);
    r.drainLog();
    state.counters["blobs"] = r.app->blobCount;
}

void BM_Detector(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    std::vector<ofxCvGrayscaleImage> crops = cropsOf(people);
    std::vector<cv::Mat> equalised;
    for (ofxCvGrayscaleImage& c : crops) {
        cv::Mat e;
        cv::equalizeHist(c.getCvImage(), e);
        equalised.push_back(e);
    }
    cv::CascadeClassifier cascade(KF_CASCADE_FILE);
    std::vector<cv::Rect> found;
    int faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (const cv::Mat& e : equalised) {
            cascade.detectMultiScale(e, found, ofxCvHaarFinder::kScaleHaar,
                                     ofxCvHaarFinder::kNeighbors, ofxCvHaarFinder::kFlags);
            faces += static_cast<int>(found.size());
        }
    }
    state.counters["blobs"] = static_cast<double>(crops.size());
    state.counters["faces"] = faces;
}

void BM_HaarFinder(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    std::vector<ofxCvGrayscaleImage> crops = cropsOf(people);
    ofxCvHaarFinder finder;
    finder.setup(KF_CASCADE_FILE);
    int faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (ofxCvGrayscaleImage& c : crops)
            faces += finder.findHaarObjects(c);
    }
    state.counters["faces"] = faces;
}

// The per-blob steps of the update other than the search: allocate the crop, copy the gray
// camera image, cut the rectangle, assign, keep a copy.
void BM_CropSteps(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    cropsOf(people);
    Rig& r = rig();
    ofApp& app = *r.app;
    for (auto _ : state) {
        app.blobCrops.clear();
        for (int i = 0; i < app.blobFinder.nBlobs; i++) {
            const ofRectangle b = app.blobFinder.blobs[static_cast<size_t>(i)].boundingRect;
            const int x = static_cast<int>(b.x), y = static_cast<int>(b.y);
            const int w = static_cast<int>(b.width), h = static_cast<int>(b.height);
            app.blobCrop.allocate(w, h);
            app.blobCrop = app.setPixelsSubRegion(app.cameraGray, x, y, w, h);
            app.blobCrops.push_back(app.blobCrop);
        }
        benchmark::DoNotOptimize(app.blobCrops.data());
        r.drainLog();
    }
}

} // namespace

BENCHMARK(BM_Update)->Arg(1)->Arg(3)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateWithoutSearch)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detector)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HaarFinder)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropSteps)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
