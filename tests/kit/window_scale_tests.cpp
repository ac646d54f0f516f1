// The high-density display rule, on framebuffer and window widths no test display offers:
// Xvfb always reports one pixel per screen coordinate.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ofWindowScale.h"
#include "test_names.h"

namespace {

struct ScaleCase {
    const char* name;
    int framebufferWidth, windowWidth; // as GLFW reports them for the 1024 x 768 request
    int scale;
    int windowWidthAfter, windowHeightAfter; // the size the window is given, screen coordinates
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.framebufferWidth << " px over " << c.windowWidth << " coordinates";
}

class WindowScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(WindowScaleTest, ScaleAndResizedWindowForTheKitsRequest) {
    const ScaleCase& c = GetParam();
    const int scale = ofWindowPixelScale(c.framebufferWidth, c.windowWidth);
    EXPECT_EQ(scale, c.scale);
    const ofWindowSize size = ofWindowSizeForScale(1024, 768, scale);
    EXPECT_EQ(size.width, c.windowWidthAfter);
    EXPECT_EQ(size.height, c.windowHeightAfter);
}

INSTANTIATE_TEST_SUITE_P(Displays, WindowScaleTest,
                         ::testing::Values(ScaleCase{"OnePixelPerCoordinate", 1024, 1024, 1, 1024,
                                                     768},
                                           ScaleCase{"Double", 2048, 1024, 2, 512, 384},
                                           ScaleCase{"Triple", 3072, 1024, 3, 341, 256},
                                           // 1.5 and 2.5 pixels per coordinate truncate.
                                           ScaleCase{"OneAndAHalf", 1536, 1024, 1, 1024, 768},
                                           ScaleCase{"TwoAndAHalf", 2560, 1024, 2, 512, 384},
                                           ScaleCase{"FramebufferSmaller", 512, 1024, 1, 1024, 768},
                                           ScaleCase{"NoWindowWidthYet", 2048, 0, 1, 1024, 768}),
                         CaseName());

TEST(WindowScale, SizesNotDivisibleByTheScaleTruncate) {
    // At scale 3 the drawable is 1023 x 768: the width loses its remainder.
    const ofWindowSize triple = ofWindowSizeForScale(1024, 768, 3);
    EXPECT_EQ(triple.width * 3, 1023);
    EXPECT_EQ(triple.height * 3, 768);
    const ofWindowSize odd = ofWindowSizeForScale(1025, 769, 2);
    EXPECT_EQ(odd.width, 512);
    EXPECT_EQ(odd.height, 384);
}

TEST(WindowScale, ScaleBelowOneLeavesTheSizeAlone) {
    const ofWindowSize size = ofWindowSizeForScale(1024, 768, 0);
    EXPECT_EQ(size.width, 1024);
    EXPECT_EQ(size.height, 768);
}

struct CursorCase {
    double screen;
    int scale;
    double pixels;
};

TEST(WindowScale, CursorPositionsAreReportedInPixels) {
    const CursorCase cases[] = {
        {7.0, 1, 7.0}, {10.5, 2, 21.0}, {341.25, 3, 1023.75}, {0.0, 3, 0.0}, {511.5, 2, 1023.0}};
    for (const CursorCase& c : cases)
        EXPECT_DOUBLE_EQ(ofScreenToPixels(c.screen, c.scale), c.pixels)
            << c.screen << " at scale " << c.scale;
}

} // namespace
