// Millimetres to gray: the table with the default clipping, the conversion of whole frames
// and the values past the table's end.
#include "kinect_fixture.h"

namespace kinect_test {
namespace {

struct GrayCase {
    uint16_t millimetres;
    unsigned gray;
};

const GrayCase kDefaultTable[] = {
    {0, 0},
    {1, 255},
    {499, 255},
    {500, 255},
    {501, 254},
    {513, 254},
    {816, 231},
    {829, 231},
    {830, 230},
    {843, 230},
    {2875, 81},
    {2888, 81},
    {2889, 80},
    {2901, 80},
    {3973, 1},
    {3986, 1},
    {3987, 0},
    {4000, 0},
    {9999, 0},
    {10000, 0},
    // Past the table's end: read as no reading rather than past the array.
    {10001, 0},
    {20000, 0},
    {65535, 0},
};

TEST(DepthLookupTable, DefaultClippingMapsNearWhiteFarBlack) {
    const ofxKinectDepthTable table;
    for (const GrayCase& c : kDefaultTable) {
        EXPECT_EQ(table.gray(c.millimetres), c.gray) << c.millimetres << " mm";
    }
}

TEST(DepthLookupTable, GrayNeverRisesWithDepth) {
    const ofxKinectDepthTable table;
    for (int d = 2; d <= ofxKinectDepthTable::maxMillimetres; ++d) {
        ASSERT_LE(table.gray(static_cast<uint16_t>(d)), table.gray(static_cast<uint16_t>(d - 1)))
            << d << " mm";
    }
}

// The sensor starts with the default table, and its clipping rebuilds the ramp.
TEST(DepthLookupTable, TheSensorsClippingRebuildsTheRamp) {
    ofxKinect sensor;
    for (const GrayCase& c : kDefaultTable)
        ASSERT_EQ(sensor.getDepthTable().gray(c.millimetres), c.gray) << c.millimetres << " mm";
    sensor.setDepthClipping(1000, 2000);
    const ofxKinectDepthTable& table = sensor.getDepthTable();
    EXPECT_EQ(table.gray(0), 0u);
    EXPECT_EQ(table.gray(999), 255u);
    EXPECT_EQ(table.gray(1500), 127u);
    EXPECT_EQ(table.gray(2000), 0u);
    EXPECT_EQ(table.nearClipping(), 1000.0f);
    EXPECT_EQ(table.farClipping(), 2000.0f);
    sensor.setDepthClipping();
    EXPECT_EQ(sensor.getDepthTable().gray(830), 230u);
}

// Far white: the same ramp the other way round, no reading still black.
TEST(DepthLookupTable, FarWhiteReversesTheRamp) {
    const ofxKinectDepthTable nearWhite, farWhite(500, 4000, false);
    EXPECT_EQ(farWhite.gray(0), 0u);
    for (const GrayCase& c : kDefaultTable) {
        if (c.millimetres == 0 || c.millimetres > ofxKinectDepthTable::maxMillimetres) continue;
        // Truncation toward zero: the two ramps' levels add up to 255 or 254.
        const int sum = nearWhite.gray(c.millimetres) + farWhite.gray(c.millimetres);
        EXPECT_TRUE(sum == 255 || sum == 254) << c.millimetres << " mm: " << sum;
    }
    EXPECT_EQ(farWhite.gray(400), 0u);
    EXPECT_EQ(farWhite.gray(5000), 255u);
}

// The depth ranges that pairs of gray thresholds keep, read back from the table. The first is
// the tracker's band: gray above 80 and at most 230 is 830 mm to 2888 mm.
TEST(DepthLookupTable, BandOfAThresholdPairIsItsRangeOfReadings) {
    struct BandCase {
        int above, atMost;
        std::pair<int, int> millimetres;
    };
    const BandCase cases[] = {
        {80, 230, {830, 2888}}, {253, 255, {1, 513}}, {0, 1, {3973, 3986}},
        {-1, 0, {3987, 10000}}, {100, 100, {0, 0}},   {255, 255, {0, 0}},
    };
    const ofxKinectDepthTable table;
    for (const BandCase& c : cases) {
        EXPECT_EQ(table.bandMillimetres(c.above, c.atMost), c.millimetres)
            << c.above << " < gray <= " << c.atMost;
    }
}

// Every pixel of a delivered frame goes through the table; the distance image keeps the raw
// millimetres, also those past the table's end.
TEST_F(KinectTest, DepthFrameIsConvertedPixelByPixel) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);

    const size_t n = std::size(kDefaultTable);
    std::vector<uint16_t> frame(kPixels);
    for (size_t i = 0; i < kPixels; ++i)
        frame[i] = kDefaultTable[i % n].millimetres;
    fakenect::queueDepthFrame(h, frame);
    ASSERT_TRUE(fakenect::waitForDelivered(h, 1, 0));
    sensor.update();
    ASSERT_TRUE(sensor.isFrameNewDepth());

    const unsigned char* gray = sensor.getDepthPixels();
    const float* distance = sensor.getDistancePixels();
    const uint16_t* raw = sensor.getRawDepthPixels();
    for (size_t i = 0; i < kPixels; ++i) {
        ASSERT_EQ(gray[i], kDefaultTable[i % n].gray) << "pixel " << i;
        ASSERT_EQ(distance[i], static_cast<float>(frame[i])) << "pixel " << i;
        ASSERT_EQ(raw[i], frame[i]) << "pixel " << i;
    }
}

// The gray and distance images are made when first read: from the latest frame taken in,
// and with the table as it was at its take-in, also when the clipping changes before.
TEST_F(KinectTest, GrayAndDistanceAreThoseOfTheLatestFrameAtItsTakeIn) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);

    fakenect::queueDepthFrame(h, depthFrame(1000));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 1, 0));
    sensor.update();
    fakenect::queueDepthFrame(h, depthFrame(1500));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 2, 0));
    sensor.update(); // the first frame's images were never read
    const unsigned char before = sensor.getDepthTable().gray(1500);
    sensor.setDepthClipping(1000, 2000);
    EXPECT_EQ(sensor.getDepthPixels()[kPixels / 2], before);
    EXPECT_EQ(sensor.getDistancePixels()[kPixels / 2], 1500.0f);

    // The next frame takes the new table; a video-only take-in keeps the depth images.
    fakenect::queueDepthFrame(h, depthFrame(1500));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 3, 0));
    sensor.update();
    fakenect::queueVideoFrame(h, videoFrame(9));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 3, 1));
    sensor.update();
    ASSERT_FALSE(sensor.isFrameNewDepth());
    EXPECT_EQ(sensor.getDepthPixels()[0], 127u);
    EXPECT_EQ(sensor.getDistancePixels()[0], 1500.0f);
}

} // namespace
} // namespace kinect_test
