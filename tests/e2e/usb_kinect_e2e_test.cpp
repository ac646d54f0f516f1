// The unchanged program on the real libfreenect (Debian's libfreenect.so.0.5), which talks USB
// to emulated Kinect sensors: our libusb-1.0.so.0 stands in for libusb through LD_LIBRARY_PATH
// and plays the scenario each case writes (tools/usb-kinect).
#include <sys/syscall.h>
#include <unistd.h>

#include "usb_kinect_fixture.h"

namespace {

using namespace usb_kinect_e2e;

const std::vector<std::string> kLevelledAndLit = {"led green", "tilt 0", "tilt 0", "led red"};

TEST_F(UsbKinect, Model1414ShowsTheSceneLogsItsZeroPlaneAndLevelsTheMotor) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty()) << "no faces.txt in " << DEMO_DIR;
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO "
             "zero-plane=7.3,2.3,121.5,0.1052\n");
    start("device 0 A00364A11700045A connection opened\n");
    const cv::Mat shot = pictureThenSigint();
    ASSERT_FALSE(shot.empty());

    // The camera's own values, but for the camera distance: libfreenect puts 2.4 there.
    expectFirstLines(
        {"[verbose] ofxKinect: context inited", "[verbose] ofxKinect: 1 device found",
         "[verbose] ofxKinect:     id: 0 serial: A00364A11700045A",
         "[notice ] sensor-emitter dist: 7.3cm", "[notice ] sensor-camera dist:  2.4cm",
         "[notice ] zero plane pixel size: 0.1052mm", "[notice ] zero plane dist: 121.5mm"});
    EXPECT_TRUE(app->err().empty()) << app->err();
    expectOrderlyEnd();
    expectSceneInPicture(shot, scene);
    EXPECT_EQ(motorEvents("A00364A11700045A"), kLevelledAndLit);
}

TEST_F(UsbKinect, OfTwoSensorsTheOneWhoseSerialSortsFirstIsOpened) {
    // Plugged in first, so libusb lists it last: libfreenect's index 1.
    scenario("sensor model=1414 serial=A00000000000000A recording=DEMO\n"
             "sensor model=1414 serial=B00000000000000B recording=DEMO\n");
    runUntilFrames("connection opened\n");
    const auto l = lines();
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect: 2 devices found"));
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect:     id: 1 serial: A00000000000000A"));
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect:     id: 0 serial: B00000000000000B"));
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect: device 1 A00000000000000A connection opened"));
    EXPECT_EQ(events("A00000000000000A", {"claim camera"}).size(), 1u);
    EXPECT_TRUE(events("B00000000000000B", {"claim "}).empty());
    expectOrderlyEnd();
}

// A 1473 with its audio firmware running: libfreenect lists it under the audio device's
// serial when it can read one, and drives motor and LED through the audio device.
TEST_F(UsbKinect, Model1473DrivesItsMotorThroughTheAudioDevice) {
    struct Case {
        const char* name;
        const char* extra;
        const char* listed;
    } cases[] = {{"audio serial", "", "A44887C10800045A"},
                 {"no audio serial", " audio-serial=none", "0000000000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(std::string("sensor model=1473 serial=A44887C10800045A recording=DEMO") + c.extra +
                 "\n");
        fs::remove(shots.path() / "usb.log");
        runUntilFrames(std::string("device 0 ") + c.listed + " connection opened\n");
        EXPECT_TRUE(
            contains(lines(), std::string("[verbose] ofxKinect:     id: 0 serial: ") + c.listed));
        EXPECT_EQ(countOccurrences(app->out(), "does not have motor control"), 0u) << app->out();
        EXPECT_TRUE(app->err().empty()) << app->err();
        // libfreenect lights the LED itself when it opens these models.
        EXPECT_EQ(
            motorEvents("A44887C10800045A"),
            (std::vector<std::string>{"led green", "led green", "tilt 0", "tilt 0", "led red"}));
        expectOrderlyEnd();
        app.reset();
    }
}

