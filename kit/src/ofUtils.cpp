/*
 * Helpers for elapsed time, range arithmetic and data paths. The time functions measure from one
 * shared start mark, which is 0 until the first reset, so before that they return the clock's own
 * reading.
 */
#include "ofUtils.h"

#include "ofClock.h"

#include <atomic>
#include <filesystem>

namespace {
std::atomic<uint64_t> gStartMicros{0};
} // namespace

void ofResetElapsedTimeCounter() {
    gStartMicros.store(ofGetClock().nowMicros());
}

uint64_t ofGetElapsedTimeMicros() {
    return ofGetClock().nowMicros() - gStartMicros.load();
}

float ofGetElapsedTimef() {
    return static_cast<float>(ofGetElapsedTimeMicros() / 1000000.0);
}

void ofSleepMillis(int millis) {
    if (millis > 0) ofGetClock().sleepMicros(static_cast<uint64_t>(millis) * 1000u);
}

// The bounds may come in either order: with min 10 and max 0, a value of 12 gives 10.
float ofClamp(float value, float min, float max) {
    return min < max ? (value < min   ? min
                        : value > max ? max
                                      : value)
                     : (value < max   ? max
                        : value > min ? min
                                      : value);
}

float ofMap(float value, float inputMin, float inputMax, float outputMin, float outputMax,
            bool clamp) {
    if (inputMax == inputMin) return outputMin; // degenerate input range: avoid dividing by 0
    // Mapping 15 from 0..10 to 100..0 gives 1.5 * -100 + 100 = -50, which clamping raises to 0.
    float out = (value - inputMin) / (inputMax - inputMin) * (outputMax - outputMin) + outputMin;
    if (clamp) out = ofClamp(out, outputMin, outputMax);
    return out;
}

const std::string& ofGetDataPathRoot() {
    static const std::string root = "../../../data/";
    return root;
}

std::string ofToDataPath(const std::string& path, bool makeAbsolute) {
    namespace fs = std::filesystem;
    if (fs::path(path).is_absolute()) return path;
    const std::string& root = ofGetDataPathRoot();
    // Without the slash, the bare root itself also counts as already prefixed.
    const std::string rootNoSlash = root.substr(0, root.size() - 1);
    std::string result = path.compare(0, rootNoSlash.size(), rootNoSlash) == 0 ? path : root + path;
    if (makeAbsolute) {
        std::error_code ec;
        // The error code form reports failure without throwing a filesystem error; the relative
        // path is then returned.
        fs::path abs = fs::absolute(result, ec);
        if (!ec) result = abs.lexically_normal().string();
    }
    return result;
}
