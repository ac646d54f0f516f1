// The people tracker's cost per frame. BM_Tracker/N: the tracker alone, N people walking small
// circles (observations made beforehand); BM_Update/S/T: the whole update on the first frame
// of people scene S (0: one walking, 1: five standing) without (T 0) and with --track (T 1),
// with BM_TrackStep/S the --track step alone on that frame (observations from the depth
// frame and band mask, then the tracker). Each checks what it made: everyone tracked under
// their first id, the scene's number of people.
#include "app_rig.h"
#include "bench_check.h"
#include "bench_timed.h"
#include "ofApp.h"
#include "peopleTracker.h"
#include "people_scenes.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kFrame = 0.05;
constexpr int kCycle = 40; // frames of one turn of the circles
const double kFocal = peopleScenes::focalPixels();

// N people on a grid 0.8 m across and 0.4 m deep, each on a circle of 5 cm.
std::vector<std::vector<PersonObservation>> walkers(int n) {
    std::vector<std::vector<PersonObservation>> frames(kCycle);
    for (int k = 0; k < kCycle; ++k)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * k / kCycle + i;
            PersonObservation o;
            o.blob = i;
            o.readings = 5000;
            o.centroid = {-1.6 + 0.8 * (i % 5) + 0.05 * std::cos(a), 0.1,
                          1.2 + 0.4 * (i / 5) + 0.05 * std::sin(a)};
            const double u = 320 + kFocal * o.centroid.x / o.centroid.z;
            const double half = kFocal * 0.15 / o.centroid.z;
            o.x = static_cast<int>(u - half), o.w = static_cast<int>(2 * half);
            o.y = 100, o.h = static_cast<int>(kFocal * 1.5 / o.centroid.z);
            frames[static_cast<size_t>(k)].push_back(o);
        }
    return frames;
}

void BM_Tracker(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto frames = walkers(n);
    PeopleTracker tracker;
    int k = 0;
    for (auto _ : state) {
        tracker.update(k * kFrame, frames[static_cast<size_t>(k % kCycle)], kFocal);
        ++k;
    }
    bool firstIds = static_cast<int>(tracker.people().size()) == n;
    for (const TrackedPerson& p : tracker.people())
        firstIds = firstIds && p.id <= n && p.seen;
    bench::check(state, k < 2 || firstIds,
                 std::to_string(tracker.people().size()) + " people tracked of " +
                     std::to_string(n) + ", or not under their first ids");
    state.counters["people"] = static_cast<double>(tracker.people().size());
}
BENCHMARK(BM_Tracker)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

// The first frame of the walk (one person) and of the five standing.
const peopleScenes::Frame& sceneFrame(int scene) {
    static const std::vector<peopleScenes::Frame> frames = [] {
        std::vector<peopleScenes::Frame> f;
        for (const peopleScenes::Scene& s : peopleScenes::allScenes())
            if (s.name == "walk" || s.name == "five")
                f.push_back(peopleScenes::Renderer(s).frame(s.name == "walk" ? 30 : 0));
        return f;
    }();
    return frames[static_cast<size_t>(scene)];
}
int scenePeople(int scene) {
    return scene == 0 ? 1 : 5;
}

bench::AppRig& rig() {
    static bench::AppRig r;
    return r;
}

void BM_Update(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    bench::AppRig& r = rig();
    r.app->options.track = state.range(1) == 1;
    r.app->tracker = PeopleTracker();
    const peopleScenes::Frame& f = sceneFrame(scene);
    for (auto _ : state) {
        r.present(f.depth, f.rgb);
        bench::timed(state, [&] { r.app->update(); });
        r.drainLog();
    }
    // A person is confirmed on their second frame.
    if (r.app->options.track && state.iterations() >= 2)
        bench::check(state, static_cast<int>(r.app->results.people.size()) == scenePeople(scene),
                     std::to_string(r.app->results.people.size()) + " people tracked, not " +
                         std::to_string(scenePeople(scene)));
    state.counters["blobs"] = r.app->blobCount;
    r.app->options.track = false;
}
BENCHMARK(BM_Update)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_TrackStep(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    bench::AppRig& r = rig();
    r.app->options.track = true;
    r.app->tracker = PeopleTracker();
    const peopleScenes::Frame& f = sceneFrame(scene);
    r.present(f.depth, f.rgb);
    r.app->update(); // the frame's mask, blobs and faces
    r.drainLog();
    int k = 0;
    for (auto _ : state) {
        r.app->results.time = ++k * kFrame;
        r.app->trackPeople();
    }
    bench::check(state, static_cast<int>(r.app->results.people.size()) == scenePeople(scene),
                 std::to_string(r.app->results.people.size()) + " people tracked, not " +
                     std::to_string(scenePeople(scene)));
    state.counters["people"] = static_cast<double>(r.app->results.people.size());
    double readings = 0;
    for (const PersonObservation& o : r.app->observations)
        readings += o.readings;
    state.counters["readings"] = readings;
    r.app->options.track = false;
}
BENCHMARK(BM_TrackStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN();
