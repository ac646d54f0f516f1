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
