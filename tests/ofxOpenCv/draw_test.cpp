// The add-on's drawing: image textures and the blob overlay, read back from a real window.
#include "draw_fixture.h"
#include "ofxOpenCv.h"

#include <GL/glew.h>

#include <array>
#include <vector>

namespace {

using ImageDrawTest = DrawTest;

// A pattern whose every row differs from its neighbours, so a row read at the wrong length
// (a shear) cannot go unnoticed.
std::vector<unsigned char> pattern(int w, int h, int channels) {
    std::vector<unsigned char> p(static_cast<size_t>(w * h * channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x)
            p[static_cast<size_t>(y * w * channels + x)] =
                static_cast<unsigned char>((x * 37 + y * 101 + 11) % 251);
    return p;
}

TEST_F(ImageDrawTest, CropsOfAnyWidthShowPixelForPixelWithoutShearing) {
    for (int width : {100, 101, 150, 121, 37, 3, 1}) {
        window->beginFrame();
        ofxCvGrayscaleImage crop;
        const std::vector<unsigned char> src = pattern(width, 23, 1);
        crop.setFromPixels(src.data(), width, 23);
        crop.draw(13, 300);
        const Frame f = window->readFrame();
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(f.at(13 + x, 300 + y), gray(src[static_cast<size_t>(y * width + x)]))
                    << "width " << width << " at (" << x << ", " << y << ")";
        EXPECT_EQ(f.at(12, 300), gray(kBackground));
        EXPECT_EQ(f.at(13 + width, 300), gray(kBackground));
        EXPECT_EQ(f.at(13, 323), gray(kBackground));
    }
}

TEST_F(ImageDrawTest, ColourImagesOfOddWidthKeepTheirChannels) {
    ofxCvColorImage image;
    const std::vector<unsigned char> src = pattern(33, 9, 3);
    image.setFromPixels(src.data(), 33, 9);
    image.draw(0, 0);
    const Frame f = window->readFrame();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 33; ++x) {
            const size_t i = static_cast<size_t>((y * 33 + x) * 3);
            ASSERT_EQ(f.at(x, y), (Pixel{src[i], src[i + 1], src[i + 2]})) << x << "," << y;
        }
}

TEST_F(ImageDrawTest, ViewsAreStretchedIntoTheirRectangleTopRowUp) {
    // Four quadrants of distinct gray, drawn at 400 x 300 like the two views.
    ofxCvGrayscaleImage view;
    view.allocate(640, 480);
    cv::Mat& m = view.getCvImage();
    m(cv::Rect(0, 0, 320, 240)).setTo(30);
    m(cv::Rect(320, 0, 320, 240)).setTo(90);
    m(cv::Rect(0, 240, 320, 240)).setTo(150);
    m(cv::Rect(320, 240, 320, 240)).setTo(210);
    view.flagImageChanged();
    view.draw(0, 0, 400, 300);
    view.draw(400, 0, 400, 300);
    const Frame f = window->readFrame();
    for (int left : {0, 400}) {
        EXPECT_EQ(f.at(left, 0), gray(30));
        EXPECT_EQ(f.at(left + 195, 145), gray(30));
        EXPECT_EQ(f.at(left + 205, 145), gray(90));
        EXPECT_EQ(f.at(left + 399, 0), gray(90));
        EXPECT_EQ(f.at(left + 195, 155), gray(150));
        EXPECT_EQ(f.at(left, 299), gray(150));
        EXPECT_EQ(f.at(left + 399, 299), gray(210));
    }
    // The strip right of x = 800 above y = 300 and the row under the views stay background.
    for (int y : {0, 150, 299})
        for (int x : {800, 900, 1023})
            EXPECT_EQ(f.at(x, y), gray(kBackground)) << x << "," << y;
    EXPECT_EQ(f.at(200, 300), gray(kBackground));
}

TEST_F(ImageDrawTest, TextureIsRefreshedOnlyWhenMarkedAndRecreatedOnResize) {
    ofxCvGrayscaleImage image;
    const std::vector<unsigned char> a = pattern(64, 48, 1);
    image.setFromPixels(a.data(), 64, 48);
    const uint64_t start = ofTexture::getUploadCount();
    image.draw(0, 0);
    EXPECT_EQ(ofTexture::getUploadCount(), start + 1);
    image.draw(0, 0);
    image.draw(100, 0, 32, 24);
    EXPECT_EQ(ofTexture::getUploadCount(), start + 1) << "an unmarked image costs no copy";

    // A write behind the image's back shows only once it is marked.
    image.getCvImage().setTo(0);
    window->beginFrame();
    image.draw(0, 0);
    EXPECT_EQ(window->readFrame().at(10, 10), gray(a[10 * 64 + 10]));
    image.flagImageChanged();
    window->beginFrame();
    image.draw(0, 0);
    EXPECT_EQ(ofTexture::getUploadCount(), start + 2);
    EXPECT_EQ(window->readFrame().at(10, 10), gray(0));

    const std::vector<unsigned char> b = pattern(31, 7, 1);
    image.setFromPixels(b.data(), 31, 7);
    window->beginFrame();
    image.draw(0, 0);
    EXPECT_EQ(image.tex.getWidth(), 31.0f);
    EXPECT_EQ(image.tex.getHeight(), 7.0f);
    const Frame f = window->readFrame();
    EXPECT_EQ(f.at(30, 6), gray(b[6 * 31 + 30]));
    EXPECT_EQ(f.at(31, 6), gray(kBackground));
}

TEST_F(ImageDrawTest, DrawingAnImageLeavesColourAndTexturingAsTheyWere) {
    ofxCvGrayscaleImage image;
    image.allocate(8, 8);
    image.draw(0, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    ofSetHexColor(0xFF0000);
    ofFill();
    ofRect(20, 20, 4, 4);
    EXPECT_EQ(window->readFrame().at(21, 21), hex(0xFF0000));
}

// The overlay of a finder that searched a 640 x 480 image, drawn into 400 x 300.
class OverlayTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        finder.searchedWidth = 640;
        finder.searchedHeight = 480;
    }
    void addBlob(ofRectangle rect, std::vector<ofPoint> pts) {
        ofxCvBlob blob;
        blob.boundingRect = rect;
        blob.pts = std::move(pts);
        blob.nPts = static_cast<int>(blob.pts.size());
        finder.blobs.push_back(blob);
        finder.nBlobs = static_cast<int>(finder.blobs.size());
    }
    ofxCvContourFinder finder;
};

