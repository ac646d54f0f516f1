// Every frame of the demo recording and of the test scenes, run through the application's
// real update, must give the same band mask, gray camera image, blob records, crops, faces
// and log lines as the recorded hashes in frame_hashes.txt, which were taken from the
// tracker before its per-frame work was made faster. A change that alters any of them shows
// here with the scene, the frame and what differs.
//
// To record the hashes anew (only when the inputs themselves changed, for instance a new
// demo recording, and from a tree whose results are trusted), from the tests' run directory:
//   cd build/default/apps/tests/bin
//   KF_FRAME_HASHES_WRITE=/path/to/tests/app/frame_hashes.txt ../../../tests/app/app_tests
//       --gtest_filter='FrameHashes.*'
#include "depth_scene.h"
#include "driver_reset.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "photos.h"
#include "scene_frames.h"
#include "working_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits: enough to tell one frame's results from another's.
class Hash {
public:
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h_ ^= p[i];
            h_ *= 1099511628211ull;
        }
    }
    template <class T> void value(const T& v) { bytes(&v, sizeof v); }
    void rect(const ofRectangle& r) { value(r.x), value(r.y), value(r.width), value(r.height); }
    std::string hex() const {
        char s[17];
        std::snprintf(s, sizeof s, "%016" PRIx64, h_);
        return s;
    }

private:
    uint64_t h_ = 1469598103934665603ull;
};

