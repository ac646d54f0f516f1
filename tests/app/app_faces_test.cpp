// The application on our simulated sensor: the crop and face step, driven through its real
// update (frames from the sensor, the band mask, the blob search, the crops and the face
// search), and the motor levelled at setup and at exit.
#include "cv_images.h"
#include "driver_reset.h"
#include "faceGeometry.h"
#include "face_scene.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "photos.h"
#include "temp_dir.h"
#include "test_names.h"
#include "text_lines.h"
#include "working_directory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long countLines(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// The bytes of rectangle r of a gray image, row by row.
std::vector<unsigned char> bytesOf(const cv::Mat& gray, cv::Rect r) {
    std::vector<unsigned char> out;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            out.push_back(gray.at<unsigned char>(y, x));
    return out;
}

class AppFaces : public ::testing::Test {
protected:
    void SetUp() override {
        driver.emplace();
        log.emplace(OF_LOG_NOTICE); // the level at program start; setup lowers it
        handle = fakenect::addDevice(fakenect::DeviceSpec{});
        app = std::make_unique<ofApp>();
    }
    void TearDown() override {
        if (app) app->exit();
        app.reset();
        driver.reset();
        log.reset();
    }

    // Set up from the program's place in the build, three levels below the data link,
    // unless a test chose another working directory.
    void setupApp(const fs::path& dir = KF_RUN_DIR) {
        {
            ScopedWorkingDirectory cwd(dir);
            app->setup();
        }
        ASSERT_TRUE(app->sensor.isConnected());
        ASSERT_TRUE(fakenect::waitForCall(handle, "start_video"));
    }

    // Shows one frame to the sensor and runs the update that takes it in. Returns the log
    // lines written by that update.
    std::vector<std::string> runFrame(const faces::Scene& scene) {
        fakenect::queueDepthFrame(handle, scene.depthMillimetres());
        fakenect::queueVideoFrame(handle, scene.rgbBytes());
        ++frames;
        EXPECT_TRUE(fakenect::waitForDelivered(handle, frames, frames));
        log->clear();
        app->update();
        EXPECT_TRUE(app->sensor.isFrameNew());
        return log->lines();
    }

    // The gray camera image as a plain matrix (for comparisons).
    cv::Mat cameraGray() { return app->cameraGray.getCvImage().clone(); }

    // The invariants every new frame leaves behind.
    void expectConsistentLists() {
        EXPECT_EQ(app->blobCount, app->blobFinder.nBlobs);
        EXPECT_EQ(app->blobCrops.size(), static_cast<size_t>(app->blobCount));
        EXPECT_EQ(app->faceCounts.size(), static_cast<size_t>(app->blobCount));
        int sum = 0;
        for (int n : app->faceCounts)
            sum += n;
        EXPECT_EQ(app->faceRects.size(), static_cast<size_t>(sum));
        // Each kept crop is that blob's rectangle of the gray camera image, unequalised.
        const cv::Mat gray = cameraGray();
        for (int i = 0; i < app->blobCount && i < static_cast<int>(app->blobCrops.size()); ++i) {
            SCOPED_TRACE("crop " + std::to_string(i));
            const cv::Rect r = toCvRect(app->blobFinder.blobs[static_cast<size_t>(i)].boundingRect);
            ofxCvGrayscaleImage& crop = app->blobCrops[static_cast<size_t>(i)];
            ASSERT_EQ(crop.width, r.width);
            ASSERT_EQ(crop.height, r.height);
            EXPECT_TRUE(tightPixels(crop) == bytesOf(gray, r));
        }
    }

