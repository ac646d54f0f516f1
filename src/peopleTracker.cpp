#include "peopleTracker.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace {

// A part of a shared blob counts as a person seen only with this many readings: a sliver at
// the edge of whoever stands in front would place them wrongly.
constexpr int kMinPartReadings = 300;
// Pieces of one person (split by someone's shadow or body in front) lie at one depth, close
// together in the image: pieces this close are one person, not someone new.
constexpr double kPieceGapMetres = 0.25;
constexpr double kPieceDepthMetres = 0.15;
// The shortest time step the velocity is taken over: equal times give no speed.
constexpr double kMinStepSeconds = 1e-3;

Vec3 plus(const Vec3& a, const Vec3& b, double s) {
    return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}

// Whether point p (metres) falls in the box (pixels), a quarter of its size to spare.
bool inBox(const Vec3& p, const PersonObservation& o, double focalPixels) {
    if (!(p.z > 0) || !(focalPixels > 0)) return false;
    const double u = 320.0 + focalPixels * p.x / p.z, v = 240.0 + focalPixels * p.y / p.z;
    const double mx = o.w / 4.0, my = o.h / 4.0;
    return u >= o.x - mx && u <= o.x + o.w + mx && v >= o.y - my && v <= o.y + o.h + my;
}

} // namespace

PeopleTracker::PeopleTracker(const TrackerSettings& settings) : settings_(settings) {}

void PeopleTracker::update(double time, const std::vector<PersonObservation>& observations,
                           double focalPixels, const ObservationSplitter& split) {
    ++frame_;
    time_ = time;
    events_.clear();
    observations_.clear();
    for (const PersonObservation& o : observations)
        if (o.readings > 0) observations_.push_back(o);
    for (Track& t : tracks_)
        t.predicted = plus(t.person.centroid, t.person.velocity, std::max(0.0, time - t.lastSeen));

    if (split) splitShared(focalPixels, split);
    joinPieces(focalPixels);
    match();

    // Observations nobody took: someone new, confirmed only if seen again in the next frame.
    for (std::size_t j = 0; j < observations_.size(); ++j) {
        if (observationTrack_[j] >= 0) continue;
        const PersonObservation& o = observations_[j];
        Track t;
        t.firstTime = time;
        t.firstFrame = frame_;
        takeObservation(t, o);
        tracks_.push_back(std::move(t));
    }
    publish();
}

void PeopleTracker::splitShared(double focalPixels, const ObservationSplitter& split) {
    // A blob covering the expected places of people whose depths differ enough holds them
    // all: it is observed again once per depth range, cut halfway between them.
    kept_.clear();
    for (std::size_t j = 0; j < observations_.size(); ++j) {
        const PersonObservation& o = observations_[j];
        depths_.clear();
        for (const Track& t : tracks_)
            if (inBox(t.predicted, o, focalPixels)) depths_.push_back(t.predicted.z);
        std::sort(depths_.begin(), depths_.end());
        cuts_.clear();
        for (std::size_t k = 1; k < depths_.size(); ++k)
            if (depths_[k] - depths_[k - 1] >= settings_.splitDepthMetres)
                cuts_.push_back((depths_[k] + depths_[k - 1]) / 2);
        parts_.clear();
        std::size_t added = 0;
        if (!cuts_.empty() && split(o, cuts_, parts_))
            for (PersonObservation& part : parts_)
                if (part.readings >= kMinPartReadings) {
                    kept_.push_back(std::move(part));
                    ++added;
                }
        if (added == 0) kept_.push_back(o);
    }
    observations_.swap(kept_);
}

void PeopleTracker::match() {
    const std::size_t rows = tracks_.size(), columns = observations_.size();
    observationTrack_.assign(columns, -1);
    // Squared distances to where each one is expected, within a gate that grows with the
    // time since they were last seen; leaving one unpaired costs more than any pair inside a
    // gate, so as many are paired as can be, the nearest way.
    double widest = settings_.gateMarginMetres;
    costs_.assign(rows * columns, assignment::kForbidden);
    for (std::size_t i = 0; i < rows; ++i) {
        const Track& t = tracks_[i];
        const double gate =
            settings_.gateMarginMetres + settings_.maxSpeedMps * std::max(0.0, time_ - t.lastSeen);
        widest = std::max(widest, gate);
        for (std::size_t j = 0; j < columns; ++j) {
            const Vec3& o = observations_[j].centroid;
            const double dy = settings_.heightWeight * (o.y - t.predicted.y);
            const double d = std::sqrt((o.x - t.predicted.x) * (o.x - t.predicted.x) + dy * dy +
                                       (o.z - t.predicted.z) * (o.z - t.predicted.z));
            if (d <= gate) costs_[i * columns + j] = d * d;
        }
    }
    assignment::solve(costs_, rows, columns, widest * widest, workspace_, rowToColumn_);

    std::vector<Track>& kept = keptTracks_;
    kept.clear();
    for (std::size_t i = 0; i < rows; ++i) {
        Track& t = tracks_[i];
        const int j = rowToColumn_[i];
        if (j >= 0) {
            observationTrack_[static_cast<std::size_t>(j)] = static_cast<int>(kept.size());
            if (!t.confirmed) {
                t.confirmed = true;
                t.person.id = nextId_++;
                events_.push_back({PersonEventType::Entered, t.person.id, t.firstTime});
            }
            takeObservation(t, observations_[static_cast<std::size_t>(j)]);
            kept.push_back(std::move(t));
            continue;
        }
        if (!t.confirmed) continue; // seen once only: noise, or gone at once
        if (time_ - t.lastSeen > settings_.graceSeconds) {
            events_.push_back({PersonEventType::Left, t.person.id, t.lastSeen});
            continue;
        }
        t.person.seen = false;
        t.person.blob = -1;
        t.person.faces.clear();
        t.faceHistory <<= 1;
        kept.push_back(std::move(t));
    }
    tracks_.swap(kept);
    std::stable_sort(events_.begin(), events_.end(),
                     [](const PersonEvent& a, const PersonEvent& b) {
                         return a.type != b.type ? a.type == PersonEventType::Entered : a.id < b.id;
                     });
}

