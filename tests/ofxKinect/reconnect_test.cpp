// The watchdog with reconnection on (a program that runs all day): tries without a limit, a
// sensor that appears late, one unplugged and plugged in again, one that goes silent; and
// choosing a sensor by its serial, which the watchdog keeps to.
#include "kinect_fixture.h"

namespace kinect_test {
namespace {

class ReconnectTest : public KinectTest {
protected:
    // A frame of each stream delivered and taken in at the clock's time.
    void takeInAFrame(ofxKinect& sensor, int handle) {
        const uint64_t depth = fakenect::deliveredDepthFrames(handle);
        const uint64_t video = fakenect::deliveredVideoFrames(handle);
        queueFrames(handle, 1500, 9);
        ASSERT_TRUE(fakenect::waitForDelivered(handle, depth + 1, video + 1));
        sensor.update();
        ASSERT_TRUE(sensor.isFrameNew());
    }
};

TEST_F(ReconnectTest, TriesPastFiveUntilALateSensorAppears) {
    fakenect::DeviceSpec spec = device(kSerial);
    spec.plugged = false;
    const int h = fakenect::addDevice(std::move(spec));
    ofxKinect sensor;
    sensor.setReconnect(true);
    EXPECT_FALSE(start(sensor));
    log->take();

    double last = 0;
    for (int attempt = 1; attempt <= 9; ++attempt) {
        clock.setSeconds(last + 1.999);
        sensor.update();
        EXPECT_TRUE(log->take().empty()) << "attempt " << attempt << " came too early";
        clock.setSeconds(last + 2.002);
        sensor.update();
        EXPECT_EQ(log->take(), (Lines{retryLine(-1, attempt),
                                      "[warning] ofxKinect: no available devices found"}))
            << "attempt " << attempt;
        last = clock.seconds();
    }

    fakenect::plug(h);
    clock.setSeconds(last + 2.002);
    sensor.update();
    EXPECT_TRUE(sensor.isConnected());
    ASSERT_TRUE(waitStreaming(h));
    EXPECT_EQ(log->take(), (Lines{retryLine(-1, 10), openedLine(0, kSerial)}));
    takeInAFrame(sensor, h);
}

// Unplugged during capture: the capture loop ends, the watchdog tries every 2 s once 2 s have
// passed since the last frame, and the sensor plugged in again is opened and delivers.
TEST_F(ReconnectTest, ReopensASensorUnpluggedAndPluggedInAgain) {
    const int h = fakenect::addDevice(device(kSerial));
    ofxKinect sensor;
    sensor.setReconnect(true);
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    clock.setSeconds(1.0);
    takeInAFrame(sensor, h);

    fakenect::unplug(h);
    ASSERT_TRUE(waitDisconnected(sensor, h));
    log->take();
    clock.setSeconds(2.999); // 2 s since the last frame is not yet more than 2 s
    sensor.update();
    EXPECT_FALSE(sensor.isFrameNew());
    EXPECT_TRUE(log->take().empty());

    clock.setSeconds(3.002);
    sensor.update();
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_EQ(log->take(),
              (Lines{retryLine(0, 1), "[warning] ofxKinect: no available devices found"}));

    fakenect::plug(h);
    clock.setSeconds(5.004);
    sensor.update();
    EXPECT_TRUE(sensor.isConnected());
    ASSERT_TRUE(waitStreaming(h, 2));
    EXPECT_EQ(log->take(), (Lines{retryLine(0, 2), openedLine(0, kSerial)}));
    takeInAFrame(sensor, h);
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 2);

