// One whole update of the tracker (sensor take-in, band mask, blobs, crops, face search) on
// frames with 1, 3 and 5 person-sized blobs showing a face, side by side with: the same
// update without a cascade (all our work, no search), the detector alone (OpenCV's
// detectMultiScale on the same crops, already equalised), the Haar finder (copy, equalise,
// detect), and the update's crop step alone. Each ends by checking what it
// made against what OpenCV alone makes of the same scene: the crops, and the faces in them.
#include "app_rig.h"
#include "bench_check.h"
#include "bench_timed.h"
#include "cv_images.h"
#include "face_scene.h"
#include "ofApp.h"
#include "photos.h"
#include "scene_frames.h"

#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

struct PeopleScene {
    faces::Scene scene;
    std::vector<cv::Rect> people; // where each person stands in the frame
};

// The rooms of the frame benchmark: person boxes per blob count, each showing the
// astronaut scaled to the box (mirrored every other one), faces from about 35 to 100 pixels.
PeopleScene sceneWith(int people) {
    PeopleScene s;
    scenes::peopleScene(people, s.scene, &s.people);
    return s;
}

// The application on our simulated sensor, fed one scene per update.
class Rig : public bench::AppRig {
public:
    void present(const faces::Scene& scene) {
        AppRig::present(scene.depthMillimetres(), scene.rgbBytes());
    }
};

Rig& rig() {
    static Rig r; // one sensor connection for the whole run
    return r;
}

const PeopleScene& peopleScene(int people) {
    static std::map<int, PeopleScene> scenes;
    auto it = scenes.find(people);
    if (it == scenes.end()) it = scenes.emplace(people, sceneWith(people)).first;
    return it->second;
}

const faces::Scene& scene(int people) {
    return peopleScene(people).scene;
}

// What a scene must give, from OpenCV alone: per person, that rectangle of the gray camera
// image, and the faces OpenCV's own search (with the Haar finder's settings, on an equalised
// copy) finds in it.
struct Expected {
    std::vector<cv::Rect> people;
    std::vector<cv::Mat> crops;
    std::vector<std::vector<cv::Rect>> faces;
    int totalFaces = 0;
};

const Expected& expected(int people) {
    static std::map<int, Expected> cache;
    auto it = cache.find(people);
    if (it != cache.end()) return it->second;
    Expected e;
    const PeopleScene& s = peopleScene(people);
    cv::Mat gray;
    cv::cvtColor(s.scene.rgb, gray, cv::COLOR_RGB2GRAY);
    cv::CascadeClassifier cascade(KF_CASCADE_FILE);
    for (const cv::Rect& r : s.people) {
        e.people.push_back(r);
        e.crops.push_back(gray(r).clone());
        cv::Mat equalised;
        cv::equalizeHist(e.crops.back(), equalised);
        std::vector<cv::Rect> found;
        cascade.detectMultiScale(equalised, found, ofxCvHaarFinder::kScaleHaar,
                                 ofxCvHaarFinder::kNeighbors, ofxCvHaarFinder::kFlags);
        e.totalFaces += static_cast<int>(found.size());
        e.faces.push_back(found);
    }
    return cache.emplace(people, e).first->second;
}

bool ready(benchmark::State& state) {
    if (!bench::check(state, !photos::loadRgb(photos::astronaut.file).empty(),
                      photos::missingMessage()))
        return false;
    if (!bench::check(state, rig().app->faceFinder.hasCascade(),
                      "no face cascade in the data folder: run scripts/setup-data.sh"))
        return false;
    // Every person shows a face OpenCV finds, or the scene measures no search at all.
    const Expected& e = expected(static_cast<int>(state.range(0)));
    for (size_t k = 0; k < e.faces.size(); ++k)
        if (!bench::check(state, !e.faces[k].empty(),
                          "OpenCV finds no face on person " + std::to_string(k)))
            return false;
    return true;
}

// The person whose rectangle the blob is, or -1.
int personOf(const Expected& e, const ofxCvBlob& blob) {
    const auto at = std::find(e.people.begin(), e.people.end(), toCvRect(blob.boundingRect));
    return at == e.people.end() ? -1 : static_cast<int>(at - e.people.begin());
}

