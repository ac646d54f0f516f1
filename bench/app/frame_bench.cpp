// The program's whole frame on the demo recording and on rooms with 0, 1, 3 and 5 people:
// update (sensor take-in, band mask, blobs, crops, face search) and the draw pass, in the
// kit's own window (Xvfb and Mesa here), then the buffer swap; next to it each step alone on
// the same frames, and the detector alone (both detectors, BlazeFace beside the cascade). Run
// under taskset for a core count:
//   tests/xvfb-run.sh taskset -c 0,1 build/default/bench/app/frame_bench
// Per-step figures are medians over the iterations (counters, milliseconds). --samples=N
// opens the window with N samples per pixel, as the program's option does.
#include "app_rig.h"
#include "bench_check.h"
#include "bench_timed.h"
#include "cv_images.h"
#include "ofApp.h"
#include "ofAppRunner.h"
#include "scene_frames.h"

#include <GL/glew.h>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Scene 0 is the demo, 1 Messi's photo as one person, 100 + n a room with n people.
const std::vector<scenes::SensorFrame>& frames(int scene) {
    static std::map<int, std::vector<scenes::SensorFrame>> cache;
    auto it = cache.find(scene);
    if (it != cache.end()) return it->second;
    std::vector<scenes::SensorFrame> f;
    if (scene == 0) {
        std::string error;
        f = scenes::recordingFrames(KF_DEMO_DIR, error);
    } else if (scene == 1) {
        faces::Scene s;
        if (scenes::messiScene(s)) f.push_back(scenes::sensorFrame(s));
    } else {
        faces::Scene s;
        if (scenes::peopleScene(scene - 100, s)) f.push_back(scenes::sensorFrame(s));
    }
    return cache.emplace(scene, std::move(f)).first->second;
}

// The window's samples per pixel: the program's default, or --samples=N on the command line.
int gSamples = ofAppGLFWWindow::kDefaultSamples;

// The kit's window, opened as the program opens it before the application's setup.
struct KitWindow {
    KitWindow() { ofSetupOpenGL(1024, 768, 0, gSamples); }
};

