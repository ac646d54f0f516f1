// The people tracker against scenes whose truth is known, through the application's real
// update on our simulated sensor with --track: identity switches, fragmented tracks, false
// people and the delay of each event. The scenes are made in memory (the frames of
// make_people_scenes' recordings), fed one per pass at 20 a second on a clock of the test's
// own, and the people and events read from the frame's report.
//
// Pass: on every scene whose touching people differ in depth by at least 0.3 m, no identity
// switch, no fragmented track, no false person, every entered and left event there, each at
// most the grace period plus two frames after what it reports.
#include "assignment.h"
#include "driver_reset.h"
#include "fake_clock.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "people_scenes.h"
#include "scene_frames.h"
#include "working_directory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1 / peopleScenes::kFramesPerSecond;
// A truth person counts as someone the sensor shows when this many of their readings lie in
// the band: a blob needs an outline area above 1000 square pixels.
constexpr int kShownPixels = 1000;
// A tracked person is taken for a truth person within this distance on the floor: a blob's
// centroid lies on the visible part of someone half hidden.
constexpr double kMatchMetres = 0.6;

struct Score {
    int frames = 0;
    int switches = 0;    // an id that stood for one truth person stands for another
    int fragments = 0;   // a truth person given a new id
    int falsePeople = 0; // ids that never stood for anyone
    int missedEvents = 0;
    double enteredDelay = -1e9, leftDelay = -1e9; // the worst of each
    std::string notes;
};

class PeopleTruth : public ::testing::Test {
protected:
    void SetUp() override {
        driver.emplace();
        ofSetClock(&clock);
        log.emplace(OF_LOG_NOTICE);
        handle = fakenect::addDevice(fakenect::DeviceSpec{});
        app = std::make_unique<ofApp>();
        app->options.track = true;
        // No face search: the scenes have no faces, and it would only cost time.
        app->options.cascadeFile = "no-such-cascade.xml";
        {
            ScopedWorkingDirectory cwd(KF_RUN_DIR);
            app->setup();
        }
        ASSERT_TRUE(app->sensor.isConnected());
        ASSERT_TRUE(fakenect::waitForCall(handle, "start_video"));
    }
    void TearDown() override {
        if (app) app->exit();
        app.reset();
        driver.reset();
        ofSetClock(nullptr);
        log.reset();
    }

    Score run(const peopleScenes::Scene& scene);

    FakeClock clock;
    std::optional<DriverReset> driver;
    std::optional<LogCapture> log;
    int handle = -1;
    uint64_t delivered = 0;
    std::unique_ptr<ofApp> app;
};