    // The three-blob frame: a person with one face (largest), one with none, and one
    // showing two faces (smallest), so the finder's order is 1, 0, 2 faces.
    struct ThreeBlobs {
        faces::Scene scene;
        cv::Rect one, none, two;
        cv::Point upperHeadAt, lowerHeadAt; // where the two faces' patches lie in the frame
        cv::Rect head;                      // the patch of messi5.jpg shown twice
    };
    static ThreeBlobs threeBlobs() {
        ThreeBlobs t;
        const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
        const cv::Mat coffee = photos::loadRgb("coffee.png");
        const cv::Mat messi = photos::loadRgb(photos::messi.file);
        t.one = t.scene.person(astro, cv::Rect(100, 30, 250, 300), cv::Point(10, 40));
        t.none = t.scene.person(coffee, cv::Rect(100, 40, 170, 330), cv::Point(280, 60));
        t.head = cv::Rect(170, 50, 130, 110);
        t.upperHeadAt = cv::Point(470, 50);
        t.lowerHeadAt = cv::Point(470, 160);
        t.scene.paint(messi, t.head, t.upperHeadAt);
        t.scene.paint(messi, t.head, t.lowerHeadAt);
        t.two = cv::Rect(t.upperHeadAt, cv::Size(130, 220));
        t.scene.band(t.two);
        return t;
    }

    static bool havePhotos() {
        for (const char* f : {"astronaut.png", "messi5.jpg", "coffee.png"})
            if (photos::loadRgb(f).empty()) return false;
        return true;
    }

    std::optional<DriverReset> driver;
    std::optional<LogCapture> log;
    int handle = -1;
    uint64_t frames = 0;
    std::unique_ptr<ofApp> app;
};

// The motor ------------------------------------------------------------------------------------

TEST_F(AppFaces, MotorIsLevelledAtSetupAndAgainAtExitBeforeTheStreamsStop) {
    ASSERT_NO_FATAL_FAILURE(setupApp());
    // The capture thread sends the request of setup; waiting for it keeps it apart from exit's.
    ASSERT_TRUE(fakenect::waitForCall(handle, "set_tilt_degs")) << "setup never levelled the motor";
    app->exit();
    app.reset();

    const std::vector<fakenect::Call> calls = fakenect::callsFor(handle);
    std::vector<size_t> tilts;
    size_t stopDepth = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "set_tilt_degs") tilts.push_back(i);
        if (calls[i].name == "stop_depth" && stopDepth == calls.size()) stopDepth = i;
    }
    ASSERT_EQ(tilts.size(), 2u) << "one request at setup and one at exit";
    for (size_t i : tilts)
        EXPECT_EQ(calls[i].value, 0.0);
    EXPECT_LT(tilts[1], stopDepth);
}

// setPixelsSubRegion -------------------------------------------------------------------------

struct SubRegionCase {
    int sourceWidth, sourceHeight, x, y, w, h;
};

void PrintTo(const SubRegionCase& c, std::ostream* os) {
    *os << c.sourceWidth << "x" << c.sourceHeight << " source, " << c.w << "x" << c.h << " at ("
        << c.x << ", " << c.y << ")";
}

class SubRegion : public AppFaces, public ::testing::WithParamInterface<SubRegionCase> {};

