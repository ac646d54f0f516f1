// The keys on the application driven through its real update on our simulating driver: tilt
// goes the setup's request path within the motor's range, the band keys change the mask and
// go back to it exactly, and r records the frames taken in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_reset.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "overlays.h"
#include "temp_dir.h"
#include "working_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPixels = 640 * 480;

// Depth in four upright stripes: 850, 1500 and 2870 mm, then no reading.
std::vector<uint16_t> stripes() {
    std::vector<uint16_t> mm(kPixels, 0);
    for (std::size_t y = 0; y < 480; ++y)
        for (std::size_t x = 0; x < 480; ++x)
            mm[y * 640 + x] = x < 160 ? 850 : x < 320 ? 1500 : 2870;
    return mm;
}

class AppKeys : public ::testing::Test {
protected:
    void SetUp() override {
        driver.emplace();
        log.emplace(OF_LOG_NOTICE);
    }
    void TearDown() override {
        if (app) app->exit();
        app.reset();
        driver.reset();
        log.reset();
    }
    void start(fakenect::DeviceSpec spec = {}) {
        handle = fakenect::addDevice(std::move(spec));
        app = std::make_unique<ofApp>();
        app->options.saveDir = saved.path().string();
        ScopedWorkingDirectory cwd(KF_RUN_DIR);
        app->setup();
        log->take();
    }
    void runFrame(const std::vector<uint16_t>& mm, uint8_t colour) {
        fakenect::queueDepthFrame(handle, mm);
        fakenect::queueVideoFrame(handle, std::vector<uint8_t>(kPixels * 3, colour));
        ++frames;
        ASSERT_TRUE(fakenect::waitForDelivered(handle, frames, frames));
        app->update();
        ASSERT_TRUE(app->sensor.isFrameNew());
    }
    // Which stripe columns the mask keeps, one flag per stripe.
    std::vector<bool> maskStripes() {
        const cv::Mat& mask = app->depthImage.getCvImage();
        return {mask.at<uchar>(240, 80) == 255, mask.at<uchar>(240, 240) == 255,
                mask.at<uchar>(240, 400) == 255, mask.at<uchar>(240, 560) == 255};
    }
    std::vector<double> tiltsSent() {
        std::vector<double> degrees;
        for (const fakenect::Call& c : fakenect::callsFor(handle))
            if (c.name == "set_tilt_degs") degrees.push_back(c.value);
        return degrees;
    }

    std::optional<DriverReset> driver;
    std::optional<LogCapture> log;
    TempDir saved;
    int handle = -1;
    uint64_t frames = 0;
    std::unique_ptr<ofApp> app;
};

TEST_F(AppKeys, TiltKeysStepTwoDegreesWithinTheMotorsRangeAndLevel) {
    start();
    ASSERT_TRUE(fakenect::waitForCall(handle, "set_tilt_degs", 1)); // the setup's levelling
    std::vector<double> expected = {0};
    std::vector<std::string> lines;
    auto press = [&](int key, double sent) {
        app->keyPressed(key);
        expected.push_back(sent);
        // Each request reaches the motor before the next one is made.
        ASSERT_TRUE(fakenect::waitForCall(handle, "set_tilt_degs", expected.size()));
        std::ostringstream line;
        line << "[notice ] tilt " << sent << " degrees";
        lines.push_back(line.str());
    };
    press(OF_KEY_UP, 2);
    press(OF_KEY_UP, 4);
    press(OF_KEY_DOWN, 2);
    press('l', 0);
    for (int step = 1; step <= 16; ++step)
        press(OF_KEY_DOWN, std::max(-2.0 * step, -30.0));
    EXPECT_EQ(tiltsSent(), expected);
    EXPECT_EQ(log->take(), lines);
}

// p shows the people only with --track; without it the console says so and nothing shows.
TEST_F(AppKeys, PeopleKeyNeedsTrack) {
    start();
    app->keyPressed('p');
    app->keyPressed('P');
    EXPECT_EQ(log->take(),
              std::vector<std::string>(2, "[notice ] p: showing people needs --track"));
    EXPECT_FALSE(app->controls.showPeople);

    app->exit();
    app.reset();
    driver.emplace(); // a fresh driver for the second start
    frames = 0;
    app = nullptr;
    handle = fakenect::addDevice(fakenect::DeviceSpec{});
    app = std::make_unique<ofApp>();
    app->options.track = true;
    {
        ScopedWorkingDirectory cwd(KF_RUN_DIR);
        app->setup();
    }
    log->take();
    app->keyPressed('p');
    EXPECT_TRUE(app->controls.showPeople);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    // Two frames of someone in the band make a person.
    std::vector<uint16_t> someone(kPixels, 0);
    for (std::size_t y = 100; y < 400; ++y)
        for (std::size_t x = 200; x < 350; ++x)
            someone[y * 640 + x] = 1500;
    runFrame(someone, 90);
    runFrame(someone, 90);
    ASSERT_EQ(app->results.people.size(), 1u);
    EXPECT_EQ(overlay::personLabel(app->results.people[0]), "1  1.50 m");
    app->keyPressed('p');
    EXPECT_FALSE(app->controls.showPeople);
}

