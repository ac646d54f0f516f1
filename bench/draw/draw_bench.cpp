// One draw pass of the application (draw, swap, glFinish) under Xvfb and Mesa, with 0 and
// with 20 crops; steady passes (no new frame) and passes after a new frame (every texture
// refreshed). Each ends by reading back one more pass: the mask and camera views, and the
// status line's face count read glyph by glyph.
#include "bench_check.h"
#include "gl_window.h"
#include "ofApp.h"
#include "text_reader.h"

#include <GL/glew.h>

#include <string>
#include <vector>

namespace {

void fill(ofApp& app, int crops) {
    app.depthImage.allocate(640, 480);
    app.depthImage.getCvImage()(cv::Rect(100, 100, 300, 300)).setTo(255);
    app.cameraGray.allocate(640, 480);
    app.cameraGray.getCvImage().setTo(128);
    for (int i = 0; i < crops; ++i) {
        ofxCvBlob blob;
        blob.boundingRect = {float(10 + 25 * i), 40, 45, 60};
        for (int k = 0; k < 200; ++k)
            blob.pts.emplace_back(float(10 + 25 * i + k % 45), 40.0f + k % 60);
        blob.nPts = int(blob.pts.size());
        app.blobFinder.blobs.push_back(blob);
        ofxCvGrayscaleImage crop;
        crop.allocate(45 + i % 3, 60); // odd and even widths
        app.blobCrops.push_back(crop);
        app.faceCounts.push_back(1);
        app.faceRects.push_back({5, 5, 30, 30});
        ++app.blobCount;
    }
    app.blobFinder.nBlobs = int(app.blobFinder.blobs.size());
    app.blobFinder.searchedWidth = 640;
    app.blobFinder.searchedHeight = 480;
}

// What the pass drew: the mask's white square in the depth view, the camera view's gray, and
// a status line counting one face a crop (none without crops).
std::string checkPicture(const Frame& f, int crops) {
    if (f.at(150, 150) != gray(255)) return "depth view: no mask square";
    if (f.at(600, 150) != gray(128)) return "camera view: not the camera image";
    const std::string status =
        readBitmapText([&](int x, int y) { return f.at(x, y) == gray(255); }, 20, 700, 60);
    const std::string expected =
        crops == 0 ? "" : "Number of Faces Detected: " + std::to_string(crops) + ", fps: ";
    if (status.compare(0, expected.size(), expected) != 0 || (crops == 0 && !status.empty()))
        return "status line reads \"" + status + "\"";
    return "";
}

void runPasses(benchmark::State& state, bool newFrame) {
    GLTestWindow& window = GLTestWindow::get();
    if (!bench::check(state, window.ok(), window.error())) return;
    ofApp app{};
    const int crops = static_cast<int>(state.range(0));
    fill(app, crops);
    window.beginFrame();
    app.draw(); // first draw fills every texture
    window.swap();
    for (auto _ : state) {
        if (newFrame) {
            app.depthImage.flagImageChanged();
            app.cameraGray.flagImageChanged();
            for (ofxCvGrayscaleImage& crop : app.blobCrops)
                crop.flagImageChanged();
        }
        window.beginFrame();
        app.draw();
        window.swap();
        glFinish();
    }
    window.beginFrame();
    app.draw();
    const std::string wrong = checkPicture(window.readFrame(), crops);
    bench::check(state, wrong.empty(), wrong);
}

void BM_DrawPassSteady(benchmark::State& state) {
    runPasses(state, false);
}
void BM_DrawPassNewFrame(benchmark::State& state) {
    runPasses(state, true);
}

BENCHMARK(BM_DrawPassSteady)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPassNewFrame)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN()
