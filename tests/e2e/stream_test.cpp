// The program without a window (--headless, no DISPLAY) on our replay driver playing the demo
// recording, as other programs use it: its JSON lines (--json) and OSC bundles (--osc)
// against the scene's faces.txt, the face-size filter, and its endings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "program_test.h"

namespace {

using namespace e2e;
using nlohmann::json;

// The demo's camera (device.txt): zero plane at 120 mm with 0.1042 mm pixels.
const double kFocalPixels = 120.0 / (2 * 0.1042);
// The photo's face, 99 of its 512 pixels, at the scene's 800/distance pixels per photo pixel:
// 99 * 800 / focal mm at any distance.
const double kPhotoFaceMetres = 99.0 * 800.0 / kFocalPixels / 1000.0;

int mismatch(const cv::Rect& a, const cv::Rect& b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.width - b.width) +
           std::abs(a.height - b.height);
}

// The scene frame a reported frame shows: the one whose people's boxes its blobs match best
// (their sizes follow each person's sway in distance).
std::size_t sceneFrameOf(const std::vector<ScenePeople>& scene,
                         const std::vector<cv::Rect>& blobs) {
    std::size_t best = 0;
    int bestMismatch = 1 << 30;
    for (std::size_t k = 0; k < scene.size(); ++k) {
        int total = 0;
        for (const cv::Rect& b : blobs) {
            int m = 1 << 20;
            for (const Placement& p : scene[k])
                m = std::min(m, mismatch(b, p.box));
            total += m;
        }
        if (total < bestMismatch) bestMismatch = total, best = k;
    }
    return best;
}

// The person of that frame whose face a reported box lies on, or -1.
int personOf(const ScenePeople& people, const cv::Rect& box) {
    for (int p = 0; p < 3; ++p)
        if (onTheFace(box, people[std::size_t(p)].face)) return p;
    return -1;
}

// What the stream's last log line counts: the lines written and dropped.
struct StreamCounts {
    long long written = -1, dropped = -1;
};

// The log's end with --json: the sensor closed; the stream's last line, which counts the
// lines written and dropped (a warning when some were dropped); then the driver context
// cleared, the program's last line as without --json.
StreamCounts expectJsonEnd(const std::string& err) {
    const std::vector<std::string> lines = splitLines(err);
    EXPECT_GE(lines.size(), 3u) << err;
    if (lines.size() < 3) return {};
    EXPECT_EQ(lines.back(), "[verbose] ofxKinect: context cleared") << err;
    EXPECT_EQ(lines[lines.size() - 3], "[verbose] ofxKinect: device 0 connection closed") << err;
    std::smatch m;
    const std::regex last(
        R"(\[(notice |warning)\] json: ([0-9]+) lines written, ([0-9]+) dropped)");
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], m, last)) << err;
    if (m.empty()) return {};
    StreamCounts c{std::stoll(m[2]), std::stoll(m[3])};
    EXPECT_EQ(m[1] == "warning", c.dropped > 0) << m[0];
    return c;
}

