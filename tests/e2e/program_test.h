#pragma once
// The real program as a child process on this test's display, and the checks of its window
// picture against the demo scene's people and faces (the recording's faces.txt). Used by the
// tests over our replay driver and by those over the real libfreenect on the USB emulator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "desktop.h"
#include "temp_dir.h"
#include "text_lines.h"
#include "text_reader.h"

namespace e2e {

namespace fs = std::filesystem;
using std::chrono::seconds;

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Where the demo scene put its three people in one frame (colour image pixels): the
// person's bounding box, the face's square and its distance, from the recording's faces.txt.
struct Placement {
    cv::Rect box, face;
    int faceMm = 0; // the face's distance at its square's centre
};
using ScenePeople = std::array<Placement, 3>;

// One entry per frame of the loop; empty when faces.txt is missing or malformed.
inline std::vector<ScenePeople> readScene(const fs::path& file) {
    std::ifstream in(file);
    std::vector<ScenePeople> frames;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::size_t frame = 0, person = 0;
        Placement p;
        if (!(fields >> frame >> person >> p.box.x >> p.box.y >> p.box.width >> p.box.height >>
              p.face.x >> p.face.y >> p.face.width >> p.face.height >> p.faceMm) ||
            person >= 3 || frame > frames.size())
            return {};
        if (frame == frames.size()) frames.emplace_back();
        frames[frame][person] = p;
    }
    return frames;
}

inline bool isColour(const cv::Vec3b& p, int r, int g, int b) {
    return p[2] == r && p[1] == g && p[0] == b;
}

// Pixels of an exact colour inside a rectangle.
inline int countColour(const cv::Mat& img, cv::Rect r, int red, int green, int blue) {
    r &= cv::Rect(0, 0, img.cols, img.rows);
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            n += isColour(img.at<cv::Vec3b>(y, x), red, green, blue);
    return n;
}

inline bool isWhite(const cv::Mat& img, int x, int y) {
    return x >= 0 && y >= 0 && x < img.cols && y < img.rows &&
           isColour(img.at<cv::Vec3b>(y, x), 255, 255, 255);
}

// White 1-pixel rectangle outlines inside the area, at least minSide on each side, as the
// rectangles the program drew: (x, y) the top-left corner, the outline through x + width and
// y + height. A solid white patch is no outline.
inline std::vector<cv::Rect> findBoxes(const cv::Mat& img, const cv::Rect& area, int minSide) {
    struct Run {
        int y, first, last; // columns first..last white on row y
    };
    std::vector<Run> runs;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width;) {
            if (!isWhite(img, x, y)) {
                ++x;
                continue;
            }
            const int first = x;
            while (x < area.x + area.width && isWhite(img, x, y))
                ++x;
            if (x - 1 - first >= minSide) runs.push_back({y, first, x - 1});
        }
    std::vector<cv::Rect> boxes;
    for (const Run& top : runs)
        for (const Run& bottom : runs) {
            if (bottom.y - top.y < minSide || top.first != bottom.first || top.last != bottom.last)
                continue;
            bool sides = true, hollow = false;
            for (int y = top.y; y <= bottom.y && sides; ++y)
                sides = isWhite(img, top.first, y) && isWhite(img, top.last, y);
            for (int x = top.first + 1; x < top.last && !hollow; ++x)
                hollow = !isWhite(img, x, top.y + 1);
            if (sides && hollow)
                boxes.emplace_back(top.first, top.y, top.last - top.first, bottom.y - top.y);
        }
    return boxes;
}

// A drawn box lies on the expected face when its centre is within a quarter of the face's side
// (the detector's own spread) plus two pixels (the colour frame may be one off the depth
// frame that placed the crop) and its side is within a third of the face's.
inline bool onTheFace(const cv::Rect& box, const cv::Rect& face) {
    const double dx = (box.x + box.width / 2.0) - (face.x + face.width / 2.0);
    const double dy = (box.y + box.height / 2.0) - (face.y + face.height / 2.0);
    const double ratio = double(box.width) / face.width;
    return std::hypot(dx, dy) <= face.width / 4.0 + 2 && ratio >= 0.75 && ratio <= 1.33;
}