Score PeopleTruth::run(const peopleScenes::Scene& scene) {
    const std::pair<int, int> band =
        app->sensor.getDepthTable().bandMillimetres(app->farThreshold, app->nearThreshold);
    const peopleScenes::Renderer renderer(scene, band.first, band.second);
    std::vector<peopleScenes::Frame> pass;
    for (int k = 0; k < renderer.frames(); ++k)
        pass.push_back(renderer.frame(k));
    const int frames = renderer.frames() * scene.loops;

    // When each truth person is shown, over the whole run (the loops are one stay).
    std::map<int, std::pair<int, int>> shown; // id -> first and last frame
    for (int k = 0; k < frames; ++k)
        for (const peopleScenes::TruthPerson& p :
             pass[static_cast<size_t>(k % renderer.frames())].truth)
            if (p.bandPixels >= kShownPixels) {
                auto it = shown.emplace(p.id, std::make_pair(k, k)).first;
                it->second.second = k;
            }

    Score s;
    s.frames = frames;
    std::map<int, int> truthOfId, idOfTruth, firstIdOfTruth, lastIdOfTruth;
    std::set<int> ids, matchedIds;
    std::map<int, int> enteredFrame, leftFrame; // id -> frame of its event
    std::vector<double> times(static_cast<size_t>(frames));
    assignment::Workspace workspace;
    std::vector<double> costs;
    std::vector<int> pairs;
    const double start = clock.seconds();
    for (int k = 0; k < frames; ++k) {
        const peopleScenes::Frame& f = pass[static_cast<size_t>(k % renderer.frames())];
        fakenect::queueDepthFrame(handle, f.depth);
        fakenect::queueVideoFrame(handle, f.rgb);
        ++delivered;
        EXPECT_TRUE(fakenect::waitForDelivered(handle, delivered, delivered));
        clock.setSeconds(start + k * kFrameSeconds);
        times[static_cast<size_t>(k)] = k * kFrameSeconds;
        app->update();
        EXPECT_TRUE(app->sensor.isFrameNew());
        const std::vector<TrackedPerson>& people = app->results.people;
        for (const PersonEvent& e : app->results.events)
            (e.type == PersonEventType::Entered ? enteredFrame : leftFrame)[e.id] = k;

        // Who is who: the truth people shown by now and not yet gone, against the tracked.
        std::vector<const peopleScenes::TruthPerson*> present;
        for (const peopleScenes::TruthPerson& p : f.truth) {
            const auto it = shown.find(p.id);
            if (it != shown.end() && it->second.first <= k && k <= it->second.second)
                present.push_back(&p);
        }
        costs.assign(people.size() * present.size(), assignment::kForbidden);
        for (size_t i = 0; i < people.size(); ++i) {
            ids.insert(people[i].id);
            for (size_t j = 0; j < present.size(); ++j) {
                const double d = std::hypot(people[i].centroid.x - present[j]->x,
                                            people[i].centroid.z - present[j]->z);
                if (d <= kMatchMetres) costs[i * present.size() + j] = d * d;
            }
        }
        assignment::solve(costs, people.size(), present.size(), kMatchMetres * kMatchMetres,
                          workspace, pairs);
        for (size_t i = 0; i < people.size(); ++i) {
            if (pairs[i] < 0) continue;
            const int id = people[i].id, truth = present[static_cast<size_t>(pairs[i])]->id;
            matchedIds.insert(id);
            const auto t = truthOfId.find(id);
            if (t != truthOfId.end() && t->second != truth) {
                ++s.switches;
                s.notes += " id " + std::to_string(id) + " went from " + std::to_string(t->second) +
                           " to " + std::to_string(truth) + " at frame " + std::to_string(k) + ";";
            }
            truthOfId[id] = truth;
            const auto g = idOfTruth.find(truth);
            if (g != idOfTruth.end() && g->second != id) {
                ++s.fragments;
                s.notes += " person " + std::to_string(truth) + " got id " + std::to_string(id) +
                           " at frame " + std::to_string(k) + ";";
            }
            idOfTruth[truth] = id;
            firstIdOfTruth.emplace(truth, id);
            lastIdOfTruth[truth] = id;
        }
    }
    for (const int id : ids)
        if (!matchedIds.count(id)) {
            ++s.falsePeople;
            s.notes += " id " + std::to_string(id) + " was nobody;";
        }

    // Events: entered for each one shown, left for each one gone before the end by more than
    // the grace period and two frames (the last chance for it to come).
    const double bound = app->options.trackGraceSeconds + 2 * kFrameSeconds;
    for (const auto& [truth, span] : shown) {
        const auto first = firstIdOfTruth.find(truth);
        const auto entered =
            first == firstIdOfTruth.end() ? enteredFrame.end() : enteredFrame.find(first->second);
        if (entered == enteredFrame.end()) {
            ++s.missedEvents;
            s.notes += " person " + std::to_string(truth) + " never entered;";
        } else {
            s.enteredDelay = std::max(s.enteredDelay, times[static_cast<size_t>(entered->second)] -
                                                          times[static_cast<size_t>(span.first)]);
        }
        if (times[static_cast<size_t>(span.second)] + bound > times.back()) continue;
        const auto last = lastIdOfTruth.find(truth);
        const auto left =
            last == lastIdOfTruth.end() ? leftFrame.end() : leftFrame.find(last->second);
        if (left == leftFrame.end()) {
            ++s.missedEvents;
            s.notes += " person " + std::to_string(truth) + " never left;";
        } else {
            s.leftDelay = std::max(s.leftDelay, times[static_cast<size_t>(left->second)] -
                                                    times[static_cast<size_t>(span.second)]);
        }
    }
    return s;
}