TEST_P(SubRegion, HoldsExactlyTheSourcePixelsRowByRow) {
    const SubRegionCase c = GetParam();
    ofxCvGrayscaleImage source;
    source.allocate(c.sourceWidth, c.sourceHeight);
    cv::Mat& m = source.getCvImage();
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<unsigned char>(y, x) = static_cast<unsigned char>((y * 7 + x * 13) % 251);
    source.flagImageChanged();
    const cv::Mat before = m.clone();

    log->clear();
    ofxCvGrayscaleImage crop = app->setPixelsSubRegion(source, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(crop.bAllocated);
    ASSERT_EQ(crop.width, c.w);
    ASSERT_EQ(crop.height, c.h);
    EXPECT_TRUE(tightPixels(crop) == bytesOf(before, cv::Rect(c.x, c.y, c.w, c.h)));
    // Also through the padded rows OpenCV sees.
    EXPECT_EQ(cv::norm(crop.getCvImage(), before(cv::Rect(c.x, c.y, c.w, c.h)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(source.getCvImage(), before, cv::NORM_INF), 0);
    EXPECT_EQ(log->out(), "[notice ] ofxCvGrayscaleImage: setFromPixels(): allocating to match "
                          "dimensions: 0 0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SubRegion,
                         ::testing::Values(SubRegionCase{640, 480, 10, 20, 3, 2},
                                           SubRegionCase{640, 480, 101, 203, 37, 5},
                                           SubRegionCase{640, 480, 1, 1, 638, 478},
                                           SubRegionCase{638, 100, 5, 3, 1, 97},
                                           SubRegionCase{13, 7, 0, 0, 13, 7}));

TEST_F(AppFaces, SubRegionOfTheStatedCaseHoldsTheseSixBytes) {
    ofxCvGrayscaleImage source;
    source.allocate(640, 480);
    for (int i = 0; i < 6; ++i) {
        const int row = 20 + i / 3, col = 10 + i % 3;
        source.getCvImage().at<unsigned char>(row, col) = static_cast<unsigned char>(11 * (i + 1));
    }
    source.flagImageChanged();
    ofxCvGrayscaleImage crop = app->setPixelsSubRegion(source, 10, 20, 3, 2);
    const std::vector<unsigned char> expected = {11, 22, 33, 44, 55, 66};
    EXPECT_TRUE(tightPixels(crop) == expected);
}

// Setup ---------------------------------------------------------------------------------------

// What setup leaves, against the values the program is meant to run with (the code states
// them once, as ofApp's constants).
TEST_F(AppFaces, SetupLeavesTheImagesTheRateAndTheTuningNumbers) {
    ASSERT_NO_FATAL_FAILURE(setupApp());
    for (ofxCvImage* image :
         std::initializer_list<ofxCvImage*>{&app->cameraGray, &app->cameraImage, &app->depthImage,
                                            &app->nearMask, &app->farMask}) {
        EXPECT_TRUE(image->bAllocated);
        EXPECT_EQ(image->width, 640);
        EXPECT_EQ(image->height, 480);
    }
    EXPECT_EQ(ofGetTargetFrameRate(), 20.0f);
    EXPECT_EQ(app->nearThreshold, 230);
    EXPECT_EQ(app->farThreshold, 80);
    EXPECT_EQ(app->blobCount, 0);
    EXPECT_EQ(app->minBlobArea, 1000);
    EXPECT_EQ(app->maxBlobArea, 153600);
    EXPECT_EQ(app->maxBlobs, 20);
}

// The per-blob loop ---------------------------------------------------------------------------

TEST_F(AppFaces, ThreeBlobsWithOneNoneAndTwoFacesFillTheListsInBlobOrder) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    const ThreeBlobs t = threeBlobs();
    const std::vector<std::string> lines = runFrame(t.scene);

    ASSERT_EQ(app->blobFinder.nBlobs, 3);
    EXPECT_EQ(toCvRect(app->blobFinder.blobs[0].boundingRect), t.one);
    EXPECT_EQ(toCvRect(app->blobFinder.blobs[1].boundingRect), t.none);
    EXPECT_EQ(toCvRect(app->blobFinder.blobs[2].boundingRect), t.two);
    EXPECT_EQ(app->faceCounts, (std::vector<int>{1, 0, 2}));
    expectConsistentLists();
    ASSERT_EQ(app->faceRects.size(), 3u);

    // Face rectangles are in crop coordinates: back in the photos they cover the faces.
    const cv::Point astroAt = t.one.tl() - cv::Point(100, 30);
    EXPECT_TRUE(
        photos::isFace(toCvRect(app->faceRects[0]) + t.one.tl() - astroAt, photos::astronaut.face))
        << toCvRect(app->faceRects[0]);
    int upper = 0, lower = 0;
    for (size_t i = 1; i < 3; ++i) {
        const cv::Rect inFrame = toCvRect(app->faceRects[i]) + t.two.tl();
        upper += photos::isFace(inFrame - t.upperHeadAt + t.head.tl(), photos::messi.face);
        lower += photos::isFace(inFrame - t.lowerHeadAt + t.head.tl(), photos::messi.face);
    }
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(lower, 1);

    // The crop numbers and blobCrop hold the last blob.
    EXPECT_EQ(cv::Rect(app->cropX, app->cropY, app->cropWidth, app->cropHeight), t.two);
    EXPECT_EQ(toCvRect(app->blobRect), t.two);
    EXPECT_EQ(app->blobCrop.width, t.two.width);

    // One notice per crop, one reallocation for every blob but the program's first.
    EXPECT_EQ(countLines(lines, "[notice ] ofxCvGrayscaleImage: setFromPixels(): allocating to "
                                "match dimensions: 0 0"),
              3);
    EXPECT_EQ(countLines(lines, "[verbose] ofxCvImage: allocate(): reallocating"), 2);
}

TEST_F(AppFaces, EachBlobLogsItsReallocationAndItsCropNoticeExceptTheProgramsFirst) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    const ThreeBlobs t = threeBlobs();
    const std::string realloc = "[verbose] ofxCvImage: allocate(): reallocating";
    const std::string notice =
        "[notice ] ofxCvGrayscaleImage: setFromPixels(): allocating to match dimensions: 0 0";
    // Every line of the update, in order: the program's first tells the sensor's open, and
    // blobCrop had never been allocated before the program's first blob.
    EXPECT_EQ(runFrame(t.scene),
              (std::vector<std::string>{
                  "[verbose] ofxKinect: device 0 A00000000000000A connection opened", notice,
                  realloc, notice, realloc, notice}));
    EXPECT_EQ(runFrame(t.scene),
              (std::vector<std::string>{realloc, notice, realloc, notice, realloc, notice}));
}

TEST_F(AppFaces, AFrameWithoutBlobsEmptiesTheLists) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    runFrame(threeBlobs().scene);
    ASSERT_EQ(app->blobCount, 3);

    faces::Scene empty;
    empty.paint(photos::loadRgb(photos::astronaut.file), cv::Rect(0, 0, 512, 480), {64, 0});
    runFrame(empty);
    EXPECT_EQ(app->blobFinder.nBlobs, 0);
    EXPECT_EQ(app->blobCount, 0);
    EXPECT_TRUE(app->blobCrops.empty());
    EXPECT_TRUE(app->faceCounts.empty());
    EXPECT_TRUE(app->faceRects.empty());
}

TEST_F(AppFaces, NoNewFrameLeavesTheListsAsTheyWere) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    runFrame(threeBlobs().scene);
    const std::vector<int> counts = app->faceCounts;
    const size_t rects = app->faceRects.size();
    app->update(); // nothing queued
    EXPECT_FALSE(app->sensor.isFrameNew());
    EXPECT_EQ(app->faceCounts, counts);
    EXPECT_EQ(app->faceRects.size(), rects);
    EXPECT_EQ(app->blobCrops.size(), 3u);
}

