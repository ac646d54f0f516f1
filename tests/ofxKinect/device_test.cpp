// Context start-up, the device list and the choice of a device, opening failures and the
// motor-control flag of model 1473 sensors.
#include "kinect_fixture.h"
#include "test_names.h"

namespace kinect_test {
namespace {

TEST_F(KinectTest, ContextStartsOnceWithoutFirmwareImages) {
    ofxKinect first, second;
    ASSERT_TRUE(first.init(ofxKinect::Setup{}));
    ASSERT_TRUE(second.init(ofxKinect::Setup{}));

    const std::vector<fakenect::Call> context = fakenect::callsFor(-1);
    EXPECT_EQ(countOf(context, "init"), 1);
    // No images are shipped, so none are registered and libfreenect uses its own file.
    EXPECT_EQ(countOf(context, "set_fw_address_nui"), 0);
    EXPECT_EQ(countOf(context, "set_fw_address_k4w"), 0);
    const long level = indexOf(context, "set_log_level");
    const long subdevices = indexOf(context, "select_subdevices");
    ASSERT_GE(level, 0);
    ASSERT_GE(subdevices, 0);
    EXPECT_EQ(context[static_cast<size_t>(level)].value, FREENECT_LOG_WARNING);
    EXPECT_EQ(context[static_cast<size_t>(subdevices)].value,
              FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA);
    EXPECT_EQ(log->lines(), (Lines{"[verbose] ofxKinect:  creating ofxKinect",
                                   "[verbose] ofxKinect:  creating ofxKinect",
                                   "[verbose] ofxKinect: context inited",
                                   "[verbose] ofxKinect: no devices found"}));
}

// The serial that sorts first is taken; its id is its enumeration position.
TEST_F(KinectTest, OpenTakesTheSerialThatSortsFirst) {
    fakenect::DeviceSpec b = device("B00367707440042B");
    b.zeroPlane = {7.5f, 2.4f, 120.0f, 0.1042f};
    fakenect::DeviceSpec a = device("A00362A08602047A");
    a.zeroPlane = {7.25f, 2.4f, 119.5f, 0.10425f};
    // Plugged in first, A is listed last: libfreenect's index 1.
    const int ha = fakenect::addDevice(std::move(a));
    const int hb = fakenect::addDevice(std::move(b));

    ofxKinect sensor;
    ASSERT_TRUE(start(sensor));
    EXPECT_TRUE(sensor.isConnected());
    EXPECT_EQ(sensor.getDeviceId(), 1);
    EXPECT_EQ(sensor.getSerial(), "A00362A08602047A");
    EXPECT_TRUE(fakenect::isOpen(ha));
    EXPECT_FALSE(fakenect::isOpen(hb));
    EXPECT_TRUE(sensor.hasCamTiltControl());
    // Calibration of the device that was opened, read once and its copy released.
    EXPECT_EQ(sensor.getSensorEmitterDistance(), 7.25f);
    EXPECT_EQ(sensor.getSensorCameraDistance(), 2.4f);
    EXPECT_EQ(sensor.getZeroPlaneDistance(), 119.5f);
    EXPECT_EQ(sensor.getZeroPlanePixelSize(), 0.10425f);
    EXPECT_EQ(countOf(fakenect::calls(), "copy_registration"), 1);
    EXPECT_EQ(countOf(fakenect::calls(), "destroy_registration"), 1);

    ASSERT_TRUE(waitStreaming(ha));
    EXPECT_EQ(log->take(), (Lines{
                               "[verbose] ofxKinect:  creating ofxKinect",
                               "[verbose] ofxKinect: context inited",
                               "[verbose] ofxKinect: 2 devices found",
                               "[verbose] ofxKinect:     id: 1 serial: A00362A08602047A",
                               "[verbose] ofxKinect:     id: 0 serial: B00367707440042B",
                           }));
    // The open is told by the next update, after whatever its caller logs in between, even
    // once capture runs.
    sensor.update();
    EXPECT_EQ(log->take(),
              (Lines{"[verbose] ofxKinect: device 1 A00362A08602047A connection opened"}));
    sensor.update();
    EXPECT_TRUE(log->take().empty());

    // A second object gets the other sensor; asking for an open id is refused.
    ofxKinect other;
    ASSERT_TRUE(other.init(ofxKinect::Setup{}));
    log->take();
    EXPECT_FALSE(other.open(1));
    EXPECT_EQ(log->take(), (Lines{"[warning] ofxKinect: device 1 already connected"}));
    ASSERT_TRUE(other.open());
    EXPECT_EQ(other.getDeviceId(), 0);
    EXPECT_EQ(other.getSerial(), "B00367707440042B");

    // Both are open now: nothing is left to take.
    ofxKinect third;
    ASSERT_TRUE(third.init(ofxKinect::Setup{}));
    EXPECT_FALSE(third.open());
    ASSERT_TRUE(waitStreaming(hb));
    other.close();
    sensor.close();
    const Lines lines = log->take();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[warning] ofxKinect: no available devices found"),
        lines.end());
}

TEST_F(KinectTest, OneDeviceIsListedInTheSingular) {
    fakenect::addDevice(device("A00364A11700045A"));
    ofxKinect sensor;
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    EXPECT_EQ(log->lines(),
              (Lines{"[verbose] ofxKinect:  creating ofxKinect",
                     "[verbose] ofxKinect: context inited", "[verbose] ofxKinect: 1 device found",
                     "[verbose] ofxKinect:     id: 0 serial: A00364A11700045A"}));
}

TEST_F(KinectTest, FailedOpenLogsAndLeavesTheSensorReady) {
    fakenect::DeviceSpec spec = device("A00364A11700045A");
    spec.openFails = true;
    fakenect::addDevice(std::move(spec));
    ofxKinect sensor;
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    log->take();
    EXPECT_FALSE(sensor.open());
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_EQ(sensor.getDeviceId(), -1);
    const Lines lines = log->take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[ error ] ofxKinect: could not open device 0");
    EXPECT_FALSE(fakenect::driverLog().empty()); // the driver's own line came first
    EXPECT_FALSE(sensor.setCameraTiltAngle(0));
}

// After the error line, one hint where libfreenect's report shows the reason.
TEST_F(KinectTest, FailedOpenIsFollowedByTheReasonWhenItIsKnown) {
    struct Case {
        const char* name;
        std::vector<fakenect::DeviceSpec> devices; // in the order plugged in
        Lines expected;
    };
    auto denied = [](const std::string& serial) {
        fakenect::DeviceSpec spec = device(serial);
        spec.accessDenied = true;
        return spec;
    };
    auto busy = device("A00364A11700045A");
    busy.openFails = true;
    auto motorBusy = device("A00364A11700045A");
    motorBusy.motorOpens = false;
    auto halfOpen = device("A00364A11700045A");
    halfOpen.cameraInitFails = true;
    std::vector<Case> cases;
    cases.push_back({"the only sensor denied",
                     {},
                     {"[ error ] ofxKinect: could not open device -1",
                      "[ error ] ofxKinect: hint: a Kinect is attached but cannot be opened: check "
                      "the USB permissions (libfreenect's udev rule and the plugdev group; replug "
                      "after a change) or whether another program holds it"}});
    cases.back().devices.push_back(denied("A00364A11700045A"));
    // libfreenect's index 0 is the newest sensor, which its list leaves out.
    cases.push_back({"the newest of two denied",
                     {},
                     {"[ error ] ofxKinect: could not open device 0",
                      "[ error ] ofxKinect: hint: access to the sensor's USB devices was denied: "
                      "join the plugdev group and replug the sensor (or run 'sudo udevadm "
                      "trigger') so that libfreenect's udev rule applies"}});
    cases.back().devices.push_back(device("A00364A11700045A"));
    cases.back().devices.push_back(denied("B00364A11700045B"));
    const std::string busyHint = "[ error ] ofxKinect: hint: the sensor is busy: another program "
                                 "(perhaps another kinectFaces) holds it; end that program and "
                                 "try again";
    cases.push_back(
        {"camera held elsewhere", {}, {"[ error ] ofxKinect: could not open device 0", busyHint}});
    cases.back().devices.push_back(std::move(busy));
    cases.push_back(
        {"motor held elsewhere", {}, {"[ error ] ofxKinect: could not open device 0", busyHint}});
    cases.back().devices.push_back(std::move(motorBusy));
    cases.push_back(
        {"registration read failing", {}, {"[ error ] ofxKinect: could not open device 0"}});
    cases.back().devices.push_back(std::move(halfOpen));

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakenect::reset();
        for (fakenect::DeviceSpec& spec : c.devices)
            fakenect::addDevice(std::move(spec));
        ofxKinect sensor;
        ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
        ofxKinect::kinectContext.buildDeviceList();
        log->take();
        EXPECT_FALSE(sensor.open());
        EXPECT_EQ(log->take(), c.expected);
    }
}

