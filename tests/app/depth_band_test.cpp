// The band in millimetres and its gray thresholds, through the sensor connection's table.
#include <gtest/gtest.h>

#include <string>

#include "depthBand.h"
#include "ofApp.h"
#include "ofxKinectDepthTable.h"
#include "options.h"

namespace {

TEST(DepthBand, DefaultsGiveTheProgramsThresholdsAndTheHelpSaysSo) {
    const ofxKinectDepthTable table;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(depthBand::defaultBand(table), (std::pair<int, int>{830, 2888}));
    // Zero stands for an end not given, so this call must give the same thresholds as the explicit
    // 830 and 2888 below.
    const depthBand::Thresholds t = depthBand::thresholds(table, 0, 0);
    EXPECT_EQ(t.nearThreshold, ofApp::kNearThreshold);
    EXPECT_EQ(t.farThreshold, ofApp::kFarThreshold);
    const depthBand::Thresholds given = depthBand::thresholds(table, 830, 2888);
    EXPECT_EQ(given.nearThreshold, ofApp::kNearThreshold);
    EXPECT_EQ(given.farThreshold, ofApp::kFarThreshold);
    // The help is matched as literal text, so a change of the default band has to change these
    // numbers too.
    const std::string usage = usageText();
    EXPECT_NE(usage.find("(default 830)"), std::string::npos) << usage;
    EXPECT_NE(usage.find("(default 2888)"), std::string::npos) << usage;
}

// Every band the depth image can tell apart: the thresholds keep all of it, and the band
// they keep reaches past either end by less than one gray step.
TEST(DepthBand, ThresholdsKeepTheSmallestBandAroundTheGivenEnds) {
    const ofxKinectDepthTable table;
    const auto [from, to] = depthBand::distinguishable(table);
    EXPECT_EQ(from, 501);
    EXPECT_EQ(to, 3986);
    // The strides sample the pairs instead of trying each one; every near end starts with the
    // narrowest band accepted, 1 mm wide, such as 501..502.
    for (int nearMm = from; nearMm < to; nearMm += 37) {
        for (int farMm = nearMm + 1; farMm <= to; farMm += 41) {
            std::string option;
            ASSERT_EQ(depthBand::check(table, nearMm, farMm, option), "");
            const depthBand::Thresholds t = depthBand::thresholds(table, nearMm, farMm);
            // The far threshold goes first, being the lower gray, yet the pair comes back with the
            // near end first.
            const auto kept = table.bandMillimetres(t.farThreshold, t.nearThreshold);
            ASSERT_LE(kept.first, nearMm) << nearMm << ".." << farMm;
            ASSERT_GE(kept.second, farMm) << nearMm << ".." << farMm;
            // With the two bounds above, an equal gray at each end means the band reaches past it
            // only within that end's own gray step.
            ASSERT_EQ(table.gray(static_cast<uint16_t>(kept.first)),
                      table.gray(static_cast<uint16_t>(nearMm)));
            ASSERT_EQ(table.gray(static_cast<uint16_t>(kept.second)),
                      table.gray(static_cast<uint16_t>(farMm)));
            // A reading is kept when its gray is above the far threshold, so 0 still shuts out
            // gray 0 while -1 would let it in.
            ASSERT_GE(t.farThreshold, 0); // no reading (gray 0) stays out
        }
    }
}

TEST(DepthBand, EndsTheImageCannotTellApartAreRefusedNamingTheOption) {
    struct Case {
        int nearMm, farMm;
        const char* option;
        const char* reason;
    };
    // A 0 takes the default end, so 3000 is compared with 2888 and 800 with 830. The option named
    // is the end that was given, and near when both were.
    const Case cases[] = {
        {500, 0, "near", "500 mm is out of range (the depth image tells 501 to 3986 mm apart)"},
        {0, 3987, "far", "3987 mm is out of range (the depth image tells 501 to 3986 mm apart)"},
        {3000, 0, "near",
         "the band's near end (3000 mm) must be nearer than its far end (2888 mm)"},
        {0, 800, "far", "the band's near end (830 mm) must be nearer than its far end (800 mm)"},
        {1500, 1500, "near",
         "the band's near end (1500 mm) must be nearer than its far end (1500 mm)"},
    };
    const ofxKinectDepthTable table;
    for (const Case& c : cases) {
        std::string option;
        EXPECT_EQ(depthBand::check(table, c.nearMm, c.farMm, option), c.reason);
        EXPECT_EQ(option, c.option) << c.reason;
    }
}

} // namespace
