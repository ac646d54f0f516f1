// The keys' overlays in a real window, over a tracker state filled in directly: each shows
// where it should and reads as text, pressed again it gives back the described picture pixel
// for pixel with the drawing style as it was, and s writes the picture as a PNG.
#include "draw_fixture.h"
#include "log_capture.h"
#include "ofApp.h"
#include "overlays.h"
#include "screenshot.h"
#include "temp_dir.h"
#include "text_reader.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool sameStyle(const ofStyle& a, const ofStyle& b) {
    return a.color == b.color && a.bFill == b.bFill && a.lineWidth == b.lineWidth &&
           a.rectMode == b.rectMode && a.smoothing == b.smoothing &&
           a.blendingMode == b.blendingMode;
}

// Pixels that differ between two pictures inside r.
int differences(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += a.at(x, y) != b.at(x, y);
    return n;
}

class AppKeysDraw : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        app.nearThreshold = ofApp::kNearThreshold;
        app.farThreshold = ofApp::kFarThreshold;
        app.depthImage.allocate(640, 480);
        app.depthImage.getCvImage().setTo(0);
        app.depthImage.getCvImage()(cv::Rect(100, 100, 200, 300)).setTo(255);
        app.depthImage.flagImageChanged();
        app.cameraGray.allocate(640, 480);
        app.cameraGray.getCvImage().setTo(90);
        app.cameraGray.flagImageChanged();
        // One blob with one face, as an update leaves them.
        ofxCvBlob blob;
        blob.boundingRect = {100, 100, 200, 300};
        blob.pts = {{100, 100}, {300, 100}, {300, 400}, {100, 400}};
        blob.nPts = 4;
        app.blobFinder.blobs = {blob};
        app.blobFinder.nBlobs = 1;
        ofxCvGrayscaleImage crop;
        std::vector<unsigned char> pixels(200 * 300, 150);
        crop.setFromPixels(pixels.data(), 200, 300);
        app.blobCrops.push_back(crop);
        app.faceCounts = {1};
        app.faceRects = {{60, 40, 80, 80}};
        app.blobCount = 1;
        ofxCvBlob face;
        face.boundingRect = app.faceRects[0];
        app.facesPerCrop = {{face}};
        app.buildResults(0); // no sensor: no distances
        // With --track, one person where the blob is.
        app.options.track = true;
        TrackedPerson person;
        person.id = 3;
        person.seen = true;
        person.x = 100, person.y = 100, person.w = 200, person.h = 300;
        person.centroid = {-0.3, 0.1, 1.5};
        app.results.people = {person};
    }
    Frame compose() {
        window->beginFrame();
        app.draw();
        return window->readFrame();
    }
    std::string read(const Frame& f, int x, int y, Pixel ink, int chars = 60) {
        return readBitmapText(
            [&](int px, int py) {
                return px >= 0 && py >= 0 && px < f.width() && py < f.height() &&
                       f.at(px, py) == ink;
            },
            x, y, chars);
    }
    ofApp app{};
};

TEST_F(AppKeysDraw, EachOverlayPressedAgainGivesTheDescribedPictureBack) {
    compose(); // the first draw turns fill off for good, as in the running program
    const Frame described = compose();
    const ofStyle style = ofGetStyle();
    struct Case {
        int key;
        int x0, y0, x1, y1; // where its overlay must show
    };
    const Case cases[] = {
        {'h', 300, 300, 700, 450}, // the help, in the middle
        {'i', 800, 30, 1024, 150}, // the panel in the strip beside the views
        {'f', 400, 0, 800, 300},   // the camera view
        {'p', 0, 0, 400, 300},     // the mask view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.key)));
        app.keyPressed(c.key);
        const Frame shown = compose();
        EXPECT_GT(differences(shown, described, c.x0, c.y0, c.x1, c.y1), 100);
        EXPECT_TRUE(sameStyle(ofGetStyle(), style));
        app.keyPressed(c.key);
        const Frame back = compose();
        ASSERT_EQ(differences(back, described, 0, 0, 1024, 768), 0);
    }
    for (int key : {'h', 'i', 'f', 'p'})
        app.keyPressed(key);
    EXPECT_GT(differences(compose(), described, 0, 0, 1024, 768), 1000);
    for (int key : {'f', 'p', 'h', 'i'})
        app.keyPressed(key);
    EXPECT_EQ(differences(compose(), described, 0, 0, 1024, 768), 0);
    EXPECT_TRUE(sameStyle(ofGetStyle(), style));
}

