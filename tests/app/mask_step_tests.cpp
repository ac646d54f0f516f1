// The application's mask and blob step: the depth band mask built in depthImage, marked for
// drawing, and searched without being changed.
#include "depth_scene.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "bandControl.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

constexpr int kW = 640, kH = 480;

class MaskStep : public ::testing::Test {
protected:
    void run() { tracker.app.findBlobs(millimetresForGray(depth).data(), rgb.data()); }

    std::vector<unsigned char> depth = std::vector<unsigned char>(kW * kH, 0);
    std::vector<unsigned char> rgb = std::vector<unsigned char>(kW * kH * 3, 0);
    SceneTracker tracker;
};

TEST_F(MaskStep, BandEdges) {
    struct Level {
        unsigned char v, mask;
    };
    const Level levels[] = {{0, 0},     {1, 0},     {80, 0},  {81, 255},
                            {150, 255}, {230, 255}, {231, 0}, {255, 0}};
    for (size_t i = 0; i < depth.size(); ++i)
        depth[i] = levels[i % 8].v;
    tracker.app.depthImage.bTextureDirty = false;
    run();
    EXPECT_TRUE(tracker.app.depthImage.bTextureDirty); // the mask is drawn on the next pass
    const unsigned char* out = tracker.app.depthImage.getPixels();
    for (size_t i = 0; i < depth.size(); ++i)
        ASSERT_EQ(out[i], levels[i % 8].mask) << "gray " << int(depth[i]);
}

TEST_F(MaskStep, PersonInBandIsFoundAndMaskSurvivesTheSearch) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            unsigned char v = 40;                                    // far wall, out of band
            if (y >= 100 && y < 400 && x >= 250 && x < 350) v = 160; // a person in band
            if (y >= 200 && y < 210 && x >= 290 && x < 300) v = 0;   // no reading inside
            if (y < 60 && x < 60) v = 250;                           // too near
            depth[static_cast<size_t>(y * kW + x)] = v;
        }
    run();
    const cv::Mat& mask = tracker.app.depthImage.getCvImage();
    EXPECT_EQ(cv::countNonZero(mask), 100 * 300 - 100);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(250, 100, 100, 300)) != 255), 100);
    ASSERT_EQ(tracker.app.blobFinder.nBlobs, 1);
    EXPECT_EQ(tracker.app.blobFinder.blobs[0].area, 99.0f * 299.0f);
    const ofRectangle& box = tracker.app.blobFinder.blobs[0].boundingRect;
    EXPECT_EQ(cv::Rect2f(box.x, box.y, box.width, box.height), cv::Rect2f(250, 100, 100, 300));
}

// The documents give the band in metres, so it is written more than once: each must give the
// band the code keeps, the readings whose gray level by the sensor connection's table lies
// between the application's two thresholds.
struct BandMention {
    const char* name;
    const char* file;    // from the source folder
    const char* pattern; // the near and far ends in metres as its two groups
};

void PrintTo(const BandMention& c, std::ostream* os) {
    *os << c.file;
}

class DocumentedBand : public ::testing::TestWithParam<BandMention> {};

TEST_P(DocumentedBand, IsTheBandTheThresholdsKeep) {
    const std::string path = std::string(KF_SOURCE_DIR) + "/" + GetParam().file;
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(GetParam().pattern))) << path;

    EXPECT_EQ(m[1].str() + "-" + m[2].str() + " m",
              bandText(ofxKinectDepthTable(), ofApp::kNearThreshold, ofApp::kFarThreshold));
}

const char* const kBetween = R"(between\s+about\s+([0-9.]+)\s+m\s+and\s+([0-9.]+)\s+m)";

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentedBand,
    ::testing::Values(BandMention{"README", "README.md", kBetween},
                      BandMention{"man_page", "docs/man/kinectFaces.1.in", kBetween},
                      // The information key's pane label, as the manual page quotes it.
                      BandMention{"man_page_label", "docs/man/kinectFaces.1.in",
                                  R"("depth band ([0-9.]+)-([0-9.]+) m")"},
                      BandMention{"package_text", "cmake/Install.cmake", kBetween}),
    CaseName());

// The mask the step makes in one pass over the millimetres equals the described pipeline
// (gray from the sensor's lookup table, two thresholds, AND) for every 16-bit reading, with
// the program's band and with bands that hold no reading, a single gray level, everything, or
// only gray 0, and with other clipping distances.
struct BandCase {
    int nearThreshold, farThreshold;
    float nearClip, farClip;
};
std::ostream& operator<<(std::ostream& os, const BandCase& c) {
    return os << "gray " << c.farThreshold << " < g <= " << c.nearThreshold << ", clipping "
              << c.nearClip << " to " << c.farClip;
}

class BandMask : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandMask, EqualsThresholdsAndAndForEveryReading) {
    const BandCase c = GetParam();
    SceneTracker tracker;
    ofApp& app = tracker.app;
    app.nearThreshold = c.nearThreshold;
    app.farThreshold = c.farThreshold;
    app.sensor.setDepthClipping(c.nearClip, c.farClip);

    std::vector<uint16_t> mm(kW * kH);
    for (size_t i = 0; i < mm.size(); ++i)
        mm[i] = static_cast<uint16_t>(i); // every value 0 to 65535, then again from 0
    const std::vector<unsigned char> rgb(kW * kH * 3, 0);
    app.findBlobs(mm.data(), rgb.data());

    cv::Mat gray(kH, kW, CV_8UC1), nearMask, farMask, want;
    for (size_t i = 0; i < mm.size(); ++i)
        gray.data[i] = app.sensor.getDepthTable().gray(mm[i]);
    cv::threshold(gray, nearMask, c.nearThreshold, 255, cv::THRESH_BINARY_INV);
    cv::threshold(gray, farMask, c.farThreshold, 255, cv::THRESH_BINARY);
    cv::bitwise_and(nearMask, farMask, want);

    const cv::Mat& got = app.depthImage.getCvImage();
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(got.data[v], want.data[v])
            << "reading " << v << " mm, gray " << int(gray.data[v]);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BandMask,
    ::testing::Values(BandCase{230, 80, 500, 4000}, // the program's
                      BandCase{100, 100, 500, 4000}, BandCase{200, 199, 500, 4000},
                      BandCase{255, -1, 500, 4000}, BandCase{0, -1, 500, 4000},
                      BandCase{254, 0, 500, 4000}, BandCase{230, 80, 1000, 2000},
                      BandCase{300, 250, 500, 4000},
                      BandCase{0, -1, 500, 12000}), // 10000 mm, the table's last, is a reading
    [](const ::testing::TestParamInfo<BandCase>& info) {
        const BandCase& c = info.param;
        auto n = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        return "gray" + n(c.farThreshold) + "to" + n(c.nearThreshold) + "clip" +
               std::to_string(static_cast<int>(c.nearClip)) + "to" +
               std::to_string(static_cast<int>(c.farClip));
    });

} // namespace
