// The kit's renderer in a real window: style stack, projection, outlines and fills.
#include "draw_fixture.h"
#include "log_capture.h"
#include "ofAppGLFWWindow.h"

#include <GL/glew.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

TEST(StyleTest, DefaultsAreOpaqueWhiteFilledOnePixelCornerUnsmoothed) {
    // The style is global and may hold what another test left, so the defaults are set before they
    // are read.
    ofSetupGraphicDefaults();
    const ofStyle& s = ofGetStyle();
    EXPECT_EQ(s.color, (ofColor{255, 255, 255, 255}));
    EXPECT_TRUE(s.bFill);
    EXPECT_EQ(s.lineWidth, 1.0f);
    EXPECT_EQ(s.rectMode, OF_RECTMODE_CORNER);
    EXPECT_FALSE(s.smoothing);
}

TEST(StyleTest, HexColourSplitsIntoBytesWithOpaqueAlpha) {
    struct Case {
        int hex;
        ofColor expected;
    };
    const Case cases[] = {{0xDD00CC, {221, 0, 204, 255}},
                          {0x00FFFF, {0, 255, 255, 255}},
                          {0xFFFFFF, {255, 255, 255, 255}},
                          {0x123456, {0x12, 0x34, 0x56, 255}}};
    for (const Case& c : cases) {
        // Sets an alpha of 40 first, so that the expected 255 can only come from the hex call.
        ofSetColor(10, 20, 30, 40);
        ofSetHexColor(c.hex);
        // 0xDD00CC splits into DD = 221, 00 = 0 and CC = 204.
        EXPECT_EQ(ofGetStyle().color, c.expected) << std::hex << c.hex;
    }
}

TEST(StyleTest, PopRestoresEveryFieldAndUnmatchedPopIsIgnored) {
    ofSetupGraphicDefaults();
    ofPushStyle();
    ofSetHexColor(0x00FFFF);
    ofNoFill();
    ofSetLineWidth(3);
    ofSetRectMode(OF_RECTMODE_CENTER);
    ofPopStyle();
    const ofStyle& s = ofGetStyle();
    EXPECT_EQ(s.color, (ofColor{255, 255, 255, 255}));
    EXPECT_TRUE(s.bFill);
    EXPECT_EQ(s.lineWidth, 1.0f);
    EXPECT_EQ(s.rectMode, OF_RECTMODE_CORNER);

    LogCapture log;
    ofSetHexColor(0x123456);
    // The only push has already been popped, so there is nothing to restore: the colour must stay
    // as just set, and the log must name the call.
    ofPopStyle();
    EXPECT_EQ(ofGetStyle().color, ofColor::fromHex(0x123456));
    EXPECT_NE(log.out().find("ofPopStyle"), std::string::npos) << log.out();
}

using GraphicsTest = DrawTest;

struct RectCase {
    float x, y, w, h;
};

// Outline of (x, y, w, h): columns x and x + w from row y to y + h, rows y and y + h from
// column x to x + w, nothing inside or around.
void expectOutline(const Frame& f, int x, int y, int w, int h, Pixel ink, Pixel background) {
    // Scans two pixels beyond the outline on every side, so gaps, thick lines and stray pixels are
    // all caught. For 10, 20, 30, 40 that is columns 8 to 42 and rows 18 to 62. The limits keep
    // the scan inside the frame for shapes at its edge.
    for (int py = std::max(0, y - 2); py <= std::min(f.height() - 1, y + h + 2); ++py) {
        for (int px = std::max(0, x - 2); px <= std::min(f.width() - 1, x + w + 2); ++px) {
            const bool onColumn = (px == x || px == x + w) && py >= y && py <= y + h;
            const bool onRow = (py == y || py == y + h) && px >= x && px <= x + w;
            // On a mismatch ASSERT leaves only this helper; the calling test goes on with its next
            // case.
            ASSERT_EQ(f.at(px, py), onColumn || onRow ? ink : background)
                << "at (" << px << ", " << py << ") for outline " << x << "," << y << "," << w
                << "," << h;
        }
    }
}

