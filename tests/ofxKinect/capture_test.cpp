// The capture thread and the hand-over to the main thread: newest frame wins, one stream
// new, unplugging, the order of motor, LED and stream requests, and the delivery watchdog.
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>

#include "kinect_fixture.h"

namespace kinect_test {
namespace {

bool allEqual(const unsigned char* p, size_t n, unsigned char v) {
    return std::all_of(p, p + n, [v](unsigned char x) { return x == v; });
}

TEST_F(KinectTest, NewestFrameWinsAndOneStreamCanBeNew) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);

    // Three frames of each stream arrive before the main thread looks.
    for (uint16_t mm : {1000, 2000, 3000})
        fakenect::queueDepthFrame(h, depthFrame(mm));
    for (uint8_t v : {10, 20, 30})
        fakenect::queueVideoFrame(h, videoFrame(v));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 3, 3));
    sensor.update();
    ASSERT_TRUE(sensor.isFrameNew());
    EXPECT_TRUE(sensor.isFrameNewDepth());
    EXPECT_TRUE(sensor.isFrameNewVideo());
    EXPECT_TRUE(allEqual(sensor.getPixels(), kPixels * 3, 30));
    EXPECT_TRUE(allEqual(sensor.getDepthPixels(), kPixels, sensor.getDepthTable().gray(3000)));
    EXPECT_EQ(sensor.getDistancePixels()[kPixels - 1], 3000.0f);

    // Nothing completed since: not new, the same frames stay readable.
    const unsigned char* video = sensor.getPixels();
    sensor.update();
    EXPECT_FALSE(sensor.isFrameNew());
    EXPECT_EQ(sensor.getPixels(), video);
    EXPECT_TRUE(allEqual(sensor.getPixels(), kPixels * 3, 30));
    EXPECT_TRUE(allEqual(sensor.getDepthPixels(), kPixels, sensor.getDepthTable().gray(3000)));

    // Only depth is new: the frame is new, the video is the previous one.
    fakenect::queueDepthFrame(h, depthFrame(830));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 4, 3));
    sensor.update();
    EXPECT_TRUE(sensor.isFrameNew());
    EXPECT_TRUE(sensor.isFrameNewDepth());
    EXPECT_FALSE(sensor.isFrameNewVideo());
    EXPECT_TRUE(allEqual(sensor.getPixels(), kPixels * 3, 30));
    EXPECT_TRUE(allEqual(sensor.getDepthPixels(), kPixels, 230));

    // Only video is new: buffers are exchanged, not copied, so the pointer moves.
    fakenect::queueVideoFrame(h, videoFrame(40));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 4, 4));
    sensor.update();
    EXPECT_TRUE(sensor.isFrameNew());
    EXPECT_FALSE(sensor.isFrameNewDepth());
    EXPECT_NE(sensor.getPixels(), video);
    EXPECT_TRUE(allEqual(sensor.getPixels(), kPixels * 3, 40));
    EXPECT_TRUE(allEqual(sensor.getDepthPixels(), kPixels, 230));
}

TEST_F(KinectTest, UnplugEndsCaptureWithoutReopening) {
    fakenect::DeviceSpec spec = device(kSerial);
    spec.failAfterFrames = 2;
    ofxKinect sensor;
    const int h = openStreaming(sensor, std::move(spec));
    ASSERT_GE(h, 0);
    queueFrames(h, 1200, 7);
    ASSERT_TRUE(waitDisconnected(sensor, h));
    log->take();

    sensor.update(); // takes in the last frames delivered before the error
    EXPECT_TRUE(sensor.isFrameNew());
    sensor.update();
    EXPECT_FALSE(sensor.isFrameNew());
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_EQ(sensor.getDeviceId(), 0); // kept until close
    EXPECT_EQ(sensor.getSerial(), kSerial);

    // Data flowed before, so the watchdog leaves it alone.
    clock.setSeconds(60);
    sensor.update();
    EXPECT_FALSE(sensor.isFrameNew());
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 1);

    const Lines driver = fakenect::driverLog();
    ASSERT_EQ(driver.size(), 1u);
    EXPECT_EQ(driver[0], "USB camera marked dead, stopping streams");
    const Lines lines = log->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[verbose] ofxKinect: device 0 connection closed");

    sensor.close();
    EXPECT_EQ(sensor.getDeviceId(), -1);
    EXPECT_EQ(sensor.getSerial(), "");
}

