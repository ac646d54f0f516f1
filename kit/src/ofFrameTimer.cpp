#include "ofFrameTimer.h"

void ofFrameTimer::setTargetRate(float fps) {
    targetRate_ = fps > 0.0f ? fps : 0.0f;
    periodMicros_ = targetRate_ > 0.0f
                        ? static_cast<uint64_t>(1000000.0 / static_cast<double>(targetRate_))
                        : 0;
}

void ofFrameTimer::reset() {
    origin_ = clock().nowMicros();
    mark_ = 0;
    windowStart_ = 0;
    windowCount_ = 0;
    frameRate_ = 0.0f;
    passes_ = 0;
}

uint64_t ofFrameTimer::nowMicros() {
    return clock().nowMicros() - origin_;
}

void ofFrameTimer::beginPass() {
    pace();
    estimate();
    ++passes_;
}

void ofFrameTimer::pace() {
    const uint64_t now = nowMicros();
    if (passes_ == 0 || periodMicros_ == 0) {
        mark_ = now;
        return;
    }
    const uint64_t d = now - mark_;
    mark_ = now;
    if (d < periodMicros_) {
        // Sleep out the rest of the period; the mark lands on old mark + period, so the
        // cadence does not drift. A slow pass (d >= period) is not made up later.
        const uint64_t rest = periodMicros_ - d;
        clock().sleepMicros(rest);
        mark_ += rest;
    }
}

void ofFrameTimer::estimate() {
    if (passes_ == 0) {
        frameRate_ = targetRate_;
        return;
    }
    const uint64_t now = nowMicros();
    const uint64_t e = now - windowStart_;
    if (e >= 1000000) {
        frameRate_ = static_cast<float>(static_cast<double>(windowCount_) / (e * 0.000001));
        windowStart_ = now;
        windowCount_ = 0;
    } else if (e > 0) {
        frameRate_ = static_cast<float>(0.99 * frameRate_ +
                                        0.01 * static_cast<double>(windowCount_) / (e * 0.000001));
    }
    ++windowCount_;
}
