// The unchanged program binary on our replay driver, which it loads in place of libfreenect
// through LD_LIBRARY_PATH, playing the bundled demo recording (or a fault mode).
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kOpened = "[verbose] ofxKinect: device 0 DEMO0000000000A1 connection opened\n";
const std::string kClosed = "[verbose] ofxKinect: device 0 connection closed";
const std::string kCleared = "[verbose] ofxKinect: context cleared";
const std::vector<std::string> kCalibration = {
    "[notice ] sensor-emitter dist: 7.5cm", "[notice ] sensor-camera dist:  2.4cm",
    "[notice ] zero plane pixel size: 0.1042mm", "[notice ] zero plane dist: 120mm"};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Where the demo scene puts its three people (colour image pixels, 640 x 480, first frame;
// they sway by a few pixels).
const cv::Rect kPeople[] = {{19, 152, 218, 260}, {278, 259, 135, 153}, {479, 277, 106, 135}};

class E2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(std::string(DEMO_DIR) + "/INDEX.txt"))
            << "no demo recording in " << DEMO_DIR << " (scripts/setup-data.sh makes it)";
        setenv("LD_LIBRARY_PATH", REPLAY_LIB_DIR, 1);
        setenv("FAKENECT_PATH", DEMO_DIR, 1);
        unsetenv("FAKENECT_SIM");
        shotDir = fs::temp_directory_path() / ("kf_e2e_" + std::to_string(getpid()));
        fs::create_directories(shotDir);
    }
    void TearDown() override {
        if (app && !app->waitForExit(seconds(0))) {
            app->sendSignal(SIGKILL);
            app->waitForExit(seconds(10));
        }
        if (HasFailure())
            std::cerr << "screenshots and logs kept in " << shotDir << "\n";
        else
            fs::remove_all(shotDir);
    }

    void start(const std::string& waitFor) {
        app = std::make_unique<ChildProcess>(std::vector<std::string>{KINECT_FACES},
                                             ChildProcess::Options{});
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(app->waitForOutput(waitFor, seconds(60))) << app->out() << app->err();
    }
    void finish() {
        ASSERT_TRUE(app->waitForExit(seconds(60))) << app->out();
        ASSERT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal();
        EXPECT_EQ(app->exitStatus(), 0);
    }
    std::string tool(const std::vector<std::string>& argv) {
        ChildProcess p(argv, {});
        EXPECT_TRUE(p.waitForExit(seconds(30))) << argv[0];
        EXPECT_EQ(p.exitStatus(), 0) << argv[0] << ": " << p.err();
        return p.out();
    }
    std::string windowId() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            ChildProcess search(
                {XDOTOOL, "search", "--onlyvisible", "--pid", std::to_string(app->pid())}, {});
            if (search.waitForExit(seconds(10))) {
                const auto ids = splitLines(search.out());
                if (!ids.empty()) return ids.front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    // The window's picture, 1024 x 768, BGR.
    cv::Mat screenshot(const std::string& id) {
        const std::string path = (shotDir / "window.png").string();
        tool({IMPORT, "-window", id, path});
        return cv::imread(path, cv::IMREAD_COLOR);
    }
    std::vector<std::string> lines() const { return splitLines(app->out()); }

    // The program's sensor lines after the last calibration line: orderly end.
    void expectOrderlyEnd() {
        const auto l = lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.back(), kCleared) << app->out();
        EXPECT_EQ(count(app->out(), kClosed), count(app->out(), "connection opened")) << app->out();
    }

    fs::path shotDir;
    std::unique_ptr<ChildProcess> app;
};

bool isColour(const cv::Vec3b& p, int r, int g, int b) {
    return p[2] == r && p[1] == g && p[0] == b;
}

// Pixels of an exact colour inside a rectangle.
int countColour(const cv::Mat& img, cv::Rect r, int red, int green, int blue) {
    r &= cv::Rect(0, 0, img.cols, img.rows);
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            n += isColour(img.at<cv::Vec3b>(y, x), red, green, blue);
    return n;
}

