#pragma once
// What the sensor is doing, in words for the information overlay, and the rate of a
// counter (the sensor's own frames) measured over windows of about a second. Plain code:
// times are seconds on whatever clock the caller reads.
#include <cstdint>
#include <string>

#include "ofxKinect.h"

struct SensorFacts {
    bool connected = false;    // the capture thread runs
    bool captureEnded = false; // it ended by itself and the sensor was not closed since
    ofxKinect::OpenResult lastOpen = ofxKinect::OpenResult::NotTried;
    double now = 0;
    double lastOpenTime = 0;
    double lastFrameTime = -1; // the latest frame taken in; negative: none yet
};

// A frame taken in less than this long ago counts as streaming.
constexpr double kStaleSeconds = 1.0;

// "streaming" (a frame since the latest open, and within kStaleSeconds), "stale since N s"
// (no frame for N whole seconds, counted from the latest frame or, when none came since the
// open, from the open), "unplugged", "cannot be opened" or "no sensor".
std::string sensorStateText(const SensorFacts& facts);

class RateMeter {
public:
    // The counter's value at a moment; moments never go backwards.
    void sample(double seconds, uint64_t count);
    // Counts per second over the latest whole window; negative before the first one ended.
    double rate() const { return rate_; }

private:
    bool started_ = false;
    double windowStart_ = 0;
    uint64_t countAtStart_ = 0;
    double rate_ = -1;
};

// A rate for showing: "29.8 fps", "-" while none is known.
std::string rateText(double rate);
