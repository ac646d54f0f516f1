// The program's keys as a person uses them: synthetic key presses (xdotool) to the real
// program under Xvfb, on our replay driver. Each key's effect on the window or the console;
// every toggle pressed again gives the described picture back; the band keys change the
// mask; a screenshot is a PNG of the window; a recording made with r replays with the demo's
// frames; the sensor's states in the information overlay.
#include "program_test.h"
#include "recording.h"

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace e2e;

const std::string kOpened = "connection opened\n";

// Pixels that differ between two pictures, leaving out the status line's rate, whose digits
// change from pass to pass.
int differences(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return a.rows * a.cols;
    const std::string status = statusText(a);
    const std::size_t rate = status.find("fps: ");
    const int rateFrom = rate == std::string::npos ? a.cols : 20 + 8 * int(rate + 5);
    int n = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (!(y >= 689 && y <= 702 && x >= rateFrom))
                n += a.at<cv::Vec3b>(y, x) != b.at<cv::Vec3b>(y, x);
    return n;
}

// The first text near (x, y) that matches the pattern, read in that colour; "" when none.
std::string findText(const cv::Mat& shot, int x, int y, int reach, int chars,
                     const std::regex& pattern, int r, int g, int b) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const std::string text = readText(shot, x + dx, y + dy, chars, r, g, b);
            if (std::regex_match(text, pattern)) return text;
        }
    return "";
}

// The demo's frame files in order, each stream apart.
std::pair<std::vector<std::string>, std::vector<std::string>> demoFiles() {
    std::vector<std::string> depth, colour;
    std::ifstream index(fs::path(DEMO_DIR) / "INDEX.txt");
    for (std::string file; std::getline(index, file);)
        (file.rfind("d-", 0) == 0 ? depth : colour).push_back(file);
    return {depth, colour};
}

// A folder of links to the demo's first frame files under new names: that frame twice,
// 1/30 s apart, so the program shows a still picture.
fs::path stillScene(const fs::path& dir) {
    const auto [depth, colour] = demoFiles();
    fs::create_directories(dir);
    std::ofstream index(dir / "INDEX.txt");
    for (std::size_t i = 0; i < 2; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "%.6f", i / 30.0);
        const std::string d = "d-" + std::string(time) + "-" + std::to_string(i) + ".pgm";
        const std::string r = "r-" + std::string(time) + "-" + std::to_string(i) + ".ppm";
        fs::create_symlink(fs::path(DEMO_DIR) / depth.at(0), dir / d);
        fs::create_symlink(fs::path(DEMO_DIR) / colour.at(0), dir / r);
        index << d << "\n" << r << "\n";
    }
    fs::copy_file(fs::path(DEMO_DIR) / "device.txt", dir / "device.txt");
    return dir;
}

class KeysE2E : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(useReplayDemo());
        saved = shots.path() / "saved";
    }
    // The program with --save-dir, its window found and focused.
    void startWithKeys(const std::string& waitFor = kOpened,
                       const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--save-dir", saved.string()};
        args.insert(args.end(), more.begin(), more.end());
        start(waitFor, "/", args);
        id = windowOf(app->pid());
        ASSERT_FALSE(id.empty());
        runTool({XDOTOOL, "windowfocus", "--sync", id});
    }
    void press(const std::string& key) { runTool({XDOTOOL, "key", "--window", id, key}); }
    // Screenshots until one passes the test; the last one taken when none did in 30 s (the
    // limit only bounds a failing test).
    cv::Mat pictureWhere(const std::function<bool(const cv::Mat&)>& ok) {
        cv::Mat shot;
        const auto deadline = std::chrono::steady_clock::now() + seconds(30);
        do {
            shot = screenshot(id);
        } while (!(shot.cols == 1024 && ok(shot)) && std::chrono::steady_clock::now() < deadline);
        return shot;
    }
    // Screenshots until the picture is the described one again (rate digits aside).
    void expectPictureBack(const cv::Mat& described, const char* after) {
        const cv::Mat shot =
            pictureWhere([&](const cv::Mat& s) { return differences(s, described) == 0; });
        EXPECT_EQ(differences(shot, described), 0) << after;
    }
    // Waits until the console holds these lines in this order (other lines, such as the
    // image add-on's for each frame, may come between).
    void waitForLines(const std::vector<std::string>& wanted) {
        const auto found = [&] {
            std::size_t next = 0;
            for (const std::string& line : lines())
                if (next < wanted.size() && line == wanted[next]) ++next;
            return next == wanted.size();
        };
        const auto deadline = std::chrono::steady_clock::now() + seconds(30);
        while (!found() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(found()) << wanted.back() << "\n" << app->out();
    }
    // The console's lines apart from the image add-on's, which come with every frame.
    std::vector<std::string> ownLines() const {
        std::vector<std::string> own;
        for (const std::string& line : lines())
            if (line.find("] ofxCv") == std::string::npos) own.push_back(line);
        return own;
    }
    // The console's line that starts with prefix, without the prefix; waits for it.
    std::string lineAfter(const std::string& prefix) {
        EXPECT_TRUE(app->waitForOutput(prefix, seconds(30))) << prefix << "\n" << app->out();
        const std::string out = app->out();
        const std::size_t at = out.find(prefix);
        if (at == std::string::npos) return "";
        const std::size_t end = out.find('\n', at);
        return out.substr(at + prefix.size(), end - at - prefix.size());
    }
    std::string panelLine(const cv::Mat& shot, int line) {
        return readText(shot, 810, 47 + 14 * line, 26, 255, 255, 255);
    }

    fs::path saved;
    std::string id;
};