// A row of at least `len` white pixels inside the rectangle: the edge of a face box.
bool hasWhiteRun(const cv::Mat& img, cv::Rect r, int len) {
    r &= cv::Rect(0, 0, img.cols, img.rows);
    for (int y = r.y; y < r.y + r.height; ++y) {
        int run = 0;
        for (int x = r.x; x < r.x + r.width; ++x) {
            run = isColour(img.at<cv::Vec3b>(y, x), 255, 255, 255) ? run + 1 : 0;
            if (run >= len) return true;
        }
    }
    return false;
}

cv::Rect toDepthView(const cv::Rect& r, int margin) {
    const double s = 400.0 / 640;
    return cv::Rect(int(r.x * s) - margin, int(r.y * s) - margin, int(r.width * s) + 2 * margin,
                    int(r.height * s) + 2 * margin);
}

} // namespace

TEST_F(E2E, DemoRecordingShowsPeopleCropsFacesAndStatusThenSigintEndsIt) {
    start(kOpened);
    // A second of frames (20 passes) and then some.
    std::this_thread::sleep_for(seconds(3));
    const std::string id = windowId();
    ASSERT_FALSE(id.empty());
    const cv::Mat shot = screenshot(id);
    ASSERT_EQ(shot.cols, 1024);
    ASSERT_EQ(shot.rows, 768);
    app->sendSignal(SIGINT);
    finish();

    // Calibration from the recording's device.txt, right after the device listing.
    const auto l = lines();
    const std::vector<std::string> head = {
        "[verbose] ofxKinect: context inited",
        "[verbose] ofxKinect: 1 device found",
        "[verbose] ofxKinect:     id: 0 serial: DEMO0000000000A1",
        kCalibration[0],
        kCalibration[1],
        kCalibration[2],
        kCalibration[3]};
    ASSERT_GE(l.size(), head.size()) << app->out();
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + head.size()), head);
    EXPECT_TRUE(contains(l, "[verbose] ofAppRunner: sighandler caught: 2"));
    expectOrderlyEnd();
    EXPECT_EQ(count(app->out(), "reconnecting"), 0u);
    EXPECT_TRUE(app->err().empty()) << app->err();

    // Blob overlay: the magenta rectangles lie around the three people and nowhere else.
    cv::Mat elsewhere = shot(cv::Rect(0, 0, 400, 300)).clone();
    for (std::size_t i = 0; i < 3; ++i) {
        const cv::Rect around = toDepthView(kPeople[i], 8);
        EXPECT_GT(countColour(shot, around, 221, 0, 204), 100) << "person " << i;
        EXPECT_GT(countColour(shot, around, 0, 255, 255), 100) << "outline of person " << i;
        elsewhere(around & cv::Rect(0, 0, 400, 300)).setTo(cv::Scalar(0, 0, 0));
    }
    EXPECT_EQ(countColour(elsewhere, cv::Rect(0, 0, 400, 300), 221, 0, 204), 0);

    // Gallery row: three crops of about the people's sizes, 10 pixels apart, from x = 0.
    std::vector<std::pair<int, int>> runs; // [begin, end) of non-background on row 302
    for (int x = 0, begin = -1; x <= 1024; ++x) {
        const bool bg = x == 1024 || isColour(shot.at<cv::Vec3b>(302, x), 100, 100, 100);
        if (!bg && begin < 0) begin = x;
        if (bg && begin >= 0) runs.push_back({begin, x}), begin = -1;
    }
    // A crop's own pixels may be gray 100 here and there; the gaps between crops are 10 wide.
    for (std::size_t i = 1; i < runs.size();) {
        if (runs[i].first - runs[i - 1].second < 5) {
            runs[i - 1].second = runs[i].second;
            runs.erase(runs.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(runs[i].second - runs[i].first, kPeople[i].width, 16) << "crop " << i;
        if (i > 0) {
            EXPECT_EQ(runs[i].first - runs[i - 1].second, 10) << "gap before crop " << i;
        }
        // A face box on each crop: a white edge at least a fifth of the crop wide.
        const cv::Rect crop(runs[i].first, 300, runs[i].second - runs[i].first, kPeople[i].height);
        EXPECT_TRUE(hasWhiteRun(shot, crop, crop.width / 5)) << "no face box on crop " << i;
    }

    // Status line: white glyphs in the character cells from x = 20, rows 689 to 702.
    EXPECT_GT(countColour(shot, cv::Rect(20, 689, 8 * 40, 14), 255, 255, 255), 150);
    // The face count "3" is character 26.
    EXPECT_GT(countColour(shot, cv::Rect(20 + 8 * 26, 689, 8, 14), 255, 255, 255), 5);
    // The strip right of the views stays background.
    EXPECT_EQ(countColour(shot, cv::Rect(800, 0, 224, 300), 100, 100, 100), 224 * 300);
}

TEST_F(E2E, EscapeEndsWithStatusZeroAndTheSensorClosed) {
    start(kOpened);
    const std::string id = windowId();
    ASSERT_FALSE(id.empty());
    tool({XDOTOOL, "windowfocus", "--sync", id});
    tool({XDOTOOL, "key", "--window", id, "Escape"});
    finish();
    expectOrderlyEnd();
    EXPECT_TRUE(contains(lines(), kClosed));
    EXPECT_EQ(count(app->out(), "sighandler caught"), 0u);
}

TEST_F(E2E, SensorThatDeliversNothingIsReopenedFiveTimes) {
    setenv("FAKENECT_SIM", "nodata", 1);
    const std::string fifth = "[warning] ofxKinect: update(): device 0 isn't delivering data, "
                              "reconnecting tries: 5\n";
    start(fifth);
    ASSERT_TRUE(app->waitForOutput(fifth + kOpened, seconds(10))) << app->out();
    app->sendSignal(SIGINT);
    finish();
    const auto l = lines();
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(contains(l, "[warning] ofxKinect: update(): device 0 isn't delivering data, "
                                "reconnecting tries: " +
                                    std::to_string(n)))
            << n;
    EXPECT_EQ(count(app->out(), "reconnecting tries"), 5u);
    EXPECT_EQ(count(app->out(), "connection opened"), 6u);
    for (const auto& c : kCalibration)
        EXPECT_TRUE(contains(l, c)) << c;
    expectOrderlyEnd();
}

TEST_F(E2E, SensorUnpluggedInMidRunEndsCaptureWithoutReopening) {
    setenv("FAKENECT_SIM", "unplug:30", 1);
    start(kOpened);
    ASSERT_TRUE(app->waitForOutput(kOpened + "", seconds(10)));
    // 30 frames of both streams is half a second; then the driver marks the camera dead.
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (app->err().find("marked dead") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(app->waitForOutput(kClosed + "\n", seconds(10))) << app->out();
    // The watchdog would try again after 2 s; it must not, since data had flowed.
    std::this_thread::sleep_for(seconds(3));
    app->sendSignal(SIGINT);
    finish();
    EXPECT_NE(app->err().find("fakenect: camera DEMO0000000000A1 marked dead"), std::string::npos)
        << app->err();
    EXPECT_EQ(count(app->out(), "reconnecting"), 0u) << app->out();
    EXPECT_EQ(count(app->out(), "connection opened"), 1u);
    EXPECT_GT(count(app->out(), "setFromPixels(): allocating"), 0u); // frames were processed
    expectOrderlyEnd();
}

TEST_F(E2E, NoSensorAtAll) {
    setenv("FAKENECT_SIM", "none", 1);
    start("[warning] ofxKinect: no available devices found\n");
    app->sendSignal(SIGINT);
    finish();
    const auto l = lines();
    EXPECT_TRUE(contains(l, "[verbose] ofxKinect: no devices found"));
    for (const auto& c : kCalibration)
        EXPECT_FALSE(contains(l, c)) << c;
    EXPECT_EQ(l.back(), kCleared);
}

TEST_F(E2E, BadRecordingGivesAnErrorLineAndNoDevice) {
    const fs::path bad = shotDir / "bad";
    fs::create_directories(bad);
    std::ofstream(bad / "INDEX.txt") << "d-1.000000-0.pgm\n";
    std::ofstream(bad / "d-1.000000-0.pgm") << "P5\n640 480\n70000\n";
    setenv("FAKENECT_PATH", bad.c_str(), 1);
    start("[warning] ofxKinect: no available devices found\n");
    app->sendSignal(SIGINT);
    finish();
    EXPECT_NE(app->err().find("fakenect: cannot replay " + bad.string() + ": " +
                              (bad / "d-1.000000-0.pgm").string() + ": absurd maxval 70000"),
              std::string::npos)
        << app->err();
    EXPECT_EQ(lines().back(), kCleared);
}
