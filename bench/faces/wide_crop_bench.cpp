// Far faces in wide blobs, the short-range model's weak spot: a 320 x 150 crop with one person
// whose face is 31 pixels wide, at ten places. Two ways for BlazeFace to find them, side by
// side: the short-range model on the crop's squares of its height (what the program does), or
// the full-range model (256 x 256) on the whole crop padded to a square; and the short-range
// model on the whole padded crop, which misses them. Counter: the faces found of ten, per
// crop; time per crop on one thread.
#include "bench_check.h"
#include "cv_images.h"
#include "ofLog.h"
#include "ofxCvBlazeFace.h"
#include "photos.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

struct WideCrop {
    cv::Mat rgb, padded; // the crop, and it padded with black to a square
    cv::Rect face;
};

std::vector<WideCrop> wideCrops() {
    const cv::Mat photo = photos::loadRgb(photos::astronaut.file);
    if (photo.empty()) return {};
    const double s = 31.0 / photos::astronaut.face.width;
    cv::Mat small;
    cv::resize(photo, small, cv::Size(), s, s, cv::INTER_AREA);
    const cv::Rect p = photos::astronaut.person, f = photos::astronaut.face;
    const cv::Rect person(cvRound(p.x * s), cvRound(p.y * s), cvRound(p.width * s), 150);
    std::vector<WideCrop> crops;
    for (int x = 0; x <= 210; x += 21) {
        WideCrop c;
        c.rgb = cv::Mat(150, 320, CV_8UC3, cv::Scalar(90, 80, 70));
        small(person).copyTo(c.rgb(cv::Rect(x, 0, person.width, person.height)));
        c.face = cv::Rect(x + cvRound(f.x * s) - person.x, cvRound(f.y * s) - person.y,
                          cvRound(f.width * s), cvRound(f.height * s));
        c.padded = cv::Mat(320, 320, CV_8UC3, cv::Scalar(0, 0, 0));
        c.rgb.copyTo(c.padded(cv::Rect(0, 0, 320, 150)));
        crops.push_back(c);
        if (crops.size() == 10) break;
    }
    return crops;
}

void BM_WideCrop(benchmark::State& state) {
    const bool fullRange = state.range(0) == 1, padded = state.range(1) == 1;
    const std::vector<WideCrop> crops = wideCrops();
    if (crops.empty()) {
        state.SkipWithError(photos::missingMessage());
        return;
    }
    ofSetLogLevel(OF_LOG_WARNING);
    ofxCvBlazeFace detector;
    const std::string model = std::string(KF_BLAZEFACE_DIR) +
                              (fullRange ? "/face_detection_back_256x256_barracuda.onnx"
                                         : "/face_detection_front_128x128_barracuda.onnx");
    if (!detector.setup(model)) {
        state.SkipWithError("no BlazeFace model: run scripts/setup-data.sh --test");
        return;
    }
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    std::vector<cv::Mat> grays(crops.size());
    std::vector<ofxCvGrayscaleImage> images;
    for (size_t i = 0; i < crops.size(); ++i) {
        cv::cvtColor(padded ? crops[i].padded : crops[i].rgb, grays[i], cv::COLOR_RGB2GRAY);
        images.push_back(toImage(grays[i]));
    }
    std::vector<std::vector<ofxCvBlob>> found;
    size_t i = 0;
    int faces = 0, searched = 0;
    for (auto _ : state) {
        const size_t k = i++ % crops.size();
        detector.findFaces(
            {ofxCvFaceSearch(&images[k], {}, {}, padded ? crops[k].padded : crops[k].rgb)}, found);
        ++searched;
        for (const ofxCvBlob& b : found[0])
            faces += photos::isFace(toCvRect(b.boundingRect), crops[k].face) ? 1 : 0;
    }
    cv::setNumThreads(threads);
    state.counters["found_of_10"] = 10.0 * faces / searched;
    // The program's way finds them all; a run that does not is no figure for it.
    bench::check(state, fullRange || padded || faces == searched,
                 std::to_string(searched - faces) + " far faces missed in the squares");
}
BENCHMARK(BM_WideCrop)
    ->ArgNames({"fullrange", "padded"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv);
}
