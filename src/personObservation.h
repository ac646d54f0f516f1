#pragma once
// A blob of the band mask as a person seen in one frame: where it stands in metres. The
// camera frame is libfreenect's: x to the right, y down, z forward from the camera, with
// x = (u - 320) z / f and y = (v - 240) z / f for the pixel (u, v) of the 640 x 480 image
// and f the focal length from the zero-plane values (faceGeometry::focalLengthPixels).
// Plain code on plain buffers.
#include <cstdint>
#include <vector>

#include "ofTypes.h"

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
double distance(const Vec3& a, const Vec3& b);

// What an observation is made from: the registered millimetres and the band mask, both
// width x height, the mask's rows maskStride bytes apart.
struct DepthView {
    const uint16_t* millimetres = nullptr;
    const unsigned char* mask = nullptr;
    std::size_t maskStride = 0;
    int width = 0, height = 0;
    double focalPixels = 0; // 0: no calibration, no positions
};

// The pixel (u, v) at zMetres in the camera frame.
Vec3 cameraPoint(double u, double v, double zMetres, double focalPixels);

struct PersonObservation {
    int blob = -1;                  // index of its blob in the frame's blobs
    int x = 0, y = 0, w = 0, h = 0; // box in camera pixels: the blob's, or its readings' in a range
    Vec3 centroid;                  // metres; z the median reading, x and y the mean pixel's
    int readings = 0;               // the valid readings it was made from; 0: no position
    std::vector<int> faces;         // indexes of its faces among the frame's
};

// One of a blob's own readings: millimetres at a pixel.
struct BlobReading {
    uint16_t mm, x, y;
};

// Working storage kept between frames so that observing allocates nothing once grown.
struct ObservationScratch {
    std::vector<BlobReading> readings; // the last blob's, as collectReadings left them
    std::vector<unsigned char> own;    // its own pixels inside its box
    std::vector<int> outline;          // its outline's vertices, x and y in turn
    std::vector<uint32_t> histogram;
    std::vector<int> cutsMm;
    std::vector<PersonObservation> parts;
};

// The valid readings of a blob's own pixels, those inside its outline (pixel vertices, as the
// blob search gives them) where the band mask is set, into scratch.readings. The box (the
// blob's) may hold pixels of other blobs too; they are left out.
void collectReadings(const DepthView& view, const std::vector<ofPoint>& outline,
                     const ofRectangle& box, ObservationScratch& scratch);

// Where the readings stand, once per depth range between the cuts (millimetres, rising; none:
// all readings in one): z the range's median, x and y from its readings' mean pixel at that
// z, into parts (one per range, nearest first; a range without readings has 0). The box of a
// part is `box` without cuts, else the box of its own readings, so that a blob holding people
// at different depths is observed one depth range at a time. One pass over the readings.
void observeRanges(const std::vector<BlobReading>& readings, const ofRectangle& box,
                   const std::vector<int>& cutsMm, double focalPixels,
                   std::vector<uint32_t>& histogram, std::vector<PersonObservation>& parts);

// Both, for one range from minMm to maxMm (0, 0: all readings).
PersonObservation observeBlob(const DepthView& view, const std::vector<ofPoint>& outline,
                              const ofRectangle& box, int minMm, int maxMm,
                              ObservationScratch& scratch);

// Where a blob's readings fall apart into groups at different depths, as people touching in
// the image at different distances do: the middle of each gap of at least minGapMm that
// holds almost no reading (noise aside), with at least minPart readings on either side. The
// cuts, in metres and rising, into cuts; none for one group. histogram is working storage.
void depthGroups(const std::vector<BlobReading>& readings, int minGapMm, int minPart,
                 std::vector<double>& cuts, std::vector<uint32_t>& histogram);