TEST_F(KinectTest, CaptureLoopOrdersMotorLedAndStreamRequests) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(sensor.setCameraTiltAngle(45)); // clamped to the motor's range
    ASSERT_TRUE(sensor.setCameraTiltAngle(12.5f));
    sensor.close(); // right after the request

    const std::vector<fakenect::Call> calls = fakenect::callsFor(h);
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    const long green = indexOf(calls, "set_led");
    const long videoMode = indexOf(calls, "set_video_mode");
    const long depthMode = indexOf(calls, "set_depth_mode");
    const long startDepth = indexOf(calls, "start_depth");
    const long startVideo = indexOf(calls, "start_video");
    const long stopDepth = indexOf(calls, "stop_depth");
    const long stopVideo = indexOf(calls, "stop_video");
    const long red = indexOf(calls, "set_led", green + 1);
    const long closed = indexOf(calls, "close_device");
    ASSERT_GE(green, 0);
    EXPECT_EQ(calls[static_cast<size_t>(green)].value, LED_GREEN);
    EXPECT_EQ(calls[static_cast<size_t>(videoMode)].value, FREENECT_VIDEO_RGB);
    EXPECT_EQ(calls[static_cast<size_t>(depthMode)].value, FREENECT_DEPTH_REGISTERED);
    EXPECT_LT(green, videoMode);
    EXPECT_LT(depthMode, startDepth);
    EXPECT_LT(startDepth, startVideo);

    // The last request reached the motor before the streams stopped.
    long lastTilt = -1;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == "set_tilt_degs") lastTilt = static_cast<long>(i);
    ASSERT_GE(lastTilt, 0) << ::testing::PrintToString(names);
    EXPECT_EQ(calls[static_cast<size_t>(lastTilt)].value, 12.5);
    EXPECT_LT(lastTilt, stopDepth);
    for (const auto& c : calls) {
        if (c.name == "set_tilt_degs") {
            EXPECT_LE(c.value, 30.0);
        }
    }

    EXPECT_LT(stopDepth, stopVideo);
    ASSERT_GE(red, 0);
    EXPECT_EQ(calls[static_cast<size_t>(red)].value, LED_RED);
    EXPECT_LT(stopVideo, red);
    EXPECT_LT(red, closed);
}

// A chosen LED value is sent from the capture thread and takes the place of the loop's own
// green and red; -1 gives them back, from the next request on.
TEST_F(KinectTest, ChosenLedTakesThePlaceOfTheLoopsGreenAndRed) {
    const auto ledValues = [](int h) {
        std::vector<double> values;
        for (const fakenect::Call& c : fakenect::callsFor(h))
            if (c.name == "set_led") values.push_back(c.value);
        return values;
    };
    {
        ofxKinect sensor;
        const int h = openStreaming(sensor);
        ASSERT_GE(h, 0);
        sensor.setLed(LED_BLINK_GREEN);
        ASSERT_TRUE(fakenect::waitForCall(h, "set_led", 2));
        sensor.close();
        EXPECT_EQ(ledValues(h), (std::vector<double>{LED_GREEN, LED_BLINK_GREEN}));
        // The choice stays for the next open: no green at its start, no red at its end.
        ASSERT_TRUE(start(sensor));
        ASSERT_TRUE(waitStreaming(h, 2));
        sensor.close();
        EXPECT_EQ(ledValues(h), (std::vector<double>{LED_GREEN, LED_BLINK_GREEN}));
    }
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    sensor.setLed(LED_YELLOW);
    ASSERT_TRUE(fakenect::waitForCall(h, "set_led", 2));
    sensor.setLed(-1);
    ASSERT_TRUE(fakenect::waitForCall(h, "set_led", 3));
    sensor.close();
    EXPECT_EQ(ledValues(h), (std::vector<double>{LED_GREEN, LED_YELLOW, LED_GREEN, LED_RED}));
}

// Releases a held tilt-state read if the test never gets to it, so a fault in close() fails
// the test instead of hanging it; on the passing path it never acts.
class HoldBackstop {
public:
    explicit HoldBackstop(int handle)
        : handle_(handle), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(60), [this] { return finished_; })) {
                  fired_ = true;
                  fakenect::releaseTiltStateReads(handle_);
              }
          }) {}
    ~HoldBackstop() { finish(); }
    // True when it had to release the hold itself.
    bool finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
        fakenect::releaseTiltStateReads(handle_);
        return fired_;
    }

private:
    int handle_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// The capture thread is parked in its tilt-state read, past its pass's look at the pending
