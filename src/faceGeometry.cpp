#include "faceGeometry.h"

#include <algorithm>
#include <cmath>

namespace faceGeometry {

uint16_t medianDepth(const uint16_t* depthMm, int frameWidth, int frameHeight,
                     const ofRectangle& box, std::vector<uint16_t>& scratch) {
    return medianDepth(depthMm, nullptr, frameWidth, frameHeight, box, scratch);
}

uint16_t medianDepth(const uint16_t* depthMm, const unsigned char* mask, int frameWidth,
                     int frameHeight, const ofRectangle& box, std::vector<uint16_t>& scratch) {
    scratch.clear();
    if (!depthMm || frameWidth <= 0 || frameHeight <= 0) return 0;
    // Whole pixels covered by the box, clipped to the frame. NaN or huge boxes clip to nothing.
    const auto clip = [](float v, int limit) {
        if (!(v > 0)) return 0;
        return v >= static_cast<float>(limit) ? limit : static_cast<int>(v);
    };
    const int x0 = clip(box.x, frameWidth);
    const int y0 = clip(box.y, frameHeight);
    const int x1 = clip(box.x + box.width, frameWidth);
    const int y1 = clip(box.y + box.height, frameHeight);
    for (int y = y0; y < y1; ++y) {
        const size_t start = static_cast<size_t>(y) * static_cast<size_t>(frameWidth);
        const uint16_t* row = depthMm + start;
        const unsigned char* maskRow = mask ? mask + start : nullptr;
        for (int x = x0; x < x1; ++x)
            if (row[x] >= kMinReadingMm && row[x] <= kMaxReadingMm && (!maskRow || maskRow[x]))
                scratch.push_back(row[x]);
    }
    if (scratch.empty()) return 0;
    const auto middle = scratch.begin() + static_cast<long>((scratch.size() - 1) / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

double focalLengthPixels(double zeroPlaneDistanceMm, double zeroPlanePixelSizeMm) {
    if (!(zeroPlanePixelSizeMm > 0) || !(zeroPlaneDistanceMm > 0)) return 0;
    return zeroPlaneDistanceMm / (2 * zeroPlanePixelSizeMm);
}

double widthMetres(double pixels, double distanceMm, double focalPixels) {
    if (!(distanceMm > 0) || !(focalPixels > 0)) return 0;
    return pixels * distanceMm / focalPixels / 1000.0;
}

double widthPixels(double metres, double distanceMm, double focalPixels) {
    if (!(distanceMm > 0) || !(focalPixels > 0)) return 0;
    return metres * 1000.0 * focalPixels / distanceMm;
}

} // namespace faceGeometry
