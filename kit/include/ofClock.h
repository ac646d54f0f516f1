#pragma once
// Microsecond clock seam: the kit reads time and sleeps only through this, so tests can
// drive pacing, the rate estimate and timeouts with a fake clock.
#include <cstdint>

class ofClock {
public:
    virtual ~ofClock() = default;
    virtual uint64_t nowMicros() = 0;              // monotonic microseconds
    virtual void sleepMicros(uint64_t micros) = 0; // block the calling thread
};

ofClock& ofGetSystemClock();     // steady_clock and this_thread::sleep_for
ofClock& ofGetClock();           // the clock the kit uses now
void ofSetClock(ofClock* clock); // nullptr restores the system clock