// The firmware is a dummy of ours: a header the boot-loader accepts and filler bytes.
void writeDummyFirmware(const fs::path& file) {
    std::vector<uint8_t> image(4096, 0x5a);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image[at + std::size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, 0xca77f00d);              // magic of an audio image
    put32(12, 0x00080000);             // base address
    put32(16, uint32_t(image.size())); // size
    put32(20, 0x00080000 + 24);        // entry point
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

TEST_F(UsbKinect, AudioDeviceInItsBootLoaderGetsTheFirmwareFileOrDrivesNoMotor) {
    for (const char* system :
         {"/usr/share/libfreenect/audios.bin", "/usr/local/share/libfreenect/audios.bin"})
        if (fs::exists(system)) GTEST_SKIP() << system << " exists; libfreenect would load it";
    const std::string serial = "A44887C10800045A";
    scenario("sensor model=1473 serial=" + serial + " recording=DEMO audio=bootloader\n");
    {
        SCOPED_TRACE("with a firmware file");
        const fs::path dir = shots.path() / "firmware";
        fs::create_directories(dir);
        writeDummyFirmware(dir / "audios.bin");
        setenv("LIBFREENECT_FIRMWARE_PATH", dir.c_str(), 1);
        runUntilFrames("connection opened\n");
        EXPECT_TRUE(app->err().empty()) << app->err();
        EXPECT_EQ(events(serial, {"firmware "}), (std::vector<std::string>{"firmware runs 4096"}));
        EXPECT_EQ(motorEvents(serial),
                  (std::vector<std::string>{"led green", "tilt 0", "tilt 0", "led red"}));
        expectOrderlyEnd();
        app.reset();
    }
    {
        SCOPED_TRACE("without one");
        unsetenv("LIBFREENECT_FIRMWARE_PATH");
        fs::remove(shots.path() / "usb.log");
        runUntilFrames("connection opened\n");
        EXPECT_NE(app->err().find("upload_firmware: failed to find firmware file.\n"
                                  "upload_firmware failed: -2\n"),
                  std::string::npos)
            << app->err();
        EXPECT_TRUE(events(serial, {"firmware "}).empty());
        EXPECT_TRUE(motorEvents(serial).empty()); // nothing drives the motor or the LED
        expectOrderlyEnd();
    }
}

// Faults of opening: libfreenect's lines (each ended with a line break, though libfreenect
// leaves some without one), our error line and, where the reason shows, a hint; no
// calibration, the watchdog retrying.
TEST_F(UsbKinect, SensorThatCannotBeOpenedIsReportedAndRetried) {
    const std::string runOn = "Failed to open camera subdevice or it is not disabled.\n"
                              "Failed to open motor subddevice or it is not disabled.\n"
                              "Failed to open audio subdevice or it is not disabled.\n";
    struct Case {
        const char* name;
        const char* keys;
        std::vector<std::string> out; // lines the console shows
        std::string err;              // text on standard error
    } cases[] = {
        {"access denied (no udev rule)",
         "access=denied",
         {"[verbose] ofxKinect: 1 device found"}, // counted, but cannot be listed by serial
         runOn + "[ error ] ofxKinect: could not open device -1\n"
                 "[ error ] ofxKinect: hint: a Kinect is attached but cannot be opened: check the "
                 "USB permissions (libfreenect's udev rule and the plugdev group; replug after a "
                 "change) or whether another program holds it\n"},
        {"camera held by another program",
         "busy=camera",
         {"[verbose] ofxKinect:     id: 0 serial: A00364A11700045A"},
         "Failed to claim camera interface: LIBUSB_ERROR_BUSY\n" + runOn +
             "[ error ] ofxKinect: could not open device 0\n"
             "[ error ] ofxKinect: hint: the sensor is busy: another program (perhaps another "
             "kinectFaces) holds it; end that program and try again\n"},
        {"registration read failing",
         "fail=registration",
         {"[verbose] ofxKinect:     id: 0 serial: A00364A11700045A"},
         "freenect_fetch_zero_plane_info: send_cmd read 16 bytes (expected 322)\n"
         "freenect_camera_init(): Failed to fetch zero plane info for device\n"
         "[ error ] ofxKinect: could not open device 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(std::string("sensor model=1414 serial=A00364A11700045A recording=DEMO ") + c.keys +
                 "\n");
        start("reconnecting tries: 1\n");
        ASSERT_TRUE(app->waitForOutput("reconnecting tries: 2\n", seconds(60))) << app->out();
        app->sendSignal(SIGINT);
        finish();
        const auto l = lines();
        for (const std::string& line : c.out)
            EXPECT_TRUE(contains(l, line)) << line << "\n" << app->out();
        EXPECT_EQ(app->err().rfind(c.err, 0), 0u) << app->err();
        // Every try fails the same way: the first one left nothing claimed behind it.
        EXPECT_EQ(countOccurrences(app->err(), c.err),
                  countOccurrences(app->err(), "could not open device"))
            << app->err();
        EXPECT_EQ(countOccurrences(app->out(), "sensor-emitter dist"), 0u);
        EXPECT_EQ(countOccurrences(app->out(), "connection opened"), 0u);
        EXPECT_EQ(lastLine(app->out()), "[verbose] ofxKinect: context cleared") << app->out();
        app.reset();
    }
}

// A 1473 whose audio device runs no firmware (no audios.bin anywhere): capture works, the
// motor does not. The program says so only for a sensor listed under the camera's zero serial,
// that is when the audio device gives none, as docs/real-sensor.md says.
TEST_F(UsbKinect, Model1473WithoutAudioFirmwareIsSaidToHaveNoMotorOnlyUnderTheZeroSerial) {
    for (const char* system :
         {"/usr/share/libfreenect/audios.bin", "/usr/local/share/libfreenect/audios.bin"})
        if (fs::exists(system)) GTEST_SKIP() << system << " exists; libfreenect would load it";
    struct Case {
        const char* name;
        const char* extra;
        const char* listed;
        std::size_t lines;
    } cases[] = {{"audio serial", "", "A44887C10800045A", 0},
                 {"no audio serial", " audio-serial=none", "0000000000000000", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(std::string("sensor model=1473 serial=A44887C10800045A recording=DEMO "
                             "audio=bootloader") +
                 c.extra + "\n");
        runUntilFrames(std::string("device 0 ") + c.listed + " connection opened\n");
        EXPECT_EQ(countOccurrences(app->out(), "[verbose] ofxKinect: open(): device 0 does not "
                                               "have motor control\n"),
                  c.lines)
            << app->out();
        expectOrderlyEnd();
        app.reset();
    }
}

// --device naming a sensor whose access is denied: libfreenect counts it but cannot read its
// serial, so it is not listed; the program gives the permission hint, as without --device.
TEST_F(UsbKinect, DeniedSensorNamedWithDeviceGetsThePermissionHint) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO access=denied\n");
    start("reconnecting tries: 1\n", "/", {"--device", "A00364A11700045A"});
    ASSERT_TRUE(app->waitForOutput("reconnecting tries: 2\n", seconds(60))) << app->out();
    app->sendSignal(SIGINT);
    finish();
    const std::string hint =
        "[ error ] ofxKinect: hint: a Kinect is attached but cannot be opened: check the USB "
        "permissions (libfreenect's udev rule and the plugdev group; replug after a change) or "
        "whether another program holds it\n";
    const std::size_t tries =
        countOccurrences(app->out(), "open(): no device with serial A00364A11700045A found");
    EXPECT_GE(tries, 2u) << app->out();
    EXPECT_EQ(countOccurrences(app->err(), hint), tries) << app->err();
    expectOrderlyEnd();
}

// The camera whose registration read failed once: libfreenect returned its device half open;
// closed again, the camera can be claimed by the watchdog's next try, which opens it.
TEST_F(UsbKinect, CameraWhoseFirstOpenFailedIsOpenedByTheNextTry) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO fail=registration "
             "fail-count=1\n");
    runUntilFrames(
        "[warning] ofxKinect: update(): device -1 isn't delivering data, reconnecting tries: 1\n"
        "[verbose] ofxKinect: device 0 A00364A11700045A connection opened\n");
    EXPECT_EQ(app->err(), "freenect_fetch_zero_plane_info: send_cmd read 16 bytes (expected 322)\n"
                          "freenect_camera_init(): Failed to fetch zero plane info for device\n"
                          "[ error ] ofxKinect: could not open device 0\n");
    EXPECT_EQ(events("A00364A11700045A", {"claim camera", "release camera"}),
              (std::vector<std::string>{"claim camera", "release camera", "claim camera",
                                        "release camera"}));
    expectOrderlyEnd();
}