class Stream : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(useReplayDemo());
        scene = readScene(fs::path(DEMO_DIR) / "faces.txt");
        ASSERT_FALSE(scene.empty()) << "no faces.txt in " << DEMO_DIR;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    }

    // The program with these arguments and no display, until it has written `frames` JSON
    // lines.
    void startStreaming(const std::vector<std::string>& args, std::size_t frames) {
        start("{\"version\":2,\"frame\":" + std::to_string(frames) + ",", "/", args);
    }
    // Ends it with the signal; the exit sequence ran and closed the sensor.
    void end(int sig) {
        app->sendSignal(sig);
        ASSERT_TRUE(app->waitForExit(seconds(60)));
        ASSERT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal();
        EXPECT_EQ(app->exitStatus(), 0);
        expectJsonEnd(app->err());
        EXPECT_EQ(countOccurrences(app->err(), " connection closed\n"), 1u) << app->err();
        EXPECT_TRUE(contains(splitLines(app->err()),
                             "[verbose] ofAppRunner: sighandler caught: " + std::to_string(sig)));
    }

    // Each line of standard output, parsed and checked against the documented fields.
    std::vector<json> frames() {
        std::vector<json> parsed;
        for (const std::string& line : splitLines(app->out())) {
            json j = json::parse(line, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
            if (j.is_discarded()) continue;
            expectDocumentedFields(j, line);
            parsed.push_back(std::move(j));
        }
        return parsed;
    }

    static void expectKeys(const json& j, const std::set<std::string>& keys,
                           const std::string& line) {
        std::set<std::string> got;
        for (auto it = j.begin(); it != j.end(); ++it)
            got.insert(it.key());
        EXPECT_EQ(got, keys) << line;
    }
    static void expectDocumentedFields(const json& j, const std::string& line) {
        ASSERT_TRUE(j.is_object()) << line;
        // The version first, the numbers before the lists.
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\{"version":2,"frame":[0-9]+,"time":)"
                                                       R"([0-9.]+,"sensorTime":[0-9]+,)"
                                                       R"("dropped":[0-9]+,"blobs":\[)")))
            << line;
        // With --track the people and the events come after the faces.
        std::set<std::string> keys = {"version", "frame", "time", "sensorTime",
                                      "dropped", "blobs", "faces"};
        if (j.contains("people")) {
            keys.insert({"people", "events"});
            EXPECT_TRUE(std::regex_search(
                line, std::regex(R"("faces":\[.*\],"people":\[.*\],"events":\[.*\]\}$)")))
                << line;
        }
        expectKeys(j, keys, line);
        for (const json& p : j.value("people", json::array())) {
            expectKeys(p,
                       {"id", "ageFrames", "ageS", "seen", "blob", "x", "y", "w", "h", "positionM",
                        "velocityMps", "faces", "faceFrames", "recentFrames"},
                       line);
            EXPECT_EQ(p["positionM"].size(), 3u) << line;
            EXPECT_EQ(p["velocityMps"].size(), 3u) << line;
            for (const json& f : p["faces"])
                expectKeys(f, {"face", "positionM"}, line);
        }
        for (const json& e : j.value("events", json::array()))
            expectKeys(e, {"type", "id", "time"}, line);
        EXPECT_EQ(j["version"], 2) << line;
        EXPECT_TRUE(j["dropped"].is_number_unsigned()) << line;
        EXPECT_TRUE(j["frame"].is_number_unsigned()) << line;
        EXPECT_TRUE(j["time"].is_number()) << line;
        EXPECT_TRUE(j["sensorTime"].is_number_unsigned()) << line;
        ASSERT_TRUE(j["blobs"].is_array() && j["faces"].is_array()) << line;
        for (const json& b : j["blobs"]) {
            expectKeys(b, {"x", "y", "w", "h", "area", "depthMm"}, line);
            for (const char* k : {"x", "y", "w", "h", "depthMm"})
                EXPECT_TRUE(b[k].is_number_integer()) << k << ": " << line;
            EXPECT_TRUE(b["area"].is_number()) << line;
        }
        for (const json& f : j["faces"]) {
            expectKeys(f, {"blob", "x", "y", "w", "h", "distanceMm", "widthM"}, line);
            for (const char* k : {"blob", "x", "y", "w", "h", "distanceMm"})
                EXPECT_TRUE(f[k].is_number_integer()) << k << ": " << line;
            EXPECT_TRUE(f["widthM"].is_number()) << line;
            // The face lies inside the box of the blob whose crop it came from.
            ASSERT_LT(f["blob"].get<std::size_t>(), j["blobs"].size()) << line;
            const json& b = j["blobs"][f["blob"].get<std::size_t>()];
            const cv::Rect face(f["x"], f["y"], f["w"], f["h"]),
                blob(b["x"], b["y"], b["w"], b["h"]);
            EXPECT_EQ(face & blob, face) << line;
        }
    }

    std::vector<ScenePeople> scene;
};

// Distances: the median reading in the face box against the scene's face distance at the
// square's centre. The face's own roundness and the sensor noise (a few mm to 2 cm at 2.5 m,
// mostly averaged out by the median) keep it within 40 mm. Widths: the photo's face,
// 0.1375 m, within the detector's own spread of the box size (a quarter either way).
constexpr int kDistanceToleranceMm = 40;
constexpr double kWidthTolerance = 0.25;