// With --face-size each blob is searched only from the smallest window that faces of that
// real width take at its distance (a person at 1.5 m here, the sensor's usual zero plane:
// 575.8 pixels of focal length), four scale steps smaller, up to the crop's size; a blob
// where no such face fits the crop or reaches the detector's 20-pixel window is not searched
// at all.
TEST_F(AppFaces, FaceSizeStartsEachBlobsSearchAtTheWindowItsDistanceAllows) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    struct Case {
        double min, max;
        bool searched;
        int smallest; // window width (and height: the window is square)
    };
    // 0.1 m at 1.5 m: 38.4 pixels, over 1.08 to the fourth: 28.2; 0.2 m: 56.4.
    const Case cases[] = {{0.1, 0.3, true, 28},
                          {0.2, 0.5, true, 56},
                          {0.01, 0.05, false, 0}, // at most 19.2 pixels
                          {1.4, 2.0, false, 0}};  // at least 395 pixels: wider than the crop
    ASSERT_NO_FATAL_FAILURE(setupApp());
    faces::Scene scene;
    const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    scene.person(astro, photos::astronaut.person, cv::Point(100, 10)); // 330 x 460, one face
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + " to " + std::to_string(c.max) + " m");
        app->options.faceSize = true;
        app->options.minFaceMetres = c.min;
        app->options.maxFaceMetres = c.max;
        runFrame(scene);
        ASSERT_EQ(app->faceSearches.size(), 1u);
        const ofxCvHaarFinder::Search& search = app->faceSearches[0];
        EXPECT_EQ(search.image != nullptr, c.searched);
        if (!c.searched) {
            EXPECT_TRUE(app->facesPerCrop[0].empty());
            continue;
        }
        EXPECT_EQ(search.minSize, cv::Size(c.smallest, c.smallest));
        EXPECT_EQ(search.maxSize, cv::Size());
        // The face, 98 pixels wide (0.255 m at 1.5 m), is found.
        ASSERT_EQ(app->facesPerCrop[0].size(), 1u);
        EXPECT_TRUE(photos::isFace(toCvRect(app->facesPerCrop[0][0].boundingRect) +
                                       photos::astronaut.person.tl(),
                                   photos::astronaut.face));
    }
}

