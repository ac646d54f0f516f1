// The blob search over the depth band mask: area bounds, order and limit, outer outlines
// only, the image edge as background, blob fields.
#include "log_capture.h"
#include "ofxOpenCv.h"
#include "test_names.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

// Shoelace area of a closed polygon, computed independently of OpenCV.
struct PolygonMeasure {
    double area = 0;
};
PolygonMeasure measure(const std::vector<ofPoint>& pts) {
    double a2 = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const ofPoint& p = pts[i];
        const ofPoint& q = pts[(i + 1) % pts.size()];
        a2 += double(p.x) * q.y - double(q.x) * p.y;
    }
    return {std::fabs(a2) / 2};
}

class BlobSearch : public ::testing::Test {
protected:
    void SetUp() override {
        mask.allocate(kW, kH);
        clearMask();
    }
    void clearMask() { mask.getCvImage().setTo(0); }
    // Solid rectangle of w x h pixels with its top-left pixel at (x, y).
    void fill(int x, int y, int w, int h, unsigned char v = 255) {
        mask.getCvImage()(cv::Rect(x, y, w, h)).setTo(v);
    }
    void set(int x, int y, unsigned char v) { mask.getCvImage().at<unsigned char>(y, x) = v; }
    int search(bool holes = false, bool approximate = true) {
        mask.flagImageChanged();
        return finder.findContours(mask, 1000, 153600, 20, holes, approximate);
    }

    ofxCvGrayscaleImage mask;
    ofxCvContourFinder finder;
};

struct AreaCase {
    const char* name;
    int w, h;           // solid rectangle
    bool cutCorner;     // top-left pixel removed: the outline cuts it diagonally, -0.5
    double outlineArea; // shoelace area of the outline
    bool isBlob;
};