// The application in the kit's window against our simulated sensor, fed frame by frame.
class Rig : private KitWindow, public bench::AppRig {
public:
    void present(const scenes::SensorFrame& f) { AppRig::present(f.depth, f.rgb); }
    // The display step as the kit's loop runs it, up to the swap.
    void drawPass() {
        const int w = ofGetWidth(), h = ofGetHeight();
        ofViewport(0, 0, w, h);
        ofClearToBackground();
        ofSetupScreen(w, h);
        app->draw();
        glFinish();
    }
    // The back buffer's pixels (what the next swap shows); empty when they cannot be read.
    std::vector<unsigned char> picture() {
        std::vector<unsigned char> rgb;
        ofGrabScreen(ofGetWidth(), ofGetHeight(), rgb);
        return rgb;
    }
    void swap() {
        ofGetWindowPtr()->swapBuffers();
        ofGetWindowPtr()->pollEvents();
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// What every frame of a scene gives: its blobs, and the faces the full search finds in them.
struct Expected {
    int blobs, faces;
};
Expected expected(int scene) {
    switch (scene) {
    case 0:
        return {3, 3}; // the demo: one face on each person in every frame
    case 100:
        return {0, 0};
    case 101:
        return {1, 1};
    case 102:
        return {2, 2};
    case 1:
        return {1, 1};
    case 103:
        return {3, 6}; // the photo at this size also shows a face in the helmet's visor
    default:
        return {5, 5};
    }
}

// Fails a run whose results were not the scene's: a fast wrong answer is no figure.
void check(benchmark::State& state, int scene, int wrongFrames, int blobs, int faces) {
    const Expected e = expected(scene);
    bench::check(state, wrongFrames == 0,
                 std::to_string(wrongFrames) + " frames gave other results than " +
                     std::to_string(e.blobs) + " blobs and " + std::to_string(e.faces) +
                     " faces, last " + std::to_string(blobs) + " and " + std::to_string(faces));
}

bool ready(benchmark::State& state, int scene) {
    if (frames(scene).empty()) {
        state.SkipWithError(scene == 0 ? "no demo recording: run scripts/setup-data.sh"
                                       : photos::missingMessage());
        return false;
    }
    if (!rig().app->faceFinder.hasCascade()) {
        state.SkipWithError("no face cascade in the data folder: run scripts/setup-data.sh");
        return false;
    }
    return true;
}

// The faces BlazeFace finds in every frame of a scene: one on each person (not the face in
// the helmet's visor that the cascade also finds in the room of three); none on Messi, small
// and tilted in a large blob.
int blazeFaces(int scene) {
    return scene == 103 ? 3 : scene == 1 ? 0 : expected(scene).faces;
}

// BlazeFace set up in the rig's application, once; false (the run skipped) without the model.
bool blazeReady(benchmark::State& state) {
    ofxCvBlazeFace& b = rig().app->blazeFace;
    if (!b.isReady())
        b.setup(std::string(KF_BLAZEFACE_DIR) + "/face_detection_front_128x128_barracuda.onnx");
    if (!b.isReady()) state.SkipWithError("no BlazeFace model: run scripts/setup-data.sh --test");
    return b.isReady();
}

// The whole frame: update, then the draw pass; the swap beside it.
void frameRun(benchmark::State& state, bool search, bool blaze = false) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    if (blaze && !blazeReady(state)) return;
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    if (!search) r.app->faceFinder.setup("/nonexistent/cascade.xml");
    if (blaze) r.app->options.detector = AppOptions::Detector::blazeface;
    const int wanted = !search ? 0 : blaze ? blazeFaces(scene) : expected(scene).faces;
    std::vector<double> update, draw, swap;
    size_t i = 0;
    int wrong = 0, blobs = 0, faces = 0;
    const Expected e = expected(scene);
    for (auto _ : state) {
        r.present(f[i++ % f.size()]);
        const auto t0 = Clock::now();
        r.app->update();
        const auto t1 = Clock::now();
        r.drawPass();
        const auto t2 = Clock::now();
        r.swap();
        const auto t3 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        update.push_back(ms(t0, t1));
        draw.push_back(ms(t1, t2));
        swap.push_back(ms(t2, t3));
        blobs = r.app->blobCount;
        faces = static_cast<int>(r.app->faceRects.size());
        if (blobs != e.blobs || faces != wanted) ++wrong;
        r.drainLog();
    }
    if (!search) r.app->faceFinder.setup(KF_CASCADE_FILE);
    r.app->options.detector = AppOptions::Detector::haar;
    r.drainLog();
    state.counters["update_ms"] = median(update);
    state.counters["draw_ms"] = median(draw);
    state.counters["swap_ms"] = median(swap);
    check(state, scene, wrong, blobs, faces);
}

void BM_Frame(benchmark::State& state) {
    frameRun(state, true);
}
void BM_FrameWithoutSearch(benchmark::State& state) {
    frameRun(state, false);
}
void BM_FrameBlazeFace(benchmark::State& state) {
    frameRun(state, true, true);
}

// The sensor take-in alone: the connection's update with a depth and a colour frame pending.
void BM_TakeIn(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    size_t i = 0;
    int wrong = 0;
    for (auto _ : state) {
        r.present(f[i++ % f.size()]);
        bench::timed(state, [&] { r.app->sensor.update(); });
        if (!r.app->sensor.isFrameNewDepth() || !r.app->sensor.isFrameNewVideo()) ++wrong;
    }
    bench::check(state, wrong == 0, "frames were not taken in");
}

// The equalised crops the application's update makes from this scene's first frames.
struct SceneCrops {
    std::vector<std::vector<ofxCvGrayscaleImage>> crops; // per frame
    std::vector<std::vector<cv::Mat>> equalised;
};
SceneCrops cropsOf(int scene) {
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    SceneCrops out;
    for (size_t k = 0; k < std::min<size_t>(f.size(), 8); ++k) {
        r.present(f[k]);
        r.app->update();
        r.drainLog();
        out.crops.push_back(r.app->blobCrops);
        std::vector<cv::Mat> e;
        for (ofxCvGrayscaleImage& crop : r.app->blobCrops) {
            e.emplace_back();
            cv::equalizeHist(crop.getCvImage(), e.back());
        }
        out.equalised.push_back(std::move(e));
    }
    return out;
}

// The detector alone on the crops of this scene's frames, three ways: OpenCV's
// detectMultiScale one crop after the other, each with OpenCV's own parallel loop (the
// detector as it was called); one crop per worker side by side, each search serial inside;
// and the Haar finder's search of all crops at once, which shares the work out by pyramid
// level (it equalises each crop too).
enum class Detector { OneAfterOther, CropPerWorker, Shared };
void detectorRun(benchmark::State& state, Detector how) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    SceneCrops sceneCrops = cropsOf(scene);
    const std::vector<std::vector<cv::Mat>>& crops = sceneCrops.equalised;
    std::vector<std::vector<ofxCvHaarFinder::Search>> searches(crops.size());
    for (size_t f = 0; f < crops.size(); ++f)
        for (ofxCvGrayscaleImage& c : sceneCrops.crops[f])
            searches[f].push_back({&c, cv::Size(), cv::Size()});
    std::vector<cv::CascadeClassifier> cascades(20);
    for (cv::CascadeClassifier& c : cascades)
        c.load(KF_CASCADE_FILE);
    std::vector<std::vector<cv::Rect>> found(20);
    std::vector<std::vector<ofxCvBlob>> shared;
    size_t i = 0;
    int wrong = 0, faces = 0;
    for (auto _ : state) {
        const size_t f = i++ % crops.size();
        const std::vector<cv::Mat>& c = crops[f];
        faces = 0;
        if (how == Detector::Shared) {
            rig().app->faceFinder.findHaarObjects(searches[f], shared);
            for (const std::vector<ofxCvBlob>& s : shared)
                faces += static_cast<int>(s.size());
        } else {
            if (how == Detector::CropPerWorker) {
                cv::parallel_for_(
                    cv::Range(0, static_cast<int>(c.size())), [&](const cv::Range& r) {
                        for (int k = r.start; k < r.end; ++k)
                            cascades[static_cast<size_t>(k)].detectMultiScale(
                                c[static_cast<size_t>(k)], found[static_cast<size_t>(k)],
                                ofxCvHaarFinder::kScaleHaar, ofxCvHaarFinder::kNeighbors,
                                ofxCvHaarFinder::kFlags);
                    });
            } else {
                for (size_t k = 0; k < c.size(); ++k)
                    cascades[0].detectMultiScale(c[k], found[k], ofxCvHaarFinder::kScaleHaar,
                                                 ofxCvHaarFinder::kNeighbors,
                                                 ofxCvHaarFinder::kFlags);
            }
            for (size_t k = 0; k < c.size(); ++k)
                faces += static_cast<int>(found[k].size());
        }
        if (faces != expected(scene).faces) ++wrong;
    }
    check(state, scene, wrong, static_cast<int>(crops.back().size()), faces);
}
void BM_Detector(benchmark::State& state) {
    detectorRun(state, Detector::OneAfterOther);
}
void BM_DetectorSideBySide(benchmark::State& state) {
    detectorRun(state, Detector::CropPerWorker);
}
void BM_DetectorShared(benchmark::State& state) {
    detectorRun(state, Detector::Shared);
}

