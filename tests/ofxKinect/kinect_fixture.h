#pragma once
// The sensor tests' fixture, which gives every test a fresh driver, a fresh shared context,
// a fake kit clock and the log's lines; frame makers, the sensor most tests use, the
// watchdog's and the open's log lines, and look-ups in the driver's call list.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver_reset.h"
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

using Lines = std::vector<std::string>;

// The serial of the sensor most tests plug in.
inline constexpr const char* kSerial = "A00364A11700045A";

// The watchdog's warning before it tries to reopen device id (-1: none was open).
inline std::string retryLine(int id, int tries) {
    return "[warning] ofxKinect: update(): device " + std::to_string(id) +
           " isn't delivering data, reconnecting tries: " + std::to_string(tries);
}

// The hint after the watchdog's warning when the streams had started but no frame came.
inline std::string lossHintLine() {
    return "[warning] ofxKinect: hint: the sensor's streams started but no frame came: its USB "
           "isochronous packets are being lost, usually on a USB 3.0 port or hub, through a "
           "virtual machine's USB pass-through or on a busy bus; try a USB 2.0 port, the host "
           "instead of the virtual machine, one Kinect per USB controller";
}

inline std::string openedLine(int id, const std::string& serial) {
    return "[verbose] ofxKinect: device " + std::to_string(id) + " " + serial +
           " connection opened";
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
        driver.emplace();
        ofSetClock(&clock);
        ofResetElapsedTimeCounter();
        log = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        driver.reset();
        log.reset();
        ofSetClock(nullptr);
    }

    // The application's start: registration, init (video, textures), open any sensor; or with
    // other settings.
    static bool start(ofxKinect& sensor, int id = -1, const ofxKinect::Setup& setup = {},
                      bool registration = true) {
        sensor.setRegistration(registration);
        if (!sensor.init(setup)) return false;
        return sensor.open(id);
    }

    // Both streams running (the "connection opened" line waits for the next update or close).
    static bool waitStreaming(int handle, size_t times = 1) {
        return fakenect::waitForCall(handle, "start_video", times);
    }
    // The opening most tests begin with: the sensor that spec describes plugged in, the
    // application's start (or one with other settings), both streams running. The device's
    // handle, or -1 after a failure that names the step.
    static int openStreaming(ofxKinect& sensor, fakenect::DeviceSpec spec = device(kSerial),
                             const ofxKinect::Setup& setup = {}, bool registration = true) {
        const int handle = fakenect::addDevice(std::move(spec));
        if (!start(sensor, -1, setup, registration)) {
            ADD_FAILURE() << "the sensor did not open";
            return -1;
        }
        if (!waitStreaming(handle)) {
            ADD_FAILURE() << "its streams did not start";
            return -1;
        }
        return handle;
    }
    // One frame of each stream for the capture thread to deliver: a flat depth in millimetres
    // and a colour frame of one byte value.
    static void queueFrames(int handle, uint16_t millimetres, uint8_t value) {
        fakenect::queueDepthFrame(handle, depthFrame(millimetres));
        fakenect::queueVideoFrame(handle, videoFrame(value));
    }
    // The capture loop ended and the thread's running flag dropped.
    static bool waitDisconnected(ofxKinect& sensor, int handle) {
        if (!fakenect::waitForCall(handle, "close_device")) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sensor.isConnected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !sensor.isConnected();
    }

    std::optional<DriverReset> driver;
    FakeClock clock;
    std::unique_ptr<LogCapture> log;
};

} // namespace kinect_test
