// The status line through the kit's real window and frame loop, with the rate estimate driven
// by a fake clock: the target rate on the first pass, then blended and windowed estimates.
#include "fake_clock.h"
#include "gl_window.h"
#include "ofApp.h"
#include "text_check.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

FakeClock gClock;
std::map<int, Frame> gFrames; // pass number -> picture before the swap
std::map<int, float> gRates;  // and the estimate it shows

// The tracker with one blob and no face, whose draw also steers the clock between passes.
class StatusApp : public ofApp {
public:
    void setup() override {
        ofSetFrameRate(20);
        depthImage.allocate(640, 480);
        cameraGray.allocate(640, 480);
        blobCrops.emplace_back();
        blobCrops.back().allocate(50, 40);
        faceCounts.push_back(0);
        blobCount = 1;
    }
    void update() override { ofBackground(100, 100, 100, 255); }
    void draw() override {
        ofApp::draw();
        ++pass;
        if (pass == 1 || pass == 2 || pass == 3 || pass == 12) {
            gFrames.emplace(pass, readBackBuffer(ofGetWidth(), ofGetHeight()));
            gRates[pass] = ofGetFrameRate();
        }
        // The clock for the next pass. Pacing goes off after the first pass, so the passes
        // run exactly when the clock says.
        if (pass == 1) {
            ofSetFrameRate(0);
            gClock.setMicros(10000); // n is still 0: 0.99 * 20 = 19.8
        } else if (pass == 2) {
            gClock.setMicros(25930); // 0.99 * 19.8 + 0.01 * 1 / 0.02593 s = 19.987654
        } else if (pass < 11) {
            gClock.advanceMicros(1);
        } else if (pass == 11) {
            gClock.setMicros(1000000); // the first window ends: 10 passes in 1 s
        } else {
            ofGetWindowPtr()->setShouldClose(true);
        }
    }
    int pass = 0;
};

TEST(LoopStatusTest, RateIsPrintedInTheDefaultFloatFormat) {
    ofSetClock(&gClock);
    ofSetupOpenGL(1024, 768, 0);
    // The kit takes ownership of the application object, as the program's main does.
    ofRunApp(std::make_unique<StatusApp>().release());
    ofSetClock(nullptr);
    ASSERT_EQ(gFrames.size(), 4u);
    SCOPED_TRACE(::testing::Message() << "estimates " << gRates[1] << " " << gRates[2] << " "
                                      << gRates[3] << " " << gRates[12]);
    const auto background = [](int, int) { return gray(100); };
    const std::pair<int, const char*> cases[] = {
        {1, "20"}, {2, "19.8"}, {3, "19.9877"}, {12, "10"}};
    for (const auto& [pass, rate] : cases)
        expectText(gFrames.at(pass), std::string("Number of Faces Detected: 0, fps: ") + rate, 20,
                   700, gray(255), background);
}

} // namespace
