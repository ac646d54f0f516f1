#pragma once
// The simulating driver and the shared driver context as the first test of a process finds
// them, for tests and benchmarks that link the sensor connection and the simulating driver.
#include "fakenect.h"
#include "ofxKinect.h"

// Made: every sensor the shared context holds is closed, the context is forgotten (the next
// init starts it afresh) and the driver has no devices and no calls. Gone: what the test
// left open is closed, before the next one's reset.
class DriverReset {
public:
    DriverReset() {
        ofxKinect::kinectContext.closeAll();
        ofxKinect::kinectContext.clear();
        fakenect::reset();
    }
    ~DriverReset() { ofxKinect::kinectContext.closeAll(); }
    DriverReset(const DriverReset&) = delete;
    DriverReset& operator=(const DriverReset&) = delete;
};