TEST_F(Stream, HeadlessJsonLinesShowTheScenesFacesWithDistancesAndWidths) {
    startStreaming({"--headless", "--json"}, 40);
    end(SIGINT);
    const std::vector<json> lines = frames();
    ASSERT_GE(lines.size(), 40u);

    // The log went to standard error, in the log's format, calibration included.
    for (const std::string& l : splitLines(app->err()))
        EXPECT_EQ(l.front(), '[') << l;
    EXPECT_TRUE(contains(splitLines(app->err()), "[notice ] zero plane dist: 120mm"));

    // The depth frames move on.
    EXPECT_GT(lines.back()["sensorTime"].get<long long>(),
              lines.front()["sensorTime"].get<long long>());
    std::map<int, int> seen; // person: frames with their face
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& j = lines[i];
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j["frame"], i + 1);
        EXPECT_EQ(j["dropped"], 0); // a file takes every line
        if (i > 0) {
            EXPECT_GE(j["time"].get<double>(), lines[i - 1]["time"].get<double>());
            // A frame whose depth did not change since the last one (only a new camera
            // picture came in, as on a loaded machine) keeps the depth frame's time.
            EXPECT_GE(j["sensorTime"].get<long long>(),
                      lines[i - 1]["sensorTime"].get<long long>());
        }
        // Three people, each a blob at their distance, each with a face.
        ASSERT_EQ(j["blobs"].size(), 3u);
        EXPECT_EQ(j["faces"].size(), 3u);
        std::vector<cv::Rect> blobs;
        for (const json& b : j["blobs"])
            blobs.emplace_back(b["x"], b["y"], b["w"], b["h"]);
        const ScenePeople& people = scene[sceneFrameOf(scene, blobs)];
        for (const json& f : j["faces"]) {
            const cv::Rect box(f["x"], f["y"], f["w"], f["h"]);
            const int p = personOf(people, box);
            ASSERT_GE(p, 0) << "face at " << box << " is on nobody's face";
            ++seen[p];
            const Placement& truth = people[std::size_t(p)];
            EXPECT_NEAR(f["distanceMm"].get<int>(), truth.faceMm, kDistanceToleranceMm)
                << "person " << p;
            EXPECT_NEAR(f["widthM"].get<double>(), kPhotoFaceMetres,
                        kPhotoFaceMetres * kWidthTolerance)
                << "person " << p;
            // The blob it came from is that person, at about the face's distance.
            const json& b = j["blobs"][f["blob"].get<std::size_t>()];
            EXPECT_GT((cv::Rect(b["x"], b["y"], b["w"], b["h"]) & truth.box).area(),
                      truth.box.area() * 3 / 4);
            EXPECT_NEAR(b["depthMm"].get<int>(), truth.faceMm, 150) << "person " << p;
        }
    }
    EXPECT_EQ(seen.size(), 3u);
}

// With --track: the demo's three people are confirmed within the first lines (three entered
// events, reported at the time of the line before), keep their ids 1 to 3 on every line after
// it, each at about their blob's depth, with the face of their blob on nearly every line;
// nobody leaves.
TEST_F(Stream, TrackKeepsTheDemosThreePeopleUnderTheirIds) {
    startStreaming({"--headless", "--json", "--track"}, 30);
    end(SIGINT);
    const std::vector<json> lines = frames();
    ASSERT_GE(lines.size(), 30u);
    EXPECT_EQ(lines[0]["people"], json::array());
    // The first line with people (the second one, unless a first frame came without depth).
    std::size_t confirmed = 1;
    while (confirmed < 4 && lines[confirmed]["people"].empty())
        ++confirmed;
    ASSERT_LT(confirmed, 4u);
    std::vector<json> events;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const json& e : lines[i]["events"]) {
            EXPECT_EQ(i, confirmed) << e.dump();
            events.push_back(e);
        }
    ASSERT_EQ(events.size(), 3u);
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(events[std::size_t(id - 1)]["type"], "entered");
        EXPECT_EQ(events[std::size_t(id - 1)]["id"], id);
        EXPECT_EQ(events[std::size_t(id - 1)]["time"], lines[confirmed - 1]["time"]);
    }
    std::map<int, std::size_t> withFace;
    for (std::size_t i = confirmed; i < lines.size(); ++i) {
        const json& j = lines[i];
        SCOPED_TRACE(j.dump());
        ASSERT_EQ(j["people"].size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const json& p = j["people"][k];
            EXPECT_EQ(p["id"], k + 1);
            EXPECT_EQ(p["ageFrames"], i - confirmed + 2);
            ASSERT_TRUE(p["seen"].get<bool>());
            const json& b = j["blobs"][p["blob"].get<std::size_t>()];
            EXPECT_EQ(cv::Rect(p["x"], p["y"], p["w"], p["h"]),
                      cv::Rect(b["x"], b["y"], b["w"], b["h"]));
            EXPECT_NEAR(p["positionM"][2].get<double>(), b["depthMm"].get<int>() / 1000.0, 0.1);
            for (const json& f : p["faces"])
                EXPECT_EQ(j["faces"][f["face"].get<std::size_t>()]["blob"], p["blob"]);
            if (p["faces"].size() == 1) ++withFace[p["id"].get<int>()];
        }
    }
    const std::size_t tracked = lines.size() - confirmed;
    for (int id = 1; id <= 3; ++id)
        EXPECT_GE(withFace[id] * 10, tracked * 9) << "person " << id << "'s face";
}