TEST_F(UsbKinect, SensorUnpluggedDuringCaptureEndsItWithoutReopening) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO unplug-after=30\n");
    start("connection opened\n");
    ASSERT_TRUE(
        app->waitForOutput("[verbose] ofxKinect: device 0 connection closed\n", seconds(60)))
        << app->out() << app->err();
    // The watchdog would try again after 2 s; it must not, since data had flowed.
    runFor(seconds(3));
    EXPECT_NE(app->err().find("USB device disappeared, cancelling stream "), std::string::npos)
        << app->err();
    EXPECT_NE(app->err().find("USB camera marked dead, stopping streams\n"), std::string::npos)
        << app->err();
    EXPECT_GT(countOccurrences(app->out(), kFrames), 0u);
    EXPECT_EQ(countOccurrences(app->out(), "reconnecting"), 0u) << app->out();
    EXPECT_EQ(countOccurrences(app->out(), "connection opened"), 1u);
    expectOrderlyEnd();
}

TEST_F(UsbKinect, SensorPluggedInDuringTheWatchdogsRetriesIsOpened) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO appear=3\n");
    runUntilFrames("[verbose] ofxKinect: device 0 A00364A11700045A connection opened\n");
    const auto l = lines();
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect: no devices found"));
    EXPECT_TRUE(contains(l, "[warning] ofxKinect: no available devices found"));
    EXPECT_TRUE(contains(l, "[warning] ofxKinect: update(): device -1 isn't delivering data, "
                            "reconnecting tries: 1"));
    EXPECT_EQ(countOccurrences(app->out(), "sensor-emitter dist"), 0u);
    // Levelled at exit only: setup's request was refused with no sensor open.
    EXPECT_EQ(motorEvents("A00364A11700045A"),
              (std::vector<std::string>{"led green", "tilt 0", "led red"}));
    expectOrderlyEnd();
}