// The detector stage as the update calls it, for each detector on OpenCV's threads 1, 2 or 4
// (range(2)): the Haar finder's search of all the frame's gray crops (shared out by pyramid
// level), or BlazeFace on the same boxes of the colour image (one net per worker). Counters:
// the median milliseconds a frame and a crop.
void BM_FaceDetector(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    const bool blaze = state.range(1) == 1;
    const int threads = static_cast<int>(state.range(2));
    if (!ready(state, scene) || (blaze && !blazeReady(state))) return;
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    struct Frame {
        std::vector<ofxCvGrayscaleImage> gray;
        std::vector<cv::Mat> colour;
        std::vector<ofxCvFaceSearch> searches;
    };
    std::vector<Frame> frameCrops(std::min<size_t>(f.size(), 8));
    for (size_t k = 0; k < frameCrops.size(); ++k) {
        r.present(f[k]);
        r.app->update();
        r.drainLog();
        Frame& fc = frameCrops[k];
        fc.gray = r.app->blobCrops;
        const cv::Mat rgb(ofApp::kImageHeight, ofApp::kImageWidth, CV_8UC3,
                          const_cast<uint8_t*>(f[k].rgb.data()));
        for (int b = 0; b < r.app->blobFinder.nBlobs; ++b)
            fc.colour.push_back(
                rgb(toCvRect(r.app->blobFinder.blobs[static_cast<size_t>(b)].boundingRect))
                    .clone());
        for (size_t c = 0; c < fc.gray.size(); ++c)
            fc.searches.emplace_back(&fc.gray[c], cv::Size(), cv::Size(), fc.colour[c]);
    }
    ofxCvFaceDetector& detector =
        blaze ? static_cast<ofxCvFaceDetector&>(r.app->blazeFace) : r.app->faceFinder;
    const int before = cv::getNumThreads();
    cv::setNumThreads(threads);
    std::vector<std::vector<ofxCvBlob>> found;
    std::vector<double> frameMs;
    size_t i = 0;
    int wrong = 0, faces = 0;
    const int wanted = blaze ? blazeFaces(scene) : expected(scene).faces;
    for (auto _ : state) {
        Frame& fc = frameCrops[i++ % frameCrops.size()];
        const auto t0 = Clock::now();
        detector.findFaces(fc.searches, found);
        frameMs.push_back(ms(t0, Clock::now()));
        faces = 0;
        for (const std::vector<ofxCvBlob>& c : found)
            faces += static_cast<int>(c.size());
        if (faces != wanted) ++wrong;
    }
    cv::setNumThreads(before);
    const double crops = static_cast<double>(frameCrops.back().searches.size());
    state.counters["frame_ms"] = median(frameMs);
    state.counters["crop_ms"] = crops > 0 ? median(frameMs) / crops : 0;
    bench::check(state, wrong == 0,
                 std::to_string(wrong) + " frames gave other than " + std::to_string(wanted) +
                     " faces, last " + std::to_string(faces));
}

