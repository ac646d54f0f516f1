// The face stream's cost per frame, on the demo recording's first frame (three people, three
// faces): the whole update without the stream, the same update with --json (lines written to
// /dev/null), and the stream's own work alone (the results' blob and face distances, real
// widths, the JSON line). Each ends by checking what it made: three faces, their distances
// near the scene's (faces.txt), a JSON line with all of them.
#include "app_rig.h"
#include "bench_check.h"
#include "bench_timed.h"
#include "fakenect.h"
#include "frameReport.h"
#include "ofApp.h"
#include "recording.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The demo's first frame and the distances faces.txt gives its three faces.
struct DemoFrame {
    std::vector<uint16_t> depth;
    std::vector<uint8_t> rgb;
    std::vector<int> faceMm;
    std::string error;
};

const DemoFrame& demoFrame() {
    static const DemoFrame frame = [] {
        DemoFrame f;
        recording::Reader reader;
        if (!reader.open(DEMO_DIR, f.error)) return f;
        bool depth = false, colour = false;
        for (const recording::FrameName& name : reader.frames()) {
            if (name.kind == recording::FrameKind::Depth && !depth)
                depth = reader.readDepth(name, f.depth, f.error);
            if (name.kind == recording::FrameKind::Colour && !colour)
                colour = reader.readColour(name, f.rgb, f.error);
        }
        std::ifstream truth(std::string(DEMO_DIR) + "/faces.txt");
        for (std::string line; std::getline(truth, line);) {
            std::istringstream fields(line);
            int frameNo = -1, v[10] = {};
            if (line.empty() || line[0] == '#' || !(fields >> frameNo) || frameNo != 0) continue;
            for (int& x : v)
                fields >> x;
            if (fields) f.faceMm.push_back(v[9]);
        }
        if (!depth || !colour || f.faceMm.size() != 3)
            f.error = "the demo recording is incomplete: run scripts/setup-data.sh";
        return f;
    }();
    return frame;
}

fakenect::DeviceSpec demoDevice() {
    fakenect::DeviceSpec spec;
    spec.zeroPlane = {7.5f, 2.4f, 120.0f, 0.1042f}; // the demo's device.txt
    return spec;
}

// The application on our simulated sensor, fed the demo frame before each timed update.
class Rig : public bench::AppRig {
public:
    Rig() : AppRig(demoDevice()) { devNull_ = std::fopen("/dev/null", "w"); }
    ~Rig() {
        app->faceStream = FaceStream(); // nothing is written after the file is closed
        if (devNull_) std::fclose(devNull_);
    }
    void present() {
        const DemoFrame& f = demoFrame();
        AppRig::present(f.depth, f.rgb);
    }
    void stream(bool on) {
        app->faceStream = FaceStream();
        if (on) app->faceStream.open(devNull_, "", 0);
    }

private:
    std::FILE* devNull_ = nullptr;
};

Rig& rig() {
    static Rig r;
    return r;
}

bool ready(benchmark::State& state) {
    if (!bench::check(state, demoFrame().error.empty(), demoFrame().error)) return false;
    return bench::check(state, rig().app->faceFinder.hasCascade(),
                        "no face cascade in the data folder: run scripts/setup-data.sh");
}

// Three faces, each at a distance within 40 mm of one of the scene's, with a real width.
std::string checkReport(const FrameResults& r) {
    if (r.blobs.size() != 3 || r.faces.size() != 3)
        return std::to_string(r.blobs.size()) + " blobs and " + std::to_string(r.faces.size()) +
               " faces for three people";
    for (const FaceResult& f : r.faces) {
        bool near = false;
        for (int mm : demoFrame().faceMm)
            near = near || std::abs(f.distanceMm - mm) <= 40;
        if (!near || !(f.widthMetres > 0.1 && f.widthMetres < 0.2))
            return "a face at " + std::to_string(f.distanceMm) + " mm, " +
                   std::to_string(f.widthMetres) + " m wide, is none of the scene's";
    }
    return "";
}

// arg 0: the update as the program runs it without options; 1: with --json.
void BM_Update(benchmark::State& state) {
    if (!ready(state)) return;
    Rig& r = rig();
    const bool streaming = state.range(0) == 1;
    r.stream(streaming);
    for (auto _ : state) {
        r.present();
        bench::timed(state, [&] { r.app->update(); });
        r.drainLog();
    }
    int faces = 0;
    for (int n : r.app->faceCounts)
        faces += n;
    if (!bench::check(state, r.app->blobCount == 3 && faces == 3,
                      std::to_string(faces) + " faces in " + std::to_string(r.app->blobCount) +
                          " blobs, not three"))
        return;
    if (streaming)
        bench::check(state, checkReport(r.app->results) == "", checkReport(r.app->results));
    state.counters["faces"] = faces;
    r.stream(false);
}
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stream's own work on a frame the update took in: the results' blob depths, each face's
// distance and real width, and its JSON line.
void BM_StreamWork(benchmark::State& state) {
    if (!ready(state)) return;
    Rig& r = rig();
    r.stream(true);
    r.present();
    r.app->update(); // the frame, its blobs and each crop's faces
    r.drainLog();
    std::string line;
    for (auto _ : state) {
        r.app->buildResults(0);
        line.clear();
        appendJsonLine(r.app->results, 0, line);
        benchmark::DoNotOptimize(line.data());
    }
    if (!bench::check(state, checkReport(r.app->results) == "", checkReport(r.app->results)))
        return;
    std::size_t distances = 0;
    for (std::size_t at = line.find("\"distanceMm\":"); at != std::string::npos;
         at = line.find("\"distanceMm\":", at + 1))
        ++distances;
    bench::check(state,
                 line.rfind("{\"version\":2,\"frame\":", 0) == 0 && distances == 3 &&
                     line.back() == '\n',
                 "the JSON line is not the frame's: " + line);
    state.counters["bytes"] = double(line.size());
    r.stream(false);
}
BENCHMARK(BM_StreamWork)->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN();