TEST_F(KeysE2E, EachToggleShowsItsOverlayAndPressedAgainGivesTheDescribedPictureBack) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty());
    setenv("FAKENECT_PATH", stillScene(shots.path() / "still").c_str(), 1);
    startWithKeys();
    const cv::Mat described = pictureWithStatus(id);
    ASSERT_FALSE(described.empty());
    ASSERT_EQ(differences(screenshot(id), described), 0) << "the still scene is still";
    const std::size_t linesBefore = ownLines().size();

    // h: the help, a shaded box in the middle headed "Keys".
    press("h");
    cv::Mat shot = pictureWhere([&](const cv::Mat& s) { return differences(s, described) > 0; });
    // The box's corner: the top-left of what changed (the picture under it is not black
    // all along its edges).
    int left = 1024, top = 768;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            if (shot.at<cv::Vec3b>(y, x) != described.at<cv::Vec3b>(y, x))
                left = std::min(left, x), top = std::min(top, y);
    ASSERT_LT(left, 1024) << "no help box";
    EXPECT_EQ(readText(shot, left + 6, top + 17, 4, 255, 255, 255), "Keys");
    EXPECT_EQ(readText(shot, left + 6, top + 17 + 28, 60, 255, 255, 255),
              "  h        show or hide this list of keys");
    press("h");
    expectPictureBack(described, "h pressed again");

    // i: pane labels and the panel of figures.
    press("i");
    shot = pictureWhere([&](const cv::Mat& s) { return panelLine(s, 0) == "sensor: streaming"; });
    EXPECT_EQ(panelLine(shot, 0), "sensor: streaming");
    EXPECT_EQ(readText(shot, 4, 15, 22, 255, 255, 255), "depth band 0.83-2.89 m");
    EXPECT_EQ(panelLine(shot, 3), "cascade: loaded");
    EXPECT_EQ(panelLine(shot, 4), "blobs: 3, faces: 3");
    EXPECT_TRUE(std::regex_match(panelLine(shot, 1), std::regex(R"(sensor rate: \d+\.\d fps)")))
        << panelLine(shot, 1);
    press("i");
    expectPictureBack(described, "i pressed again");

    // f: each face boxed on the camera view, its distance above it.
    press("f");
    shot = pictureWhere([&](const cv::Mat& s) {
        return countColour(s, cv::Rect(400, 0, 400, 300), 255, 255, 0) > 300;
    });
    for (const Placement& p : scene[0]) {
        const int x = 400 + int(p.face.x * 0.625), y = int(p.face.y * 0.625) - 4;
        const std::string label =
            findText(shot, x, y, 16, 6, std::regex(R"(\d\.\d\d m)"), 255, 255, 0);
        ASSERT_FALSE(label.empty()) << "no distance above the face at " << p.face;
        EXPECT_NEAR(std::stod(label), p.faceMm / 1000.0, 0.1) << label;
    }
    press("f");
    expectPictureBack(described, "f pressed again");

    // The toggles wrote nothing on the console.
    EXPECT_EQ(ownLines().size(), linesBefore) << app->out();
    app->sendSignal(SIGINT);
    finish();
}

