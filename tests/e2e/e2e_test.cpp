// The unchanged program binary on our replay driver, which it loads in place of libfreenect
// through LD_LIBRARY_PATH, playing the bundled demo recording (or a fault mode).
#include <cstring>

#include "program_test.h"

namespace {

using namespace e2e;

const std::string kOpened = "[verbose] ofxKinect: device 0 DEMO0000000000A1 connection opened\n";
const std::string kClosed = "[verbose] ofxKinect: device 0 connection closed";
const std::string kCleared = "[verbose] ofxKinect: context cleared";
const std::vector<std::string> kCalibration = {
    "[notice ] sensor-emitter dist: 7.5cm", "[notice ] sensor-camera dist:  2.4cm",
    "[notice ] zero plane pixel size: 0.1042mm", "[notice ] zero plane dist: 120mm"};
class E2E : public ProgramTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(useReplayDemo()); }
};

} // namespace

TEST_F(E2E, DemoRecordingShowsPeopleCropsFacesAndStatusThenSigintEndsIt) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty()) << "no faces.txt in " << DEMO_DIR
                                << " (scripts/setup-data.sh makes it)";
    start(kOpened);
    const cv::Mat shot = pictureThenSigint();
    ASSERT_FALSE(shot.empty());

    // Calibration from the recording's device.txt, right after the device listing.
    expectFirstLines({"[verbose] ofxKinect: context inited", "[verbose] ofxKinect: 1 device found",
                      "[verbose] ofxKinect:     id: 0 serial: DEMO0000000000A1", kCalibration[0],
                      kCalibration[1], kCalibration[2], kCalibration[3]});
    EXPECT_TRUE(contains(lines(), "[verbose] ofAppRunner: sighandler caught: 2"));
    expectOrderlyEnd();
    EXPECT_EQ(countOccurrences(app->out(), "reconnecting"), 0u);
    EXPECT_TRUE(app->err().empty()) << app->err();
    expectSceneInPicture(shot, scene);
}

// Without multisampling (--samples 0, for machines without a GPU) the window shows the same:
// the people, their crops with the faces boxed, the status line.
TEST_F(E2E, WithoutMultisamplingTheDemoShowsTheSamePicture) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty());
    start(kOpened, "/", {"--samples", "0"});
    const cv::Mat shot = pictureThenSigint();
    ASSERT_FALSE(shot.empty());
    expectOrderlyEnd();
    EXPECT_TRUE(app->err().empty()) << app->err();
    expectSceneInPicture(shot, scene);
}

// Calibration lines come from the recording's device.txt, and from the defaults without one.
TEST_F(E2E, CalibrationLinesComeFromTheRecording) {
    struct Case {
        const char* name;
        std::string deviceText; // empty: no device.txt
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"own values",
         "serial=E2E0000000000042\nemitter_dist_cm=7.3\ncamera_dist_cm=2.6\n"
         "zero_plane_pixel_size_mm=0.1052\nzero_plane_dist_mm=121.5\n",
         {"[verbose] ofxKinect:     id: 0 serial: E2E0000000000042",
          "[notice ] sensor-emitter dist: 7.3cm", "[notice ] sensor-camera dist:  2.6cm",
          "[notice ] zero plane pixel size: 0.1052mm", "[notice ] zero plane dist: 121.5mm"}},
        {"defaults",
         "",
         {"[verbose] ofxKinect:     id: 0 serial: 0000000000000000", kCalibration[0],
          kCalibration[1], kCalibration[2], kCalibration[3]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The demo's frames under another device.
        const fs::path dir = shots.path() / c.name;
        fs::create_directories(dir);
        fs::copy_file(fs::path(DEMO_DIR) / "INDEX.txt", dir / "INDEX.txt");
        std::ifstream index(fs::path(DEMO_DIR) / "INDEX.txt");
        for (std::string file; std::getline(index, file);)
            if (!file.empty()) fs::create_symlink(fs::path(DEMO_DIR) / file, dir / file);
        if (!c.deviceText.empty()) std::ofstream(dir / "device.txt") << c.deviceText;
        setenv("FAKENECT_PATH", dir.c_str(), 1);
        start("connection opened\n");
        app->sendSignal(SIGINT);
        finish();
        const auto l = lines();
        for (const auto& line : c.expected)
            EXPECT_TRUE(contains(l, line)) << line << "\n" << app->out();
        expectOrderlyEnd();
        app.reset();
    }
}

// As in "FAKENECT_PATH=my-scene kinectFaces": the name is relative to where the program was
// started, though the program works from its own directory once it runs.
TEST_F(E2E, RecordingNamedRelativeToTheStartingDirectoryIsPlayed) {
    setenv("FAKENECT_PATH", fs::path(DEMO_DIR).filename().c_str(), 1);
    start(kOpened, fs::path(DEMO_DIR).parent_path().string());
    // The first crops mean frames were read after the start.
    ASSERT_TRUE(app->waitForOutput("setFromPixels(): allocating", seconds(60))) << app->err();
    app->sendSignal(SIGINT);
    finish();
    EXPECT_TRUE(app->err().empty()) << app->err();
    expectOrderlyEnd();
}

// --replay: the program starts itself again on the replay library found beside it, with no
// LD_LIBRARY_PATH from the user; the recording is named relative to the starting directory,
// and the driver's test modes in the environment do not replace it.
TEST_F(E2E, ReplayOptionPlaysTheRecordingWithoutALibraryPath) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty());
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("FAKENECT_PATH");
    setenv("FAKENECT_SIM", "none", 1);
    start(kOpened, fs::path(DEMO_DIR).parent_path().string(),
          {"--replay", fs::path(DEMO_DIR).filename().string(), "--title", "Room 3"});
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(runTool({XDOTOOL, "getwindowname", id}), "Room 3\n");
    const cv::Mat shot = pictureThenSigint();
    ASSERT_FALSE(shot.empty());
    expectFirstLines({"[verbose] ofxKinect: context inited", "[verbose] ofxKinect: 1 device found",
                      "[verbose] ofxKinect:     id: 0 serial: DEMO0000000000A1"});
    expectOrderlyEnd();
    EXPECT_TRUE(app->err().empty()) << app->err();
    expectSceneInPicture(shot, scene);
}

