// The sensor's state in words, and the rate of its frames, from plain facts and times.
#include <gtest/gtest.h>

#include "sensorStatus.h"

namespace {

// Checks sensorStateText on a table of facts and RateMeter on a run of hand-made samples. Times
// are passed in as plain numbers, so nothing here waits or reads a clock.
TEST(SensorStatus, StateFollowsTheConnectionAndTheLatestFrame) {
    using R = ofxKinect::OpenResult;
    struct Case {
        const char* name;
        SensorFacts facts;
        const char* expected;
    };
    // connected, captureEnded, lastOpen, now, lastOpenTime, lastFrameTime
    const Case cases[] = {
        {"never opened", {false, false, R::NotTried, 5, 0, -1}, "no sensor"},
        {"nothing listed", {false, false, R::NoDevice, 5, 0, -1}, "no sensor"},
        {"listed but refused", {false, false, R::Failed, 5, 0, -1}, "cannot be opened"},
        {"frames coming", {true, false, R::Opened, 5, 1, 4.96}, "streaming"},
        {"just opened, no frame yet", {true, false, R::Opened, 5, 4.5, -1}, "stale since 0 s"},
        {"no frame since the open", {true, false, R::Opened, 5, 2.2, -1}, "stale since 2 s"},
        {"frames stopped", {true, false, R::Opened, 10, 1, 6.9}, "stale since 3 s"},
        {"a frame before a reopen", {true, false, R::Opened, 10, 8.5, 3}, "stale since 1 s"},
        {"a frame after a reopen", {true, false, R::Opened, 10, 8.5, 9.9}, "streaming"},
        {"just past the limit", {true, false, R::Opened, 5, 0, 4}, "stale since 1 s"},
        {"capture ended by itself", {false, true, R::Opened, 5, 1, 4}, "unplugged"},
    };
    // The age counts from the later of the open and the last frame, rounded down: opened at 8.5,
    // last frame at 3 and now 10 gives 1.5, shown as 1 s.
    for (const Case& c : cases)
        EXPECT_EQ(sensorStateText(c.facts), c.expected) << c.name;
}

TEST(SensorStatus, RateIsCountedOverWholeWindows) {
    RateMeter meter;
    // A negative rate means not known yet, and rateText shows it as a dash.
    EXPECT_LT(meter.rate(), 0);
    EXPECT_EQ(rateText(meter.rate()), "-");
    meter.sample(10.0, 100);
    meter.sample(10.5, 115);
    EXPECT_LT(meter.rate(), 0) << "no whole window yet";
    meter.sample(11.0, 130);
    // The first sample only opens the window: 130 - 100 = 30 frames over 1 s.
    EXPECT_DOUBLE_EQ(meter.rate(), 30.0);
    EXPECT_EQ(rateText(meter.rate()), "30.0 fps");
    meter.sample(11.9, 140);
    EXPECT_DOUBLE_EQ(meter.rate(), 30.0) << "kept until the next window ends";
    meter.sample(13.0, 155);
    // This window ran from 11.0 to 13.0, as the sample at 11.9 closed nothing: 25 frames over 2 s.
    EXPECT_DOUBLE_EQ(meter.rate(), 12.5);
    // A counter that starts over (a new sensor object) starts a new window.
    meter.sample(13.5, 3);
    meter.sample(14.5, 23);
    // Counted from the restart at 13.5: 23 - 3 = 20 frames over 1 s.
    EXPECT_DOUBLE_EQ(meter.rate(), 20.0);
}

} // namespace
