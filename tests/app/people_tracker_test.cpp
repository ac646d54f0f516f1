// People across frames as plain code: the assignment against known best answers and against
// every possible answer, the 3-D centroid of a blob against hand-computed values, and the
// tracker on made-up observations with a clock of its own (each frame's time is given).
#include "assignment.h"
#include "peopleTracker.h"
#include "personObservation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- the assignment ----

struct AssignmentCase {
    const char* name;
    std::size_t rows, columns;
    std::vector<double> costs; // row-major; negative: forbidden
    double unpaired;
    std::vector<int> want; // the one best answer, or empty when several tie
    double wantCost;
};

// Every answer tried: the least total cost.
double bestByTrying(const std::vector<double>& costs, std::size_t rows, std::size_t columns,
                    double unpaired) {
    std::vector<int> answer(rows, -1);
    std::vector<char> taken(columns, 0);
    double best = std::numeric_limits<double>::infinity();
    std::function<void(std::size_t)> tryRow = [&](std::size_t i) {
        if (i == rows) {
            best = std::min(best, assignment::totalCost(costs, rows, columns, unpaired, answer));
            return;
        }
        answer[i] = -1;
        tryRow(i + 1);
        for (std::size_t j = 0; j < columns; ++j) {
            if (taken[j] || costs[i * columns + j] < 0) continue;
            taken[j] = 1;
            answer[i] = static_cast<int>(j);
            tryRow(i + 1);
            taken[j] = 0;
            answer[i] = -1;
        }
    };
    tryRow(0);
    return best;
}

TEST(Assignment, SmallCasesGetTheirBestAnswer) {
    const double X = assignment::kForbidden;
    const std::vector<AssignmentCase> cases = {
        {"one pair", 1, 1, {0.04}, 1, {0}, 0.04},
        {"nothing to pair", 0, 3, {}, 1, {}, 3},
        {"a forbidden pair stays apart", 1, 1, {X}, 1, {-1}, 2},
        {"a pair dearer than two apart is not made", 1, 1, {2.5}, 1, {-1}, 2},
        // Greedy by nearest pair would take row 1 - column 0 (0.0025) and leave row 0 with
        // column 1 (0.3025): two people close together, both moved 0.25 m to the right.
        {"crowding: nearest first would swap",
         2,
         2,
         {0.0625, 0.3025, 0.0025, 0.0625},
         1,
         {0, 1},
         0.125},
        // Three in a row, each moved one step on: the middle one is nearest to two of them.
        {"crowding of three in a row",
         3,
         3,
         {0.01, 0.25, X, 0.09, 0.01, 0.25, X, 0.09, 0.01},
         1,
         {0, 1, 2},
         0.03},
        {"more people known than seen", 3, 1, {0.5, 0.1, 0.3}, 1, {-1, 0, -1}, 2.1},
        {"more seen than known", 1, 3, {0.5, 0.1, 0.3}, 1, {1}, 2.1},
        // Row 0 is nearest to column 1, the only column row 1 may have.
        {"pairing everyone beats the nearest pair", 2, 2, {0.2, 0.1, X, 0.9}, 1, {0, 1}, 1.1},
        // Ties: either answer is best; both must pair.
        {"tie: two equal ways", 2, 2, {0.1, 0.1, 0.1, 0.1}, 1, {}, 0.2},
        {"tie: one known between two seen", 1, 2, {0.3, 0.3}, 1, {}, 1.3},
        {"more pairs beat nearer pairs", 2, 2, {0.5, 0.01, 0.01, X}, 1, {1, 0}, 0.02},
    };
    assignment::Workspace w;
    for (const AssignmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> got;
        assignment::solve(c.costs, c.rows, c.columns, c.unpaired, w, got);
        ASSERT_EQ(got.size(), c.rows);
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want);
        }
        EXPECT_NEAR(assignment::totalCost(c.costs, c.rows, c.columns, c.unpaired, got), c.wantCost,
                    1e-12);
        EXPECT_NEAR(bestByTrying(c.costs, c.rows, c.columns, c.unpaired), c.wantCost, 1e-12);
        // Each column at most once.
        std::vector<int> columns;
        for (const int j : got)
            if (j >= 0) columns.push_back(j);
        std::sort(columns.begin(), columns.end());
        EXPECT_EQ(std::adjacent_find(columns.begin(), columns.end()), columns.end());
    }
}