    // Frames flowing again: no more tries, and the counter started afresh.
    for (double t : {5.5, 6.5, 7.0}) {
        clock.setSeconds(t);
        takeInAFrame(sensor, h);
    }
    EXPECT_TRUE(log->take().empty());
}

// A sensor that delivered and then went silent while still attached is reopened too.
TEST_F(ReconnectTest, ReopensASensorThatStoppedDelivering) {
    const int h = fakenect::addDevice(device(kSerial));
    ofxKinect sensor;
    sensor.setReconnect(true);
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    clock.setSeconds(0.5);
    takeInAFrame(sensor, h);
    log->take();
    clock.setSeconds(2.4);
    sensor.update();
    EXPECT_TRUE(log->take().empty());
    clock.setSeconds(2.6);
    sensor.update();
    ASSERT_TRUE(waitStreaming(h, 2));
    EXPECT_EQ(log->take(), (Lines{"[verbose] ofxKinect: device 0 connection closed",
                                  retryLine(0, 1), openedLine(0, kSerial)}));
}

// Frames of either stream alone keep the watchdog quiet: a sensor whose colour camera is
// stalled but whose depth flows (or the other way round) is not reopened every 2 s.
class ReconnectOneStream : public ReconnectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReconnectOneStream, KeepsTheSensorOpen) {
    const bool depth = GetParam();
    const int h = fakenect::addDevice(device(kSerial));
    ofxKinect sensor;
    sensor.setReconnect(true);
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    sensor.update(); // tells the open
    log->take();
    for (double t : {1.0, 2.5, 4.0, 5.5}) {
        SCOPED_TRACE(t);
        clock.setSeconds(t);
        const uint64_t depthFrames = fakenect::deliveredDepthFrames(h);
        const uint64_t videoFrames = fakenect::deliveredVideoFrames(h);
        if (depth)
            fakenect::queueDepthFrame(h, depthFrame(1500));
        else
            fakenect::queueVideoFrame(h, videoFrame(9));
        ASSERT_TRUE(fakenect::waitForDelivered(h, depthFrames + (depth ? 1 : 0),
                                               videoFrames + (depth ? 0 : 1)));
        sensor.update();
        EXPECT_TRUE(sensor.isFrameNew());
        clock.setSeconds(t + 1.9); // nothing since, but less than 2 s
        sensor.update();
    }
    EXPECT_EQ(log->take(), Lines{});
    EXPECT_EQ(countOf(fakenect::callsFor(h), "open_device"), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReconnectOneStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Depth" : "Video");
                         });

// Opening by serial takes that camera whatever its place in libfreenect's list, refuses a
// serial that is not attached, and the watchdog reopens the same camera by its serial after
// another one was plugged in and moved it in the list.
TEST_F(ReconnectTest, SerialChoosesTheSensorAndTheWatchdogKeepsToIt) {
    const int wanted = fakenect::addDevice(device("B00000000000002B"));
    fakenect::addDevice(device("A00000000000001A")); // sorts first, listed first (newest)
    ofxKinect other;
    other.setRegistration(true);
    ASSERT_TRUE(other.init(ofxKinect::Setup{}));
    EXPECT_FALSE(other.open(std::string("C00000000000003C")));
    EXPECT_EQ(log->take().back(),
              "[warning] ofxKinect: open(): no device with serial C00000000000003C found");

    ofxKinect sensor;
    sensor.setRegistration(true);
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    ASSERT_TRUE(sensor.open(std::string("B00000000000002B")));
    EXPECT_EQ(sensor.getSerial(), "B00000000000002B");
    EXPECT_EQ(sensor.getDeviceId(), 1);
    ASSERT_TRUE(waitStreaming(wanted));
    sensor.update(); // tells the open

    // A third camera, plugged in last, is listed first: the wanted one moves to id 2.
    fakenect::addDevice(device("D00000000000004D"));
    log->take();
    clock.setSeconds(2.01); // it never delivered: the watchdog closes and reopens it
    sensor.update();
    ASSERT_TRUE(waitStreaming(wanted, 2));
    EXPECT_EQ(sensor.getSerial(), "B00000000000002B");
    EXPECT_EQ(sensor.getDeviceId(), 2);
    EXPECT_EQ(log->take(),
              (Lines{"[verbose] ofxKinect: device 1 connection closed", retryLine(1, 1),
                     lossHintLine(), openedLine(2, "B00000000000002B")}));
}

// The hint comes once per silence: after a frame, a later open that stays silent gets it
// again; an open whose streams delivered before they stopped gets none.
TEST_F(ReconnectTest, LossHintOnceUntilAFrameComes) {
    const int h = fakenect::addDevice(device(kSerial));
    ofxKinect sensor;
    sensor.setReconnect(true);
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    sensor.update();
    log->take();
    const auto closedAndReopened = [&](double at, size_t opens, int tries, bool hint) {
        clock.setSeconds(at);
        sensor.update();
        ASSERT_TRUE(waitStreaming(h, opens));
        Lines expected{"[verbose] ofxKinect: device 0 connection closed", retryLine(0, tries)};
        if (hint) expected.push_back(lossHintLine());
        expected.push_back(openedLine(0, kSerial));
        EXPECT_EQ(log->take(), expected) << "open " << opens;
    };
    closedAndReopened(2.01, 2, 1, true);
    closedAndReopened(4.03, 3, 2, false);
    takeInAFrame(sensor, h); // the third open delivers, then falls silent
    closedAndReopened(clock.seconds() + 2.01, 4, 1, false);
    closedAndReopened(clock.seconds() + 2.03, 5, 2, true);
}

} // namespace
} // namespace kinect_test