TEST_F(AppKeysDraw, OverlaysReadAsText) {
    app.keyPressed('i');
    app.keyPressed('f');
    Frame f = compose();
    EXPECT_EQ(read(f, 4, 15, gray(255), 22), "depth band 0.83-2.89 m");
    EXPECT_EQ(read(f, 404, 15, gray(255), 6), "camera");
    EXPECT_EQ(read(f, 4, 315, gray(255), 8), "cut-outs");
    EXPECT_EQ(read(f, 810, 47, gray(255), 26), "sensor: no sensor");
    EXPECT_EQ(read(f, 810, 47 + 14 * 4, gray(255), 26), "blobs: 1, faces: 1");
    // The face on the camera view: crop origin (100, 100) plus the face at (60, 40), scaled
    // by 400/640; its distance above it (no sensor, so no depth).
    const int x = 400 + static_cast<int>(std::round(160 * overlay::kViewScale));
    const int y = static_cast<int>(std::round(140 * overlay::kViewScale));
    EXPECT_EQ(f.at(x, y), hex(overlay::kCameraFaceColour));
    EXPECT_EQ(read(f, x, y - 4, hex(overlay::kCameraFaceColour), 8), "no depth");
    app.keyPressed('p');
    f = compose();
    // The person's box from (100, 100) at the mask view's scale, the label inside its corner.
    const int px = static_cast<int>(std::round(100 * overlay::kViewScale));
    EXPECT_EQ(f.at(px, px + 20), hex(overlay::kPersonColour));
    EXPECT_EQ(read(f, px + 3, px + 3 + 11, hex(overlay::kPersonColour), 9), "3  1.50 m");
    app.keyPressed('p');

    app.keyPressed('i');
    app.keyPressed('f');
    app.keyPressed('h');
    f = compose();
    const std::vector<std::string> lines = overlay::helpLines();
    std::size_t widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, line.size());
    const int left = (1024 - static_cast<int>(widest * 8 + 12)) / 2 + 6;
    const int top = (768 - static_cast<int>(lines.size() * 14 + 12)) / 2 + 6;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(
            read(f, left, top + 11 + static_cast<int>(i) * 14, gray(255), static_cast<int>(widest)),
            lines[i].substr(0, lines[i].find_last_not_of(' ') + 1));
}

TEST_F(AppKeysDraw, ScreenshotIsThePictureAsAPngAndNeverReplacesOne) {
    TempDir saved;
    app.options.saveDir = saved.path().string();
    LogCapture log;
    app.keyPressed('s');
    const Frame first = compose();
    app.keyPressed('s');
    compose();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(saved.path()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    // Each named in its line; the first is the first picture.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string said = "[notice ] screenshot ";
    ASSERT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
    const fs::path firstFile = lines[0].substr(said.size());
    EXPECT_TRUE(std::find(files.begin(), files.end(), firstFile) != files.end()) << firstFile;
    EXPECT_NE(lines[1], lines[0]);
    EXPECT_EQ(firstFile.extension(), ".png");

    const cv::Mat png = cv::imread(firstFile.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.cols, 1024);
    ASSERT_EQ(png.rows, 768);
    ASSERT_EQ(png.channels(), 3);
    int differ = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            const cv::Vec3b p = png.at<cv::Vec3b>(y, x);
            differ += Pixel{p[2], p[1], p[0]} != first.at(x, y);
        }
    EXPECT_EQ(differ, 0);
}

TEST_F(AppKeysDraw, ScreenshotThatCannotBeWrittenSaysWhy) {
    TempDir tmp;
    app.options.saveDir = tmp.write("a-file", "") + "/shots";
    LogCapture log;
    app.keyPressed('s');
    compose();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[ error ] screenshot not saved: cannot make ", 0), 0u) << lines[0];
}

// A picture the disk does not take gets the reason in our own line, and nothing else on the
// console (libpng writing the file itself put its own "libpng error" line before it).
TEST_F(AppKeysDraw, ScreenshotOnAFullDiskGivesTheReasonAlone) {
    TempDir tmp;
    const std::string captured = tmp.write("stderr", "");
    std::fflush(stderr);
    const int saved = dup(2);
    const int to = open(captured.c_str(), O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(to, 0);
    dup2(to, 2);
    std::string error;
    // A PNG name on a full disk: a link to /dev/full, which takes no byte.
    const fs::path full = tmp.path() / "full.png";
    fs::create_symlink("/dev/full", full);
    cv::Mat picture(768, 1024, CV_8UC3);
    cv::randu(picture, 0, 255);
    const bool written_ = writePng(full.string(), picture, error);
    std::fflush(stderr);
    dup2(saved, 2);
    close(to);
    close(saved);
    EXPECT_FALSE(written_);
    EXPECT_EQ(error, "cannot write " + full.string() + ": No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    std::ifstream in(captured);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "");
}

} // namespace
