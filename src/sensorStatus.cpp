/*
 * Words the sensor's state from a snapshot of facts, and measures a counter's rate over windows of
 * at least a second.
 */
#include "sensorStatus.h"

#include <cmath>
#include <cstdio>

std::string sensorStateText(const SensorFacts& facts) {
    if (facts.connected) {
        // Streaming takes a frame since the latest open; until one comes the silence counts
        // from the open.
        const bool frameSinceOpen =
            facts.lastFrameTime >= 0 && facts.lastFrameTime >= facts.lastOpenTime;
        // Opened at 10 with the last frame at 8, now 12.5: quiet is 2.5, shown as "stale since 2
        // s".
        const double quiet =
            facts.now - (frameSinceOpen ? facts.lastFrameTime : facts.lastOpenTime);
        if (frameSinceOpen && quiet < kStaleSeconds) return "streaming";
        return "stale since " + std::to_string(static_cast<long>(std::floor(quiet))) + " s";
    }
    if (facts.captureEnded) return "unplugged";
    if (facts.lastOpen == ofxKinect::OpenResult::Failed) return "cannot be opened";
    return "no sensor";
}

void RateMeter::sample(double seconds, uint64_t count) {
    // A count below the window's start means the counter began again; the unsigned difference
    // would wrap, so a new window starts and rate_ stays.
    if (!started_ || count < countAtStart_) {
        started_ = true;
        windowStart_ = seconds;
        countAtStart_ = count;
        return;
    }
    const double elapsed = seconds - windowStart_;
    if (elapsed < 1.0) return;
    // Divided by the real length: 45 counts in 1.5 s give 30.
    rate_ = static_cast<double>(count - countAtStart_) / elapsed;
    windowStart_ = seconds;
    countAtStart_ = count;
}

std::string rateText(double rate) {
    if (rate < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f fps", rate);
    return text;
}
