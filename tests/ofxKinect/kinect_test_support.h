#pragma once
// Shared pieces of the sensor tests: a thread-safe log capture, a fake kit clock, frame
// makers and a fixture that gives every test a fresh driver and a fresh shared context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "fakenect.h"
#include "ofClock.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxKinect.h"

namespace kinect_test {

constexpr size_t kPixels = 640 * 480;

// Collects log lines from any thread; both console streams go into one, in order.
class LogCapture {
public:
    LogCapture() : stream_(&buf_) { ofSetLogStreams(&stream_, &stream_); }
    ~LogCapture() { ofSetLogStreams(nullptr, nullptr); }
    std::vector<std::string> lines() const { return buf_.lines(); }
    // Lines written since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> all = lines();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    class Buffer : public std::streambuf {
    public:
        std::vector<std::string> lines() const {
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<std::string> out;
            std::istringstream in(text_);
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        }

    protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.push_back(static_cast<char>(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(s, static_cast<size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };
    Buffer buf_;
    std::ostream stream_;
    size_t seen_ = 0;
};

// Kit clock that moves only when told to (sleeps advance it, then run onSleep).
class FakeClock : public ofClock {
public:
    uint64_t nowMicros() override { return now_.load(); }
    void sleepMicros(uint64_t micros) override {
        now_ += micros;
        if (onSleep) onSleep();
    }
    std::function<void()> onSleep; // set and run on the main thread only
    void setSeconds(double s) { now_ = kStart + static_cast<uint64_t>(s * 1e6); }
    double seconds() const { return static_cast<double>(now_.load() - kStart) / 1e6; }
    static constexpr uint64_t kStart = 1000000000;

private:
    std::atomic<uint64_t> now_{kStart};
};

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
        ofSetLogLevel(OF_LOG_VERBOSE);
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