// The filter drops faces by their real width; the blobs stay. The photo's face is 0.1375 m.
TEST_F(Stream, FaceSizeKeepsOnlyFacesOfThatRealWidth) {
    struct Case {
        const char* range;
        std::size_t faces;
    };
    for (const Case& c : {Case{"0.1:0.2", 3}, Case{"0.2:0.5", 0}, Case{"0.05:0.1", 0}}) {
        SCOPED_TRACE(c.range);
        startStreaming({"--headless", "--json", "--face-size", c.range}, 10);
        end(SIGTERM);
        for (const json& j : frames()) {
            EXPECT_EQ(j["blobs"].size(), 3u) << j.dump();
            EXPECT_EQ(j["faces"].size(), c.faces) << j.dump();
        }
    }
}

// Each line reaches a pipe as its frame is processed, not when the output's buffer fills: on
// a recording of the demo's first frame and a second one 8000 s later, the first line comes
// while the program waits for the second frame.
TEST_F(Stream, TheFirstJsonLineReachesAPipeBeforeTheNextFrame) {
    TempDir recording;
    const fs::path demo = DEMO_DIR;
    fs::copy_file(demo / "device.txt", recording.path() / "device.txt");
    const std::vector<std::pair<std::string, std::string>> files{
        {"d-1000.000000-0.pgm", "d-1000.000000-0.pgm"},
        {"r-1000.004000-0.ppm", "r-1000.004000-0.ppm"},
        {"d-1000.033333-1.pgm", "d-9000.000000-1.pgm"},
        {"r-1000.037333-1.ppm", "r-9000.004000-1.ppm"}};
    std::string index;
    for (const auto& [from, to] : files) {
        fs::copy_file(demo / from, recording.path() / to);
        index += to + "\n";
    }
    recording.write("INDEX.txt", index);
    setenv("FAKENECT_PATH", recording.path().c_str(), 1);
    startStreaming({"--headless", "--json"}, 1);
    end(SIGINT);
}

// A cascade named relative to where the program was started is that file once the kit has
// moved to the program's own directory: its faces are found.
TEST_F(Stream, ACascadeNamedRelativeToTheStartingDirectoryIsUsed) {
    TempDir here;
    fs::copy_file(fs::path(KINECT_FACES).parent_path() / "../../../data" /
                      "haarcascade_frontalface_alt3.xml",
                  here.path() / "faces.xml");
    start("{\"version\":2,\"frame\":3,", here.path().string(),
          {"--headless", "--json", "--cascade", "faces.xml"});
    end(SIGINT);
    EXPECT_EQ(app->err().find("couldn't load Haar cascade"), std::string::npos) << app->err();
    const std::vector<json> lines = frames();
    ASSERT_GE(lines.size(), 3u);
    for (const json& j : lines)
        EXPECT_EQ(j["faces"].size(), 3u) << j.dump();
}

// A reader that stops reading (here: head) ends the program through its orderly exit.
TEST_F(Stream, ClosedStandardOutputEndsTheProgramInOrder) {
    TempDir dir;
    const fs::path script = dir.path() / "head.sh";
    std::ofstream(script) << "'" << KINECT_FACES << "' --headless --json 2>'"
                          << (dir.path() / "err").string() << "' | head -n 3\n"
                          << "exit ${PIPESTATUS[0]}\n";
    ChildProcess shell({"/bin/bash", script.string()}, options);
    ASSERT_TRUE(shell.waitForExit(seconds(60)));
    ASSERT_TRUE(shell.exitedNormally());
    EXPECT_EQ(shell.exitStatus(), 0) << "the program's status";
    EXPECT_EQ(splitLines(shell.out()).size(), 3u);
    const std::string err = readFile(dir.path() / "err");
    EXPECT_TRUE(contains(splitLines(err), "[notice ] standard output closed (Broken pipe): ending"))
        << err;
    // SIGPIPE is ignored with --json: the closed pipe is a failed write, not a signal.
    EXPECT_EQ(countOccurrences(err, "sighandler caught: " + std::to_string(SIGPIPE)), 0u) << err;
    expectJsonEnd(err);
}

