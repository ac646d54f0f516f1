#pragma once
// Distances and real sizes of what the colour camera sees, from the registered depth frame
// (millimetres at each colour pixel, 0 where there is no reading) and the sensor's zero-plane
// values. Plain arithmetic on plain buffers, shared by everything that reports or filters
// faces by their distance or size.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ofTypes.h"

namespace faceGeometry {

// Readings the sensor gives lie from 1 to 9,999 mm; 0 is no reading, and anything above the
// range is not a reading either.
constexpr uint16_t kMinReadingMm = 1;
constexpr uint16_t kMaxReadingMm = 9999;

// The median of the valid readings inside box (whole pixels; the part outside the frame is
// ignored), or 0 when the box holds none. With an even number of readings, the lower of the
// two middle ones, so the result is always a reading that was there. scratch is working
// storage the caller may keep between calls so that nothing is allocated per call.
uint16_t medianDepth(const uint16_t* depthMm, int frameWidth, int frameHeight,
                     const ofRectangle& box, std::vector<uint16_t>& scratch);

// The same, counting only the pixels where mask (frameWidth bytes a row) is not 0: the median
// distance of a blob's own pixels, without the background its box also holds.
uint16_t medianDepth(const uint16_t* depthMm, const unsigned char* mask, int frameWidth,
                     int frameHeight, const ofRectangle& box, std::vector<uint16_t>& scratch);

// How far the readings inside box reach where mask is set (mask: one byte per pixel of the
// frame, rows maskStride bytes apart): the reading at `share` of them in depth order and the
// one at 1 - share, so that a few stray readings at either end do not count. {0, 0} when
// there is none. histogram is working storage the caller may keep between calls.
std::pair<uint16_t, uint16_t> depthSpread(const uint16_t* depthMm, const unsigned char* mask,
                                          size_t maskStride, int frameWidth, int frameHeight,
                                          const ofRectangle& box, double share,
                                          std::vector<uint32_t>& histogram);

// The focal length of the 640-pixel-wide image in pixels. The zero-plane pixel size belongs
// to the sensor's 1280-wide grid, so one image pixel spans two of them; libfreenect's own
// camera-to-world mapping uses the same factor.
double focalLengthPixels(double zeroPlaneDistanceMm, double zeroPlanePixelSizeMm);

// Real width in metres of something `pixels` wide seen at distanceMm; 0 without a distance.
double widthMetres(double pixels, double distanceMm, double focalPixels);

// Width in pixels at which something `metres` wide appears at distanceMm; 0 without one.
double widthPixels(double metres, double distanceMm, double focalPixels);

} // namespace faceGeometry