// tilt, when the request comes; close()'s pause lets it go only after the running flag is
// down, so the loop ends without another pass and only the send after the loop can deliver.
TEST_F(KinectTest, TiltRequestedJustBeforeCloseIsSentAfterTheLoop) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);

    fakenect::holdTiltStateReads(h);
    HoldBackstop backstop(h);
    ASSERT_TRUE(fakenect::waitForHeldTiltStateRead(h));
    const size_t before = fakenect::callsFor(h).size(); // the parked thread makes no calls

    ASSERT_TRUE(sensor.setCameraTiltAngle(-40)); // clamped to the motor's range
    bool slept = false;
    clock.onSleep = [h, &slept] {
        slept = true;
        fakenect::releaseTiltStateReads(h);
    };
    sensor.close();
    clock.onSleep = nullptr;
    EXPECT_FALSE(backstop.finish()) << "close() never paused before waiting for the thread";
    EXPECT_TRUE(slept);
    EXPECT_FALSE(sensor.isConnected());

    const std::vector<fakenect::Call> all = fakenect::callsFor(h);
    const std::vector<fakenect::Call> after(all.begin() + static_cast<long>(before), all.end());
    std::vector<std::string> names;
    for (const auto& c : after)
        names.push_back(c.name);
    const long tilt = indexOf(after, "set_tilt_degs");
    const long stopDepth = indexOf(after, "stop_depth");
    const long stopVideo = indexOf(after, "stop_video");
    ASSERT_GE(tilt, 0) << "the request never reached the motor: "
                       << ::testing::PrintToString(names);
    EXPECT_EQ(countOf(after, "set_tilt_degs"), 1);
    EXPECT_EQ(after[static_cast<size_t>(tilt)].value, -30.0);
    ASSERT_GE(stopDepth, 0);
    ASSERT_GE(stopVideo, 0);
    EXPECT_LT(tilt, stopDepth);
    EXPECT_LT(tilt, stopVideo);
    EXPECT_EQ(indexOf(after, "close_device"), static_cast<long>(after.size()) - 1);
}

// init, clear and a second open on a capturing object are refused; capture goes on as it was.
TEST_F(KinectTest, SetUpCallsWhileCapturingAreRefused) {
    const int h = fakenect::addDevice(device("A00364A11700045A"));
    fakenect::addDevice(device("B00000000000002B")); // free, yet not for this object
    ofxKinect sensor;
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    log->take();

    EXPECT_FALSE(sensor.init(true, false, false));
    sensor.clear();
    EXPECT_FALSE(sensor.open());
    EXPECT_EQ(log->take(),
              (Lines{"[warning] ofxKinect: init(): do not call init while ofxKinect is running!",
                     "[warning] ofxKinect: clear(): do not call clear while ofxKinect is running!",
                     "[warning] ofxKinect: device 1 already connected"}));
    EXPECT_EQ(countOf(fakenect::calls(), "open_device"), 1);
    EXPECT_TRUE(sensor.isConnected());
    EXPECT_EQ(sensor.getDeviceId(), 1); // plugged in first, listed last

    queueFrames(h, 1000, 9);
    ASSERT_TRUE(fakenect::waitForDelivered(h, 1, 1));
    sensor.update();
    EXPECT_TRUE(sensor.isFrameNewDepth());
    EXPECT_TRUE(sensor.isFrameNewVideo());
    EXPECT_TRUE(allEqual(sensor.getPixels(), kPixels * 3, 9));
    EXPECT_TRUE(allEqual(sensor.getDepthPixels(), kPixels, sensor.getDepthTable().gray(1000)));
}

// Infrared frames have 488 rows; the front buffer keeps 480 of them and stays 480 rows.
TEST_F(KinectTest, InfraredFramesAreCopiedIntoA480RowFront) {
    ofxKinect sensor;
    ofxKinect::Setup infrared;
    infrared.infrared = true;
    const int h = openStreaming(sensor, device(kSerial), infrared, false);
    ASSERT_GE(h, 0);
    const std::vector<fakenect::Call> calls = fakenect::callsFor(h);
    EXPECT_EQ(calls[static_cast<size_t>(indexOf(calls, "set_video_mode"))].value,
              FREENECT_VIDEO_IR_8BIT);

    for (uint64_t n = 1; n <= 2; ++n) {
        std::vector<uint8_t> frame(640 * 488);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i / 640 + n);
        fakenect::queueVideoFrame(h, frame);
        ASSERT_TRUE(fakenect::waitForDelivered(h, 0, n));
        sensor.update();
        ASSERT_TRUE(sensor.isFrameNewVideo());
        ASSERT_EQ(sensor.getPixelsRef().size(), kPixels) << "frame " << n;
        EXPECT_TRUE(std::equal(sensor.getPixels(), sensor.getPixels() + kPixels, frame.begin()))
            << "frame " << n;
    }
}

