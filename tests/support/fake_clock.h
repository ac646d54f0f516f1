#pragma once
// A kit clock that moves only when told to: a sleep advances it at once, is recorded, and then
// runs onSleep. It starts at an arbitrary reading; the kit measures from its own resets.
#include "ofClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class FakeClock : public ofClock {
public:
    static constexpr uint64_t kStart = 1000000000;

    uint64_t nowMicros() override { return now_.load(); }
    void sleepMicros(uint64_t micros) override {
        now_ += micros;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeps_.push_back(micros);
        }
        if (onSleep) onSleep();
    }
    std::function<void()> onSleep; // set and run on the main thread only

    // Readings relative to the start.
    void setMicros(uint64_t sinceStart) { now_ = kStart + sinceStart; }
    uint64_t micros() const { return now_.load() - kStart; }
    void advanceMicros(uint64_t micros) { now_ += micros; }
    void setSeconds(double sinceStart) { setMicros(static_cast<uint64_t>(sinceStart * 1e6)); }
    double seconds() const { return static_cast<double>(micros()) / 1e6; }

    // Every sleep so far, in microseconds.
    std::vector<uint64_t> sleeps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    std::atomic<uint64_t> now_{kStart};
    mutable std::mutex mutex_;
    std::vector<uint64_t> sleeps_;
};