// Up to `chars` glyphs of this colour from x on baseline y.
inline std::string readText(const cv::Mat& shot, int x, int y, int chars, int r, int g, int b) {
    return readBitmapText(
        [&](int px, int py) {
            return px >= 0 && py >= 0 && px < shot.cols && py < shot.rows &&
                   isColour(shot.at<cv::Vec3b>(py, px), r, g, b);
        },
        x, y, chars);
}

// The status line as the window shows it: white glyphs from x = 20 on baseline 700.
inline std::string statusText(const cv::Mat& shot) {
    return readText(shot, 20, 700, (shot.cols - 20) / 8, 255, 255, 255);
}

inline cv::Rect toDepthView(const cv::Rect& r, int margin) {
    const double s = 400.0 / 640;
    return cv::Rect(int(r.x * s) - margin, int(r.y * s) - margin, int(r.width * s) + 2 * margin,
                    int(r.height * s) + 2 * margin);
}

// The demo's colour frames in order as the window's camera view shows them: gray, scaled to
// 400 x 300 (linearly, as the view's texture is drawn).
inline const std::vector<cv::Mat>& demoCameraViews() {
    static const std::vector<cv::Mat> views = [] {
        std::vector<cv::Mat> v;
        std::ifstream index(fs::path(DEMO_DIR) / "INDEX.txt");
        for (std::string file; std::getline(index, file);) {
            if (file.rfind("r-", 0) != 0) continue;
            const cv::Mat colour = cv::imread((fs::path(DEMO_DIR) / file).string());
            if (colour.empty()) return std::vector<cv::Mat>();
            cv::Mat gray, view;
            cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
            cv::resize(gray, view, cv::Size(400, 300), 0, 0, cv::INTER_LINEAR);
            v.push_back(view);
        }
        return v;
    }();
    return views;
}

// The demo frame the picture shows: the one whose colour image is nearest its camera view.
// The program plays a loop, and the picture is taken whenever it comes, so it may be any
// frame; -1 without the demo's frames.
inline long shownFrame(const cv::Mat& shot) {
    cv::Mat view;
    cv::cvtColor(shot(cv::Rect(400, 0, 400, 300)), view, cv::COLOR_BGR2GRAY);
    long best = -1;
    double nearest = 0;
    const std::vector<cv::Mat>& views = demoCameraViews();
    for (std::size_t f = 0; f < views.size(); ++f) {
        const double d = cv::norm(view, views[f], cv::NORM_L1);
        if (best < 0 || d < nearest) best = long(f), nearest = d;
    }
    return best;
}

