#pragma once
// Frame pacing and the frame-rate estimate, on the kit's microsecond clock. Pure code: the
// clock is a seam, so tests drive it with a fake one.
#include <cstdint>

#include "ofClock.h"

class ofFrameTimer {
public:
    explicit ofFrameTimer(ofClock* clock = nullptr) : clock_(clock) {} // nullptr: ofGetClock()

    // The period is 1e6 / rate in double precision, truncated; a rate of 0 turns pacing off.
    void setTargetRate(float fps);
    float getTargetRate() const { return targetRate_; }
    uint64_t getPeriodMicros() const { return periodMicros_; }

    // Time 0 of the estimate's first window is now (the clock reset before setup).
    void reset();

    // Start of a loop pass: pacing (may sleep), then the estimate.
    void beginPass();

    float getFrameRate() const { return frameRate_; }
    uint64_t getPasses() const { return passes_; }
    uint64_t nowMicros(); // microseconds since reset()

private:
    ofClock& clock() { return clock_ ? *clock_ : ofGetClock(); }
    void pace();
    void estimate();

    ofClock* clock_;
    float targetRate_ = 60.0f;
    uint64_t periodMicros_ = 16666;
    uint64_t origin_ = 0;      // clock reading at reset
    uint64_t mark_ = 0;        // pacing mark
    uint64_t windowStart_ = 0; // start of the estimate's current one-second window
    uint64_t windowCount_ = 0; // passes counted in that window
    float frameRate_ = 0.0f;
    uint64_t passes_ = 0;
};
