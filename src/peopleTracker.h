#pragma once
// People across frames: each person seen (a blob as a PersonObservation) matched to the people
// of the frames before by their distance in metres, so that everyone keeps an id while they
// stay, with their age, position, velocity and faces, and events when someone enters or
// leaves. Plain code: the caller gives each frame's time and observations.
//
// A person is confirmed (and `entered`) when seen in two consecutive frames, so one noisy
// frame makes nobody; one unseen for longer than the grace period has `left`. Ids are never
// used twice in a tracker's life. Two people in one blob (touching in the image) are told
// apart when their depths differ by at least splitDepthMetres: the blob is observed once per
// depth range around each one's expected depth.
#include <cstdint>
#include <functional>
#include <vector>

#include "assignment.h"
#include "personObservation.h"

struct TrackerSettings {
    double graceSeconds = 0.5;
    double maxSpeedMps = 3.0;      // faster than anyone walks in a room
    double gateMarginMetres = 0.3; // a blob's centroid jumps this much as its outline changes
    double splitDepthMetres = 0.3;
    // A blob's centroid rises and falls as much as what is seen of it changes (only a head
    // above someone's shoulder), while people walk on the floor: height differences count
    // this much in the distance that matches people.
    double heightWeight = 0.25;
    double velocitySmoothing = 0.3; // the newest estimate's share of the velocity
    int recentFrames = 10;          // the frames faceFrames counts over
};

struct TrackedPerson {
    int id = 0;
    int ageFrames = 0;              // frames since first seen, that frame and this one counted
    double ageSeconds = 0;          // since first seen
    bool seen = false;              // in this frame; false while unseen within the grace period
    int blob = -1;                  // its blob in this frame; -1 when not seen
    int x = 0, y = 0, w = 0, h = 0; // box in camera pixels, where last seen
    Vec3 centroid;                  // metres, where last seen
    Vec3 velocity;                  // metres a second, smoothed
    std::vector<int> faces;         // its faces in this frame (indexes among the frame's)
    int faceFrames = 0;   // of its most recent frames (at most recentFrames), those with a face
    int recentFrames = 0; // how many those are
};

enum class PersonEventType { Entered, Left };

struct PersonEvent {
    PersonEventType type = PersonEventType::Entered;
    int id = 0;
    double time = 0; // what it reports: first seen (entered), last seen (left)
};

// Observes the blob of `whole` again once per depth range between the cuts (metres, rising):
// the parts, nearest first, into parts (a part without readings: nobody there). False: it
// cannot.
using ObservationSplitter =
    std::function<bool(const PersonObservation& whole, const std::vector<double>& cuts,
                       std::vector<PersonObservation>& parts)>;

class PeopleTracker {
public:
    explicit PeopleTracker(const TrackerSettings& settings = TrackerSettings());

    // One frame at `time` (seconds, rising from frame to frame) with its observations; those
    // without readings are left out. focalPixels places a position in the image, to see whose
    // expected position a blob covers; split, if given, observes such a blob per person.
    void update(double time, const std::vector<PersonObservation>& observations, double focalPixels,
                const ObservationSplitter& split = {});

    // The confirmed people, seen now or within their grace period, by id.
    const std::vector<TrackedPerson>& people() const { return people_; }
    // This frame's events, entered ones before left ones, each by id.
    const std::vector<PersonEvent>& events() const { return events_; }
    const TrackerSettings& settings() const { return settings_; }

private:
    struct Track {
        TrackedPerson person;
        bool confirmed = false;
        bool hasVelocity = false;
        double firstTime = 0, lastSeen = 0;
        uint64_t firstFrame = 0;
        uint32_t faceHistory = 0; // one bit a frame, the newest lowest
        Vec3 predicted;
    };

    void splitShared(double focalPixels, const ObservationSplitter& split);
    void match();
    void takeObservation(Track& track, const PersonObservation& o);
    void joinPieces(double focalPixels);
    void publish();

    TrackerSettings settings_;
    double time_ = 0;
    uint64_t frame_ = 0;
    int nextId_ = 1;
    std::vector<Track> tracks_, keptTracks_;
    std::vector<PersonObservation> observations_;
    std::vector<int> observationTrack_; // the track each observation went to; -1: none
    std::vector<TrackedPerson> people_;
    std::vector<PersonEvent> events_;

    // Working storage, kept so that frames reuse it.
    std::vector<double> costs_;
    std::vector<int> rowToColumn_;
    assignment::Workspace workspace_;
    std::vector<double> depths_, cuts_;
    std::vector<PersonObservation> parts_;
    std::vector<PersonObservation> kept_;
};
