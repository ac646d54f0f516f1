#pragma once
// The sensor tests' fixture, which gives every test a fresh driver, a fresh shared context,
// a fake kit clock and the log's lines; frame makers and look-ups in the driver's call list.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofUtils.h"
#include "ofxKinect.h"

namespace kinect_test {

constexpr size_t kPixels = 640 * 480;

inline std::vector<uint16_t> depthFrame(uint16_t millimetres) {
    return std::vector<uint16_t>(kPixels, millimetres);
}
inline std::vector<uint8_t> videoFrame(uint8_t value) {
    return std::vector<uint8_t>(kPixels * 3, value);
}

inline fakenect::DeviceSpec device(const std::string& serial) {
    fakenect::DeviceSpec spec;
    spec.serial = serial;
    return spec;
}

// Index of the first call of that name for the device, or -1.
inline long indexOf(const std::vector<fakenect::Call>& calls, const std::string& name,
                    long from = 0) {
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
        if (calls[i].name == name) return static_cast<long>(i);
    return -1;
}

inline long countOf(const std::vector<fakenect::Call>& calls, const std::string& name) {
    long n = 0;
    for (const auto& c : calls)
        n += c.name == name ? 1 : 0;
    return n;
}

class KinectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ofxKinect::kinectContext.closeAll();
        ofxKinect::kinectContext.clear(); // the next init starts it afresh
        fakenect::reset();
        ofSetClock(&clock);
        ofResetElapsedTimeCounter();
        log = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        ofxKinect::kinectContext.closeAll();
        log.reset();
        ofSetClock(nullptr);
    }

    // The application's start: registration, init (video, textures), open any sensor.
    static bool start(ofxKinect& sensor, int id = -1) {
        sensor.setRegistration(true);
        if (!sensor.init(false, true, true)) return false;
        return sensor.open(id);
    }

    // Both streams running (the "connection opened" line is written before they start).
    static bool waitStreaming(int handle, size_t times = 1) {
        return fakenect::waitForCall(handle, "start_video", times);
    }
    // The capture loop ended and the thread's running flag dropped.
    static bool waitDisconnected(ofxKinect& sensor, int handle) {
        if (!fakenect::waitForCall(handle, "close_device")) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sensor.isConnected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !sensor.isConnected();
    }

    FakeClock clock;
    std::unique_ptr<LogCapture> log;
};

} // namespace kinect_test