// p with --track: each person's box on the mask view with their id and distance inside its
// corner, three ids for the demo's three people; pressed again, the described picture, which
// --track leaves as it is.
TEST_F(KeysE2E, PeopleKeyShowsEachPersonsIdAndDistanceWithTrack) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty());
    setenv("FAKENECT_PATH", stillScene(shots.path() / "still").c_str(), 1);
    startWithKeys(kOpened, {"--track"});
    const cv::Mat described = pictureWithStatus(id);
    ASSERT_FALSE(described.empty());
    press("p");
    const cv::Mat shot = pictureWhere([&](const cv::Mat& s) {
        return countColour(s, cv::Rect(0, 0, 400, 300), 64, 255, 64) > 300;
    });
    std::set<std::string> ids;
    for (const Placement& p : scene[0]) {
        const int x = int(p.box.x * 0.625) + 3, y = int(p.box.y * 0.625) + 3 + 11;
        const std::string label =
            findText(shot, x, y, 6, 9, std::regex(R"([1-3]  \d\.\d\d m)"), 64, 255, 64);
        ASSERT_FALSE(label.empty()) << "no label on the person at " << p.box;
        ids.insert(label.substr(0, 1));
        // Their blob's median depth, a little behind the face's.
        EXPECT_NEAR(std::stod(label.substr(3)), p.faceMm / 1000.0, 0.15) << label;
    }
    EXPECT_EQ(ids.size(), 3u);
    press("p");
    expectPictureBack(described, "p pressed again");
    app->sendSignal(SIGINT);
    finish();
}

// Depth in upright stripes at 850, 1500 and 2870 mm, then none: all but the last are in the
// band; the mask is one region too big for a blob, so the picture has no status line.
fs::path stripesScene(const fs::path& dir) {
    recording::Writer writer;
    std::string error;
    EXPECT_TRUE(writer.open(dir.string(), recording::DeviceInfo{}, error)) << error;
    std::vector<std::uint16_t> mm(recording::kPixels, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x)
            mm[std::size_t(y * 640 + x)] = x < 160 ? 850 : x < 320 ? 1500 : 2870;
    const std::vector<std::uint8_t> rgb(recording::kColourBytes, 128);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(writer.writeDepth(i / 30.0, mm.data(), error)) << error;
        EXPECT_TRUE(writer.writeColour(i / 30.0, rgb.data(), error)) << error;
    }
    return dir;
}

TEST_F(KeysE2E, BandKeysMoveTheMasksLimitsAndZeroGivesItBack) {
    setenv("FAKENECT_PATH", stripesScene(shots.path() / "stripes").c_str(), 1);
    startWithKeys();
    // Which stripes the depth view shows in the band (white), left to right.
    const auto stripes = [](const cv::Mat& s) {
        std::string seen;
        for (int x : {50, 150, 250, 350})
            seen += isColour(s.at<cv::Vec3b>(150, x), 255, 255, 255) ? '1' : '0';
        return seen;
    };
    const cv::Mat described = pictureWhere([&](const cv::Mat& s) { return stripes(s) == "1110"; });
    ASSERT_EQ(stripes(described), "1110");

    press("bracketright"); // near limit 50 mm farther: the 850 mm stripe leaves
    waitForLines({"[notice ] depth band 0.87-2.89 m"});
    cv::Mat shot = pictureWhere([&](const cv::Mat& s) { return stripes(s) == "0110"; });
    EXPECT_EQ(stripes(shot), "0110");
    press("braceleft"); // far limit 50 mm nearer: so does the 2870 mm one
    waitForLines({"[notice ] depth band 0.87-2.85 m"});
    shot = pictureWhere([&](const cv::Mat& s) { return stripes(s) == "0100"; });
    EXPECT_EQ(stripes(shot), "0100");
    press("bracketleft");
    press("braceright");
    waitForLines({"[notice ] depth band 0.83-2.85 m", "[notice ] depth band 0.83-2.89 m"});
    expectPictureBack(described, "both band ends back");

    press("bracketright");
    press("braceleft");
    press("0");
    waitForLines({"[notice ] depth band 0.83-2.85 m", "[notice ] depth band 0.83-2.89 m",
                  "[notice ] depth band 0.87-2.89 m", "[notice ] depth band 0.87-2.85 m",
                  "[notice ] depth band 0.83-2.89 m"});
    expectPictureBack(described, "0 pressed");
    app->sendSignal(SIGINT);
    finish();
}

