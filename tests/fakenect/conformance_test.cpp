// Our simulating driver against the real libfreenect: the same short scenarios through both
// (the real one over the USB emulator), compared in what a client sees of them: the device
// list, open results and enabled subdevices, tilt state, LED and tilt results, frames,
// event-processing errors and libfreenect's failure lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

struct Case {
    const char* name;
    const char* scenario;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Conformance : public ::testing::TestWithParam<Case> {};

std::string run(const char* probe, const std::string& scenario) {
    ChildProcess p({probe, scenario}, {});
    EXPECT_TRUE(p.waitForExit(std::chrono::seconds(60))) << probe;
    EXPECT_EQ(p.exitStatus(), 0) << probe << ": " << p.err();
    return p.out();
}

TEST_P(Conformance, BothDriversShowTheSame) {
    const TempDir dir;
    const std::string scenario = dir.write("scenario.txt", std::string(GetParam().scenario) + "\n");
    setenv("USB_KINECT_SCENARIO", scenario.c_str(), 1);
    setenv("LD_LIBRARY_PATH", USB_KINECT_LIB_DIR, 1);
    setenv("HOME", dir.path().c_str(), 1); // no firmware file in ~/.libfreenect
    unsetenv("LIBFREENECT_FIRMWARE_PATH");
    unsetenv("USB_KINECT_LOG");
    setenv("LSAN_OPTIONS", "suppressions=" LIBFREENECT_LEAKS, 1); // read by sanitizer builds only
    const std::string real = run(PROBE_REAL, scenario);
    const std::string ours = run(PROBE_FAKENECT, scenario);
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(ours, real);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Conformance,
    ::testing::Values(
        Case{"Model1414", "sensor model=1414 serial=A00364A11700045A"},
        Case{"TwoSensorsNewestFirst", "sensor model=1414 serial=A00000000000000A\n"
                                      "sensor model=1414 serial=B00000000000000B"},
        Case{"Model1473WithFirmware", "sensor model=1473 serial=A44887C10800045A"},
        Case{"Model1473NoAudioSerial",
             "sensor model=1473 serial=A44887C10800045A audio-serial=none"},
        Case{"Model1473BootLoaderNoFirmwareFile",
             "sensor model=1473 serial=A44887C10800045A audio=bootloader"},
        Case{"K4wWithFirmware", "sensor model=k4w serial=B44887C10800045B"},
        Case{"AccessDenied", "sensor model=1414 serial=A00364A11700045A access=denied"},
        // libfreenect's index counts the sensor its list leaves out: device 0 is the newest.
        Case{"DeniedSensorPluggedInLast",
             "sensor model=1414 serial=A00000000000000A\n"
             "sensor model=1414 serial=B00000000000000B access=denied"},
        Case{"CameraBusy", "sensor model=1414 serial=A00364A11700045A busy=camera"},
        Case{"MotorBusy", "sensor model=1414 serial=A00364A11700045A busy=motor"},
        Case{"RegistrationReadFails",
             "sensor model=1414 serial=A00364A11700045A fail=registration"},
        Case{"NoFrames", "sensor model=1414 serial=A00364A11700045A deliver=no"},
        Case{"LostPackets", "sensor model=1414 serial=A00364A11700045A lose=40"},
        Case{"UnpluggedWhileStreaming", "sensor model=1414 serial=A00364A11700045A unplug-after=3"},
        Case{"NoSensor", ""}),
    CaseName());

} // namespace