TEST(Assignment, RandomProblemsGetTheLeastCostOfEveryAnswer) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> cost(0, 1.2);
    std::uniform_int_distribution<int> size(0, 5);
    assignment::Workspace w;
    for (int k = 0; k < 400; ++k) {
        const std::size_t rows = static_cast<std::size_t>(size(rng));
        const std::size_t columns = static_cast<std::size_t>(size(rng));
        std::vector<double> costs(rows * columns);
        for (double& c : costs) {
            c = cost(rng);
            if (c > 0.9)
                c = assignment::kForbidden;
            else
                c = std::round(c * 10) / 10; // whole tenths: many ties
        }
        std::vector<int> got;
        assignment::solve(costs, rows, columns, 0.5, w, got);
        ASSERT_NEAR(assignment::totalCost(costs, rows, columns, 0.5, got),
                    bestByTrying(costs, rows, columns, 0.5), 1e-9)
            << "problem " << k << ": " << rows << " x " << columns;
    }
}

// ---- the 3-D centroid ----

constexpr int kW = 640, kH = 480;
// A typical Kinect's zero-plane values: 120 mm, 0.1042 mm.
const double kFocal = 120.0 / (2 * 0.1042);

struct Frame {
    std::vector<uint16_t> mm = std::vector<uint16_t>(kW * kH, 0);
    std::vector<unsigned char> mask = std::vector<unsigned char>(kW * kH, 0);
    void fill(int x, int y, int w, int h, uint16_t depth, bool inBand = true) {
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) {
                mm[static_cast<std::size_t>(r * kW + c)] = depth;
                mask[static_cast<std::size_t>(r * kW + c)] = inBand ? 255 : 0;
            }
    }
    DepthView view() const { return {mm.data(), mask.data(), kW, kW, kH, kFocal}; }
};

std::vector<ofPoint> rectangleOutline(int x, int y, int w, int h) {
    return {ofPoint(x, y), ofPoint(x + w - 1, y), ofPoint(x + w - 1, y + h - 1),
            ofPoint(x, y + h - 1)};
}

TEST(PersonObservation, CentroidIsTheMedianDepthAtTheMeanPixel) {
    Frame f;
    // A 10 x 20 block at columns 100-109, rows 200-219: its left 6 columns at 1500 mm, the
    // right 4 at 1600 mm. 200 readings, the lower middle one (the 100th) 1500 mm.
    f.fill(100, 200, 6, 20, 1500);
    f.fill(106, 200, 4, 20, 1600);
    f.mm[static_cast<std::size_t>(205 * kW + 101)] = 0; // no reading: left out
    ObservationScratch scratch;
    const PersonObservation o = observeBlob(f.view(), rectangleOutline(100, 200, 10, 20),
                                            ofRectangle(100, 200, 10, 20), 0, 0, scratch);
    EXPECT_EQ(o.readings, 199);
    // Mean pixel: columns sum 100+...+109 = 1045 per row, 20 rows, less column 101 of one
    // row; rows 200..219 sum 4190 per column, 10 columns, less row 205 once.
    const double u = (1045.0 * 20 - 101) / 199, v = (4190.0 * 10 - 205) / 199;
    EXPECT_DOUBLE_EQ(o.centroid.z, 1.5);
    EXPECT_NEAR(o.centroid.x, (u - 320) * 1.5 / kFocal, 1e-12);
    EXPECT_NEAR(o.centroid.y, (v - 240) * 1.5 / kFocal, 1e-12);
    // Hand-computed: u = 20799 / 199 = 104.5176, v = 41695 / 199 = 209.5226, f = 575.816:
    // x = -215.4824 * 1.5 / 575.816 = -0.56133 m, y = -30.4774 * 1.5 / 575.816 = -0.07939 m.
    EXPECT_NEAR(o.centroid.x, -0.56133, 1e-5);
    EXPECT_NEAR(o.centroid.y, -0.07939, 1e-5);
    EXPECT_EQ(o.x, 100);
    EXPECT_EQ(o.w, 10);
}

