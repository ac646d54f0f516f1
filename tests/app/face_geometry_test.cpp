// Median depth inside a box, and the real size of what the camera sees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "faceGeometry.h"
#include "test_names.h"

namespace {

using faceGeometry::medianDepth;

// A 6 x 4 frame; the 3 x 2 block at (2, 1) holds the readings of interest.
//     x: 0     1     2     3     4     5
const std::vector<uint16_t> kFrame = {
    9000, 9000, 9000, 9000, 9000,  9000, // y 0
    9000, 9000, 1200, 0,    1300,  9000, // y 1
    9000, 9000, 1250, 1100, 65535, 9000, // y 2: 65535 is past the sensor's range
    9000, 9000, 9000, 9000, 9000,  9000, // y 3
};

struct MedianCase {
    const char* name;
    ofRectangle box;
    uint16_t median;
};

void PrintTo(const MedianCase& c, std::ostream* os) {
    *os << c.name;
}

class MedianDepth : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianDepth, OfTheValidReadingsInsideTheBox) {
    std::vector<uint16_t> scratch;
    EXPECT_EQ(medianDepth(kFrame.data(), 6, 4, GetParam().box, scratch), GetParam().median);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MedianDepth,
    ::testing::Values(
        // 1200, 1300, 1250, 1100 are valid; 0 and 65535 are not: lower middle of four.
        MedianCase{"block without holes or overflow", {2, 1, 3, 2}, 1200},
        MedianCase{"one column", {2, 1, 1, 2}, 1200},
        MedianCase{"odd count", {2, 1, 2, 2}, 1200}, // 1100 1200 1250
        MedianCase{"only no-reading pixels", {3, 1, 1, 1}, 0},
        MedianCase{"only a reading past the range", {4, 2, 1, 1}, 0},
        MedianCase{"whole frame", {0, 0, 6, 4}, 9000},
        MedianCase{"clipped at the frame's edges", {4, -3, 10, 5}, 9000},
        MedianCase{"outside the frame", {7, 0, 3, 3}, 0}, MedianCase{"empty box", {2, 1, 0, 2}, 0},
        MedianCase{"not a number", {std::numeric_limits<float>::quiet_NaN(), 1, 3, 2}, 0}),
    CaseName());

TEST(MedianDepthScratch, IsReusedAndHasNoEffectOnTheResult) {
    std::vector<uint16_t> scratch(100, 7);
    EXPECT_EQ(medianDepth(kFrame.data(), 6, 4, {2, 1, 3, 2}, scratch), 1200);
    EXPECT_EQ(medianDepth(kFrame.data(), 6, 4, {3, 1, 1, 1}, scratch), 0);
    EXPECT_EQ(medianDepth(nullptr, 6, 4, {2, 1, 3, 2}, scratch), 0);
}

// How far a blob's readings reach: over the pixels its mask keeps, valid readings only, a
// share left out at either end.
TEST(DepthSpread, OfTheMaskedReadingsInsideTheBox) {
    // 10 x 2: readings 1000, 1010, ... 1190 where the mask is set, a no-reading pixel, one
    // past the range, and far readings outside the mask.
    std::vector<uint16_t> depth(20);
    std::vector<unsigned char> mask(20, 255);
    for (int i = 0; i < 20; ++i)
        depth[static_cast<size_t>(i)] = static_cast<uint16_t>(1000 + 10 * i);
    depth[3] = 0;
    depth[4] = 65535;
    mask[19] = 0; // 1190, not the blob's
    std::vector<uint32_t> histogram;
    struct Case {
        ofRectangle box;
        double share;
        uint16_t nearMm, farMm;
    };
    const Case cases[] = {
        {{0, 0, 10, 2}, 0.0, 1000, 1180},  // 17 readings: all of them
        {{0, 0, 10, 2}, 0.25, 1060, 1140}, // the 5th and the 13th of 17
        {{0, 0, 10, 2}, 0.5, 1100, 1100},  // the middle one, both ways
        {{5, 1, 20, 5}, 0.0, 1150, 1180},  // clipped to the frame
        {{3, 0, 2, 1}, 0.0, 0, 0},         // only the no-reading and the past-range pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("box at " + std::to_string(c.box.x) + ", share " + std::to_string(c.share));
        const auto spread = faceGeometry::depthSpread(depth.data(), mask.data(), 10, 10, 2, c.box,
                                                      c.share, histogram);
        EXPECT_EQ(spread.first, c.nearMm);
        EXPECT_EQ(spread.second, c.farMm);
    }
    EXPECT_EQ(
        faceGeometry::depthSpread(nullptr, mask.data(), 10, 10, 2, {0, 0, 10, 2}, 0, histogram),
        (std::pair<uint16_t, uint16_t>(0, 0)));
}

// The sensor's usual zero-plane values: 120 mm, 0.1042 mm per pixel of the 1280-wide grid.
TEST(FaceSize, FollowsTheZeroPlaneValues) {
    const double f = faceGeometry::focalLengthPixels(120, 0.1042);
    EXPECT_NEAR(f, 575.816, 0.001);
    // A 100-pixel face at 1 m is 17.4 cm wide; the same face at 2 m is half as many pixels.
    EXPECT_NEAR(faceGeometry::widthMetres(100, 1000, f), 0.17367, 0.00001);
    EXPECT_NEAR(faceGeometry::widthPixels(0.17367, 2000, f), 50.0, 0.001);
    for (double mm : {830.0, 1500.0, 2888.0})
        EXPECT_NEAR(faceGeometry::widthPixels(faceGeometry::widthMetres(64, mm, f), mm, f), 64,
                    1e-9);
}

TEST(FaceSize, IsZeroWithoutADistanceOrCalibration) {
    EXPECT_EQ(faceGeometry::focalLengthPixels(120, 0), 0);
    EXPECT_EQ(faceGeometry::focalLengthPixels(0, 0.1042), 0);
    EXPECT_EQ(faceGeometry::widthMetres(100, 0, 575), 0);
    EXPECT_EQ(faceGeometry::widthPixels(0.2, 0, 575), 0);
    EXPECT_EQ(faceGeometry::widthMetres(100, 1000, 0), 0);
    EXPECT_EQ(faceGeometry::widthPixels(0.2, std::nan(""), 575), 0);
}

} // namespace
