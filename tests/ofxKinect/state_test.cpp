// What the connection tells about itself for showing it: how the latest open ended, whether
// capture ended by itself, the frames received, and the millimetres behind the depth image.
#include "kinect_fixture.h"

namespace kinect_test {
namespace {

TEST_F(KinectTest, LastOpenResultTellsNoCameraFromACameraThatCannotBeHad) {
    struct Case {
        const char* name;
        bool plugged, openFails, init;
        ofxKinect::OpenResult expected;
    };
    // Third row: a camera is plugged in, yet without init() the open counts as Failed, not
    // NoDevice. NoDevice is expected just where init() ran and nothing is listed.
    const Case cases[] = {
        {"no camera listed", false, false, true, ofxKinect::OpenResult::NoDevice},
        {"a camera held elsewhere", true, true, true, ofxKinect::OpenResult::Failed},
        {"init never ran", true, false, false, ofxKinect::OpenResult::Failed},
        {"opened", true, false, true, ofxKinect::OpenResult::Opened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sensor, so in each round it is destroyed after it.
        const DriverReset driverReset;
        if (c.plugged) {
            fakenect::DeviceSpec spec = device(kSerial);
            spec.openFails = c.openFails;
            fakenect::addDevice(std::move(spec));
        }
        ofxKinect sensor;
        EXPECT_EQ(sensor.getLastOpenResult(), ofxKinect::OpenResult::NotTried);
        if (c.init) {
            ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
        }
        // A time other than zero, so that the open time checked below can't pass as an unset
        // value.
        clock.setSeconds(3);
        // The returned bool is left unread, since failing and succeeding rows share this call; the
        // stored result tells them apart.
        sensor.open();
        EXPECT_EQ(sensor.getLastOpenResult(), c.expected);
        // Holds for failed opens too: a capture that never began does not count as one that ended.
        EXPECT_FALSE(sensor.hasCaptureEnded());
        if (c.expected == ofxKinect::OpenResult::Opened) {
            EXPECT_FLOAT_EQ(sensor.getLastOpenTime(), 3.0f);
            // A second open while capturing changes nothing.
            EXPECT_FALSE(sensor.open());
            EXPECT_EQ(sensor.getLastOpenResult(), ofxKinect::OpenResult::Opened);
        }
        sensor.close();
    }
}

TEST_F(KinectTest, FramesReceivedCountEveryCompletedFrameTakenInOrNot) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    EXPECT_EQ(sensor.getDepthFramesReceived(), 0u);
    for (uint16_t mm : {1000, 2000, 1234})
        fakenect::queueDepthFrame(h, depthFrame(mm));
    fakenect::queueVideoFrame(h, videoFrame(5));
    ASSERT_TRUE(fakenect::waitForDelivered(h, 3, 1));
    // No update() has run yet, so the counters follow delivery: three depth frames count as 3,
    // though the update() below takes in just the last, 1234.
    EXPECT_EQ(sensor.getDepthFramesReceived(), 3u);
    EXPECT_EQ(sensor.getVideoFramesReceived(), 1u);

    // The millimetres behind the gray depth image: the newest frame, unconverted.
    sensor.update();
    const uint16_t* mm = sensor.getRawDepthPixels();
    EXPECT_EQ(mm[0], 1234);
    EXPECT_EQ(mm[kPixels - 1], 1234);
    EXPECT_EQ(sensor.getDepthPixels()[0], sensor.getDepthTable().gray(1234));
}

TEST_F(KinectTest, CaptureEndedHoldsFromAnUnplugUntilClose) {
    fakenect::DeviceSpec spec = device(kSerial);
    // The single depth frame queued below is enough to end the capture, with no call to close().
    spec.failAfterFrames = 1;
    ofxKinect sensor;
    const int h = openStreaming(sensor, std::move(spec));
    ASSERT_GE(h, 0);
    EXPECT_FALSE(sensor.hasCaptureEnded());
    fakenect::queueDepthFrame(h, depthFrame(1200));
    ASSERT_TRUE(waitDisconnected(sensor, h));
    EXPECT_TRUE(sensor.hasCaptureEnded());
    // The result describes the open, not the present connection: it stays Opened after the loss,
    // so hasCaptureEnded() is what tells the two states apart.
    EXPECT_EQ(sensor.getLastOpenResult(), ofxKinect::OpenResult::Opened);
    sensor.close();
    EXPECT_FALSE(sensor.hasCaptureEnded());
}

} // namespace
} // namespace kinect_test