TEST(PersonObservation, OnlyTheBlobsOwnPixelsAndTheRangeAskedForCount) {
    Frame f;
    // Its own pixels: a triangle's worth inside the box; another blob's corner in the same
    // box; a pixel out of the band.
    f.fill(300, 100, 40, 40, 2000);
    f.fill(330, 130, 10, 10, 1000);      // another blob in the box's corner
    f.fill(300, 100, 1, 1, 2000, false); // out of the band
    // The outline leaves out the other blob's corner: the box less rows 130+ of columns 330+.
    const std::vector<ofPoint> outline = {ofPoint(300, 100), ofPoint(339, 100), ofPoint(339, 129),
                                          ofPoint(329, 129), ofPoint(329, 139), ofPoint(300, 139)};
    ObservationScratch scratch;
    const PersonObservation all =
        observeBlob(f.view(), outline, ofRectangle(300, 100, 40, 40), 0, 0, scratch);
    EXPECT_EQ(all.readings, 40 * 40 - 10 * 10 - 1);
    EXPECT_DOUBLE_EQ(all.centroid.z, 2.0);

    // A depth range: the other blob's 1000 mm readings inside a box of their own.
    const PersonObservation near = observeBlob(f.view(), rectangleOutline(300, 100, 40, 40),
                                               ofRectangle(300, 100, 40, 40), 900, 1100, scratch);
    EXPECT_EQ(near.readings, 100);
    EXPECT_DOUBLE_EQ(near.centroid.z, 1.0);
    EXPECT_EQ(near.x, 330);
    EXPECT_EQ(near.y, 130);
    EXPECT_EQ(near.w, 10);
    EXPECT_EQ(near.h, 10);
    EXPECT_NEAR(near.centroid.x, (334.5 - 320) * 1.0 / kFocal, 1e-12);

    // No calibration: no position, but the readings are counted.
    DepthView uncalibrated = f.view();
    uncalibrated.focalPixels = 0;
    const PersonObservation none =
        observeBlob(uncalibrated, outline, ofRectangle(300, 100, 40, 40), 0, 0, scratch);
    EXPECT_EQ(none.centroid.z, 0);
}

TEST(PersonObservation, ReadingsFallApartIntoGroupsAtDepthGaps) {
    // Each group: its nearest reading and how many, spread over 40 mm as a body's are.
    const auto readings = [](std::vector<std::pair<int, int>> groups) {
        std::vector<BlobReading> out;
        for (const auto& [mm, count] : groups)
            for (int i = 0; i < count; ++i)
                out.push_back({static_cast<uint16_t>(mm + (i % 20) * 2), 0, 0});
        return out;
    };
    std::vector<double> cuts;
    std::vector<uint32_t> histogram;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> groups;
        int minPart;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"one group", {{1500, 2000}}, 300, {}},
        {"two groups half a metre apart", {{1500, 2000}, {2000, 1000}}, 300, {1.77}},
        {"a stray reading in the gap", {{1500, 2000}, {1800, 1}, {2000, 1000}}, 300, {1.77}},
        {"three groups", {{1200, 500}, {1600, 500}, {2400, 500}}, 300, {1.42, 2.02}},
        {"a group too small to be someone", {{1500, 2000}, {2000, 200}}, 300, {}},
        {"too close together", {{1500, 500}, {1580, 500}}, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        depthGroups(readings(c.groups), 100, c.minPart, cuts, histogram);
        ASSERT_EQ(cuts.size(), c.want.size());
        for (size_t k = 0; k < cuts.size(); ++k)
            EXPECT_NEAR(cuts[k], c.want[k], 1e-9); // halfway across the empty 10 mm bins
    }
}

