// What the emulated camera sends: the bit packing, libfreenect's depth tables as the emulator
// computes them, the depth round trip through libfreenect's registration steps, and the Bayer
// mosaic, and which recorded frame a stream shows when. (That these steps match the real library is
// checked by usb_kinect_roundtrip.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "usb_kinect.h"

namespace {

using namespace usbkinect;

TEST(Packing, ElevenBitValuesGoMostSignificantBitFirst) {
    const uint16_t values[8] = {0x7ff, 0, 1, 0x400, 0, 0, 0, 0x7ff};
    const std::vector<uint8_t> packed = packBits(values, 8, 11);
    ASSERT_EQ(packed.size(), 11u);
    // 11111111111 00000000000 00000000001 10000000000 ...
    EXPECT_EQ(packed[0], 0xff);
    EXPECT_EQ(packed[1], 0xe0);
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[3], 0x00);
    EXPECT_EQ(packed[4], 0xc0); // the last bit of 1, then the top bit of 0x400
    EXPECT_EQ(packed[10], 0xff);
}

TEST(DepthTables, EveryDistanceHasTheNearestRawValue) {
    const DepthTables t = depthTables(ZeroPlane{}, 200);
    EXPECT_EQ(t.rawToMm[kRawNoValue], 0);
    for (int mm = 600; mm < 9000; mm += 37) {
        const int raw = t.mmToRaw[std::size_t(mm)];
        ASSERT_LT(raw, kRawNoValue) << mm;
        const int back = t.rawToMm[std::size_t(raw)];
        // Within half the step to the neighbouring raw values.
        const int below = t.rawToMm[std::size_t(raw) - 1], above = t.rawToMm[std::size_t(raw) + 1];
        EXPECT_LE(std::abs(back - mm), std::max(back - below, above - back)) << mm;
    }
}

// A wall at 2500 mm with a box at 1200 mm in front of it, registered as the colour camera sees
// it, sent as raw depth and registered again: nothing appears where the scene had no reading,
// nearly every reading comes back, each within the raw step at its distance.
TEST(DepthRoundTrip, TheSceneComesBackWithinTheRawStep) {
    std::vector<uint16_t> scene(kPixels, 2500);
    for (int y = 150; y < 330; ++y)
        for (int x = 250; x < 390; ++x)
            scene[std::size_t(y) * kWidth + std::size_t(x)] = 1200;
    for (int x = 0; x < kWidth; ++x)
        scene[std::size_t(400) * kWidth + std::size_t(x)] = 0; // a row of no reading
    const DepthTables t = depthTables(ZeroPlane{}, 200);
    const std::vector<uint8_t> packed = encodeDepth11(scene.data(), t);
    ASSERT_EQ(packed.size(), kDepth11Bytes);
    const std::vector<uint16_t> back = registerDepth11(packed.data(), t);
    long readings = 0, kept = 0, added = 0, worst = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        readings += scene[i] != 0;
        kept += scene[i] != 0 && back[i] != 0;
        added += scene[i] == 0 && back[i] != 0;
        if (scene[i] != 0 && back[i] != 0)
            worst = std::max<long>(worst, std::abs(back[i] - scene[i]));
    }
    EXPECT_EQ(added, 0);
    EXPECT_GT(double(kept) / double(readings), 0.98);
    EXPECT_LE(worst, 25); // about one raw step at 2.5 m
}

TEST(Bayer, EvenRowsGreenRedOddRowsBlueGreen) {
    std::vector<uint8_t> rgb(kPixels * 3);
    for (std::size_t i = 0; i < kPixels; ++i) {
        rgb[i * 3] = 200;
        rgb[i * 3 + 1] = 100;
        rgb[i * 3 + 2] = 50;
    }
    const std::vector<uint8_t> bayer = encodeBayer(rgb.data(), kWidth, kHeight);
    ASSERT_EQ(bayer.size(), kPixels);
    EXPECT_EQ(bayer[0], 100);
    EXPECT_EQ(bayer[1], 200);
    EXPECT_EQ(bayer[kWidth], 50);
    EXPECT_EQ(bayer[kWidth + 1], 100);
    EXPECT_EQ(encodeBayer(rgb.data(), 1280, 1024).size(), 1280u * 1024u);
}

// Offsets and times in binary fractions, so that the cases on a frame's own offset are exact.
TEST(FrameAt, TheLastFrameReachedInTheCurrentLoop) {
    const std::vector<std::pair<double, std::size_t>> times = {{0.0, 0}, {0.25, 2}, {0.5, 4}};
    struct Case {
        double elapsed;
        std::size_t frame;
    };
    const Case cases[] = {
        {0.0, 0},   {0.125, 0}, {0.25, 2}, {0.375, 2}, {0.5, 4},
        {0.625, 4}, {0.75, 0},  {1.0, 2},  {1.5, 0},   {8.0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameAt(times, 0.75, c.elapsed), c.frame) << "at " << c.elapsed << " s";
    // Before a recording's first offset, its first frame.
    const std::vector<std::pair<double, std::size_t>> late = {{0.25, 7}, {0.5, 9}};
    EXPECT_EQ(frameAt(late, 1.0, 0.0), 7u);
    EXPECT_EQ(frameAt(late, 1.0, 1.125), 7u);
    EXPECT_EQ(frameAt(late, 1.0, 1.75), 9u);
}

} // namespace
