// BlazeFace on crops built from the test photos, beside the Haar finder on the same crops: the
// faces the cascade finds, tilted, turned and dim faces it misses, crops without a face, a far
// face in a wide blob and two people in one blob; the model's checks and refusals; the same
// faces on any number of threads.
#include "cv_images.h"
#include "log_capture.h"
#include "ofxCvBlazeFace.h"
#include "ofxCvHaarFinder.h"
#include "photos.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kShortRange =
    std::string(KF_BLAZEFACE_DIR) + "/face_detection_front_128x128_barracuda.onnx";
const std::string kFullRange =
    std::string(KF_BLAZEFACE_DIR) + "/face_detection_back_256x256_barracuda.onnx";

bool haveModel() {
    return fs::is_regular_file(kShortRange) && fs::is_regular_file(kFullRange);
}
const char* missingModel() {
    return "BlazeFace models missing in " KF_BLAZEFACE_DIR
           ": run scripts/setup-data.sh --test (CI does)";
}

// The cameraman of skimage's camera.png, in three-quarter profile (by eye).
const photos::FacePhoto cameraman{"camera.png", {168, 105, 100, 110}, {60, 20, 330, 460}};

// A colour crop and where its faces are, in its own pixels.
struct Crop {
    std::string name;
    cv::Mat rgb;
    std::vector<cv::Rect> faces;
};

cv::Rect scaled(const cv::Rect& r, double s) {
    return cv::Rect(cvRound(r.x * s), cvRound(r.y * s), cvRound(r.width * s),
                    cvRound(r.height * s));
}

// Crops around a photo's face: the face with margins of `margin` face widths on every side,
// the photo first shrunk by `scale`.
Crop around(const photos::FacePhoto& p, double scale, double margin) {
    cv::Mat photo = photos::loadRgb(p.file);
    if (photo.empty()) return {};
    if (scale != 1.0) cv::resize(photo, photo, cv::Size(), scale, scale, cv::INTER_AREA);
    const cv::Rect face = scaled(p.face, scale);
    const int m = cvRound(margin * face.width);
    const cv::Rect box = cv::Rect(face.x - m, face.y - m, face.width + 2 * m, face.height + 2 * m) &
                         cv::Rect(0, 0, photo.cols, photo.rows);
    return {std::string(p.file) + " x" + std::to_string(scale) + " margin " +
                std::to_string(margin),
            photo(box).clone(),
            {face - box.tl()}};
}

// A photo's face at these sizes, each with five margins.
std::vector<Crop> uprightCrops(const photos::FacePhoto& p,
                               const std::vector<double>& scales = {1.0, 0.7, 0.5}) {
    std::vector<Crop> crops;
    for (double scale : scales)
        for (double margin : {0.3, 0.6, 0.9, 1.2, 1.5})
            crops.push_back(around(p, scale, margin));
    return crops;
}

