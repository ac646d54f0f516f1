// The application's mask and blob step: the depth band mask built in depthImage, marked for
// drawing, and searched without being changed.
#include "depth_scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

class MaskStep : public ::testing::Test {
protected:
    void run() { tracker.app.findBlobs(depth.data(), rgb.data()); }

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

} // namespace