TEST_F(KinectTest, TiltOutsideTheNumbersIsRefused) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(sensor.setCameraTiltAngle(5));
    EXPECT_FALSE(sensor.setCameraTiltAngle(std::nanf("")));
    EXPECT_EQ(sensor.getTargetCameraTiltAngle(), 5.0f);
    EXPECT_TRUE(sensor.setCameraTiltAngle(-std::numeric_limits<float>::infinity()));
    EXPECT_EQ(sensor.getTargetCameraTiltAngle(), -30.0f);
    sensor.close();
    for (const auto& c : fakenect::callsFor(h)) {
        if (c.name == "set_tilt_degs") {
            EXPECT_FALSE(std::isnan(c.value));
        }
    }
}

TEST_F(KinectTest, RegistrationOffAsksForUnalignedMillimetres) {
    ofxKinect sensor;
    ofxKinect::Setup noTextures;
    noTextures.texture = false;
    const int h = openStreaming(sensor, device(kSerial), noTextures, false);
    ASSERT_GE(h, 0);
    sensor.close();
    const std::vector<fakenect::Call> calls = fakenect::callsFor(h);
    EXPECT_EQ(calls[static_cast<size_t>(indexOf(calls, "set_depth_mode"))].value,
              FREENECT_DEPTH_MM);
}

// No sensor at start: five attempts a little over 2 s apart, then none.
TEST_F(KinectTest, WatchdogRetriesFiveTimesWithoutASensor) {
    ofxKinect sensor;
    EXPECT_FALSE(start(sensor));
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_FALSE(sensor.setCameraTiltAngle(0));
    EXPECT_EQ(log->take(),
              (Lines{"[verbose] ofxKinect:  creating ofxKinect",
                     "[verbose] ofxKinect: context inited", "[verbose] ofxKinect: no devices found",
                     "[warning] ofxKinect: no available devices found"}));

    double last = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Exactly 2 s after the start is not yet "more than 2 s".
        clock.setSeconds(attempt == 1 ? 2.0 : last + 1.999);
        sensor.update();
        EXPECT_TRUE(log->take().empty()) << "attempt " << attempt << " came too early";
        clock.setSeconds(last + 2.002);
        sensor.update();
        EXPECT_FALSE(sensor.isFrameNew());
        EXPECT_EQ(log->take(), (Lines{retryLine(-1, attempt),
                                      "[warning] ofxKinect: no available devices found"}))
            << "attempt " << attempt;
        last = clock.seconds();
    }
    for (double t : {2.5, 10.0, 100.0}) {
        clock.setSeconds(last + t);
        sensor.update();
    }
    EXPECT_TRUE(log->take().empty());
}

TEST_F(KinectTest, WatchdogPicksUpASensorPluggedInMeanwhile) {
    fakenect::DeviceSpec spec = device(kSerial);
    spec.plugged = false;
    const int h = fakenect::addDevice(std::move(spec));
    ofxKinect sensor;
    EXPECT_FALSE(start(sensor));
    clock.setSeconds(2.01);
    sensor.update();
    clock.setSeconds(4.02);
    sensor.update();
    log->take();

    fakenect::plug(h);
    clock.setSeconds(6.03);
    sensor.update();
    EXPECT_TRUE(sensor.isConnected());
    ASSERT_TRUE(waitStreaming(h));
    EXPECT_EQ(log->take(), (Lines{retryLine(-1, 3), openedLine(0, kSerial)}));

    fakenect::queueDepthFrame(h, depthFrame(1500));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 1, 0));
    sensor.update();
    EXPECT_TRUE(sensor.isFrameNew());
    clock.setSeconds(60);
    sensor.update();
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 1);
}