TEST_F(KeysE2E, ScreenshotIsAPngOfTheWindowNamedOnTheConsole) {
    setenv("FAKENECT_PATH", stillScene(shots.path() / "still").c_str(), 1);
    startWithKeys();
    const cv::Mat window = pictureWithStatus(id);
    ASSERT_FALSE(window.empty());
    press("s");
    const fs::path file = lineAfter("[notice ] screenshot ");
    EXPECT_EQ(file.parent_path(), saved);
    EXPECT_EQ(file.extension(), ".png");
    const std::string bytes = readFile(file);
    ASSERT_GT(bytes.size(), 8u) << file;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const cv::Mat png = cv::imread(file.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(png.cols, 1024);
    ASSERT_EQ(png.rows, 768);
    EXPECT_EQ(differences(png, window), 0);

    press("s"); // a second one, beside the first
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (countOccurrences(app->out(), "[notice ] screenshot ") < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 2);
    EXPECT_EQ(readFile(file), bytes);
    app->sendSignal(SIGINT);
    finish();
}

TEST_F(KeysE2E, RecordingMadeWithRReplaysWithTheDemosFrames) {
    const std::vector<ScenePeople> scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
    ASSERT_FALSE(scene.empty());
    startWithKeys();
    ASSERT_FALSE(pictureWithStatus(id).empty());
    const auto dot = [](const cv::Mat& s) {
        return countColour(s, cv::Rect(996, 4, 20, 20), 255, 32, 32) > 100;
    };
    EXPECT_FALSE(dot(screenshot(id)));
    press("r");
    const fs::path dir = lineAfter("[notice ] recording into ");
    EXPECT_EQ(dir.parent_path(), saved);
    EXPECT_TRUE(dot(pictureWhere(dot))) << "a red dot while recording";
    std::this_thread::sleep_for(seconds(2)); // some frames
    press("r");
    const std::string stopped = lineAfter("[notice ] recording stopped: ");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        stopped, m,
        std::regex(R"((.*): (\d+) depth and (\d+) colour frames in ([0-9.]+) s, ([0-9.]+) MB, )"
                   R"((\d+) frames dropped)")))
        << stopped;
    EXPECT_EQ(m[1].str(), dir.string());
    const std::size_t depthFrames = std::stoul(m[2]), colourFrames = std::stoul(m[3]);
    EXPECT_GT(depthFrames, 5u);
    EXPECT_FALSE(dot(pictureWhere([&](const cv::Mat& s) { return !dot(s); })));
    app->sendSignal(SIGINT);
    finish();
    app.reset();

    // Every frame recorded is a frame of the demo, in the demo's order.
    recording::Reader reader, demo;
    std::string error;
    ASSERT_TRUE(reader.open(dir.string(), error)) << error;
    ASSERT_TRUE(demo.open(DEMO_DIR, error)) << error;
    EXPECT_EQ(recording::formatDeviceInfo(reader.device()),
              recording::formatDeviceInfo(demo.device()));
    std::map<std::string, std::size_t> demoDepth, demoColour; // frame bytes to frame number
    std::vector<std::uint16_t> mm;
    std::vector<std::uint8_t> rgb;
    for (const recording::FrameName& f : demo.frames()) {
        if (f.kind == recording::FrameKind::Depth) {
            ASSERT_TRUE(demo.readDepth(f, mm, error)) << error;
            demoDepth.emplace(std::string(reinterpret_cast<const char*>(mm.data()), mm.size() * 2),
                              f.number);
        } else {
            ASSERT_TRUE(demo.readColour(f, rgb, error)) << error;
            demoColour.emplace(std::string(rgb.begin(), rgb.end()), f.number);
        }
    }
    std::size_t depthSeen = 0, colourSeen = 0;
    long lastDepth = -1, lastColour = -1;
    std::set<long> recordedColour; // the demo's numbers of the colour frames recorded
    for (const recording::FrameName& f : reader.frames()) {
        const bool isDepth = f.kind == recording::FrameKind::Depth;
        std::string key;
        if (isDepth) {
            ASSERT_TRUE(reader.readDepth(f, mm, error)) << error;
            key.assign(reinterpret_cast<const char*>(mm.data()), mm.size() * 2);
        } else {
            ASSERT_TRUE(reader.readColour(f, rgb, error)) << error;
            key.assign(rgb.begin(), rgb.end());
        }
        const auto& known = isDepth ? demoDepth : demoColour;
        const auto found = known.find(key);
        ASSERT_NE(found, known.end()) << f.file << " is no frame of the demo";
        long& last = isDepth ? lastDepth : lastColour;
        const long n = long(found->second);
        if (last >= 0) {
            const long step = (n - last + 60) % 60;
            EXPECT_TRUE(step >= 1 && step < 30)
                << f.file << ": demo frame " << last << " then " << n;
        }
        last = n;
        if (!isDepth) recordedColour.insert(n);
        ++(isDepth ? depthSeen : colourSeen);
    }
    EXPECT_EQ(depthSeen, depthFrames);
    EXPECT_EQ(colourSeen, colourFrames);

    // Played back by the program, the recording shows the demo's people and faces, in one of
    // the frames recorded (it starts wherever the demo was when r was pressed).
    setenv("FAKENECT_PATH", dir.c_str(), 1);
    start(kOpened);
    const cv::Mat replayed = pictureThenSigint();
    ASSERT_FALSE(replayed.empty());
    expectSceneInPicture(replayed, scene);
    EXPECT_EQ(recordedColour.count(shownFrame(replayed)), 1u)
        << "the replay shows demo frame " << shownFrame(replayed) << ", which was not recorded";
    for (const char* line :
         {"[notice ] sensor-emitter dist: 7.5cm", "[notice ] zero plane dist: 120mm"})
        EXPECT_TRUE(contains(lines(), line)) << line;
}