// The face searches of a scene's frames with --face-size (each blob searched only at the
// window sizes its distance allows) against the full ones, both through the Haar finder as
// the update calls it. Counters per frame: the faces the full search finds, those of them
// that the option's filter keeps (real width by their own distance within the range), and
// the faces the program keeps with the option (guided search, then the filter). The run
// fails unless those are the same faces.
// The face widths: a loose range of real faces, the range of adults', and ranges that the
// demo's faces (0.13 to 0.16 m) lie just outside of.
struct FaceRange {
    double min, max;
};
constexpr FaceRange kFaceRanges[] = {
    {0.1, 0.3}, {0.12, 0.2}, {0.05, 0.1}, {0.07, 0.12}, {0.17, 0.3}};
constexpr int kFaceRangeCount = static_cast<int>(sizeof(kFaceRanges) / sizeof(kFaceRanges[0]));
struct SearchedFrame {
    std::vector<ofxCvGrayscaleImage> crops;
    std::vector<ofxCvHaarFinder::Search> full, guided; // over crops
    std::vector<cv::Point> origins;                    // each crop's place in the frame
    std::vector<cv::Rect> plausible;                   // camera coordinates
    std::vector<cv::Rect> kept;                        // what the program keeps, likewise
    int fullFaces = 0;
};
std::vector<SearchedFrame> searchedFrames(int scene, FaceRange range) {
    Rig& r = rig();
    ofApp& app = *r.app;
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    std::vector<SearchedFrame> out;
    for (size_t k = 0; k < std::min<size_t>(f.size(), 12); ++k) {
        SearchedFrame s;
        app.options.faceSize = false;
        r.present(f[k]);
        app.update();
        s.crops = app.blobCrops;
        for (const BlobResult& blob : app.results.blobs)
            s.origins.push_back(cv::Point(blob.x, blob.y));
        // Every face of the full search, with the width the results give it.
        for (const FaceResult& face : app.results.faces) {
            ++s.fullFaces;
            if (face.widthMetres >= range.min && face.widthMetres <= range.max)
                s.plausible.push_back(cv::Rect(face.x, face.y, face.w, face.h));
        }
        app.options.faceSize = true;
        app.options.minFaceMetres = range.min;
        app.options.maxFaceMetres = range.max;
        r.present(f[k]);
        app.update();
        size_t next = 0;
        for (size_t i = 0; i < app.faceCounts.size(); ++i)
            for (int n = 0; n < app.faceCounts[i]; ++n)
                s.kept.push_back(toCvRect(app.faceRects[next++]) + s.origins[i]);
        for (size_t i = 0; i < s.crops.size(); ++i) {
            s.full.push_back({&s.crops[i], cv::Size(), cv::Size()});
            ofxCvHaarFinder::Search g = app.faceSearches[i];
            if (g.image) g.image = &s.crops[i];
            s.guided.push_back(g);
        }
        app.options.faceSize = false;
        r.drainLog();
        out.push_back(std::move(s));
    }
    return out;
}

