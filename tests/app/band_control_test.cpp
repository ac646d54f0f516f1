// The depth band as the band keys move it: 50 mm steps through the sensor's own table, the
// smallest band of whole gray levels that holds the ends asked for, the limits of the table,
// and the way back to the thresholds it started from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bandControl.h"
#include "ofxKinectDepthTable.h"

namespace {

bool kept(const ofxKinectDepthTable& table, const BandControl& band, int mm) {
    const int gray = table.gray(static_cast<uint16_t>(mm));
    return gray > band.farThreshold() && gray <= band.nearThreshold();
}

class BandTest : public ::testing::Test {
protected:
    void SetUp() override { band.reset(table, 230, 80); }
    ofxKinectDepthTable table;
    BandControl band;
};

TEST_F(BandTest, StartsFromTheBandItsThresholdsKeep) {
    EXPECT_EQ(band.nearMm(), 830);
    EXPECT_EQ(band.farMm(), 2888);
    EXPECT_EQ(bandText(table, 230, 80), "0.83-2.89 m");
    EXPECT_EQ(bandText(table, 80, 230), "empty");
}

// After each step the band holds every reading between the ends asked for, and reaches less
// than one gray step (about 14 mm) beyond either of them.
TEST_F(BandTest, EachStepKeepsTheSmallestBandThatHoldsTheEnds) {
    struct Step {
        bool nearEnd;
        int steps;
        int nearMm, farMm;
    };
    const Step steps[] = {
        {true, 1, 880, 2888},   {true, 1, 930, 2888},  {false, -1, 930, 2838},
        {false, -3, 930, 2688}, {true, -4, 730, 2688}, {false, 5, 730, 2938},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(s.nearEnd ? band.moveNear(table, s.steps) : band.moveFar(table, s.steps));
        ASSERT_EQ(band.nearMm(), s.nearMm);
        ASSERT_EQ(band.farMm(), s.farMm);
        for (int mm = s.nearMm; mm <= s.farMm; ++mm)
            ASSERT_TRUE(kept(table, band, mm)) << mm << " in " << s.nearMm << ".." << s.farMm;
        EXPECT_FALSE(kept(table, band, s.nearMm - 15)) << s.nearMm;
        EXPECT_FALSE(kept(table, band, s.farMm + 15)) << s.farMm;
    }
}

TEST_F(BandTest, StepsBackGiveTheStartingThresholdsExactly) {
    ASSERT_TRUE(band.moveNear(table, 1));
    ASSERT_TRUE(band.moveFar(table, -1));
    EXPECT_NE(band.nearThreshold(), 230);
    EXPECT_NE(band.farThreshold(), 80);
    ASSERT_TRUE(band.moveNear(table, -1));
    ASSERT_TRUE(band.moveFar(table, 1));
    EXPECT_EQ(band.nearThreshold(), 230);
    EXPECT_EQ(band.farThreshold(), 80);
}

// The ends stop where the table stops telling readings apart (501 and 3986 mm with the
// default clipping) and never meet: the band never turns empty.
TEST_F(BandTest, EndsStopAtTheTableAndAtEachOther) {
    EXPECT_TRUE(band.moveNear(table, -20));
    EXPECT_EQ(band.nearMm(), 501);
    EXPECT_FALSE(band.moveNear(table, -1));
    EXPECT_TRUE(band.moveFar(table, 40));
    EXPECT_EQ(band.farMm(), 3986);
    EXPECT_FALSE(band.moveFar(table, 1));
    EXPECT_EQ(bandText(table, band.nearThreshold(), band.farThreshold()), "0.50-3.99 m");

    EXPECT_TRUE(band.moveNear(table, 200));
    EXPECT_EQ(band.nearMm(), 3985);
    EXPECT_FALSE(band.moveNear(table, 1));
    EXPECT_FALSE(band.moveFar(table, -1)); // cannot come onto the near end
    EXPECT_EQ(band.farMm(), 3986);
    EXPECT_LT(band.farThreshold(), band.nearThreshold());
    EXPECT_NE(bandText(table, band.nearThreshold(), band.farThreshold()), "empty");
}

TEST_F(BandTest, ThresholdsThatKeepNothingAreNotMoved) {
    band.reset(table, 80, 230);
    EXPECT_FALSE(band.moveNear(table, 1));
    EXPECT_FALSE(band.moveFar(table, -1));
    EXPECT_EQ(band.nearThreshold(), 80);
    EXPECT_EQ(band.farThreshold(), 230);
}

} // namespace