// libfreenect hands out a device whose camera set-up failed, still open and holding the
// camera; the connection closes it, so that the next try can claim the camera.
TEST_F(KinectTest, DeviceLeftHalfOpenByAFailedOpenIsClosed) {
    fakenect::DeviceSpec spec = device("A00364A11700045A");
    spec.cameraInitFails = true;
    const int h = fakenect::addDevice(std::move(spec));
    ofxKinect sensor;
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    log->take();
    EXPECT_FALSE(sensor.open());
    EXPECT_EQ(log->take(), (Lines{"[ error ] ofxKinect: could not open device 0"}));
    EXPECT_FALSE(fakenect::isOpen(h));
    EXPECT_EQ(countOf(fakenect::callsFor(h), "close_device"), 1);
}

TEST_F(KinectTest, WithoutInitNothingOpensOrTilts) {
    fakenect::addDevice(device("A00364A11700045A"));
    ofxKinect sensor;
    EXPECT_FALSE(sensor.open());
    EXPECT_FALSE(sensor.setCameraTiltAngle(0));
    clock.setSeconds(30);
    sensor.update(); // no watchdog without the ready flag
    EXPECT_FALSE(sensor.isFrameNew());
    EXPECT_EQ(log->lines(), (Lines{"[verbose] ofxKinect:  creating ofxKinect",
                                   "[warning] ofxKinect: open(): cannot open, init not called"}));
    EXPECT_EQ(countOf(fakenect::calls(), "open_device"), 0);
}