// The window picture of the demo scene: the status line with three faces and a rate below 25,
// the blob overlay around the three people of the frame shown and nowhere else, the gallery
// of their crops with a white box on each face where the scene put it.
inline void expectSceneInPicture(const cv::Mat& shot, const std::vector<ScenePeople>& scene) {
    // Status line, read glyph by glyph: three faces and a rate in the stream format of a
    // float (at most 6 significant digits, no trailing zeros).
    const std::string status = statusText(shot);
    const std::string prefix = "Number of Faces Detected: 3, fps: ";
    ASSERT_EQ(status.substr(0, prefix.size()), prefix) << status;
    const std::string rate = status.substr(prefix.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rate, m, std::regex(R"((0|[1-9][0-9]*)(\.[0-9]*[1-9])?)")))
        << status;
    // Significant digits: all but the point and the zeros before the first other digit.
    const std::size_t leading = rate.find_first_not_of("0.");
    EXPECT_LE(rate.size() - (m[2].matched ? 1 : 0) -
                  (leading == std::string::npos
                       ? 0
                       : std::count(rate.begin(), rate.begin() + long(leading), '0')),
              6u)
        << rate;
    // No lower bound: after a start that took over a second (a loaded machine) the estimate
    // is rightly near 0 for a while and climbs by 1 % a pass.
    EXPECT_LT(std::stod(rate), 25.0) << status;

    // Blob overlay: the magenta rectangles lie around the three people of the frame shown
    // (the blobs' depth frame may be one off the colour frame shown) and nowhere else.
    const long shown = shownFrame(shot);
    ASSERT_GE(shown, 0) << "the demo's colour frames cannot be read from " << DEMO_DIR;
    ASSERT_LT(std::size_t(shown), scene.size());
    cv::Mat elsewhere = shot(cv::Rect(0, 0, 400, 300)).clone();
    for (std::size_t i = 0; i < 3; ++i) {
        const cv::Rect around = toDepthView(scene[std::size_t(shown)][i].box, 8);
        EXPECT_GT(countColour(shot, around, 221, 0, 204), 100)
            << "person " << i << ", frame " << shown;
        EXPECT_GT(countColour(shot, around, 0, 255, 255), 100)
            << "outline of person " << i << ", frame " << shown;
        elsewhere(around & cv::Rect(0, 0, 400, 300)).setTo(cv::Scalar(0, 0, 0));
    }
    EXPECT_EQ(countColour(elsewhere, cv::Rect(0, 0, 400, 300), 221, 0, 204), 0)
        << "frame " << shown;

    // Gallery row: three crops of the people's sizes, 10 pixels apart, from x = 0.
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
        if (i > 0) {
            EXPECT_EQ(runs[i].first - runs[i - 1].second, 10) << "gap before crop " << i;
        }
        // The crop's height: its last row with anything but background above the status line.
        const int left = runs[i].first, width = runs[i].second - runs[i].first;
        int height = 0;
        for (int y = 300; y < 680; ++y)
            if (countColour(shot, cv::Rect(left, y, width, 1), 100, 100, 100) < width)
                height = y - 300 + 1;
        // The frame whose person this crop shows: the one of the nearest size. The crop is
        // the blob's box, which is the person's box up to a pixel of sensor noise.
        std::size_t k = 0;
        int mismatch = 1 << 30;
        for (std::size_t f = 0; f < scene.size(); ++f) {
            const cv::Rect& b = scene[f][i].box;
            const int d = std::abs(b.width - width) + std::abs(b.height - height);
            if (d < mismatch) mismatch = d, k = f;
        }
        EXPECT_LE(mismatch, 4) << "crop " << i << " is " << width << "x" << height << ", person "
                               << i << " never is";
        // A white box on the face, where the scene put it in that frame.
        const Placement& p = scene[k][i];
        const cv::Rect expected(left + p.face.x - p.box.x, 300 + p.face.y - p.box.y, p.face.width,
                                p.face.height);
        const auto boxes =
            findBoxes(shot, cv::Rect(left, 300, width, height), p.face.width * 3 / 4);
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                [&](const cv::Rect& b) { return onTheFace(b, expected); }))
            << "crop " << i << " (frame " << k << "): no box near " << expected << " among "
            << boxes.size() << " boxes" << (boxes.empty() ? "" : ", first ")
            << (boxes.empty() ? cv::Rect() : boxes.front());
    }

    // The strip right of the views stays background.
    EXPECT_EQ(countColour(shot, cv::Rect(800, 0, 224, 300), 100, 100, 100), 224 * 300);
}

// A FIFO that the test holds open for reading and reads only as it says. Its pipe holds one
// page, so that a reader that does not keep up is behind within the first frames.
class Fifo {
public:
    explicit Fifo(const fs::path& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 && fcntl(fd_, F_SETPIPE_SZ, 4096) < 0) close(std::exchange(fd_, -1));
    }
    ~Fifo() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    const fs::path& path() const { return path_; }
    // Up to `most` bytes the pipe holds now, or "" without waiting.
    std::string readSome(std::size_t most) {
        std::string data(most, '\0');
        const ssize_t n = read(fd_, data.data(), most);
        data.resize(n > 0 ? std::size_t(n) : 0);
        return data;
    }
    // Everything until the writer has closed its end; false if it has not within the limit.
    bool readToEnd(std::string& data, seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n == 0) return true; // end of file: no writer left
            if (n > 0) data.append(buffer, std::size_t(n));
        }
        return false;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// Whole lines from the front of data, which keeps what follows the last newline.
inline std::vector<std::string> takeLines(std::string& data) {
    std::vector<std::string> lines;
    for (std::size_t end; (end = data.find('\n')) != std::string::npos; data.erase(0, end + 1))
        lines.push_back(data.substr(0, end));
    return lines;
}

