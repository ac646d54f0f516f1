#include "ofClock.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {
class SystemClock final : public ofClock {
public:
    uint64_t nowMicros() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleepMicros(uint64_t micros) override {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
};

std::atomic<ofClock*> gClock{nullptr};
} // namespace

ofClock& ofGetSystemClock() {
    // Never destroyed: destructors of static objects (the sensor's driver context closing a
    // sensor at program end) may still sleep through it after this function's statics are gone.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* const clock = ::new (storage) SystemClock;
    return *clock;
}

ofClock& ofGetClock() {
    ofClock* c = gClock.load(std::memory_order_acquire);
    return c ? *c : ofGetSystemClock();
}

void ofSetClock(ofClock* clock) {
    gClock.store(clock, std::memory_order_release);
}