// ---- the tracker ----

PersonObservation seen(double x, double z, int blob = 0, bool face = false) {
    PersonObservation o;
    o.blob = blob;
    o.centroid = {x, 0, z};
    o.readings = 1000;
    // A box around where the point falls in the image, 0.5 m wide and 1.5 m high.
    const double u = 320 + kFocal * x / z, half = kFocal * 0.25 / z;
    o.x = static_cast<int>(u - half);
    o.w = static_cast<int>(2 * half);
    o.y = static_cast<int>(240 - kFocal * 0.75 / z);
    o.h = static_cast<int>(kFocal * 1.5 / z);
    if (face) o.faces = {blob};
    return o;
}

constexpr double kFrame = 0.05; // 20 frames a second

std::vector<int> ids(const PeopleTracker& t) {
    std::vector<int> out;
    for (const TrackedPerson& p : t.people())
        out.push_back(p.id);
    return out;
}

TEST(PeopleTracker, SomeoneIsConfirmedOnTheSecondFrameAndOneNoisyFrameMakesNobody) {
    PeopleTracker t;
    t.update(0, {seen(0, 2), seen(1, 1.5, 1)}, kFocal);
    EXPECT_TRUE(t.people().empty());
    EXPECT_TRUE(t.events().empty());
    t.update(kFrame, {seen(0.02, 2)}, kFocal); // the second one was noise
    ASSERT_EQ(ids(t), std::vector<int>({1}));
    ASSERT_EQ(t.events().size(), 1u);
    EXPECT_EQ(t.events()[0].type, PersonEventType::Entered);
    EXPECT_EQ(t.events()[0].id, 1);
    EXPECT_DOUBLE_EQ(t.events()[0].time, 0); // when first seen
    EXPECT_EQ(t.people()[0].ageFrames, 2);
    EXPECT_DOUBLE_EQ(t.people()[0].ageSeconds, kFrame);
    t.update(2 * kFrame, {seen(0.04, 2)}, kFocal);
    EXPECT_TRUE(t.events().empty());
    EXPECT_EQ(t.people()[0].ageFrames, 3);
}