TEST_F(GraphicsTest, OutlinesLightTheirFourEdgeLinesExactly) {
    // An outline covers w + 1 columns and h + 1 rows. The 1 by 1 case is therefore a solid block
    // of 2 by 2, and the last case ends exactly on the window's last pixel, 1018 + 5 = 1023 and
    // 760 + 7 = 767.
    const RectCase cases[] = {
        {10, 20, 30, 40}, {0, 300, 5, 5}, {700, 500, 64, 48}, {101, 57, 1, 1}, {1018, 760, 5, 7}};
    for (const RectCase& c : cases) {
        // Each case needs an empty frame, since the check expects background around its own
        // outline.
        window->beginFrame();
        ofSetHexColor(0xFFFFFF);
        ofNoFill();
        ofRect(c.x, c.y, c.w, c.h);
        expectOutline(window->readFrame(), int(c.x), int(c.y), int(c.w), int(c.h), gray(255),
                      gray(kBackground));
    }
}

TEST_F(GraphicsTest, ScaledOutlinesStayOnePixelWide) {
    // The blob overlay's case: mask coordinates scaled by 400/640 and 300/480.
    ofSetHexColor(0xDD00CC);
    ofNoFill();
    ofPushMatrix();
    ofScale(400.0f / 640.0f, 300.0f / 480.0f);
    ofRect(320, 240, 64, 48);
    ofPopMatrix();
    // Both factors are 0.625, so 320, 240, 64, 48 becomes 200, 150, 40, 30. The scale moves the
    // edges but must not thin or thicken the lines.
    expectOutline(window->readFrame(), 200, 150, 40, 30, hex(0xDD00CC), gray(kBackground));
}

TEST_F(GraphicsTest, FilledRectanglesCoverTheirPixelsWithOriginTopLeft) {
    const RectCase cases[] = {{0, 0, 1, 1}, {1023, 767, 1, 1}, {10, 10, 20, 20}, {500, 3, 7, 2}};
    for (const RectCase& c : cases) {
        window->beginFrame();
        ofSetHexColor(0x00FF00);
        ofFill();
        ofRect(c.x, c.y, c.w, c.h);
        const Frame f = window->readFrame();
        for (int py = std::max(0, int(c.y) - 1); py <= std::min(767, int(c.y + c.h)); ++py)
            for (int px = std::max(0, int(c.x) - 1); px <= std::min(1023, int(c.x + c.w)); ++px) {
                // A filled rectangle takes exactly w by h pixels: the right and bottom limits are
                // excluded, unlike in an outline. The 1 by 1 case at 1023, 767 lights only the
                // last pixel of the window.
                const bool inside = px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h;
                ASSERT_EQ(f.at(px, py), inside ? hex(0x00FF00) : gray(kBackground))
                    << "at (" << px << ", " << py << ")";
            }
    }
}

TEST_F(GraphicsTest, TranslateMovesLaterShapesAndPopMatrixUndoesIt) {
    ofSetHexColor(0xFF0000);
    ofPushMatrix();
    ofTranslate(100, 50);
    ofRect(0, 0, 2, 2);
    ofPopMatrix();
    ofRect(0, 0, 2, 2);
    const Frame f = window->readFrame();
    EXPECT_EQ(f.at(100, 50), hex(0xFF0000));
    EXPECT_EQ(f.at(0, 0), hex(0xFF0000));
    // Just outside the moved square's top left corner, so a shift by one pixel up and left would
    // be noticed.
    EXPECT_EQ(f.at(99, 49), gray(kBackground));
}

TEST_F(GraphicsTest, BackgroundIsRecordedAndClearsAtOnce) {
    ofBackground(12, 34, 56);
    EXPECT_EQ(ofGetBackground(), (ofColor{12, 34, 56, 255}));
    // Read back without any drawing in between, so the call itself must have cleared the window.
    EXPECT_EQ(window->readFrame().at(512, 384), (Pixel{12, 34, 56}));
    ofSetHexColor(0xFFFFFF);
    // Covers the probed pixel 512, 384 with white; the clear must then bring back the recorded
    // colour.
    ofRect(500, 380, 30, 30);
    ofClearToBackground();
    EXPECT_EQ(window->readFrame().at(512, 384), (Pixel{12, 34, 56}));
}

TEST_F(GraphicsTest, OpenPolylineDoesNotCloseAndClosedOneDoes) {
    // A U that is open at the top. The pixel 120, 100 lies in the middle of the missing side and
    // tells the open line from the closed one.
    const std::vector<ofPoint> u = {{100, 100}, {100, 140}, {140, 140}, {140, 100}};
    ofSetHexColor(0x00FFFF);
    ofDrawPolyline(u, false);
    Frame f = window->readFrame();
    EXPECT_EQ(f.at(100, 120), hex(0x00FFFF));
    EXPECT_EQ(f.at(120, 140), hex(0x00FFFF));
    EXPECT_EQ(f.at(140, 120), hex(0x00FFFF));
    EXPECT_EQ(f.at(120, 100), gray(kBackground)) << "an open polyline must not join its ends";

    window->beginFrame();
    ofDrawPolyline(u, true);
    f = window->readFrame();
    EXPECT_EQ(f.at(120, 100), hex(0x00FFFF));
}