std::string delayText(double d) {
    if (d < -1e8) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f s", d);
    return text;
}

class PeopleTruthScene : public PeopleTruth,
                         public ::testing::WithParamInterface<peopleScenes::Scene> {};

TEST_P(PeopleTruthScene, KeepsEveryonesIdAndTellsEachEventInTime) {
    const peopleScenes::Scene& scene = GetParam();
    SCOPED_TRACE(scene.description);
    const double bound = app->options.trackGraceSeconds + 2 * kFrameSeconds;
    const Score s = run(scene);
    // The table row of this scene.
    std::printf("%-8s %6s %8s %9s %6s %6s %9s %9s\n", "scene", "frames", "switches", "fragments",
                "false", "missed", "entered", "left");
    std::printf("%-8s %6d %8d %9d %6d %6d %9s %9s\n", scene.name.c_str(), s.frames, s.switches,
                s.fragments, s.falsePeople, s.missedEvents, delayText(s.enteredDelay).c_str(),
                delayText(s.leftDelay).c_str());
    // Each scene's touching people differ in depth by at least 0.3 m (or nobody touches).
    ASSERT_TRUE(scene.minDepthGap == 0 || scene.minDepthGap >= 0.3);
    EXPECT_EQ(s.switches, 0) << s.notes;
    EXPECT_EQ(s.fragments, 0) << s.notes;
    EXPECT_EQ(s.falsePeople, 0) << s.notes;
    EXPECT_EQ(s.missedEvents, 0) << s.notes;
    EXPECT_LE(s.enteredDelay, bound + 1e-9);
    EXPECT_LE(s.leftDelay, bound + 1e-9);
}

std::string sceneName(const ::testing::TestParamInfo<peopleScenes::Scene>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, PeopleTruthScene, ::testing::ValuesIn(peopleScenes::allScenes()),
                         sceneName);

} // namespace

// The demo recording's three people, each frame taken in turn and then every second and
// third one (as a loaded machine skips frames), stay three people under their first ids.
TEST_F(PeopleTruth, TheDemosThreePeopleKeepTheirIdsWhateverFramesAreTaken) {
    std::string error;
    const std::vector<scenes::SensorFrame> demo = scenes::recordingFrames(KF_DEMO_DIR, error);
    if (demo.empty()) GTEST_SKIP() << error << " (run scripts/setup-data.sh)";
    int firstId = 1;
    for (const size_t step : {1, 2, 3}) {
        SCOPED_TRACE("every " + std::to_string(step) + " frames");
        int k = 0;
        for (size_t loop = 0; loop < 2; ++loop)
            for (size_t i = 0; i < demo.size(); i += step, ++k) {
                fakenect::queueDepthFrame(handle, demo[i].depth);
                fakenect::queueVideoFrame(handle, demo[i].rgb);
                ++delivered;
                ASSERT_TRUE(fakenect::waitForDelivered(handle, delivered, delivered));
                clock.advanceMicros(static_cast<uint64_t>(step * 1e6 / 30));
                app->update();
                if (k == 0) continue;
                const std::vector<TrackedPerson>& people = app->results.people;
                ASSERT_EQ(people.size(), 3u) << "frame " << i;
                for (int p = 0; p < 3; ++p)
                    EXPECT_EQ(people[static_cast<size_t>(p)].id, firstId + p) << "frame " << i;
            }
        // Gone for a second: they leave, and come back as new people.
        clock.advanceMicros(1000000);
        fakenect::queueDepthFrame(handle, std::vector<uint16_t>(640 * 480, 0));
        fakenect::queueVideoFrame(handle, std::vector<uint8_t>(640 * 480 * 3, 0));
        ++delivered;
        ASSERT_TRUE(fakenect::waitForDelivered(handle, delivered, delivered));
        app->update();
        EXPECT_TRUE(app->results.people.empty());
        firstId += 3;
    }
}