// A write that fails for another reason (here: a full disk) loses frames: an error, status 1,
// and the same orderly end.
TEST_F(Stream, FailedWriteEndsTheProgramWithAnError) {
    TempDir dir;
    const fs::path script = dir.path() / "full.sh";
    std::ofstream(script) << "exec '" << KINECT_FACES << "' --headless --json 2>'"
                          << (dir.path() / "err").string() << "' >/dev/full\n";
    ChildProcess shell({"/bin/bash", script.string()}, options);
    ASSERT_TRUE(shell.waitForExit(seconds(60)));
    ASSERT_TRUE(shell.exitedNormally());
    EXPECT_EQ(shell.exitStatus(), 1) << "the program's status";
    const std::string err = readFile(dir.path() / "err");
    EXPECT_TRUE(contains(splitLines(err), "[ error ] couldn't write the JSON lines to standard "
                                          "output (No space left on device): ending"))
        << err;
    EXPECT_EQ(countOccurrences(err, "standard output closed"), 0u) << err;
    expectJsonEnd(err);
}

class StreamToFifo : public Stream {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Stream::SetUp());
        fifo = std::make_unique<Fifo>(dir.path() / "lines");
        ASSERT_TRUE(fifo->ok()) << std::strerror(errno);
        // The program's standard output is the FIFO; its log, standard error, is captured.
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/bash", "-c", "exec \"$0\" --headless --json >\"$1\"",
                                     KINECT_FACES, fifo->path().string()},
            options);
        ASSERT_TRUE(app->started());
    }
    // SIGINT, then its orderly end: measured from the signal to the end, which the reader's
    // `read` may go on with meanwhile.
    double interruptAndTime(const std::function<void()>& whileEnding) {
        const auto signalled = std::chrono::steady_clock::now();
        app->sendSignal(SIGINT);
        whileEnding();
        EXPECT_TRUE(app->waitForExit(seconds(30))) << app->err();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_TRUE(app->exitedNormally()) << "killed by signal " << app->termSignal();
        EXPECT_EQ(app->exitStatus(), 0) << app->err();
        EXPECT_EQ(countOccurrences(app->err(), " connection closed\n"), 1u) << app->err();
        return took;
    }
    static constexpr const char* kDropsSoFar = " lines dropped so far: the reader falls behind";

    TempDir dir;
    std::unique_ptr<Fifo> fifo;
};

// A reader that holds the pipe open and never reads: once the pipe and then the queue are
// full, lines are dropped and counted, the frame loop going on; a signal ends the program in
// order within a second (the bound here leaves room for a loaded machine); the last log line
// counts the lines dropped, and the pipe holds whole lines only, the first ones, each written
// before any was dropped.
TEST_F(StreamToFifo, AReaderThatNeverReadsHoldsUpNeitherTheFramesNorTheEnd) {
    ASSERT_TRUE(app->waitForError(kDropsSoFar, seconds(60))) << app->err() << howItEnded();
    const double took = interruptAndTime([] {});
    EXPECT_LT(took, 1.5) << app->err();
    const StreamCounts counts = expectJsonEnd(app->err());
    EXPECT_GT(counts.dropped, 0);
    // The count logged while it ran is part of the last one.
    std::smatch m;
    const std::string err = app->err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex(std::string("([0-9]+)") + kDropsSoFar)));
    EXPECT_LE(std::stoll(m[1]), counts.dropped);

    std::string data;
    ASSERT_TRUE(fifo->readToEnd(data, seconds(10)));
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\n') << "a line cut short";
    const std::vector<std::string> lines = takeLines(data);
    EXPECT_EQ(static_cast<long long>(lines.size()), counts.written);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json j = json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not JSON: " << lines[i];
        expectDocumentedFields(j, lines[i]);
        EXPECT_EQ(j["frame"], i + 1) << lines[i];
        EXPECT_EQ(j["dropped"], 0) << lines[i];
    }
}