// Each upright astronaut crop turned about the face's centre by -45, -30, 30 and 45 degrees.
std::vector<Crop> tiltedCrops() {
    std::vector<Crop> crops;
    for (const Crop& c : uprightCrops(photos::astronaut))
        for (double angle : {-45.0, -30.0, 30.0, 45.0}) {
            const cv::Rect& f = c.faces[0];
            const cv::Point2f centre(f.x + f.width / 2.f, f.y + f.height / 2.f);
            Crop t{c.name + " turned " + std::to_string(angle), cv::Mat(), c.faces};
            cv::warpAffine(c.rgb, t.rgb, cv::getRotationMatrix2D(centre, angle, 1.0), c.rgb.size(),
                           cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            crops.push_back(std::move(t));
        }
    return crops;
}

// Dark and low-contrast versions of the upright astronaut crops: a third, a fifth and an
// eighth of the light, and a third, a fifth and an eighth of the contrast around mid-gray and
// around a dark gray.
std::vector<Crop> dimCrops() {
    std::vector<Crop> crops;
    for (const Crop& c : uprightCrops(photos::astronaut)) {
        for (double gain : {1 / 3.0, 0.2, 0.125}) {
            for (double level : {0.0, 128.0, 48.0}) {
                Crop d{c.name + " gain " + std::to_string(gain) + " at " + std::to_string(level),
                       cv::Mat(), c.faces};
                c.rgb.convertTo(d.rgb, -1, gain, level * (1 - gain));
                crops.push_back(std::move(d));
            }
        }
    }
    return crops;
}

// Crops of the photos without a human face: coffee, a cat, a rocket, at several places and
// sizes.
std::vector<Crop> faceFreeCrops() {
    std::vector<Crop> crops;
    for (const char* file : {"coffee.png", "chelsea.png", "rocket.jpg"}) {
        const cv::Mat photo = photos::loadRgb(file);
        if (photo.empty()) return {};
        const cv::Size size = photo.size();
        const cv::Rect boxes[] = {
            cv::Rect(cv::Point(), size),
            cv::Rect(0, 0, size.width / 2, size.height * 2 / 3),
            cv::Rect(size.width / 2, 0, size.width / 2, size.height * 2 / 3),
            cv::Rect(size.width / 4, size.height / 3, size.width / 3, size.height / 2),
            cv::Rect(size.width / 3, 0, size.width * 2 / 3, size.height / 3),
            cv::Rect(0, size.height / 2, size.width / 4, size.height / 2),
            cv::Rect(size.width / 8, size.height / 8, size.width / 2, size.height / 2)};
        for (const cv::Rect& b : boxes)
            crops.push_back(
                {std::string(file) + " " + std::to_string(b.x) + "," + std::to_string(b.y),
                 photo(b).clone(),
                 {}});
    }
    crops.pop_back(); // twenty
    return crops;
}

// Far people in one wide blob: the astronaut's photo shrunk until her face is 31 pixels wide,
// at `places` across a 320 x 150 crop of a plain wall, each person a copy.
Crop wideCrop(const std::vector<int>& places, const cv::Scalar& wall) {
    const cv::Mat photo = photos::loadRgb(photos::astronaut.file);
    if (photo.empty()) return {};
    const double s = 31.0 / photos::astronaut.face.width;
    cv::Mat small;
    cv::resize(photo, small, cv::Size(), s, s, cv::INTER_AREA);
    const cv::Rect person = scaled(photos::astronaut.person, s);
    Crop c{"wide crop, people at", cv::Mat(150, 320, CV_8UC3, wall), {}};
    for (int x : places) {
        const cv::Rect to(x, 0, person.width, std::min(person.height, 150));
        small(cv::Rect(person.x, person.y, to.width, to.height)).copyTo(c.rgb(to));
        c.faces.push_back(scaled(photos::astronaut.face, s) - person.tl() + to.tl());
        c.name += " " + std::to_string(x);
    }
    return c;
}

std::vector<Crop> wideCrops() {
    std::vector<Crop> crops;
    for (int x : {0, 40, 80, 120, 160, 200, 210})
        crops.push_back(wideCrop({x}, cv::Scalar(90, 80, 70)));
    for (int x : {20, 110, 205})
        crops.push_back(wideCrop({x}, cv::Scalar(200, 200, 190)));
    return crops;
}

struct Tally {
    int found = 0; // faces found at their places
    int wrong = 0; // boxes at no face
    std::string missed;
};

// Every crop searched alone by the detector; each face counts once when a box lies on it.
Tally tally(ofxCvFaceDetector& detector, const std::vector<Crop>& crops) {
    Tally t;
    for (const Crop& c : crops) {
        cv::Mat gray;
        cv::cvtColor(c.rgb, gray, cv::COLOR_RGB2GRAY);
        ofxCvGrayscaleImage image = toImage(gray);
        std::vector<std::vector<ofxCvBlob>> found;
        detector.findFaces({ofxCvFaceSearch(&image, {}, {}, c.rgb)}, found);
        std::vector<bool> seen(c.faces.size(), false);
        for (const ofxCvBlob& b : found.at(0)) {
            bool onFace = false;
            for (size_t k = 0; k < c.faces.size(); ++k)
                if (!seen[k] && photos::isFace(toCvRect(b.boundingRect), c.faces[k])) {
                    seen[k] = onFace = true;
                    break;
                }
            onFace ? ++t.found : ++t.wrong;
        }
        for (size_t k = 0; k < c.faces.size(); ++k)
            if (!seen[k]) t.missed += "\n  " + c.name;
    }
    return t;
}

class BlazeFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveModel()) GTEST_SKIP() << missingModel();
        if (photos::loadRgb(photos::astronaut.file).empty() ||
            photos::loadRgb(cameraman.file).empty())
            GTEST_SKIP() << photos::missingMessage();
        ofSetLogLevel(OF_LOG_WARNING); // toImage's allocation notices
        ASSERT_TRUE(blaze.setup(kShortRange));
        haar.setup(KF_CASCADE_FILE);
        ASSERT_TRUE(haar.hasCascade());
    }
    void TearDown() override { ofSetLogLevel(OF_LOG_VERBOSE); }
    ofxCvBlazeFace blaze;
    ofxCvHaarFinder haar;
};