TEST_F(GraphicsTest, CircleFillsItsDiscAndWithFillOffOnlyItsEdge) {
    ofSetHexColor(0xFF0000);
    ofCircle(200, 150, 10);
    ofNoFill();
    ofCircle(500, 150, 10);
    ofFill();
    const Frame f = window->readFrame();
    // The farthest of these points, -6, 6, is about 8.5 from the centre: inside the filled disc,
    // yet clear of the hollow circle's line at 10.
    for (auto [dx, dy] : {std::pair{0, 0}, {8, 0}, {0, -8}, {-6, 6}}) {
        EXPECT_EQ(f.at(200 + dx, 150 + dy), hex(0xFF0000)) << dx << "," << dy;
        EXPECT_EQ(f.at(500 + dx, 150 + dy), gray(kBackground)) << "hollow at " << dx << "," << dy;
    }
    // The point -9, -9 is about 12.7 from the centre but still inside the circle's bounding
    // square, so a square drawn in place of a disc would fail here.
    for (auto [dx, dy] : {std::pair{12, 0}, {0, 12}, {-9, -9}})
        EXPECT_EQ(f.at(200 + dx, 150 + dy), gray(kBackground)) << dx << "," << dy;
    EXPECT_EQ(f.at(510, 150), hex(0xFF0000));
    EXPECT_EQ(f.at(500, 140), hex(0xFF0000));
}

TEST_F(GraphicsTest, GrabScreenReadsTheBackBufferTopRowFirstAndPutsThePackStateBack) {
    ofSetHexColor(0x123456);
    ofRect(0, 0, 3, 2);
    ofSetHexColor(0xFFFFFF);
    // The marks in opposite corners differ in colour, so a picture that came out upside down would
    // be noticed.
    ofRect(1021, 766, 3, 2);
    // Sets unusual read state on purpose: the grab has to read the back buffer all the same and
    // then restore both values. A row is 1024 * 3 = 3072 bytes, a multiple of 8, so this alignment
    // adds no padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glReadBuffer(GL_FRONT);
    std::vector<unsigned char> rgb;
    EXPECT_EQ(ofGetViewportWidth(), 1024); // as the display step sets it before draw
    EXPECT_EQ(ofGetViewportHeight(), 768);
    ASSERT_TRUE(ofGrabScreen(1024, 768, rgb));
    GLint alignment = 0, readBuffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    EXPECT_EQ(alignment, 8);
    EXPECT_EQ(readBuffer, GL_FRONT);
    // Back to the usual values before the fixture reads the window itself, and for the tests that
    // follow.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);

    const Frame expected = window->readFrame();
    ASSERT_EQ(rgb.size(), 1024u * 768u * 3u);
    const Frame grabbed(1024, 768, rgb);
    EXPECT_EQ(grabbed.at(0, 0), hex(0x123456));
    EXPECT_EQ(grabbed.at(1023, 767), hex(0xFFFFFF));
    // Compares the grab with the fixture's own reading of the same frame. ASSERT stops at the
    // first difference, where EXPECT could print one failure for each of the 786432 pixels.
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            ASSERT_EQ(grabbed.at(x, y), expected.at(x, y)) << x << "," << y;
    // A width of zero must fail and also empty the vector, so a caller cannot mistake the previous
    // picture for a new one.
    EXPECT_FALSE(ofGrabScreen(0, 768, rgb));
    EXPECT_TRUE(rgb.empty());
}

// The framebuffer has the samples asked for: the kit's 4, or what the test run asked for
// instead (the pictures above must come out the same either way).
TEST_F(GraphicsTest, FramebufferHasTheSamplesAskedFor) {
    const char* asked = std::getenv("KF_TEST_WINDOW_SAMPLES");
    // Starts at -1 so that a query that wrote nothing cannot pass for a window without
    // multisampling.
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLES, &samples);
    // atoi turns text that is not a number into 0, so such a setting would expect a window with no
    // samples.
    EXPECT_EQ(samples, asked ? std::atoi(asked) : ofAppGLFWWindow::kDefaultSamples);
}

} // namespace