// A reader slower than the frames, whatever their rate: it reads only once lines are being
// dropped (the count's log line, at most once a second), then all the pipe holds, three
// times. It gets whole lines only, in order, each counting the lines dropped before it, so
// that the gaps in the frame numbers are exactly the lines the count grew by. It goes on
// reading while the program ends, which then writes what it holds.
TEST_F(StreamToFifo, ASlowReaderGetsWholeLinesThatCountTheDroppedOnes) {
    std::string data;
    std::vector<std::string> lines;
    const auto limit = std::chrono::steady_clock::now() + seconds(60);
    for (std::size_t reports = 1; reports <= 3; ++reports) {
        while (countOccurrences(app->err(), kDropsSoFar) < reports &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(countOccurrences(app->err(), kDropsSoFar), reports) << app->err() << howItEnded();
        // In small reads, which cut lines anywhere: the lines are whole in the stream.
        for (std::string got; !(got = fifo->readSome(512)).empty();)
            data += got;
        for (std::string& l : takeLines(data))
            lines.push_back(std::move(l));
    }
    bool ended = false;
    const double took = interruptAndTime([&] { ended = fifo->readToEnd(data, seconds(30)); });
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 1.5) << app->err();
    EXPECT_TRUE(data.empty() || data.back() == '\n') << "a line cut short";
    for (std::string& l : takeLines(data))
        lines.push_back(std::move(l));
    EXPECT_TRUE(data.empty()) << "a line cut short: " << data;
    const StreamCounts counts = expectJsonEnd(app->err());
    EXPECT_EQ(static_cast<long long>(lines.size()), counts.written);

    json previous;
    for (const std::string& line : lines) {
        const json j = json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not JSON: " << line;
        expectDocumentedFields(j, line);
        if (!previous.is_null()) {
            EXPECT_EQ(j["frame"].get<long long>() - previous["frame"].get<long long>() - 1,
                      j["dropped"].get<long long>() - previous["dropped"].get<long long>())
                << previous.dump() << "\n"
                << line;
        }
        previous = j;
    }
    EXPECT_GT(previous["dropped"].get<long long>(), 0) << "no line after a drop";
    EXPECT_GE(counts.dropped, previous["dropped"].get<long long>());
}

// What an OSC receiver got: each message's address, type tags and arguments as numbers.
struct Received {
    std::vector<std::string> paths, types;
    std::vector<std::vector<double>> values;
    int frames() const { return int(std::count(paths.begin(), paths.end(), "/kinectfaces/frame")); }
    void add(const char* path, const char* tags, lo_arg** argv, int argc) {
        paths.push_back(path);
        types.push_back(tags);
        std::vector<double> v;
        // liblo's arguments lie unaligned in the packet: read their four bytes.
        for (int i = 0; i < argc; ++i) {
            int32_t asInt;
            float asFloat;
            std::memcpy(&asInt, argv[i], sizeof asInt);
            std::memcpy(&asFloat, argv[i], sizeof asFloat);
            v.push_back(tags[i] == 'i' ? asInt : asFloat);
        }
        values.push_back(v);
    }
};

uint32_t bigEndian32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

// One bundle with an immediate time tag as a datagram: its messages; false if it is not one.
bool addBundle(const std::vector<char>& data, Received& got) {
    if (data.size() < 16 || std::memcmp(data.data(), "#bundle\0", 8) != 0 ||
        bigEndian32(&data[8]) != 0 || bigEndian32(&data[12]) != 1)
        return false;
    for (std::size_t at = 16; at < data.size();) {
        if (at + 4 > data.size()) return false;
        const std::size_t size = bigEndian32(&data[at]);
        if (at + 4 + size > data.size()) return false;
        std::vector<char> message(data.begin() + long(at + 4), data.begin() + long(at + 4 + size));
        int result = 0;
        lo_message m = lo_message_deserialise(message.data(), size, &result);
        if (!m) return false;
        got.add(message.data(), lo_message_get_types(m), lo_message_get_argv(m),
                lo_message_get_argc(m));
        lo_message_free(m);
        at += 4 + size;
    }
    return true;
}