// What each set holds and what each detector finds of it: (faces, boxes at no face). The
// cascade's figures are what it finds today; the sets show what BlazeFace adds.
TEST_F(BlazeFaceTest, FindsTheFacesOfEachSetAndNothingElse) {
    struct Case {
        const char* set;
        std::vector<Crop> crops;
        int faces;
        int haarFound;
    };
    std::vector<Case> cases;
    cases.push_back({"upright", uprightCrops(photos::astronaut), 15, 15});
    cases.push_back({"tilted by 30 and 45 degrees", tiltedCrops(), 60, 5});
    cases.push_back({"three-quarter profile", uprightCrops(cameraman, {1.0, 0.7}), 10, 0});
    cases.push_back({"dark and low-contrast", dimCrops(), 135, 135});
    cases.push_back({"without a face", faceFreeCrops(), 0, 0});
    cases.push_back({"a far face in a wide blob", wideCrops(), 10, 3});
    cases.push_back(
        {"two far people in one blob",
         {wideCrop({10, 170}, cv::Scalar(90, 80, 70)), wideCrop({0, 100}, cv::Scalar(90, 80, 70)),
          wideCrop({60, 200}, cv::Scalar(200, 200, 190))},
         6,
         6});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        size_t faces = 0;
        for (const Crop& crop : c.crops)
            faces += crop.faces.size();
        ASSERT_EQ(faces, static_cast<size_t>(c.faces));
        const Tally b = tally(blaze, c.crops);
        EXPECT_EQ(b.found, c.faces) << "missed:" << b.missed;
        EXPECT_EQ(b.wrong, 0);
        const Tally h = tally(haar, c.crops);
        EXPECT_EQ(h.found, c.haarFound);
    }
}

// A crop wider than one and a half times its height is searched in windows of its height,
// from edge to edge, evenly spread and at most half a side apart; any other in one picture.
TEST(BlazeFaceWindows, WideCropsAreSearchedInSquaresOfTheirHeight) {
    struct Case {
        cv::Size crop;
        std::vector<cv::Rect> windows;
    };
    const Case cases[] = {
        {{200, 300}, {{0, 0, 200, 300}}},
        {{150, 100}, {{0, 0, 150, 100}}},
        {{151, 100}, {{0, 0, 100, 100}, {26, 0, 100, 100}, {51, 0, 100, 100}}},
        {{200, 100}, {{0, 0, 100, 100}, {50, 0, 100, 100}, {100, 0, 100, 100}}},
        {{320, 150}, {{0, 0, 150, 150}, {57, 0, 150, 150}, {113, 0, 150, 150}, {170, 0, 150, 150}}},
        {{300, 100},
         {{0, 0, 100, 100},
          {50, 0, 100, 100},
          {100, 0, 100, 100},
          {150, 0, 100, 100},
          {200, 0, 100, 100}}},
        {{3, 1}, {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}}},
        {{0, 10}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ofxCvBlazeFace::windowsOf(c.crop), c.windows) << c.crop;
}