struct MotorCase {
    const char* name;
    std::string audioSerial; // empty: it cannot be read
    bool audioDrivesMotor;
    const char* listed; // the serial the sensor is listed under
    bool motorControl;
};

void PrintTo(const MotorCase& c, std::ostream* os) {
    *os << c.name;
}

class Model1473Test : public KinectTest, public ::testing::WithParamInterface<MotorCase> {};

// libfreenect lists these models under their audio device's serial when it can read it, and
// drives their motor through the audio device when its firmware runs. Only for a sensor
// listed as 0000000000000000 does the connection have to find out which.
TEST_P(Model1473Test, MotorControlIsWhatLibfreenectDrives) {
    fakenect::DeviceSpec spec = device("unused");
    spec.model = fakenect::Model::K1473;
    spec.audioSerial = GetParam().audioSerial;
    spec.audioDrivesMotor = GetParam().audioDrivesMotor;
    const int h = fakenect::addDevice(std::move(spec));

    ofxKinect sensor;
    ASSERT_TRUE(start(sensor));
    ASSERT_TRUE(waitStreaming(h));
    EXPECT_EQ(sensor.getSerial(), GetParam().listed);
    EXPECT_EQ(sensor.hasCamTiltControl(), GetParam().motorControl);
    EXPECT_EQ(sensor.setCameraTiltAngle(0), GetParam().motorControl); // setup
    EXPECT_EQ(sensor.setCameraTiltAngle(0), GetParam().motorControl); // exit
    sensor.close();

    const Lines lines = log->lines();
    const bool saidNoMotor =
        std::find(lines.begin(), lines.end(),
                  "[verbose] ofxKinect: open(): device 0 does not have motor control") !=
        lines.end();
    EXPECT_EQ(saidNoMotor, !GetParam().motorControl);
    EXPECT_EQ(countOf(fakenect::callsFor(h), "set_tilt_degs") > 0, GetParam().motorControl);
}

INSTANTIATE_TEST_SUITE_P(Motor, Model1473Test,
                         ::testing::Values(MotorCase{"AudioSerialAndFirmware", "A44887C10800045A",
                                                     true, "A44887C10800045A", true},
                                           MotorCase{"FirmwareButNoAudioSerial", "", true,
                                                     fakenect::kSerial1473, true},
                                           MotorCase{"NeitherAudioSerialNorFirmware", "", false,
                                                     fakenect::kSerial1473, false}),
                         CaseName());

TEST_F(KinectTest, CloseTwiceOrWithNothingOpenIsQuiet) {
    const int h = fakenect::addDevice(device("A00364A11700045A"));
    ofxKinect idle;
    idle.close();
    ASSERT_TRUE(idle.init(ofxKinect::Setup{}));
    log->take();
    idle.close();
    idle.close();
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(idle.getDeviceId(), -1);
    EXPECT_EQ(idle.getSerial(), "");

    ofxKinect sensor;
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    ASSERT_TRUE(sensor.open());
    ASSERT_TRUE(waitStreaming(h));
    log->take();
    sensor.close(); // an open no update told yet is told first
    EXPECT_EQ(log->take(), (Lines{openedLine(0, "A00364A11700045A"),
                                  "[verbose] ofxKinect: device 0 connection closed"}));
    sensor.close();
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(sensor.getDeviceId(), -1);
    EXPECT_EQ(sensor.getSerial(), "");
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_EQ(countOf(fakenect::callsFor(h), "close_device"), 1);
}

TEST_F(KinectTest, ContextClosesOpenSensorsBeforeItShutsDown) {
    ofxKinect sensor;
    const int h = openStreaming(sensor);
    ASSERT_GE(h, 0);
    ofxKinect::kinectContext.clear(); // refused while a sensor is open
    EXPECT_EQ(countOf(fakenect::calls(), "shutdown"), 0);
    log->take();

    ofxKinect::kinectContext.closeAll();
    ofxKinect::kinectContext.clear();
    EXPECT_FALSE(sensor.isConnected());
    EXPECT_EQ(log->take(), (Lines{openedLine(0, "A00364A11700045A"),
                                  "[verbose] ofxKinect: device 0 connection closed",
                                  "[verbose] ofxKinect: context cleared"}));
    EXPECT_EQ(countOf(fakenect::calls(), "shutdown"), 1);
}

} // namespace
} // namespace kinect_test