void imageInto(Hash& h, ofxCvGrayscaleImage& image) {
    h.value(image.width), h.value(image.height);
    const unsigned char* p = image.getPixels();
    if (p) h.bytes(p, static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
}

// What one new frame leaves behind, item by item.
struct FrameHashes {
    std::string input, mask, gray, blobs, crops, faces, log;

    std::string line(const std::string& scene, size_t frame) const {
        return scene + " " + std::to_string(frame) + " input=" + input + " mask=" + mask +
               " gray=" + gray + " blobs=" + blobs + " crops=" + crops + " faces=" + faces +
               " log=" + log;
    }
};

FrameHashes hashesOf(ofApp& app, const scenes::SensorFrame& frame, const std::string& log) {
    FrameHashes out;
    Hash input;
    input.bytes(frame.depth.data(), frame.depth.size() * sizeof(uint16_t));
    input.bytes(frame.rgb.data(), frame.rgb.size());
    out.input = input.hex();

    Hash mask, gray;
    imageInto(mask, app.depthImage);
    imageInto(gray, app.cameraGray);
    out.mask = mask.hex();
    out.gray = gray.hex();

    Hash blobs;
    blobs.value(app.blobFinder.nBlobs);
    for (const ofxCvBlob& b : app.blobFinder.blobs) {
        blobs.value(b.area), blobs.value(b.length);
        blobs.rect(b.boundingRect);
        blobs.value(b.centroid.x), blobs.value(b.centroid.y), blobs.value(b.centroid.z);
        blobs.value(b.hole), blobs.value(b.nPts);
        for (const ofPoint& p : b.pts)
            blobs.value(p.x), blobs.value(p.y), blobs.value(p.z);
    }
    out.blobs = blobs.hex();

    Hash crops;
    crops.value(app.blobCount);
    for (ofxCvGrayscaleImage& c : app.blobCrops)
        imageInto(crops, c);
    imageInto(crops, app.blobCrop);
    out.crops = crops.hex();

    // Faces of equal area come in no defined order: each crop's faces in a fixed order.
    Hash faces;
    size_t next = 0;
    for (int count : app.faceCounts) {
        faces.value(count);
        std::vector<ofRectangle> own;
        for (int k = 0; k < count && next < app.faceRects.size(); ++k)
            own.push_back(app.faceRects[next++]);
        std::sort(own.begin(), own.end(), [](const ofRectangle& a, const ofRectangle& b) {
            return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
        });
        for (const ofRectangle& r : own)
            faces.rect(r);
    }
    faces.value(app.faceRects.size());
    out.faces = faces.hex();

    Hash lines;
    lines.bytes(log.data(), log.size());
    out.log = lines.hex();
    return out;
}

struct Scene {
    std::string name;
    std::vector<scenes::SensorFrame> frames;
};

// The demo, the rooms with people, Messi's photo as one person, and the gray depth scenes of
// the mask tests (sensor noise, holes, a too-near object) with random colour.
std::vector<Scene> allScenes(std::string& missing) {
    std::vector<Scene> all;
    std::string error;
    Scene demo{"demo", scenes::recordingFrames(KF_DEMO_DIR, error)};
    if (demo.frames.empty()) missing += "demo recording (" + error + "); ";
    all.push_back(std::move(demo));
    for (int people : {0, 1, 2, 3, 5}) {
        faces::Scene s;
        if (!scenes::peopleScene(people, s)) {
            missing += photos::missingMessage();
            return all;
        }
        all.push_back({"people" + std::to_string(people), {scenes::sensorFrame(s)}});
    }
    faces::Scene one;
    if (!scenes::messiScene(one)) {
        missing += photos::missingMessage();
        return all;
    }
    all.push_back({"messi", {scenes::sensorFrame(one)}});

    Scene rooms{"rooms", {}};
    for (int i = 0; i < 8; ++i) {
        const SceneFrame f = makeSceneFrame(i);
        rooms.frames.push_back({f.millimetres, f.rgb});
    }
    all.push_back(std::move(rooms));
    return all;
}

// Runs one scene's frames through a freshly set-up application, as the program would see
// them one after the other, and returns a hash line per frame.
std::vector<std::string> runScene(const Scene& scene) {
    const DriverReset driverReset;
    LogCapture log(OF_LOG_NOTICE); // the level at program start; setup lowers it
    const int handle = fakenect::addDevice(fakenect::DeviceSpec{});
    auto app = std::make_unique<ofApp>();
    {
        ScopedWorkingDirectory cwd(KF_RUN_DIR);
        app->setup();
    }
    std::vector<std::string> lines;
    EXPECT_TRUE(app->faceFinder.hasCascade()) << log.out() << log.err();
    EXPECT_TRUE(fakenect::waitForCall(handle, "start_video"));
    uint64_t delivered = 0;
    for (size_t k = 0; k < scene.frames.size(); ++k) {
        const scenes::SensorFrame& f = scene.frames[k];
        fakenect::queueDepthFrame(handle, f.depth);
        fakenect::queueVideoFrame(handle, f.rgb);
        ++delivered;
        EXPECT_TRUE(fakenect::waitForDelivered(handle, delivered, delivered));
        log.take();
        app->update();
        EXPECT_TRUE(app->sensor.isFrameNewDepth() && app->sensor.isFrameNewVideo());
        std::string written;
        for (const std::string& l : log.take())
            written += l + "\n";
        lines.push_back(hashesOf(*app, f, written).line(scene.name, k));
    }
    app->exit();
    app.reset();
    return lines;
}

// One scene's frames through a freshly set-up application with the given detector: each
// frame's faces in camera coordinates.
std::vector<std::vector<cv::Rect>> facesOfScene(const Scene& scene, AppOptions::Detector detector) {
    const DriverReset driverReset;
    LogCapture log(OF_LOG_NOTICE);
    const int handle = fakenect::addDevice(fakenect::DeviceSpec{});
    auto app = std::make_unique<ofApp>();
    app->options.detector = detector;
    {
        ScopedWorkingDirectory cwd(KF_RUN_DIR);
        app->setup();
    }
    EXPECT_TRUE(app->faceDetector().isReady()) << log.out() << log.err();
    EXPECT_TRUE(fakenect::waitForCall(handle, "start_video"));
    std::vector<std::vector<cv::Rect>> faces;
    uint64_t delivered = 0;
    for (const scenes::SensorFrame& f : scene.frames) {
        fakenect::queueDepthFrame(handle, f.depth);
        fakenect::queueVideoFrame(handle, f.rgb);
        ++delivered;
        EXPECT_TRUE(fakenect::waitForDelivered(handle, delivered, delivered));
        app->update();
        faces.emplace_back();
        size_t at = 0;
        for (size_t b = 0; b < app->faceCounts.size(); ++b) {
            const ofRectangle& blob = app->blobFinder.blobs[b].boundingRect;
            for (int k = 0; k < app->faceCounts[b]; ++k, ++at) {
                const ofRectangle& r = app->faceRects[at];
                faces.back().emplace_back(static_cast<int>(blob.x + r.x),
                                          static_cast<int>(blob.y + r.y), static_cast<int>(r.width),
                                          static_cast<int>(r.height));
            }
        }
    }
    app->exit();
    app.reset();
    return faces;
}

std::map<std::string, std::string> recorded(const std::string& path) {
    std::map<std::string, std::string> byFrame; // "scene frame" -> whole line
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string scene, frame;
        words >> scene >> frame;
        byFrame[scene + " " + frame] = line;
    }
    return byFrame;
}

// The items of two lines of the same frame that differ, by name.
std::string differences(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string x, y, out;
    while (a >> x && b >> y)
        if (x != y)
            out += "  " + x.substr(0, x.find('=')) + ": recorded " + x + ", now " + y + "\n";
    return out;
}