// The application's lists after an update against the scene: one blob and crop a person, each
// crop that person's pixels, and (when it searched) that person's faces. "" when they agree.
// Without a search the update finds no faces, so there are none to compare with OpenCV's.
std::string compareUpdate(ofApp& app, const Expected& e, bool searched) {
    if (app.blobCount != static_cast<int>(e.people.size()) ||
        app.blobCrops.size() != e.people.size())
        return std::to_string(app.blobCount) + " blobs for " + std::to_string(e.people.size()) +
               " people";
    size_t faceAt = 0;
    for (size_t i = 0; i < e.people.size(); ++i) {
        const int k = personOf(e, app.blobFinder.blobs[i]);
        if (k < 0) return "blob " + std::to_string(i) + " is no person's rectangle";
        if (cv::norm(app.blobCrops[i].getCvImage(), e.crops[static_cast<size_t>(k)],
                     cv::NORM_INF) != 0)
            return "crop " + std::to_string(i) + " is not the person's pixels";
        std::vector<cv::Rect> got;
        for (int f = 0; f < app.faceCounts[i] && faceAt < app.faceRects.size(); ++f)
            got.push_back(toCvRect(app.faceRects[faceAt++]));
        const std::vector<cv::Rect>& want = e.faces[static_cast<size_t>(k)];
        if (searched && !sameRectangles(got, want))
            return "crop " + std::to_string(i) + ": other faces than OpenCV's (" +
                   std::to_string(got.size()) + " found, OpenCV finds " +
                   std::to_string(want.size()) + ")";
    }
    if (faceAt != app.faceRects.size()) return "more face rectangles than the counts say";
    return "";
}

// As many faces on the crops as OpenCV's own search finds on the scene's people.
void checkFaceCount(benchmark::State& state, int faces, int people) {
    const int want = expected(people).totalFaces;
    bench::check(state, faces == want,
                 std::to_string(faces) + " faces, expected " + std::to_string(want));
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
        bench::timed(state, [&] { r.app->update(); });
        blobs = r.app->blobCount;
        faces = static_cast<int>(r.app->faceRects.size());
        r.drainLog();
    }
    state.counters["blobs"] = blobs;
    state.counters["faces"] = faces;
    const std::string wrong = compareUpdate(*r.app, expected(people), true);
    bench::check(state, wrong.empty(), wrong);
}

// The same update with the face finder holding no cascade: everything but the search.
void BM_UpdateWithoutSearch(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    Rig& r = rig();
    r.app->faceFinder.setup("/nonexistent/cascade.xml");
    for (auto _ : state) {
        r.present(scene(people));
        bench::timed(state, [&] { r.app->update(); });
        r.drainLog();
    }
    const std::string wrong = compareUpdate(*r.app, expected(people), false);
    r.app->faceFinder.setup(KF_CASCADE_FILE);
    r.drainLog();
    state.counters["blobs"] = r.app->blobCount;
    bench::check(state, wrong.empty(), wrong);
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
    checkFaceCount(state, faces, people);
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
    checkFaceCount(state, faces, people);
}

// The update's crop step alone (each blob's rectangle cut out of the gray camera image), on
// the blobs of one update of the scene.
void BM_CropSteps(benchmark::State& state) {
    if (!ready(state)) return;
    const int people = static_cast<int>(state.range(0));
    cropsOf(people);
    Rig& r = rig();
    ofApp& app = *r.app;
    for (auto _ : state) {
        app.cropBlobs();
        benchmark::DoNotOptimize(app.blobCrops.data());
        r.drainLog();
    }
    const Expected& e = expected(people);
    bool same = app.blobCrops.size() == e.people.size();
    for (size_t i = 0; same && i < app.blobCrops.size(); ++i) {
        const int k = personOf(e, app.blobFinder.blobs[i]);
        same = k >= 0 && cv::norm(app.blobCrops[i].getCvImage(), e.crops[static_cast<size_t>(k)],
                                  cv::NORM_INF) == 0;
    }
    bench::check(state, same, "the crops are not the people's pixels");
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

KF_BENCHMARK_MAIN()