// Keeps ctest's list readable: the case name, not a byte dump.
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class AreaBounds : public BlobSearch, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaBounds, StrictAtBothEnds) {
    const AreaCase c = GetParam();
    const int x = 50, y = 60;
    fill(x, y, c.w, c.h);
    if (c.cutCorner) set(x, y, 0);
    // The shape's outline as OpenCV traces it has the area this case is about.
    ofxCvContourFinder any;
    any.findContours(mask, -1, 1 << 30, 20, false);
    ASSERT_EQ(any.nBlobs, 1);
    ASSERT_DOUBLE_EQ(measure(any.blobs[0].pts).area, c.outlineArea);
    ASSERT_FLOAT_EQ(any.blobs[0].area, static_cast<float>(c.outlineArea));

    EXPECT_EQ(search(), c.isBlob ? 1 : 0);
    EXPECT_EQ(finder.nBlobs, c.isBlob ? 1 : 0);
    ASSERT_EQ(finder.blobs.size(), static_cast<size_t>(finder.nBlobs));
    if (c.isBlob) {
        EXPECT_EQ(finder.blobs[0].area, static_cast<float>(c.outlineArea));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, AreaBounds,
    ::testing::Values(AreaCase{"Exactly1000", 41, 26, false, 1000.0, false},
                      AreaCase{"HalfAbove1000", 78, 14, true, 1000.5, true},
                      AreaCase{"Exactly153600", 481, 321, false, 153600.0, false},
                      AreaCase{"HalfBelow153600", 481, 321, true, 153599.5, true},
                      AreaCase{"Square40", 40, 40, false, 1521.0, true},
                      AreaCase{"Square32", 32, 32, false, 961.0, false},
                      AreaCase{"OnePixelWide", 1, 300, false, 0.0, false}),
    CaseName());

TEST_F(BlobSearch, KeepsTheTwentyLargestInDecreasingOrder) {
    // 25 squares of sides 40..64 in a 5 x 5 grid, in shuffled size order.
    const int order[25] = {7,  19, 0,  24, 12, 3,  15, 21, 9,  1,  18, 6, 23,
                           11, 4,  14, 20, 2,  17, 8,  22, 10, 13, 5,  16};
    for (int i = 0; i < 25; ++i) {
        const int side = 40 + order[i];
        fill(10 + (i % 5) * 120, 10 + (i / 5) * 92, side, side);
    }
    ASSERT_EQ(search(), 20);
    ASSERT_EQ(finder.blobs.size(), 20u);
    for (int k = 0; k < 20; ++k) {
        const float side = static_cast<float>(64 - k);
        EXPECT_EQ(finder.blobs[k].area, (side - 1) * (side - 1)) << "rank " << k;
        EXPECT_EQ(finder.blobs[k].boundingRect.width, side);
    }
}

TEST_F(BlobSearch, RingGivesOneOuterBlobIncludingItsHole) {
    fill(100, 100, 150, 150);
    fill(125, 125, 100, 100, 0); // the hole
    fill(150, 150, 50, 50);      // a qualifying region inside the hole (area 2401)
    ASSERT_EQ(search(), 1);
    const ofxCvBlob& ring = finder.blobs[0];
    EXPECT_EQ(ring.area, 149.0f * 149.0f);
    EXPECT_EQ(ring.boundingRect.x, 100.0f);
    EXPECT_EQ(ring.boundingRect.width, 150.0f);
    EXPECT_FALSE(ring.hole);

    // With holes searched the inner outlines are listed too.
    EXPECT_EQ(search(true), 3);
}

TEST_F(BlobSearch, RegionsOnTheEdgeStayOnePixelInside) {
    fill(0, 0, 200, kH);    // left edge, top and bottom
    fill(560, 400, 80, 80); // bottom-right corner
    fill(300, 0, 60, 45);   // top edge
    ASSERT_EQ(search(), 3);
    for (const ofxCvBlob& b : finder.blobs) {
        const ofRectangle& r = b.boundingRect;
        EXPECT_GE(r.x, 1.0f);
        EXPECT_LE(r.x + r.width, 639.0f);
        EXPECT_GE(r.y, 1.0f);
        EXPECT_LE(r.y + r.height, 479.0f);
        for (const ofPoint& p : b.pts) {
            EXPECT_GE(p.x, 1.0f);
            EXPECT_LE(p.x, 638.0f);
            EXPECT_GE(p.y, 1.0f);
            EXPECT_LE(p.y, 478.0f);
        }
    }
    // The left strip keeps columns 1..199 and rows 1..478.
    const ofxCvBlob& strip = finder.blobs[0];
    EXPECT_EQ(strip.area, 198.0f * 477.0f);
    EXPECT_EQ(strip.boundingRect.x, 1.0f);
    EXPECT_EQ(strip.boundingRect.y, 1.0f);
    EXPECT_EQ(strip.boundingRect.width, 199.0f);
    EXPECT_EQ(strip.boundingRect.height, 478.0f);
}

TEST_F(BlobSearch, EmptyMaskClearsThePreviousBlobs) {
    fill(200, 200, 60, 60);
    ASSERT_EQ(search(), 1);
    clearMask();
    EXPECT_EQ(search(), 0);
    EXPECT_EQ(finder.nBlobs, 0);
    EXPECT_TRUE(finder.blobs.empty());
}

TEST_F(BlobSearch, InputKeepsTheWholeMask) {
    fill(0, 0, 100, 100);
    fill(300, 200, 80, 90);
    const cv::Mat before = mask.getCvImage().clone();
    search();
    EXPECT_EQ(cv::countNonZero(before != mask.getCvImage()), 0);
    EXPECT_EQ(mask.getCvImage().at<unsigned char>(0, 0), 255); // edge pixel untouched
    EXPECT_EQ(finder.searchedWidth, kW);
    EXPECT_EQ(finder.searchedHeight, kH);
}

TEST_F(BlobSearch, FillsEveryBlobField) {
    // An L shape: its centroid is off the bounding box centre.
    fill(100, 50, 60, 20);
    fill(100, 70, 20, 50);
    ASSERT_EQ(search(), 1);
    const ofxCvBlob& b = finder.blobs[0];
    // Outline vertices at the pixel centres of the L's corners; the inner corner is cut
    // diagonally because (119, 69) has no background 4-neighbour.
    const std::vector<ofPoint> expected = {{100, 50}, {100, 119}, {119, 119}, {119, 70},
                                           {120, 69}, {159, 69},  {159, 50}};
    ASSERT_EQ(b.nPts, static_cast<int>(b.pts.size()));
    ASSERT_EQ(b.pts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(b.pts[i].x, expected[i].x) << i;
        EXPECT_EQ(b.pts[i].y, expected[i].y) << i;
        EXPECT_EQ(b.pts[i].z, 0.0f);
    }
    // The outline's polygon: the arms 59 x 19 and 19 x 50, and the half pixel the diagonal
    // adds at the inner corner; its sides are 254 pixels straight plus that diagonal.
    EXPECT_EQ(b.area, 2071.5f);
    EXPECT_FLOAT_EQ(b.centroid.x, 120.325449f);
    EXPECT_FLOAT_EQ(b.centroid.y, 75.324242f);
    EXPECT_EQ(b.centroid.z, 0.0f);
    EXPECT_FLOAT_EQ(b.length, static_cast<float>(254 + std::sqrt(2.0)));
    EXPECT_EQ(b.boundingRect.x, 100.0f);
    EXPECT_EQ(b.boundingRect.y, 50.0f);
    EXPECT_EQ(b.boundingRect.width, 60.0f);
    EXPECT_EQ(b.boundingRect.height, 70.0f);
    EXPECT_FALSE(b.hole);
}

TEST_F(BlobSearch, SimpleChainKeepsRunEndsOnly) {
    fill(100, 100, 40, 40);
    ASSERT_EQ(search(false, true), 1);
    EXPECT_EQ(finder.blobs[0].nPts, 4);
    ASSERT_EQ(search(false, false), 1);
    EXPECT_EQ(finder.blobs[0].nPts, 4 * 39); // every outline pixel
    EXPECT_EQ(finder.blobs[0].area, 1521.0f);
}

TEST_F(BlobSearch, FollowsAChangeOfInputSize) {
    fill(100, 100, 50, 50);
    ASSERT_EQ(search(), 1);
    ofxCvGrayscaleImage small;
    small.allocate(200, 100);
    small.getCvImage()(cv::Rect(150, 30, 50, 60)).setTo(255); // runs off the right edge
    small.flagImageChanged();
    ASSERT_EQ(finder.findContours(small, 1000, 153600, 20, false), 1);
    EXPECT_EQ(finder.searchedWidth, 200);
    EXPECT_EQ(finder.searchedHeight, 100);
    EXPECT_EQ(finder.blobs[0].boundingRect.width, 49.0f); // columns 150..198
    ASSERT_EQ(search(), 1);
    EXPECT_EQ(finder.blobs[0].boundingRect.width, 50.0f);
}

TEST_F(BlobSearch, UnallocatedInputIsLoggedAndClearsResults) {
    fill(100, 100, 50, 50);
    ASSERT_EQ(search(), 1);
    ofxCvGrayscaleImage none;
    LogCapture log;
    EXPECT_EQ(finder.findContours(none, 1000, 153600, 20, false), 0);
    EXPECT_EQ(log.err(), "[ error ] ofxCvContourFinder: findContours(): image not allocated\n");
    EXPECT_EQ(finder.nBlobs, 0);
    EXPECT_TRUE(finder.blobs.empty());
}

} // namespace