TEST(FrameHashes, EveryFrameOfTheDemoAndTheTestScenesGivesTheRecordedResults) {
    std::string missing;
    const std::vector<Scene> scenes = allScenes(missing);
    if (!missing.empty()) GTEST_SKIP() << "missing: " << missing << " (run scripts/setup-data.sh)";

    std::vector<std::string> lines;
    for (const Scene& s : scenes)
        for (std::string& l : runScene(s))
            lines.push_back(std::move(l));

    if (const char* out = std::getenv("KF_FRAME_HASHES_WRITE")) {
        std::ofstream file(out);
        file << "# scene frame, then FNV-1a hashes of: the frame's input (depth and colour), the\n"
                "# band mask, the gray camera image, the blob records, the crops, the faces (per\n"
                "# crop in a fixed order) and the update's log lines.\n";
        for (const std::string& l : lines)
            file << l << "\n";
        ASSERT_TRUE(file.good()) << "could not write " << out;
        GTEST_SKIP() << lines.size() << " frames recorded into " << out;
    }

    const std::map<std::string, std::string> want = recorded(KF_FRAME_HASHES_FILE);
    ASSERT_FALSE(want.empty()) << "no recorded hashes in " << KF_FRAME_HASHES_FILE;
    EXPECT_EQ(want.size(), lines.size()) << "the scenes have another number of frames";
    for (const std::string& got : lines) {
        std::istringstream words(got);
        std::string scene, frame;
        words >> scene >> frame;
        const auto it = want.find(scene + " " + frame);
        if (it == want.end()) {
            ADD_FAILURE() << scene << " frame " << frame << " has no recorded hashes";
            continue;
        }
        EXPECT_EQ(it->second, got) << scene << " frame " << frame << " differs:\n"
                                   << differences(it->second, got);
    }
}

} // namespace

// With --detector blazeface every frame of the demo has the faces the cascade finds, each
// where the cascade finds it (its box's centre inside the cascade's box, its width within a
// quarter of it), and the rooms with 1, 3 and 5 people each person's face where the photo
// shows it and nothing else (the cascade also finds, in the room of three, the face that the
// helmet's visor reflects).
TEST(FrameFaces, BlazeFaceFindsTheFacesAtTheirPlacesInEveryFrame) {
    if (!std::filesystem::is_regular_file(KF_BLAZEFACE_DIR
                                          "/face_detection_front_128x128_barracuda.onnx"))
        GTEST_SKIP() << "BlazeFace model missing in " KF_BLAZEFACE_DIR
                        ": run scripts/setup-data.sh --test (CI does)";
    std::string error;
    const Scene demo{"demo", scenes::recordingFrames(KF_DEMO_DIR, error)};
    if (demo.frames.empty()) GTEST_SKIP() << error << " (run scripts/setup-data.sh)";
    const auto near = [](const cv::Rect& found, const cv::Rect& face) {
        return face.contains(cv::Point(found.x + found.width / 2, found.y + found.height / 2)) &&
               std::abs(found.width - face.width) * 4 <= face.width;
    };
    // Each expected face found once, nothing else.
    const auto expectFaces = [&](const std::vector<cv::Rect>& found,
                                 const std::vector<cv::Rect>& faces) {
        EXPECT_EQ(found.size(), faces.size());
        for (const cv::Rect& face : faces)
            EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                    [&](const cv::Rect& f) { return near(f, face); }),
                      1)
                << face;
    };
    const auto haar = facesOfScene(demo, AppOptions::Detector::haar);
    const auto blaze = facesOfScene(demo, AppOptions::Detector::blazeface);
    ASSERT_EQ(haar.size(), blaze.size());
    for (size_t k = 0; k < haar.size(); ++k) {
        SCOPED_TRACE("demo frame " + std::to_string(k));
        EXPECT_EQ(haar[k].size(), 3u);
        expectFaces(blaze[k], haar[k]);
    }
    for (int people : {1, 3, 5}) {
        SCOPED_TRACE(std::to_string(people) + " people");
        faces::Scene scene;
        std::vector<cv::Rect> boxes;
        ASSERT_TRUE(scenes::peopleScene(people, scene, &boxes)) << photos::missingMessage();
        // The photo's face in each person's box; every second person is shown mirrored.
        std::vector<cv::Rect> faces;
        const cv::Rect& person = photos::astronaut.person;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const double sx = double(boxes[i].width) / person.width;
            const double sy = double(boxes[i].height) / person.height;
            cv::Rect f = photos::astronaut.face - person.tl();
            if (i % 2 == 1) f.x = person.width - f.x - f.width;
            faces.emplace_back(boxes[i].x + cvRound(f.x * sx), boxes[i].y + cvRound(f.y * sy),
                               cvRound(f.width * sx), cvRound(f.height * sy));
        }
        const auto found =
            facesOfScene({"people", {scenes::sensorFrame(scene)}}, AppOptions::Detector::blazeface);
        ASSERT_EQ(found.size(), 1u);
        expectFaces(found[0], faces);
    }
}