void searchRun(benchmark::State& state, bool guided) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    const FaceRange range = kFaceRanges[state.range(1)];
    std::vector<SearchedFrame> searched = searchedFrames(scene, range);
    ofxCvHaarFinder& finder = rig().app->faceFinder;
    std::vector<std::vector<ofxCvBlob>> found;

    // The faces the program keeps with the option against those the full search finds and
    // the filter keeps: a face counts as the same when the two cover more than half of each
    // other.
    const auto same = [](const cv::Rect& a, const cv::Rect& b) {
        const double common = (a & b).area();
        return common > 0.5 * a.area() && common > 0.5 * b.area();
    };
    double kept = 0, plausible = 0, fullFaces = 0;
    int missed = 0, extra = 0;
    for (const SearchedFrame& s : searched) {
        for (const cv::Rect& p : s.plausible)
            missed += std::none_of(s.kept.begin(), s.kept.end(),
                                   [&](const cv::Rect& k) { return same(p, k); });
        for (const cv::Rect& k : s.kept)
            extra += std::none_of(s.plausible.begin(), s.plausible.end(),
                                  [&](const cv::Rect& p) { return same(p, k); });
        kept += static_cast<double>(s.kept.size());
        plausible += static_cast<double>(s.plausible.size());
        fullFaces += s.fullFaces;
    }
    size_t i = 0;
    for (auto _ : state) {
        SearchedFrame& s = searched[i++ % searched.size()];
        finder.findHaarObjects(guided ? s.guided : s.full, found);
    }
    const double n = static_cast<double>(searched.size());
    state.counters["full_faces"] = fullFaces / n;
    state.counters["filtered"] = plausible / n;
    state.counters["kept"] = kept / n;
    state.SetLabel(std::to_string(range.min).substr(0, 4) + ":" +
                   std::to_string(range.max).substr(0, 4) + " m");
    bench::check(state, missed == 0 && extra == 0,
                 std::to_string(missed) + " faces of the full search missed, " +
                     std::to_string(extra) + " others kept");
}
void BM_SearchFull(benchmark::State& state) {
    searchRun(state, false);
}
void BM_SearchDepthGuided(benchmark::State& state) {
    searchRun(state, true);
}

// The band mask and blob step alone, on frames the sensor has just taken in.
void BM_MaskAndBlobs(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    size_t i = 0;
    int wrong = 0;
    for (auto _ : state) {
        r.present(f[i++ % f.size()]);
        r.app->sensor.update();
        bench::timed(state, [&] {
            r.app->findBlobs(r.app->sensor.getRawDepthPixels(), r.app->sensor.getPixels());
        });
        if (r.app->blobFinder.nBlobs != expected(scene).blobs) ++wrong;
    }
    check(state, scene, wrong, r.app->blobFinder.nBlobs, expected(scene).faces);
}

// The update's crop step alone (each blob's rectangle cut out of the gray camera image), on
// the blobs of frames the sensor has just taken in.
void BM_Crops(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    Rig& r = rig();
    ofApp& app = *r.app;
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    size_t i = 0;
    int wrong = 0;
    for (auto _ : state) {
        r.present(f[i++ % f.size()]);
        app.sensor.update();
        app.findBlobs(app.sensor.getRawDepthPixels(), app.sensor.getPixels());
        bench::timed(state, [&] { app.cropBlobs(); });
        r.drainLog();
        // Each crop is its blob's rectangle of the gray camera image.
        bool same = static_cast<int>(app.blobCrops.size()) == expected(scene).blobs;
        for (size_t b = 0; same && b < app.blobCrops.size(); ++b) {
            const cv::Rect rect = toCvRect(app.blobFinder.blobs[b].boundingRect);
            same = cv::norm(app.blobCrops[b].getCvImage(), app.cameraGray.getCvImage()(rect),
                            cv::NORM_INF) == 0;
        }
        if (!same) ++wrong;
    }
    check(state, scene, wrong, static_cast<int>(app.blobCrops.size()), expected(scene).faces);
}

