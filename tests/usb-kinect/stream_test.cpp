// The emulated camera's streams through the real libfreenect (stream_probe, one process a
// case, since the emulator reads its scenario once a process): the deadline of the transfers
// in flight, bus time and frame-rate registers read from the frames' time stamps, and two
// sensors on one bus. Every assertion holds on a busy machine: the time stamps count the
// emulator's own clock, and a callback that sleeps 60 ms outlasts the 32 ms of transfers
// libfreenect keeps in flight however fast the host is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
    std::map<std::string, double> values; // "device 0 depth frames" -> 12, "seconds" -> 2.0
    std::string err, log;
    double at(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? -1 : it->second;
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("usb-kinect-streams-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ProbeRun probe(const std::string& scenario, const std::string& args) {
        std::ofstream(dir / "scenario.txt") << scenario;
        fs::remove(dir / "usb.log");
        const std::string command =
            "LD_LIBRARY_PATH='" USB_KINECT_LIB_DIR "' USB_KINECT_SCENARIO='" +
            (dir / "scenario.txt").string() + "' USB_KINECT_LOG='" + (dir / "usb.log").string() +
            "' '" STREAM_PROBE "' " + args + " 2>'" + (dir / "err.txt").string() + "'";
        ProbeRun run;
        FILE* out = popen(command.c_str(), "r");
        EXPECT_NE(out, nullptr);
        if (!out) return run;
        char line[512];
        while (std::fgets(line, sizeof line, out)) {
            std::istringstream words(line);
            std::string word, key;
            std::vector<std::string> w;
            while (words >> word)
                w.push_back(word);
            // "device 0 depth frames 12 first-ms 150 stamp-delta 2000000", "seconds 2.0"
            std::size_t i = 0;
            std::string prefix;
            if (w.size() > 3 && w[0] == "device")
                prefix = w[0] + " " + w[1] + " " + w[2] + " ", i = 3;
            for (; i + 1 < w.size(); i += 2)
                run.values[prefix + w[i]] = std::atof(w[i + 1].c_str());
        }
        EXPECT_EQ(pclose(out), 0) << slurp(dir / "err.txt");
        run.err = slurp(dir / "err.txt");
        run.log = slurp(dir / "usb.log");
        return run;
    }

    fs::path dir;
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A depth callback that holds the event thread 60 ms: with the deadline the packets due
// meanwhile are lost and libfreenect reports them; without it the camera waits, nothing is
// lost and the frames come no faster than the callback returns.
TEST_F(Streams, ASlowCallbackLosesPacketsOnlyWithTheDeadline) {
    for (const bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "deadline=on" : "no deadline");
        const ProbeRun r =
            probe(std::string("sensor model=1414") + (deadline ? " deadline=on" : "") + "\n",
                  "--sleep-ms 60 --seconds 1.5");
        const double frames = r.at("device 0 depth frames");
        ASSERT_GE(frames, 1) << r.err;
        if (deadline) {
            EXPECT_GT(r.at("lost-messages"), 0) << r.log;
            EXPECT_NE(r.log.find(" depth missed "), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.at("lost-messages"), 0);
            EXPECT_EQ(r.log.find(" missed "), std::string::npos) << r.log;
            EXPECT_LE(frames, 1 + r.at("seconds") / 0.060);
        }
    }
}

// Depth at 30 Hz, and 1280 x 1024 colour, asked for at 15 Hz (register 0x0e), at the 11.6 a
// second the bus allows: 687 microframes a frame, 7 500 ticks each, give or take the one
// microframe a stamp may lie in. No frame before the start-up delay and a frame's microframes.
TEST_F(Streams, FrameRatesFollowTheRegistersAndTheBus) {
    const ProbeRun medium = probe("sensor model=1414\n", "--seconds 1.5");
    EXPECT_NEAR(medium.at("device 0 depth stamp-delta"), 2000000, 10 * 7500);
    EXPECT_NEAR(medium.at("device 0 video stamp-delta"), 2000000, 10 * 7500);
    EXPECT_GE(medium.at("device 0 depth first-ms"), 100 + 30.25);
    const ProbeRun high = probe("sensor model=1414\n", "--high --seconds 2");
    ASSERT_GE(high.at("device 0 video frames"), 3) << high.err;
    EXPECT_NEAR(high.at("device 0 video stamp-delta"), 687 * 7500, 7500);
    EXPECT_LE(high.at("device 0 video frames"), 1 + high.at("seconds") * 8000 / 687);
}

// The camera's clock (60 MHz) starts at zero when the sensor is plugged in: the first frame's
// stamp counts no more than the time since then, and at least the start-up delay; a sensor
// unplugged and plugged in again at 1.5 s starts again from zero.
TEST_F(Streams, TheCameraClockRestartsOnAReplug) {
    const ProbeRun r = probe("sensor model=1414 serial=A1 unplug=1\n"
                             "sensor model=1414 serial=A1 appear=1.5\n",
                             "--seconds 0.6 --replug");
    for (const char* stream : {"device 0 depth", "device 1 depth"}) {
        SCOPED_TRACE(stream);
        const std::string s = stream;
        ASSERT_GE(r.at(s + " frames"), 1) << r.err;
        const double stampMs = r.at(s + " first-stamp") / 60000;
        const double pluggedMs = s == "device 0 depth" ? 0 : 1500;
        EXPECT_GE(stampMs, 100);
        EXPECT_LE(stampMs, r.at(s + " since-init-ms") - pluggedMs + 1);
    }
}

// Two sensors on one bus: the first one's streams and the second's depth take 5 988 of the
// 6 000 bytes a microframe; the second's video fails to submit as the host controller refuses
// it. On buses of their own all four streams run.
TEST_F(Streams, TwoSensorsShareOneBusBandwidth) {
    struct Case {
        const char* name;
        const char* bus;
        std::size_t failedSubmits;
    } cases[] = {{"own buses", "", 0}, {"one bus", " bus=1", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun r = probe(std::string("sensor model=1414 serial=A1") + c.bus +
                                     "\nsensor model=1414 serial=B2" + c.bus + "\n",
                                 "--devices 2 --seconds 1.5");
        EXPECT_EQ(count(r.err, ": -1\n"), c.failedSubmits) << r.err;
        EXPECT_EQ(count(r.err, "Failed to submit isochronous transfer 0: -1\n"),
                  c.failedSubmits ? 1u : 0u);
        int silent = 0;
        for (const char* stream :
             {"device 0 depth", "device 0 video", "device 1 depth", "device 1 video"})
            silent += r.at(std::string(stream) + " frames") == 0;
        EXPECT_EQ(silent, c.failedSubmits ? 1 : 0);
    }
}

} // namespace