// The camera goes away as its streams start, before a transfer is in flight: nothing will end
// an event wait any more. The watchdog closes it after 2 s; the window must not freeze in
// that close (a wait of 60 s would), so the first retry comes well within the limit.
TEST_F(UsbKinect, CameraGoneAsItsStreamsStartIsClosedWithoutAFreeze) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO unplug-after=0\n");
    start("connection opened\n");
    ASSERT_TRUE(app->waitForOutput("[verbose] ofxKinect: device 0 connection closed\n"
                                   "[warning] ofxKinect: update(): device 0 isn't delivering "
                                   "data, reconnecting tries: 1\n",
                                   seconds(30)))
        << app->out();
    app->sendSignal(SIGINT);
    finish();
    EXPECT_NE(app->err().find("Failed to submit isochronous transfer 0: -4\n"), std::string::npos)
        << app->err();
    // Gone, not losing its packets: no hint of that.
    EXPECT_EQ(countOccurrences(app->out(), "hint:"), 0u) << app->out();
    expectOrderlyEnd();
}

// The threads of a process but its main one that wait in poll(2): with the emulator beneath
// libfreenect, those in libusb's event wait. (The main thread polls its X connection now and
// then.)
std::vector<pid_t> threadsInPoll(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        const pid_t tid = pid_t(std::stol(task.path().filename().string()));
        if (tid != pid && in >> number && number == SYS_poll) found.push_back(tid);
    }
    return found;
}

// The kernel gives a process's signal to any thread that does not block it. One that lands on
// the capture thread must not cut its event wait short: capture goes on, and the program's
// own exit still levels the motor.
TEST_F(UsbKinect, SignalAimedAtTheCaptureThreadDoesNotEndCapture) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO\n");
    start("connection opened\n");
    ASSERT_TRUE(app->waitForOutput(kFrames, seconds(60))) << app->out();
    std::vector<pid_t> waiting;
    for (int attempt = 0; attempt < 100 && waiting.empty(); ++attempt) {
        waiting = threadsInPoll(app->pid());
        if (waiting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(waiting.empty()) << "no thread of the program waits in poll";
    for (pid_t tid : waiting)
        syscall(SYS_tgkill, app->pid(), tid, SIGINT);
    std::this_thread::sleep_for(seconds(2));
    EXPECT_EQ(countOccurrences(app->out(), "connection closed"), 0u) << app->out();
    EXPECT_EQ(countOccurrences(app->out(), "sighandler caught"), 0u) << app->out();
    app->sendSignal(SIGINT);
    finish();
    EXPECT_EQ(motorEvents("A00364A11700045A"), kLevelledAndLit);
    expectOrderlyEnd();
}

} // namespace