TEST(PeopleTracker, GracePeriodKeepsTheIdAndThenTheyHaveLeft) {
    struct Case {
        const char* name;
        int unseenFrames; // at 20 a second, after two frames seen
        bool keepsId;
    };
    // Unseen for 9 frames, the 10th frame is 0.5 s after the last sighting: still within;
    // 11 frames unseen make 0.55 s: gone at the 11th, and back as someone new.
    const Case cases[] = {{"a blink", 1, true}, {"just within", 9, true}, {"beyond", 11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeopleTracker t;
        double now = 0;
        t.update(now, {seen(0, 2)}, kFocal);
        t.update(now += kFrame, {seen(0, 2)}, kFocal);
        ASSERT_EQ(ids(t), std::vector<int>({1}));
        const double lastSeen = now;
        int leftAt = -1;
        for (int k = 1; k <= c.unseenFrames; ++k) {
            t.update(now += kFrame, {}, kFocal);
            for (const PersonEvent& e : t.events())
                if (e.type == PersonEventType::Left) {
                    leftAt = k;
                    EXPECT_EQ(e.id, 1);
                    EXPECT_DOUBLE_EQ(e.time, lastSeen);
                }
            if (leftAt < 0) {
                ASSERT_EQ(t.people().size(), 1u);
                EXPECT_FALSE(t.people()[0].seen);
                EXPECT_EQ(t.people()[0].blob, -1);
            }
        }
        EXPECT_EQ(leftAt, c.keepsId ? -1 : 11);
        t.update(now += kFrame, {seen(0, 2)}, kFocal);
        t.update(now += kFrame, {seen(0, 2)}, kFocal);
        EXPECT_EQ(ids(t), std::vector<int>({c.keepsId ? 1 : 2})); // never used twice
    }
}

TEST(PeopleTracker, GraceIsTheOnesGiven) {
    TrackerSettings s;
    s.graceSeconds = 0.2;
    PeopleTracker t(s);
    t.update(0, {seen(0, 2)}, kFocal);
    t.update(0.05, {seen(0, 2)}, kFocal);
    t.update(0.25, {}, kFocal); // 0.2 s unseen: within
    EXPECT_TRUE(t.events().empty());
    t.update(0.26, {}, kFocal);
    ASSERT_EQ(t.events().size(), 1u);
    EXPECT_EQ(t.events()[0].type, PersonEventType::Left);
    EXPECT_TRUE(t.people().empty());
}

TEST(PeopleTracker, VelocityOnAConstantSpeedPath) {
    // 1.2 m/s to the right and 0.4 m/s away from the camera; then the same with a centimetre
    // of noise in each reading, which the smoothing keeps within 0.15 m/s.
    for (const double noise : {0.0, 0.01}) {
        SCOPED_TRACE(noise);
        std::mt19937 rng(3);
        std::normal_distribution<double> jitter(0, noise > 0 ? noise : 1e-300);
        PeopleTracker t;
        for (int k = 0; k < 40; ++k) {
            const double time = k * kFrame;
            PersonObservation o = seen(-1 + 1.2 * time, 1.5 + 0.4 * time);
            if (noise > 0) o.centroid.x += jitter(rng), o.centroid.z += jitter(rng);
            t.update(time, {o}, kFocal);
        }
        ASSERT_EQ(t.people().size(), 1u);
        const Vec3 v = t.people()[0].velocity;
        const double tolerance = noise > 0 ? 0.15 : 1e-9;
        EXPECT_NEAR(v.x, 1.2, tolerance);
        EXPECT_NEAR(v.y, 0, tolerance);
        EXPECT_NEAR(v.z, 0.4, tolerance);
    }
}

TEST(PeopleTracker, PeopleCloseTogetherKeepTheirIdsWhateverOrderTheyComeIn) {
    // Three in a row 0.3 m apart (and 0.2 m apart in depth, so that none is taken for a
    // piece of the next), walking right at 2 m/s (0.1 m a frame), the observations in a new
    // order each frame: a nearest-first match would hand the middle one's id around.
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        PeopleTracker t;
        std::vector<int> firstIds;
        for (int k = 0; k < 12; ++k) {
            std::vector<PersonObservation> obs = {
                seen(0 + 0.1 * k, 2, 0), seen(0.3 + 0.1 * k, 2.2, 1), seen(0.6 + 0.1 * k, 2.4, 2)};
            std::rotate(obs.begin(), obs.begin() + (k + order) % 3, obs.end());
            t.update(k * kFrame, obs, kFocal);
            if (k < 1) continue;
            ASSERT_EQ(t.people().size(), 3u);
            // Each id stays at its own place in the row.
            std::vector<std::pair<double, int>> byPlace;
            for (const TrackedPerson& p : t.people())
                byPlace.emplace_back(p.centroid.x, p.id);
            std::sort(byPlace.begin(), byPlace.end());
            std::vector<int> row;
            for (const auto& [x, id] : byPlace)
                row.push_back(id);
            if (firstIds.empty()) firstIds = row;
            EXPECT_EQ(row, firstIds) << "frame " << k;
        }
    }
}