TEST_F(AppKeys, TiltKeysWithoutAMotorAreRefusedAndSayWhy) {
    fakenect::DeviceSpec spec;
    // A 1473 listed without a serial, whose motor libfreenect cannot drive.
    spec.model = fakenect::Model::K1473;
    spec.audioSerial = "";
    spec.audioDrivesMotor = false;
    start(std::move(spec));
    for (int key : {int{OF_KEY_UP}, int{OF_KEY_DOWN}, int{'l'}})
        app->keyPressed(key);
    EXPECT_EQ(log->take(),
              std::vector<std::string>(3, "[notice ] tilt: no sensor with a motor to tilt"));
    EXPECT_TRUE(tiltsSent().empty());
}

TEST_F(AppKeys, BandKeysChangeTheMaskAndZeroGivesItBackExactly) {
    start();
    const std::vector<uint16_t> scene = stripes();
    runFrame(scene, 50);
    const cv::Mat described = app->depthImage.getCvImage().clone();
    EXPECT_EQ(maskStripes(), (std::vector<bool>{true, true, true, false}));

    log->take();
    app->keyPressed(']'); // near limit to 880 mm: the 850 mm stripe leaves the band
    EXPECT_EQ(log->take(), std::vector<std::string>{"[notice ] depth band 0.87-2.89 m"});
    runFrame(scene, 50);
    EXPECT_EQ(maskStripes(), (std::vector<bool>{false, true, true, false}));

    app->keyPressed('{'); // far limit to 2838 mm: so does the 2870 mm one
    runFrame(scene, 50);
    EXPECT_EQ(maskStripes(), (std::vector<bool>{false, true, false, false}));

    log->take();
    app->keyPressed('0');
    EXPECT_EQ(log->take(), (std::vector<std::string>{"[notice ] depth band 0.83-2.89 m"}));
    EXPECT_EQ(app->nearThreshold, ofApp::kNearThreshold);
    EXPECT_EQ(app->farThreshold, ofApp::kFarThreshold);
    runFrame(scene, 50);
    EXPECT_EQ(cv::countNonZero(app->depthImage.getCvImage() != described), 0);

    // Far limit out to 2988 mm: the stripes stay, the one without readings stays out.
    log->take();
    for (int i = 0; i < 2; ++i)
        app->keyPressed('}');
    EXPECT_EQ(log->take(), (std::vector<std::string>{"[notice ] depth band 0.83-2.94 m",
                                                     "[notice ] depth band 0.83-3.00 m"}));
    runFrame(scene, 50);
    EXPECT_EQ(maskStripes(), (std::vector<bool>{true, true, true, false}));
}

TEST_F(AppKeys, RecordKeyWritesTheFramesTakenInAndSaysHowMany) {
    start();
    app->keyPressed('r');
    const std::vector<std::string> started = log->take();
    ASSERT_EQ(started.size(), 1u);
    const std::string prefix =
        "[notice ] recording into " + saved.path().string() + "/kinectFaces-";
    ASSERT_EQ(started[0].substr(0, prefix.size()), prefix) << started[0];
    const fs::path dir = started[0].substr(std::string("[notice ] recording into ").size());
    EXPECT_TRUE(app->controls.isRecording());

    std::vector<std::vector<uint16_t>> depth;
    for (uint16_t mm : {900, 1200, 1800}) {
        depth.emplace_back(kPixels, mm);
        runFrame(depth.back(), static_cast<uint8_t>(mm / 10));
    }
    EXPECT_EQ(log->take(),
              (std::vector<std::string>{
                  "[verbose] ofxKinect: device 0 A00000000000000A connection opened"}));
    app->keyPressed('r');
    EXPECT_FALSE(app->controls.isRecording());
    // Closing the sensor at exit forgets its serial: keep it to compare with the recording's.
    const std::string serial = app->sensor.getSerial();
    ASSERT_FALSE(serial.empty());
    // The stop line comes once the writer is through: a pass or two later, or at exit.
    app->exit();
    const std::vector<std::string> stopped = log->take();
    const std::string stopLine =
        "[notice ] recording stopped: " + dir.string() + ": 3 depth and 3 colour frames in ";
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped[0].substr(0, stopLine.size()), stopLine) << stopped[0];
    EXPECT_NE(stopped[0].find(", 0 frames dropped"), std::string::npos) << stopped[0];

    recording::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(dir.string(), error)) << error;
    EXPECT_EQ(reader.device().serial, serial);
    std::vector<uint16_t> mm;
    std::size_t n = 0;
    for (const recording::FrameName& f : reader.frames()) {
        if (f.kind != recording::FrameKind::Depth) continue;
        ASSERT_TRUE(reader.readDepth(f, mm, error)) << error;
        ASSERT_LT(n, depth.size());
        EXPECT_EQ(mm, depth[n]) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, 3u);
}

TEST_F(AppKeys, RecordKeyWithoutASensorWritesNothing) {
    app = std::make_unique<ofApp>();
    app->options.saveDir = saved.path().string();
    {
        ScopedWorkingDirectory cwd(KF_RUN_DIR);
        app->setup(); // no device added
    }
    log->take();
    app->keyPressed('r');
    EXPECT_EQ(log->take(), std::vector<std::string>{"[warning] recording: no sensor is streaming"});
    EXPECT_FALSE(app->controls.isRecording());
    EXPECT_TRUE(fs::is_empty(saved.path()));
}

} // namespace
