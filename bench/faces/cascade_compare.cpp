// Compares OpenCV's frontal-face Haar cascades on person-sized crops of real photos with the
// tracker's own search settings (an equalised copy; the Haar finder's scale step, neighbours
// and Canny pruning; no size limits): per cascade and crop the time of one search and, as counters,
// the faces found where the face is ("hits") and everything else ("other"). Each is run with and
// without the Canny-pruning flag, to see whether the flag changes anything. Each ends by
// checking that the timed search found what an untimed search with a fresh classifier finds.
#include "bench_check.h"
#include "cv_images.h"
#include "ofxCvHaarFinder.h"
#include "photos.h"

#include <opencv2/objdetect.hpp>

#include <string>
#include <vector>

namespace {

const char* const kDir = "/usr/share/opencv4/haarcascades/";
const char* const kCascades[] = {
    "haarcascade_frontalface_alt.xml", "haarcascade_frontalface_alt2.xml",
    "haarcascade_frontalface_alt_tree.xml", "haarcascade_frontalface_default.xml"};

struct Crop {
    std::string name;
    const char* file;
    cv::Rect rect;
    cv::Rect face; // empty: no frontal face in it
};

std::vector<Crop> crops() {
    const cv::Rect a = photos::astronaut.face, m = photos::messi.face, none;
    return {
        {"astronaut_person", "astronaut.png", photos::astronaut.person, a},
        {"astronaut_upper", "astronaut.png", {60, 20, 300, 400}, a},
        {"astronaut_bust", "astronaut.png", {100, 30, 250, 300}, a},
        {"astronaut_whole", "astronaut.png", {0, 0, 512, 480}, a},
        {"messi_person", "messi5.jpg", photos::messi.person, m},
        {"messi_upper", "messi5.jpg", {100, 40, 300, 300}, m},
        {"messi_head", "messi5.jpg", {150, 50, 180, 200}, m},
        {"messi_whole", "messi5.jpg", {0, 0, 548, 342}, m},
        {"camera_turned", "camera.png", {150, 30, 230, 440}, none},
        {"coffee", "coffee.png", {0, 0, 600, 400}, none},
        {"chelsea_cat", "chelsea.png", {0, 0, 451, 300}, none},
        {"rocket", "rocket.jpg", {0, 0, 640, 427}, none},
    };
}

void search(benchmark::State& state, std::string cascadeFile, Crop crop, int flags) {
    const cv::Mat gray = photos::loadGray(crop.file);
    if (!bench::check(state, !gray.empty(), photos::missingMessage())) return;
    cv::CascadeClassifier cascade(kDir + cascadeFile);
    if (!bench::check(state, !cascade.empty(), "cascade missing (package opencv-data)")) return;
    const cv::Mat image = gray(crop.rect).clone();
    cv::Mat work;
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        cv::equalizeHist(image, work);
        cascade.detectMultiScale(work, found, ofxCvHaarFinder::kScaleHaar,
                                 ofxCvHaarFinder::kNeighbors, flags, cv::Size(0, 0),
                                 cv::Size(0, 0));
    }
    int hits = 0, other = 0;
    for (const cv::Rect& r : found) {
        const bool hit = crop.face.area() > 0 && photos::isFace(r + crop.rect.tl(), crop.face);
        (hit ? hits : other)++;
    }
    state.counters["hits"] = hits;
    state.counters["other"] = other;
    state.counters["oldFormat"] = cascade.isOldFormatCascade() ? 1 : 0;

    cv::CascadeClassifier fresh(kDir + cascadeFile);
    cv::Mat equalised;
    cv::equalizeHist(image, equalised);
    std::vector<cv::Rect> again;
    fresh.detectMultiScale(equalised, again, ofxCvHaarFinder::kScaleHaar,
                           ofxCvHaarFinder::kNeighbors, flags, cv::Size(0, 0), cv::Size(0, 0));
    bench::check(state, sameRectangles(found, again), "the timed search found other rectangles");
}

} // namespace

int main(int argc, char** argv) {
    for (const char* c : kCascades) {
        const std::string name = std::string(c).substr(20, std::string(c).size() - 24);
        for (const Crop& crop : crops()) {
            for (int flags : {ofxCvHaarFinder::kFlags, 0}) {
                benchmark::RegisterBenchmark(
                    (name + "/" + crop.name + (flags ? "/canny" : "/nocanny")).c_str(), search,
                    std::string(c), crop, flags)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return bench::runBenchmarks(argc, argv);
}