TEST_F(KeysE2E, TiltKeysGoToTheSensorWithinItsRange) {
    startWithKeys();
    for (const char* key : {"Up", "Up", "Down", "l"})
        press(key);
    waitForLines({"[notice ] tilt 2 degrees", "[notice ] tilt 4 degrees",
                  "[notice ] tilt 2 degrees", "[notice ] tilt 0 degrees"});
    for (int i = 0; i < 16; ++i)
        press("Down");
    waitForLines({"[notice ] tilt 0 degrees", "[notice ] tilt -28 degrees",
                  "[notice ] tilt -30 degrees", "[notice ] tilt -30 degrees"});
    press("i");
    const cv::Mat shot =
        pictureWhere([&](const cv::Mat& s) { return panelLine(s, 6) == "tilt: -30 degrees"; });
    EXPECT_EQ(panelLine(shot, 6), "tilt: -30 degrees");
    app->sendSignal(SIGINT);
    finish();
}

// The sensor's state in the information overlay, and what the sensor keys say without one.
TEST_F(KeysE2E, InformationOverlayTellsTheSensorsState) {
    struct Case {
        const char* sim; // FAKENECT_SIM; nullptr: the demo recording
        const char* waitFor;
        const char* state; // a pattern
    };
    const Case cases[] = {
        {"none", "no available devices found\n", "sensor: no sensor"},
        {"nodata", kOpened.c_str(), R"(sensor: stale since \d s)"},
        {"unplug:30", "connection closed\n", "sensor: unplugged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        setenv("FAKENECT_SIM", c.sim, 1);
        startWithKeys(c.waitFor);
        press("i");
        const std::regex state(c.state);
        const cv::Mat shot = pictureWhere(
            [&](const cv::Mat& s) { return std::regex_match(panelLine(s, 0), state); });
        EXPECT_TRUE(std::regex_match(panelLine(shot, 0), state)) << panelLine(shot, 0);
        if (std::string(c.sim) == "none") {
            press("Up");
            press("r");
            waitForLines({"[notice ] tilt: no sensor with a motor to tilt",
                          "[warning] recording: no sensor is streaming"});
            EXPECT_FALSE(fs::exists(saved));
            EXPECT_EQ(panelLine(shot, 6), "tilt: no motor");
        }
        app->sendSignal(SIGINT);
        finish();
        app.reset();
    }
}

} // namespace