// The scores and boxes as MediaPipe decodes them: anchors at the cells' centres, the 16 x 16
// grid's two a cell before the 8 x 8 grid's six, offsets and sizes in input pixels, the score
// a sigmoid held to +-100 before it; then boxes overlapping the best by more than 0.3 are
// averaged by score.
TEST(BlazeFaceDecoding, AnchorsScoresAndWeightedSuppression) {
    const int dims16[] = {1, 512, 1}, dims8[] = {1, 384, 1};
    const int boxes16Dims[] = {1, 512, 16}, boxes8Dims[] = {1, 384, 16};
    cv::Mat s16(3, dims16, CV_32F, cv::Scalar(-200)), s8(3, dims8, CV_32F, cv::Scalar(-5));
    cv::Mat b16(3, boxes16Dims, CV_32F, cv::Scalar(0)), b8(3, boxes8Dims, CV_32F, cv::Scalar(0));
    // The 16 x 16 grid's cell (x 3, y 2), second anchor: index (2 * 16 + 3) * 2 + 1.
    const int k = (2 * 16 + 3) * 2 + 1;
    s16.ptr<float>()[k] = 2.0f; // sigmoid 0.881
    float* r = b16.ptr<float>() + k * 16;
    r[0] = 12.8f; // a tenth of the side
    r[1] = -6.4f;
    r[2] = 32.0f;
    r[3] = 64.0f;
    // The 8 x 8 grid's cell (x 7, y 0), sixth anchor: a score of 1 (held at 100).
    const int m = (0 * 8 + 7) * 6 + 5;
    s8.ptr<float>()[m] = 1e9f;
    b8.ptr<float>()[m * 16 + 2] = 16.0f;
    b8.ptr<float>()[m * 16 + 3] = 16.0f;
    std::vector<ofxCvBlazeFace::Detection> found;
    ofxCvBlazeFace::decode(s16, s8, b16, b8, 128, 0.75f, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].score, 1 / (1 + std::exp(-2.0f)), 1e-6);
    EXPECT_NEAR(found[0].box.x, 3.5f / 16 + 0.1f - 0.125f, 1e-6);
    EXPECT_NEAR(found[0].box.y, 2.5f / 16 - 0.05f - 0.25f, 1e-6);
    EXPECT_NEAR(found[0].box.width, 0.25f, 1e-6);
    EXPECT_NEAR(found[0].box.height, 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(found[1].score, 1.0f);
    EXPECT_NEAR(found[1].box.x, 7.5f / 8 - 0.0625f, 1e-6);
    EXPECT_NEAR(found[1].box.y, 0.5f / 8 - 0.0625f, 1e-6);
    // Below the threshold: nothing.
    ofxCvBlazeFace::decode(s16, s8, b16, b8, 128, 0.999f, found);
    EXPECT_EQ(found.size(), 1u);

    // Two boxes over one face (overlap 0.6) and one apart.
    const std::vector<ofxCvBlazeFace::Detection> boxes = {{{0.1f, 0.1f, 0.4f, 0.4f}, 0.8f},
                                                          {{0.6f, 0.6f, 0.2f, 0.2f}, 0.9f},
                                                          {{0.15f, 0.1f, 0.4f, 0.4f}, 0.95f}};
    const std::vector<ofxCvBlazeFace::Detection> kept = ofxCvBlazeFace::suppress(boxes);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[0].score, 0.95f);
    EXPECT_NEAR(kept[0].box.x, (0.8 * 0.1 + 0.95 * 0.15) / 1.75, 1e-6);
    EXPECT_NEAR(kept[0].box.width, 0.4, 1e-6);
    EXPECT_FLOAT_EQ(kept[1].score, 0.9f);
    EXPECT_NEAR(kept[1].box.x, 0.6, 1e-6);
}