void PeopleTracker::takeObservation(Track& t, const PersonObservation& o) {
    TrackedPerson& p = t.person;
    if (t.firstFrame != frame_) { // seen before: a step to measure
        const double dt = std::max(kMinStepSeconds, time_ - t.lastSeen);
        const Vec3 step = {(o.centroid.x - p.centroid.x) / dt, (o.centroid.y - p.centroid.y) / dt,
                           (o.centroid.z - p.centroid.z) / dt};
        if (!t.hasVelocity) {
            p.velocity = step;
            t.hasVelocity = true;
        } else {
            const double a = settings_.velocitySmoothing;
            p.velocity = {p.velocity.x + a * (step.x - p.velocity.x),
                          p.velocity.y + a * (step.y - p.velocity.y),
                          p.velocity.z + a * (step.z - p.velocity.z)};
        }
    }
    t.lastSeen = time_;
    p.seen = true;
    p.blob = o.blob;
    p.x = o.x, p.y = o.y, p.w = o.w, p.h = o.h;
    p.centroid = o.centroid;
    p.faces = o.faces;
    t.faceHistory = (t.faceHistory << 1) | (o.faces.empty() ? 0u : 1u);
}

void PeopleTracker::joinPieces(double focalPixels) {
    if (!(focalPixels > 0)) return;
    // Pieces at one depth whose boxes (nearly) touch: one person cut in two by a shadow or
    // by someone in front (their head above the front one's shoulder, their side beside it).
    for (std::size_t i = 0; i < observations_.size(); ++i) {
        for (std::size_t j = i + 1; j < observations_.size();) {
            PersonObservation& a = observations_[i];
            const PersonObservation& b = observations_[j];
            const double depth = (a.centroid.z + b.centroid.z) / 2;
            const int across = std::max(a.x - (b.x + b.w), b.x - (a.x + a.w));
            const int down = std::max(a.y - (b.y + b.h), b.y - (a.y + a.h));
            if (std::fabs(a.centroid.z - b.centroid.z) >= kPieceDepthMetres ||
                std::max(across, down) * depth / focalPixels > kPieceGapMetres) {
                ++j;
                continue;
            }
            const double na = a.readings, nb = b.readings, n = na + nb;
            a.centroid = {(a.centroid.x * na + b.centroid.x * nb) / n,
                          (a.centroid.y * na + b.centroid.y * nb) / n,
                          (a.centroid.z * na + b.centroid.z * nb) / n};
            const int right = std::max(a.x + a.w, b.x + b.w),
                      bottom = std::max(a.y + a.h, b.y + b.h);
            a.x = std::min(a.x, b.x), a.y = std::min(a.y, b.y);
            a.w = right - a.x, a.h = bottom - a.y;
            if (nb > na) a.blob = b.blob;
            a.readings += b.readings;
            a.faces.insert(a.faces.end(), b.faces.begin(), b.faces.end());
            observations_.erase(observations_.begin() + static_cast<std::ptrdiff_t>(j));
            j = i + 1; // the grown box may reach pieces passed over
        }
    }
}

void PeopleTracker::publish() {
    people_.clear();
    const uint32_t window = static_cast<uint32_t>(std::clamp(settings_.recentFrames, 1, 32));
    for (const Track& t : tracks_) {
        if (!t.confirmed) continue;
        TrackedPerson p = t.person;
        p.ageFrames = static_cast<int>(frame_ - t.firstFrame + 1);
        p.ageSeconds = time_ - t.firstTime;
        p.recentFrames = static_cast<int>(std::min<uint64_t>(window, frame_ - t.firstFrame + 1));
        const uint32_t bits =
            p.recentFrames >= 32 ? t.faceHistory : t.faceHistory & ((1u << p.recentFrames) - 1);
        p.faceFrames = static_cast<int>(std::bitset<32>(bits).count());
        people_.push_back(std::move(p));
    }
    std::sort(people_.begin(), people_.end(),
              [](const TrackedPerson& a, const TrackedPerson& b) { return a.id < b.id; });
}