// The draw pass alone after a new frame (every texture refreshed), and the swap after it.
void BM_DrawPass(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    if (!ready(state, scene)) return;
    Rig& r = rig();
    const std::vector<scenes::SensorFrame>& f = frames(scene);
    r.present(f[0]);
    r.app->update();
    r.drainLog();
    std::vector<double> swap;
    std::vector<unsigned char> first, last;
    for (auto _ : state) {
        r.app->depthImage.flagImageChanged();
        r.app->cameraGray.flagImageChanged();
        for (ofxCvGrayscaleImage& crop : r.app->blobCrops)
            crop.flagImageChanged();
        const auto t0 = Clock::now();
        r.drawPass();
        const auto t1 = Clock::now();
        if (first.empty()) first = r.picture();
        r.swap();
        const auto t2 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        swap.push_back(ms(t1, t2));
    }
    state.counters["swap_ms"] = median(swap);
    // The same frame drawn again gives the same picture.
    r.drawPass();
    if (bench::check(state, !first.empty(), "the window's picture could not be read"))
        bench::check(state, r.picture() == first, "the picture changed between passes");
    r.swap();
}

// Every iteration first hands the sensor a frame and waits for it, which the step's time
// leaves out: a fixed number of iterations keeps a fast step from running for minutes. With
// --benchmark_min_time=0 (the suite's check run) each runs once.
void registerAll(bool once) {
    struct Row {
        const char* name;
        void (*run)(benchmark::State&);
        int iterations; // 0: as many as Google Benchmark picks
        bool everyScene, manualTime;
        bool faceRanges = false; // once with each of kFaceRanges
    };
    const Row rows[] = {
        {"BM_Frame", BM_Frame, 60, true, true},
        {"BM_FrameBlazeFace", BM_FrameBlazeFace, 60, true, true},
        {"BM_FrameWithoutSearch", BM_FrameWithoutSearch, 120, true, true},
        {"BM_TakeIn", BM_TakeIn, 300, true, true},
        {"BM_MaskAndBlobs", BM_MaskAndBlobs, 300, true, true},
        {"BM_Crops", BM_Crops, 300, false, true},
        {"BM_DrawPass", BM_DrawPass, 120, true, true},
        {"BM_Detector", BM_Detector, 0, false, false},
        {"BM_DetectorSideBySide", BM_DetectorSideBySide, 0, false, false},
        {"BM_DetectorShared", BM_DetectorShared, 0, false, false},
        {"BM_SearchFull", BM_SearchFull, 0, false, false, true},
        {"BM_SearchDepthGuided", BM_SearchDepthGuided, 0, false, false, true},
    };
    for (const Row& r : rows) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(r.name, r.run);
        for (int scene : {0, 1, 100, 101, 102, 103, 105}) {
            if (r.everyScene ? (scene == 102 || scene == 1) : scene == 100) continue;
            if (!r.faceRanges) {
                b->Arg(scene);
                continue;
            }
            for (int range = 0; range < kFaceRangeCount; ++range)
                b->Args({scene, range});
        }
        if (r.manualTime) b->UseManualTime();
        if (once) {
            b->Iterations(1);
        } else if (r.iterations > 0) {
            b->Iterations(r.iterations);
        }
        b->Unit(benchmark::kMillisecond);
    }
    // Both detectors side by side on the demo and the rooms of 1, 3 and 5 people, at 1, 2 and
    // 4 threads.
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark("BM_FaceDetector", BM_FaceDetector);
    for (int scene : {0, 101, 103, 105})
        for (int threads : {1, 2, 4})
            for (int blaze : {0, 1})
                b->Args({scene, blaze, threads});
    b->ArgNames({"scene", "blazeface", "threads"});
    if (once) b->Iterations(1);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    bool once = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        once = once || arg == "--benchmark_min_time=0";
        if (arg.rfind("--samples=", 0) == 0) {
            gSamples = std::atoi(arg.c_str() + 10);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    registerAll(once);
    return bench::runBenchmarks(argc, argv);
}
