// Pacing and the frame-rate estimate, driven by a fake microsecond clock whose sleeps
// advance time instantly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake_clock.h"
#include "ofFrameTimer.h"

namespace {

class FrameTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer.setTargetRate(20);
        timer.reset();
    }
    // One loop pass whose work (update and draw) takes workMicros after the pacing step.
    void pass(uint64_t workMicros) {
        timer.beginPass();
        clock.advanceMicros(workMicros);
    }
    FakeClock clock;
    ofFrameTimer timer{&clock};
};

struct PeriodCase {
    float rate;
    uint64_t period;
};

TEST(FrameTimerPeriod, IsTruncatedMicrosecondsPerFrame) {
    const PeriodCase cases[] = {{20, 50000}, {60, 16666}, {30, 33333}, {7, 142857}, {0, 0}};
    for (const PeriodCase& c : cases) {
        ofFrameTimer t;
        t.setTargetRate(c.rate);
        EXPECT_EQ(t.getPeriodMicros(), c.period) << c.rate;
    }
}

TEST_F(FrameTimerTest, FirstPassReadsTheTargetRateAndDoesNotSleep) {
    clock.advanceMicros(300000); // setup
    timer.beginPass();
    EXPECT_EQ(timer.getFrameRate(), 20.0f);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FrameTimerTest, SleepsTheRestOfThePeriodOnlyAfterAFastPass) {
    pass(10000); // first pass: mark set, no sleep
    pass(60000); // 10 ms since the mark: sleeps 40 ms; then a slow 60 ms frame
    pass(1000);  // 60 ms since the mark: no sleep, and the lost time is not made up
    pass(0);     // 1 ms since the mark: sleeps 49 ms
    EXPECT_EQ(clock.sleeps(), (std::vector<uint64_t>{40000, 49000}));
}

TEST_F(FrameTimerTest, CadenceDoesNotDrift) {
    const uint64_t start = clock.micros();
    timer.beginPass();
    for (int i = 0; i < 100; ++i)
        pass(12345);
    // Each pass starts exactly one period after the previous mark.
    EXPECT_EQ(clock.micros() - start, 100u * 50000u + 12345u);
}

TEST_F(FrameTimerTest, RateZeroTurnsPacingOff) {
    timer.setTargetRate(0);
    for (int i = 0; i < 5; ++i)
        pass(1000);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FrameTimerTest, LongSetupGivesZeroOnTheSecondPassThenClimbs) {
    clock.advanceMicros(1500000); // setup took 1.5 s after the clock reset
    pass(0);
    EXPECT_EQ(timer.getFrameRate(), 20.0f);
    pass(0); // 1.55 s since the window start, and no pass counted yet
    EXPECT_EQ(timer.getFrameRate(), 0.0f);

    pass(0); // one pass in 50 ms: 0.99 * 0 + 0.01 * 20
    EXPECT_NEAR(timer.getFrameRate(), 0.2f, 1e-6f);
    float previous = timer.getFrameRate();
    for (int i = 0; i < 18; ++i) {
        pass(0);
        EXPECT_GT(timer.getFrameRate(), previous);
        EXPECT_LT(timer.getFrameRate(), 5.0f); // blended by 1 % a pass, far below 20
        previous = timer.getFrameRate();
    }
    // The pass exactly one second after the window start closes it: 20 passes in 1 s.
    pass(0);
    EXPECT_FLOAT_EQ(timer.getFrameRate(), 20.0f);
}

TEST_F(FrameTimerTest, EachWindowEndsWithItsCountOverItsLength) {
    // 100 ms frames: 10 passes a second, no sleeping. Pass k starts at k * 100 ms.
    pass(100000);
    for (int k = 1; k <= 10; ++k)
        pass(100000);
    // The first window (from the reset) closes at pass 10 and counted passes 1 to 9.
    EXPECT_FLOAT_EQ(timer.getFrameRate(), 9.0f);
    for (int k = 11; k <= 20; ++k)
        pass(100000);
    EXPECT_FLOAT_EQ(timer.getFrameRate(), 10.0f);
    EXPECT_TRUE(clock.sleeps().empty());
}

} // namespace
