#pragma once
// What one processed sensor frame found, as one value: built once after the update's face
// search, then read (const) by everything around the tracker: the JSON lines and OSC, the
// overlays and keys, the people tracker, tests and benchmarks. Boxes are in camera pixels
// unless named otherwise.
#include <cstdint>
#include <vector>

#include "ofTypes.h"
#include "peopleTracker.h"

struct BlobResult {
    int x = 0, y = 0, w = 0, h = 0; // bounding box, which is also its crop's
    float area = 0;                 // the outline's area in square pixels
    ofPoint centroid;               // the outline's, in pixels
    int depthMm = 0; // median reading inside the box where the band mask is set; 0: none, or
                     // not measured (only the face stream needs it)
    int firstFace = 0, faceCount = 0; // its faces in the frame's faces
};

struct FaceResult {
    int blob = 0;                   // index of the blob whose crop it was found in
    ofRectangle inCrop;             // as the face search gives it, in the crop's pixels
    int x = 0, y = 0, w = 0, h = 0; // box in camera pixels
    int distanceMm = 0;             // median reading inside the box; 0: none
    double widthMetres = 0;         // real width at that distance; 0 without one
    Vec3 position; // metres, of the box's centre at that distance; all 0 without one
};

struct FrameResults {
    uint64_t frame = 0;      // processed frames counted from 1
    double time = 0;         // seconds since the program started
    uint32_t sensorTime = 0; // libfreenect's time stamp of the depth frame
    std::vector<BlobResult> blobs;
    std::vector<FaceResult> faces; // blob after blob
    // With --track: the people and this frame's events.
    bool tracking = false;
    std::vector<TrackedPerson> people;
    std::vector<PersonEvent> events;
};