// A test that starts the program (KINECT_FACES) and looks at its console and window.
class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (app && !app->waitForExit(seconds(0))) {
            app->sendSignal(SIGKILL);
            app->waitForExit(seconds(10));
        }
        if (HasFailure()) {
            shots.keep();
            std::cerr << "screenshots and logs kept in " << shots.path() << "\n";
        }
    }

#ifdef REPLAY_LIB_DIR
    // The program on our replay driver (the tests built on it), playing the demo recording.
    void useReplayDemo() {
        ASSERT_TRUE(fs::exists(fs::path(DEMO_DIR) / "INDEX.txt"))
            << "no demo recording in " << DEMO_DIR << " (scripts/setup-data.sh makes it)";
        setenv("LD_LIBRARY_PATH", REPLAY_LIB_DIR, 1);
        setenv("FAKENECT_PATH", DEMO_DIR, 1);
        unsetenv("FAKENECT_SIM");
    }
#endif

    void start(const std::string& waitFor, const std::string& cwd = "/",
               const std::vector<std::string>& args = {}) {
        ChildProcess::Options o = options;
        o.cwd = cwd;
        std::vector<std::string> argv{KINECT_FACES};
        argv.insert(argv.end(), args.begin(), args.end());
        app = std::make_unique<ChildProcess>(argv, o);
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(app->waitForOutput(waitFor, seconds(60)))
            << app->out() << app->err() << howItEnded();
    }
    // How the program ended, for a failure's message; "" while it runs.
    std::string howItEnded() {
        if (!app->waitForExit(seconds(0))) return "";
        return app->exitedNormally()
                   ? "(exited with status " + std::to_string(app->exitStatus()) + ")"
                   : "(killed by signal " + std::to_string(app->termSignal()) + ")";
    }
    void finish() {
        ASSERT_TRUE(app->waitForExit(seconds(60))) << app->out();
        ASSERT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal();
        EXPECT_EQ(app->exitStatus(), 0);
    }
    // The window's picture, 1024 x 768, BGR.
    cv::Mat screenshot(const std::string& id) {
        const std::string path = (shots.path() / "window.png").string();
        runTool({IMPORT, "-window", id, path});
        return cv::imread(path, cv::IMREAD_COLOR);
    }
    // The first picture with a status line: the program has shown a frame with its blobs.
    // Empty when the window is not 1024 x 768.
    cv::Mat pictureWithStatus(const std::string& id) {
        cv::Mat shot;
        const auto deadline = std::chrono::steady_clock::now() + seconds(60);
        do {
            shot = screenshot(id);
            if (shot.cols != 1024 || shot.rows != 768) return cv::Mat();
        } while (statusText(shot).empty() && std::chrono::steady_clock::now() < deadline);
        return shot;
    }
    // The picture once the program shows its blobs, then SIGINT and the program's end.
    cv::Mat pictureThenSigint() {
        const std::string id = windowOf(app->pid());
        EXPECT_FALSE(id.empty());
        const cv::Mat shot = id.empty() ? cv::Mat() : pictureWithStatus(id);
        app->sendSignal(SIGINT);
        finish();
        return shot;
    }
    std::vector<std::string> lines() const {
        return splitLines(app->out());
    }
    // The console's first lines.
    void expectFirstLines(const std::vector<std::string>& head) const {
        const auto l = lines();
        ASSERT_GE(l.size(), head.size()) << app->out();
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + long(head.size())), head);
    }

    // The sensor's lines at an orderly end: every connection opened was closed, and the
    // driver context was cleared last.
    void expectOrderlyEnd() {
        const auto l = lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l.back(), "[verbose] ofxKinect: context cleared") << app->out();
        EXPECT_EQ(countOccurrences(app->out(), " connection closed\n"),
                  countOccurrences(app->out(), " connection opened\n"))
            << app->out();
    }

    ChildProcess::Options options; // how start runs the program, but for its folder
    TempDir shots;
    std::unique_ptr<ChildProcess> app;
};

} // namespace e2e