// Both of the package's models pass the program's check, with their input sizes, and the
// full-range one finds the faces too; what is not a usable model is refused with its reason,
// and a detector set up with it finds nothing.
TEST(BlazeFaceModel, ChecksWhatItLoads) {
    if (!haveModel()) GTEST_SKIP() << missingModel();
    int size = 0;
    EXPECT_EQ(ofxCvBlazeFace::checkModel(kShortRange, &size), "");
    EXPECT_EQ(size, 128);
    EXPECT_EQ(ofxCvBlazeFace::checkModel(kFullRange, &size), "");
    EXPECT_EQ(size, 256);

    TempDir dir;
    const std::string truncated = (dir.path() / "truncated.onnx").string();
    {
        std::ifstream in(kShortRange, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {(dir.path() / "missing.onnx").string(), "there is no such file"},
        {dir.path().string(), "it is not a regular file but a directory"},
        {KF_CASCADE_FILE, "it is not a model OpenCV reads"},
        {truncated, "it is not a model OpenCV reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ofxCvBlazeFace::checkModel(c.path).substr(0, c.reason.size()), c.reason);
        LogCapture log;
        ofxCvBlazeFace detector;
        EXPECT_FALSE(detector.setup(c.path));
        EXPECT_FALSE(detector.isReady());
        const std::string line =
            "[ error ] ofxCvBlazeFace: setup(): couldn't load the face model \"" +
            fs::path(c.path).lexically_normal().string() + "\": " + c.reason;
        EXPECT_EQ(log.err().substr(0, line.size()), line) << log.err();
        EXPECT_EQ(log.err().find('\n'), log.err().size() - 1) << "one line: " << log.err();
        cv::Mat rgb(100, 100, CV_8UC3, cv::Scalar(0));
        ofxCvGrayscaleImage gray = toImage(cv::Mat(100, 100, CV_8U, cv::Scalar(0)));
        std::vector<std::vector<ofxCvBlob>> found(1, std::vector<ofxCvBlob>(1));
        detector.findFaces({ofxCvFaceSearch(&gray, {}, {}, rgb)}, found);
        EXPECT_TRUE(found.at(0).empty());
    }
}

// Every set's crops searched five at a time give box for box the same faces at 1, 2, 4, 8
// and 16 threads, each crop as when it is searched alone on one thread.
TEST_F(BlazeFaceTest, FacesAreTheSameOnAnyNumberOfThreads) {
    std::vector<Crop> crops;
    for (std::vector<Crop> set :
         {uprightCrops(photos::astronaut), tiltedCrops(), uprightCrops(cameraman, {1.0, 0.7}),
          faceFreeCrops(), wideCrops()})
        crops.insert(crops.end(), set.begin(), set.end());
    std::vector<cv::Mat> grays(crops.size());
    std::vector<ofxCvGrayscaleImage> images;
    for (size_t i = 0; i < crops.size(); ++i) {
        cv::cvtColor(crops[i].rgb, grays[i], cv::COLOR_RGB2GRAY);
        images.push_back(toImage(grays[i]));
    }
    const int threads = cv::getNumThreads();
    const auto rectsOf = [](const std::vector<ofxCvBlob>& blobs) {
        std::vector<cv::Rect> rects;
        for (const ofxCvBlob& b : blobs)
            rects.push_back(toCvRect(b.boundingRect));
        return rects;
    };
    cv::setNumThreads(1);
    std::vector<std::vector<cv::Rect>> alone;
    size_t withFaces = 0;
    for (size_t i = 0; i < crops.size(); ++i) {
        std::vector<std::vector<ofxCvBlob>> found;
        blaze.findFaces({ofxCvFaceSearch(&images[i], {}, {}, crops[i].rgb)}, found);
        alone.push_back(rectsOf(found.at(0)));
        withFaces += alone.back().empty() ? 0 : 1;
    }
    EXPECT_GT(withFaces, crops.size() / 2);
    for (int t : {1, 2, 4, 8, 16}) {
        cv::setNumThreads(t);
        int differing = 0;
        for (size_t first = 0; first < crops.size(); first += 5) {
            std::vector<ofxCvFaceSearch> searches;
            for (size_t i = first; i < std::min(first + 5, crops.size()); ++i)
                searches.emplace_back(&images[i], cv::Size(), cv::Size(), crops[i].rgb);
            std::vector<std::vector<ofxCvBlob>> found;
            blaze.findFaces(searches, found);
            ASSERT_EQ(found.size(), searches.size());
            for (size_t k = 0; k < found.size(); ++k)
                if (rectsOf(found[k]) != alone[first + k]) {
                    ++differing;
                    ADD_FAILURE() << t << " threads: " << crops[first + k].name;
                }
        }
        EXPECT_EQ(differing, 0) << t << " threads";
    }
    cv::setNumThreads(threads);
}

// A search without its gray image, or without a colour crop, finds nothing, and the others
// of the frame find what they find alone.
TEST_F(BlazeFaceTest, SearchesWithoutAnImageFindNothing) {
    const Crop face = around(photos::astronaut, 1.0, 0.6);
    cv::Mat gray;
    cv::cvtColor(face.rgb, gray, cv::COLOR_RGB2GRAY);
    ofxCvGrayscaleImage image = toImage(gray);
    std::vector<std::vector<ofxCvBlob>> found;
    blaze.findFaces({ofxCvFaceSearch(nullptr, {}, {}, face.rgb), ofxCvFaceSearch(&image),
                     ofxCvFaceSearch(&image, {}, {}, face.rgb)},
                    found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].empty());
    EXPECT_TRUE(found[1].empty());
    ASSERT_EQ(found[2].size(), 1u);
    EXPECT_TRUE(photos::isFace(toCvRect(found[2][0].boundingRect), face.faces[0]));
}

} // namespace