// The face stream's report of a frame, as its JSON line: a person whose face is nearer than
// the body (the face's distance is that of its own box, not of the blob's), and a taller than
// wide person without a face (the blobs' widths and heights keep their sides, and the blobs'
// and faces' counts differ); its time in seconds since the start.
TEST_F(AppFaces, TheJsonLineGivesEachBlobsBoxAndEachFacesOwnDistance) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    faces::Scene scene;
    const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    const cv::Mat coffee = photos::loadRgb("coffee.png");
    const cv::Rect one = scene.person(astro, cv::Rect(100, 30, 250, 300), cv::Point(10, 40));
    const cv::Rect none = scene.person(coffee, cv::Rect(100, 40, 170, 330), cv::Point(280, 60));
    const cv::Rect faceInFrame = photos::astronaut.face - cv::Point(100, 30) + one.tl();
    constexpr uint16_t kFaceMm = 1100; // the body stands at faces::kPersonMm, 1.5 m
    scene.band(
        cv::Rect(faceInFrame.tl() - cv::Point(30, 30), faceInFrame.size() + cv::Size(60, 60)),
        kFaceMm);

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    app->faceStream.open(out, "", 0);
    const double before = static_cast<double>(ofGetElapsedTimeMicros()) / 1e6;
    runFrame(scene);
    const double after = static_cast<double>(ofGetElapsedTimeMicros()) / 1e6;
    app->faceStream.close(OutputChannel::kNoDeadline); // written by the stream's own thread
    std::rewind(out);
    char buffer[4096] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, out), nullptr);
    std::fclose(out);
    app->faceStream.open(nullptr, "", 0);
    const nlohmann::json j = nlohmann::json::parse(buffer, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << buffer;
    SCOPED_TRACE(buffer);

    EXPECT_GE(j["time"].get<double>(), before);
    EXPECT_LE(j["time"].get<double>(), after);
    ASSERT_EQ(j["blobs"].size(), 2u);
    int blob = 0;
    for (const cv::Rect& r : {one, none}) {
        const nlohmann::json& b = j["blobs"][std::size_t(blob++)];
        EXPECT_EQ(cv::Rect(b["x"], b["y"], b["w"], b["h"]), r);
        EXPECT_EQ(b["depthMm"], faces::kPersonMm);
    }
    ASSERT_EQ(j["faces"].size(), 1u);
    const nlohmann::json& f = j["faces"][0];
    EXPECT_EQ(f["blob"], 0);
    EXPECT_TRUE(photos::isFace(cv::Rect(f["x"], f["y"], f["w"], f["h"]), faceInFrame));
    EXPECT_EQ(f["distanceMm"], kFaceMm);
    EXPECT_FALSE(j.contains("people")) << "only with --track";
    EXPECT_FALSE(j.contains("events"));
}