TEST_F(OverlayTest, RectangleIsScaledAndOutlineLiesOnTopWhereTheyCross) {
    // An open U: across at y = 256, down the right, back at y = 320; mask coordinates that
    // scale to whole screen pixels.
    addBlob({320, 240, 64, 48}, {{304, 256}, {400, 256}, {400, 320}, {304, 320}});
    ofSetHexColor(0xFFFFFF);
    ofFill();
    finder.draw(0, 0, 400, 300);
    const Frame f = window->readFrame();
    const Pixel rect = hex(0xDD00CC), outline = hex(0x00FFFF), bg = gray(kBackground);
    EXPECT_EQ(f.at(200, 150), rect);
    EXPECT_EQ(f.at(220, 150), rect);
    EXPECT_EQ(f.at(240, 180), rect);
    EXPECT_EQ(f.at(200, 170), rect);
    EXPECT_EQ(f.at(220, 151), bg) << "outlines are not filled";
    EXPECT_EQ(f.at(199, 150), bg);
    EXPECT_EQ(f.at(241, 181), bg);
    // Contour crossing the rectangle's sides at (200, 160) and (240, 160).
    EXPECT_EQ(f.at(200, 160), outline);
    EXPECT_EQ(f.at(240, 160), outline);
    EXPECT_EQ(f.at(190, 160), outline);
    EXPECT_EQ(f.at(250, 190), outline);
    EXPECT_EQ(f.at(190, 200), outline);
    EXPECT_EQ(f.at(190, 180), bg) << "the contour is an open polyline";
    // Style and transform are back as they were.
    EXPECT_EQ(ofGetStyle().color, (ofColor{255, 255, 255, 255}));
    EXPECT_TRUE(ofGetStyle().bFill);
    ofRect(500, 400, 3, 3);
    EXPECT_EQ(window->readFrame().at(501, 401), gray(255));
}

TEST_F(OverlayTest, AllRectanglesComeBeforeAllOutlines) {
    // Blob 1's rectangle crosses blob 0's contour: the contour still wins.
    addBlob({0, 0, 16, 16}, {{8, 80}, {160, 80}}); // screen y = 50
    addBlob({48, 48, 64, 64}, {{0, 0}, {8, 0}});   // top row at y = 30
    finder.draw(0, 0, 400, 300);
    const Frame f = window->readFrame();
    EXPECT_EQ(f.at(30, 50), hex(0x00FFFF)); // blob 1's left side x = 30 crosses y = 50
    EXPECT_EQ(f.at(30, 40), hex(0xDD00CC));
}

TEST_F(OverlayTest, NeverSearchedFinderDrawsNothingAndSizeZeroMeansUnscaled) {
    ofxCvContourFinder fresh;
    fresh.draw(0, 0, 400, 300);
    Frame f = window->readFrame();
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 400; x += 7)
            ASSERT_EQ(f.at(x, y), gray(kBackground));

    finder.searchedWidth = finder.searchedHeight = 0;
    addBlob({10, 20, 30, 40}, {});
    window->beginFrame();
    finder.draw(5, 5, 400, 300);
    f = window->readFrame();
    EXPECT_EQ(f.at(15, 25), hex(0xDD00CC));
    EXPECT_EQ(f.at(45, 65), hex(0xDD00CC));
}

} // namespace