// A sensor that opens but never delivers is closed and reopened with the same id, at most
// five times in a row, the first time with the hint that its packets are lost; once data
// flowed it is not reopened.
TEST_F(KinectTest, WatchdogReopensASilentSensor) {
    const int h = fakenect::addDevice(device("B00000000000002B"));
    fakenect::addDevice(device("A00000000000001A")); // id 0 (newest) stays closed
    ofxKinect sensor;
    ASSERT_TRUE(start(sensor, 1));
    ASSERT_TRUE(waitStreaming(h));
    sensor.update(); // tells the open
    log->take();

    double last = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        clock.setSeconds(attempt == 1 ? 2.0 : last + 1.999);
        sensor.update();
        EXPECT_TRUE(sensor.isConnected());
        EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), attempt);
        clock.setSeconds(last + 2.003);
        sensor.update();
        EXPECT_FALSE(sensor.isFrameNew());
        EXPECT_TRUE(sensor.isConnected());
        EXPECT_EQ(sensor.getDeviceId(), 1);
        ASSERT_TRUE(waitStreaming(h, static_cast<size_t>(attempt) + 1));
        // The hint once: not again until a frame has come.
        Lines expected{"[verbose] ofxKinect: device 1 connection closed", retryLine(1, attempt)};
        if (attempt == 1) expected.push_back(lossHintLine());
        expected.push_back("[verbose] ofxKinect: device 1 B00000000000002B connection opened");
        EXPECT_EQ(log->take(), expected) << "attempt " << attempt;
        last = clock.seconds();
        EXPECT_GT(last, 2.0 * attempt); // the close's 10 ms pause comes on top
    }
    clock.setSeconds(last + 30);
    sensor.update();
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 6);
    EXPECT_EQ(countOf(fakenect::callsFor(1), "open_device"), 0);
}

TEST_F(KinectTest, WatchdogLeavesASensorThatDeliveredOnce) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    fakenect::queueVideoFrame(h, videoFrame(1));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 0, 1));
    sensor.update();
    ASSERT_TRUE(sensor.isFrameNew());
    log->take();
    for (double t : {2.5, 5.0, 30.0}) {
        clock.setSeconds(t);
        sensor.update();
    }
    EXPECT_TRUE(sensor.isConnected());
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 1);
}

} // namespace
} // namespace kinect_test

namespace kinect_test {
namespace {

// Frames at the driver's own pace while the main thread keeps taking them in. The lock around
// the hand-over in update() is checked only by the ThreadSanitizer run of this test
// (scripts/test.sh): without the lock around the depth swap this build still passes, and
// ThreadSanitizer reports the race here.
TEST_F(KinectTest, PacedFramesFlowWhileTheMainThreadUpdates) {
    fakenect::DeviceSpec spec = device(kSerial);
    spec.source = fakenect::makePacedSource(30);
    ofxKinect sensor;
    const int h = openStreaming(sensor, std::move(spec));
    ASSERT_GE(h, 0);

    int newDepth = 0;
    for (uint64_t target = 1; newDepth < 8 && target < 100; ++target) {
        ASSERT_TRUE(fakenect::waitForDelivered(h, target, 0));
        sensor.update();
        if (!sensor.isFrameNewDepth()) continue;
        ++newDepth;
        // The bottom row of the synthetic ramp is 800 mm everywhere.
        const float* distance = sensor.getDistancePixels() + 479 * 640;
        ASSERT_TRUE(std::all_of(distance, distance + 640, [](float d) { return d == 800.0f; }));
        ASSERT_EQ(sensor.getDepthPixels()[479 * 640], sensor.getDepthTable().gray(800));
    }
    EXPECT_EQ(newDepth, 8);
    sensor.close();
    EXPECT_FALSE(sensor.isConnected());
}

// Streams that do not start leave nothing pending on USB: the failure is logged, and close
// does not wait on an event wait that nothing would end before its 60 s.
TEST_F(KinectTest, StreamsThatDoNotStartAreLoggedAndCloseStillReturns) {
    fakenect::DeviceSpec spec = device(kSerial);
    spec.startFails = true;
    const int h = fakenect::addDevice(std::move(spec));
    ofxKinect sensor;
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(fakenect::waitForCall(h, "start_video"));
    // The limit only ends a failing test: an event wait nothing ends lasts 60 s.
    auto closed = std::async(std::launch::async, [&] { sensor.close(); });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    closed.wait();
    const Lines lines = log->lines();
    for (const char* line : {"[ error ] ofxKinect: device 0 depth stream did not start",
                             "[ error ] ofxKinect: device 0 video stream did not start",
                             "[verbose] ofxKinect: device 0 connection closed"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_FALSE(fakenect::isOpen(h));
}

} // namespace
} // namespace kinect_test