TEST(PeopleTracker, TwoPeopleInOneBlobAreToldApartByDepth) {
    PeopleTracker t;
    double now = 0;
    for (int k = 0; k < 3; ++k)
        t.update(now += kFrame, {seen(-0.5, 1.5, 0, true), seen(0.5, 2.5, 1)}, kFocal);
    ASSERT_EQ(ids(t), std::vector<int>({1, 2}));
    // Now one blob holds both: the splitter gives each depth range's part.
    PersonObservation both = seen(0, 1.8);
    both.x = 0, both.w = 640;
    std::vector<std::vector<double>> asked;
    const ObservationSplitter split = [&](const PersonObservation&, const std::vector<double>& cuts,
                                          std::vector<PersonObservation>& parts) {
        asked.push_back(cuts);
        parts = {seen(-0.45, 1.5), seen(0.45, 2.5)};
        return true;
    };
    t.update(now += kFrame, {both}, kFocal, split);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].size(), 1u);
    EXPECT_NEAR(asked[0][0], 2.0, 1e-9); // halfway between their depths
    ASSERT_EQ(t.people().size(), 2u);
    EXPECT_NEAR(t.people()[0].centroid.z, 1.5, 1e-9);
    EXPECT_NEAR(t.people()[1].centroid.z, 2.5, 1e-9);
    EXPECT_TRUE(t.events().empty());
    // Too close in depth (0.2 m): not split; the one left over waits out its grace period.
    PeopleTracker close;
    now = 0;
    for (int k = 0; k < 3; ++k)
        close.update(now += kFrame, {seen(-0.5, 1.5, 0), seen(0.5, 1.7, 1)}, kFocal);
    asked.clear();
    close.update(now += kFrame, {both}, kFocal, split);
    EXPECT_TRUE(asked.empty());
}

TEST(PeopleTracker, APieceBesideSomeoneAtTheirDepthIsTheirs) {
    PeopleTracker t;
    double now = 0;
    for (int k = 0; k < 3; ++k)
        t.update(now += kFrame, {seen(0, 2)}, kFocal);
    // Cut in two by something in front: two pieces side by side with a gap of a few pixels.
    PersonObservation left = seen(0, 2), right = seen(0, 2, 1, true);
    left.w /= 2;
    right.x = left.x + left.w + 4;
    right.w = left.w;
    left.centroid.x = -0.12, right.centroid.x = 0.12;
    for (int k = 0; k < 3; ++k)
        t.update(now += kFrame, {left, right}, kFocal);
    ASSERT_EQ(ids(t), std::vector<int>({1}));
    EXPECT_NEAR(t.people()[0].centroid.x, 0, 1e-9);
    EXPECT_EQ(t.people()[0].faces, std::vector<int>({1}));
    // The same piece 0.4 m nearer is someone else.
    right.centroid.z = 1.6;
    for (int k = 0; k < 2; ++k)
        t.update(now += kFrame, {left, right}, kFocal);
    EXPECT_EQ(ids(t), std::vector<int>({1, 2}));
}

TEST(PeopleTracker, FacesAreCountedOverTheRecentFrames) {
    PeopleTracker t; // over 10 frames
    for (int k = 0; k < 14; ++k)
        t.update(k * kFrame, {seen(0, 2, 0, k % 3 == 0)}, kFocal);
    ASSERT_EQ(t.people().size(), 1u);
    // Frames 4 to 13: faces at 6, 9 and 12.
    EXPECT_EQ(t.people()[0].recentFrames, 10);
    EXPECT_EQ(t.people()[0].faceFrames, 3);
    EXPECT_TRUE(t.people()[0].faces.empty());
    // Unseen frames count as frames without a face: from frame 16 on, the one at 6 is out.
    t.update(14 * kFrame, {}, kFocal);
    t.update(15 * kFrame, {}, kFocal);
    EXPECT_EQ(t.people()[0].faceFrames, 3);
    t.update(16 * kFrame, {}, kFocal);
    EXPECT_EQ(t.people()[0].faceFrames, 2);
    EXPECT_EQ(t.people()[0].recentFrames, 10);
}

} // namespace