// With --track the lines gain the people and the events: nobody on the first frame, the
// person confirmed on the second (entered, reported at the first frame's time) with their
// blob, their position in metres (z the body's depth, x and y inside their box) and their
// face's position at the face's own distance.
TEST_F(AppFaces, WithTrackTheJsonLinesGainPeopleAndEvents) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    app->options.track = true;
    ASSERT_NO_FATAL_FAILURE(setupApp());
    faces::Scene scene;
    const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    const cv::Rect box = scene.person(astro, cv::Rect(100, 30, 250, 300), cv::Point(10, 40));
    const cv::Rect faceInFrame = photos::astronaut.face - cv::Point(100, 30) + box.tl();
    constexpr uint16_t kFaceMm = 1400;
    scene.band(faceInFrame, kFaceMm);

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    app->faceStream.open(out, "", 0);
    runFrame(scene);
    runFrame(scene);
    app->faceStream.close(OutputChannel::kNoDeadline); // written by the stream's own thread
    std::rewind(out);
    std::vector<nlohmann::json> lines;
    char buffer[8192] = {};
    while (std::fgets(buffer, sizeof buffer, out))
        lines.push_back(nlohmann::json::parse(buffer, nullptr, false));
    std::fclose(out);
    app->faceStream.open(nullptr, "", 0);
    ASSERT_EQ(lines.size(), 2u);
    SCOPED_TRACE(lines[1].dump());

    EXPECT_EQ(lines[0]["people"], nlohmann::json::array());
    EXPECT_EQ(lines[0]["events"], nlohmann::json::array());
    ASSERT_EQ(lines[1]["events"].size(), 1u);
    EXPECT_EQ(lines[1]["events"][0]["type"], "entered");
    EXPECT_EQ(lines[1]["events"][0]["id"], 1);
    EXPECT_EQ(lines[1]["events"][0]["time"], lines[0]["time"]);
    ASSERT_EQ(lines[1]["people"].size(), 1u);
    const nlohmann::json& p = lines[1]["people"][0];
    EXPECT_EQ(p["id"], 1);
    EXPECT_EQ(p["ageFrames"], 2);
    EXPECT_EQ(p["seen"], true);
    EXPECT_EQ(p["blob"], 0);
    EXPECT_EQ(cv::Rect(p["x"], p["y"], p["w"], p["h"]), box);
    const double f = faceGeometry::focalLengthPixels(120, 0.1042);
    const double x = p["positionM"][0], y = p["positionM"][1], z = p["positionM"][2];
    EXPECT_EQ(z, faces::kPersonMm / 1000.0);
    EXPECT_GT(320 + f * x / z, box.x);
    EXPECT_LT(320 + f * x / z, box.x + box.width);
    EXPECT_GT(240 + f * y / z, box.y);
    EXPECT_LT(240 + f * y / z, box.y + box.height);
    EXPECT_EQ(p["velocityMps"], nlohmann::json::array({0.0, 0.0, 0.0})); // standing still
    ASSERT_EQ(p["faces"].size(), 1u);
    EXPECT_EQ(p["faces"][0]["face"], 0);
    const nlohmann::json& face = lines[1]["faces"][0];
    const double centreX = face["x"].get<double>() + (face["w"].get<double>() - 1) / 2;
    EXPECT_NEAR(p["faces"][0]["positionM"][0].get<double>(), (centreX - 320) * 1.4 / f, 5e-4);
    EXPECT_EQ(p["faces"][0]["positionM"][2], kFaceMm / 1000.0);
    EXPECT_EQ(p["faceFrames"], 2);
    EXPECT_EQ(p["recentFrames"], 2);
}

// --face-size keeps a face exactly as wide as its largest real width: the range holds both
// its ends.
TEST_F(AppFaces, FaceSizeKeepsAFaceAsWideAsItsLargest) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());
    faces::Scene scene;
    const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    scene.person(astro, photos::astronaut.person, cv::Point(100, 10));
    app->options.faceSize = true;
    app->options.minFaceMetres = 0.01;
    app->options.maxFaceMetres = 10;
    runFrame(scene);
    ASSERT_EQ(app->results.faces.size(), 1u);
    const double width = app->results.faces[0].widthMetres;
    ASSERT_GT(width, 0.1);
    app->options.maxFaceMetres = width;
    runFrame(scene);
    ASSERT_EQ(app->results.faces.size(), 1u);
    EXPECT_EQ(app->results.faces[0].widthMetres, width);
    EXPECT_EQ(app->faceCounts, std::vector<int>{1});
}