TEST_F(E2E, EscapeEndsWithStatusZeroAndTheSensorClosed) {
    start(kOpened);
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty());
    runTool({XDOTOOL, "windowfocus", "--sync", id});
    // To the focused window, not by its id: the program ends on the press, and a release
    // sent to the window after it would find it gone (xdotool then fails with BadWindow).
    runTool({XDOTOOL, "key", "Escape"});
    finish();
    expectOrderlyEnd();
    EXPECT_TRUE(contains(lines(), kClosed));
    EXPECT_EQ(countOccurrences(app->out(), "sighandler caught"), 0u);
}

// Escape with a JSON reader that holds its FIFO open and never reads, once lines are being
// dropped: the program ends in order within a second of the key (the bound leaves room for
// a loaded machine), the stream's last line counting the lines dropped.
TEST_F(E2E, EscapeWithAStalledJsonReaderEndsWithinASecond) {
    TempDir dir;
    Fifo fifo(dir.path() / "lines");
    ASSERT_TRUE(fifo.ok()) << std::strerror(errno);
    app = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/bash", "-c", "exec \"$0\" --json >\"$1\"", KINECT_FACES,
                                 fifo.path().string()},
        options);
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(app->waitForError(" lines dropped so far: the reader falls behind", seconds(60)))
        << app->err() << howItEnded();
    const std::string id = windowOf(app->pid());
    ASSERT_FALSE(id.empty());
    runTool({XDOTOOL, "windowfocus", "--sync", id});
    const auto pressed = std::chrono::steady_clock::now();
    runTool({XDOTOOL, "key", "Escape"});
    ASSERT_TRUE(app->waitForExit(seconds(30))) << app->err();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_LT(took, 1.5) << app->err();
    ASSERT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal();
    EXPECT_EQ(app->exitStatus(), 0);
    const std::vector<std::string> l = splitLines(app->err());
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[l.size() - 3], kClosed) << app->err();
    EXPECT_TRUE(std::regex_match(
        l[l.size() - 2],
        std::regex(R"(\[warning\] json: [0-9]+ lines written, [1-9][0-9]* dropped)")))
        << app->err();
    EXPECT_EQ(l.back(), kCleared);
    EXPECT_EQ(countOccurrences(app->err(), "sighandler caught"), 0u);
}

TEST_F(E2E, SensorThatDeliversNothingIsReopenedFiveTimes) {
    setenv("FAKENECT_SIM", "nodata", 1);
    const std::string fifth = "[warning] ofxKinect: update(): device 0 isn't delivering data, "
                              "reconnecting tries: 5\n";
    start(fifth);
    ASSERT_TRUE(app->waitForOutput(fifth + kOpened, seconds(60))) << app->out();
    app->sendSignal(SIGINT);
    finish();
    const auto l = lines();
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(contains(l, "[warning] ofxKinect: update(): device 0 isn't delivering data, "
                                "reconnecting tries: " +
                                    std::to_string(n)))
            << n;
    EXPECT_EQ(countOccurrences(app->out(), "reconnecting tries"), 5u);
    EXPECT_EQ(countOccurrences(app->out(), "connection opened"), 6u);
    for (const auto& c : kCalibration)
        EXPECT_TRUE(contains(l, c)) << c;
    expectOrderlyEnd();
}

TEST_F(E2E, SensorUnpluggedInMidRunEndsCaptureWithoutReopening) {
    setenv("FAKENECT_SIM", "unplug:30", 1);
    start(kOpened);
    // 30 frames of both streams is half a second; then the driver marks the camera dead.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (app->err().find("marked dead") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(app->err().find("marked dead"), std::string::npos) << app->out() << app->err();
    ASSERT_TRUE(app->waitForOutput(kClosed + "\n", seconds(60))) << app->out();
    // The watchdog would try again after 2 s; it must not, since data had flowed.
    std::this_thread::sleep_for(seconds(3));
    app->sendSignal(SIGINT);
    finish();
    EXPECT_NE(app->err().find("USB camera marked dead, stopping streams\n"), std::string::npos)
        << app->err();
    EXPECT_EQ(countOccurrences(app->out(), "reconnecting"), 0u) << app->out();
    EXPECT_EQ(countOccurrences(app->out(), "connection opened"), 1u);
    EXPECT_GT(countOccurrences(app->out(), "setFromPixels(): allocating"),
              0u); // frames were processed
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
    EXPECT_EQ(lastLine(app->out()), kCleared);
}

TEST_F(E2E, BadRecordingGivesAnErrorLineAndNoDevice) {
    const fs::path bad = shots.path() / "bad";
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
    EXPECT_EQ(lastLine(app->out()), kCleared);
}
