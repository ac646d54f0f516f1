#pragma once
// The fixture of the tests that run the unchanged program on the real libfreenect over
// emulated sensors (tools/usb-kinect): each case writes a scenario; the emulator's event log
// tells what the hardware saw.
#include "program_test.h"

namespace usb_kinect_e2e {

using namespace e2e;

inline const std::string kFrames = "setFromPixels(): allocating"; // the first crops were cut

class UsbKinect : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(fs::exists(std::string(DEMO_DIR) + "/INDEX.txt"))
            << "no demo recording in " << DEMO_DIR << " (scripts/setup-data.sh makes it)";
        setenv("LD_LIBRARY_PATH", USB_KINECT_LIB_DIR, 1);
        unsetenv("FAKENECT_PATH");
        unsetenv("FAKENECT_SIM");
        unsetenv("LIBFREENECT_FIRMWARE_PATH");
        // libfreenect also looks for firmware in ~/.libfreenect.
        const fs::path home = shots.path() / "home";
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("USB_KINECT_LOG", (shots.path() / "usb.log").c_str(), 1);
    }

    // Writes the scenario; DEMO stands for the demo recording.
    void scenario(std::string text) {
        for (std::size_t at = text.find("DEMO"); at != std::string::npos; at = text.find("DEMO"))
            text.replace(at, 4, DEMO_DIR);
        std::ofstream(shots.path() / "scenario.txt") << text;
        setenv("USB_KINECT_SCENARIO", (shots.path() / "scenario.txt").c_str(), 1);
    }

    // The hardware events of one sensor, those starting with one of the prefixes.
    std::vector<std::string> events(const std::string& serial,
                                    const std::vector<std::string>& prefixes) const {
        std::ifstream in(shots.path() / "usb.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(serial + " ", 0) != 0) continue;
            const std::string event = line.substr(serial.size() + 1);
            for (const std::string& p : prefixes)
                if (event.rfind(p, 0) == 0) {
                    out.push_back(event);
                    break;
                }
        }
        return out;
    }
    std::vector<std::string> motorEvents(const std::string& serial) const {
        return events(serial, {"led ", "tilt "});
    }

    // Starts the program, lets it show frames (its first crops), then ends it with SIGINT.
    void runUntilFrames(const std::string& waitFor) {
        start(waitFor);
        ASSERT_TRUE(app->waitForOutput(kFrames, seconds(60))) << app->out();
        app->sendSignal(SIGINT);
        finish();
    }

    void runFor(seconds s) {
        std::this_thread::sleep_for(s);
        app->sendSignal(SIGINT);
        finish();
    }
};

} // namespace usb_kinect_e2e