// Each photo alone, as one person in the band: the face is found in that blob's crop where
// it lies in the photo.
struct PhotoCase {
    const photos::FacePhoto* photo;
    cv::Point photoAt; // where the photo's top-left corner lies in the frame
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << c.photo->file;
}

class AppPhotoFaces : public AppFaces, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(AppPhotoFaces, FaceFoundInThePersonsCropWhereItLiesInThePhoto) {
    const PhotoCase c = GetParam();
    const cv::Mat photo = photos::loadRgb(c.photo->file);
    if (photo.empty()) GTEST_SKIP() << photos::missingMessage();
    ASSERT_NO_FATAL_FAILURE(setupApp());

    faces::Scene scene;
    const cv::Rect shown(0, 0, std::min(photo.cols, faces::kWidth - c.photoAt.x),
                         std::min(photo.rows, faces::kHeight - c.photoAt.y));
    scene.paint(photo, shown, c.photoAt);
    const cv::Rect person = c.photo->person + c.photoAt;
    scene.band(person);
    runFrame(scene);

    ASSERT_EQ(app->blobCount, 1);
    EXPECT_EQ(toCvRect(app->blobFinder.blobs[0].boundingRect), person);
    expectConsistentLists();
    int faces = 0;
    for (const ofRectangle& r : app->faceRects) {
        const cv::Rect inPhoto = toCvRect(r) + cv::Point(app->cropX, app->cropY) - c.photoAt;
        faces += photos::isFace(inPhoto, c.photo->face) ? 1 : 0;
    }
    EXPECT_EQ(faces, 1) << app->faceRects.size() << " found";
}

INSTANTIATE_TEST_SUITE_P(Photos, AppPhotoFaces,
                         ::testing::Values(PhotoCase{&photos::astronaut, {64, 0}},
                                           PhotoCase{&photos::messi, {46, 69}}),
                         [](const auto& info) {
                             std::string n = info.param.photo->file;
                             return n.substr(0, n.find('.'));
                         });

// Without a usable cascade ----------------------------------------------------------------------

struct CascadeCase {
    const char* name;
    bool present;
    const char* content;
};

void PrintTo(const CascadeCase& c, std::ostream* os) {
    *os << c.name;
}

class AppWithoutCascade : public AppFaces, public ::testing::WithParamInterface<CascadeCase> {};

TEST_P(AppWithoutCascade, LogsOneErrorAndStillCollectsTheCrops) {
    if (!havePhotos()) GTEST_SKIP() << photos::missingMessage();
    // A data folder of our own, three levels above the working directory during setup.
    TempDir tmp;
    const fs::path& root = tmp.path();
    fs::create_directories(root / "apps/x/bin");
    fs::create_directories(root / "data");
    if (GetParam().present)
        std::ofstream(root / "data/haarcascade_frontalface_alt3.xml") << GetParam().content;
    ASSERT_NO_FATAL_FAILURE(setupApp(root / "apps/x/bin"));
    const std::string errorLine =
        "[ error ] ofxCvHaarFinder: setup(): couldn't load Haar "
        "cascade file: \"../../../data/haarcascade_frontalface_alt3.xml\"";
    EXPECT_EQ(countLines(splitLines(log->err()), errorLine), 1) << log->err();

    const ThreeBlobs t = threeBlobs();
    const std::vector<std::string> lines = runFrame(t.scene);
    EXPECT_EQ(app->blobCount, 3);
    EXPECT_EQ(app->faceCounts, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(app->faceRects.empty());
    expectConsistentLists();
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("ofxCvHaarFinder"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Cascades, AppWithoutCascade,
                         ::testing::Values(CascadeCase{"missing", false, ""},
                                           CascadeCase{"notACascade", true, "plain text\n"},
                                           CascadeCase{"otherXml", true,
                                                       "<?xml version=\"1.0\"?>\n<opencv_storage>"
                                                       "<a>1</a></opencv_storage>\n"}),
                         CaseName());

} // namespace
