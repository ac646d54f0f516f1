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

// Working storage kept between frames so that observing allocates nothing once grown.
struct ObservationScratch {
    std::vector<uint16_t> depths;
    std::vector<unsigned char> own; // the blob's own pixels inside its box
};

// The blob whose outline is `outline` (pixel vertices, as the blob search gives them) and
// whose box is `box`: its pixels are those inside the outline where the band mask is set.
// Only readings from minMm to maxMm count (0, 0: every valid reading), so that a blob holding
// two people at different depths can be observed one depth range at a time; with a range the
// box is that of the readings in it.
PersonObservation observeBlob(const DepthView& view, const std::vector<ofPoint>& outline,
                              const ofRectangle& box, int minMm, int maxMm,
                              ObservationScratch& scratch);

// Where a blob's readings (millimetres, in any order) fall apart into groups at different
// depths, as people touching in the image at different distances do: the middle of each gap
// of at least minGapMm that holds almost no reading (noise aside), with at least minPart
// readings on either side. The cuts, in metres and rising, into cuts; none for one group.
// histogram is working storage.
void depthGroups(const std::vector<uint16_t>& readings, int minGapMm, int minPart,
                 std::vector<double>& cuts, std::vector<uint32_t>& histogram);