// OSC: a receiver on liblo's server side (IPv4) or on a UDP socket of its own (IPv6, which
// liblo's server does not listen on) gets one bundle per frame with the frame, blob and face
// messages of the documented types, the faces where the scene put them.
class StreamOsc : public Stream {
protected:
    // Runs the program with --osc TARGET until `got` holds 30 frames, with `receive` waiting
    // for the next packet.
    template <class Receive> void runUntilThirtyFrames(const std::string& target, Receive receive) {
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{KINECT_FACES, "--headless", "--osc", target}, options);
        ASSERT_TRUE(app->started());
        const auto deadline = std::chrono::steady_clock::now() + seconds(60);
        while (got.frames() < 30 && std::chrono::steady_clock::now() < deadline)
            receive();
        app->sendSignal(SIGINT);
        ASSERT_TRUE(app->waitForExit(seconds(60)));
        EXPECT_EQ(app->exitStatus(), 0);
    }
    void expectFramesBlobsAndFaces();
    Received got;
};

void StreamOsc::expectFramesBlobsAndFaces() {
    // Bundles in order: a frame message, then its blobs, then its faces.
    int frames = 0, blobsLeft = 0, facesLeft = 0;
    std::vector<cv::Rect> blobs;
    for (std::size_t m = 0; m < got.paths.size(); ++m) {
        const std::string& path = got.paths[m];
        const std::vector<double>& v = got.values[m];
        if (path == "/kinectfaces/frame") {
            EXPECT_EQ(blobsLeft + facesLeft, 0) << "a frame's messages were cut short";
            ASSERT_EQ(got.types[m], "ifii");
            ++frames;
            EXPECT_EQ(v[0], frames); // UDP on the loopback loses nothing at this rate
            blobsLeft = int(v[2]);
            facesLeft = int(v[3]);
            blobs.clear();
            EXPECT_EQ(blobsLeft, 3);
            EXPECT_EQ(facesLeft, 3);
        } else if (path == "/kinectfaces/blob") {
            ASSERT_EQ(got.types[m], "iiiiifi");
            EXPECT_EQ(v[0], 3 - blobsLeft--);
            blobs.emplace_back(int(v[1]), int(v[2]), int(v[3]), int(v[4]));
        } else if (path == "/kinectfaces/face") {
            ASSERT_EQ(got.types[m], "iiiiiifi");
            EXPECT_EQ(blobsLeft, 0);
            EXPECT_EQ(v[0], 3 - facesLeft--);
            const cv::Rect box{int(v[1]), int(v[2]), int(v[3]), int(v[4])};
            const ScenePeople& people = scene[sceneFrameOf(scene, blobs)];
            const int p = personOf(people, box);
            ASSERT_GE(p, 0) << "face at " << box << " is on nobody's face";
            EXPECT_NEAR(v[5], people[std::size_t(p)].faceMm, kDistanceToleranceMm);
            EXPECT_NEAR(v[6], kPhotoFaceMetres, kPhotoFaceMetres * kWidthTolerance);
        } else {
            ADD_FAILURE() << "unexpected address " << path;
        }
    }
    EXPECT_GE(frames, 30);
}

TEST_F(StreamOsc, BundlesCarryTheFramesBlobsAndFaces) {
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_NE(server, nullptr);
    lo_server_add_method(
        server, nullptr, nullptr,
        [](const char* path, const char* types, lo_arg** argv, int argc, lo_message,
           void* data) -> int {
            static_cast<Received*>(data)->add(path, types, argv, argc);
            return 0;
        },
        &got);
    const int port = lo_server_get_port(server);
    runUntilThirtyFrames("127.0.0.1:" + std::to_string(port),
                         [&] { lo_server_recv_noblock(server, 100); });
    lo_server_free(server);
    expectFramesBlobsAndFaces();
}

TEST_F(StreamOsc, BundlesReachAnIpv6Receiver) {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    bool allBundles = true;
    runUntilThirtyFrames("[::1]:" + std::to_string(ntohs(address.sin6_port)), [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) return;
        std::vector<char> data(65536);
        const ssize_t n = recv(fd, data.data(), data.size(), 0);
        data.resize(n > 0 ? std::size_t(n) : 0);
        allBundles = addBundle(data, got) && allBundles;
    });
    close(fd);
    EXPECT_TRUE(allBundles) << "a datagram was not one bundle";
    expectFramesBlobsAndFaces();
}

} // namespace
