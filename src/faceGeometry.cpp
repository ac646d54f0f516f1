/*
 * Measures depth inside a box of the frame and converts widths between pixels and metres. Both
 * depth measures clip the box to the frame, then use just the readings within the accepted range
 * that a mask, where there is one, lets through; 0 stands for no result. The caller's scratch and
 * histogram buffers are overwritten on each call and can be kept to save allocations. The focal
 * length from focalLengthPixels feeds the two width conversions, which are inverses of each other.
 */
#include "faceGeometry.h"

#include <algorithm>
#include <cmath>

namespace faceGeometry {

namespace {
// Whole pixels covered by a box, clipped to the frame. NaN or huge boxes clip to nothing.
int clipped(float v, int limit) {
    // Negated so that NaN, which fails every comparison, ends up here with the negatives.
    if (!(v > 0)) return 0;
    // The limit is tested before the cast, since converting a float too large for int is
    // undefined. With a limit of 640, 639.9 gives 639 and 700 gives 640.
    return v >= static_cast<float>(limit) ? limit : static_cast<int>(v);
}
} // namespace

uint16_t medianDepth(const uint16_t* depthMm, int frameWidth, int frameHeight,
                     const ofRectangle& box, std::vector<uint16_t>& scratch) {
    return medianDepth(depthMm, nullptr, frameWidth, frameHeight, box, scratch);
}

// The mask is read with the same row length as the depth, so its rows must be back to back; a null
// mask lets every pixel count.
uint16_t medianDepth(const uint16_t* depthMm, const unsigned char* mask, int frameWidth,
                     int frameHeight, const ofRectangle& box, std::vector<uint16_t>& scratch) {
    scratch.clear();
    if (!depthMm || frameWidth <= 0 || frameHeight <= 0) return 0;
    // The right and bottom edges are exclusive: x 10.6 and width 5 cover columns 10 to 14. A box
    // outside the frame leaves the loops empty.
    const int x0 = clipped(box.x, frameWidth), x1 = clipped(box.x + box.width, frameWidth);
    const int y0 = clipped(box.y, frameHeight), y1 = clipped(box.y + box.height, frameHeight);
    for (int y = y0; y < y1; ++y) {
        const size_t start = static_cast<size_t>(y) * static_cast<size_t>(frameWidth);
        const uint16_t* row = depthMm + start;
        const unsigned char* maskRow = mask ? mask + start : nullptr;
        for (int x = x0; x < x1; ++x)
            if (row[x] >= kMinReadingMm && row[x] <= kMaxReadingMm && (!maskRow || maskRow[x]))
                scratch.push_back(row[x]);
    }
    if (scratch.empty()) return 0;
    // The lower middle is taken for an even count, so the result is a real reading and not an
    // average: 800, 900, 1000, 1100 give 900. nth_element finds it without a full sort, but leaves
    // scratch reordered.
    const auto middle = scratch.begin() + static_cast<long>((scratch.size() - 1) / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

std::pair<uint16_t, uint16_t> depthSpread(const uint16_t* depthMm, const unsigned char* mask,
                                          size_t maskStride, int frameWidth, int frameHeight,
                                          const ofRectangle& box, double share,
                                          std::vector<uint32_t>& histogram) {
    // One bin per millimetre, with one extra so that kMaxReadingMm itself is a valid index.
    histogram.assign(kMaxReadingMm + 1, 0);
    if (!depthMm || !mask || frameWidth <= 0 || frameHeight <= 0) return {0, 0};
    const int x0 = clipped(box.x, frameWidth), x1 = clipped(box.x + box.width, frameWidth);
    const int y0 = clipped(box.y, frameHeight), y1 = clipped(box.y + box.height, frameHeight);
    size_t count = 0;
    for (int y = y0; y < y1; ++y) {
        const uint16_t* row = depthMm + static_cast<size_t>(y) * static_cast<size_t>(frameWidth);
        // The mask has its own stride, so its rows may be padded or belong to a wider image.
        const unsigned char* kept = mask + static_cast<size_t>(y) * maskStride;
        for (int x = x0; x < x1; ++x) {
            if (!kept[x] || row[x] < kMinReadingMm || row[x] > kMaxReadingMm) continue;
            ++histogram[row[x]];
            ++count;
        }
    }
    if (count == 0) return {0, 0};
    // The k-th reading in depth order, counting from 0.
    const auto reading = [&](size_t k) {
        // Adds up the bins until more than k readings have been passed: for 800, 800, 900, k = 1
        // gives 800 and k = 2 gives 900.
        size_t seen = 0;
        for (size_t mm = kMinReadingMm; mm <= kMaxReadingMm; ++mm) {
            seen += histogram[mm];
            if (seen > k) return static_cast<uint16_t>(mm);
        }
        return kMaxReadingMm;
    };
    // A share above one half would put the near rank beyond the far one.
    const double s = std::clamp(share, 0.0, 0.5);
    const size_t last = count - 1;
    // The ranks round outwards, so a small sample is trimmed less: 8 readings and a share of 0.1
    // give 0.7 and 6.3, hence ranks 0 and 7, the full spread.
    const size_t nearK = static_cast<size_t>(std::floor(s * static_cast<double>(last)));
    const size_t farK = static_cast<size_t>(std::ceil((1 - s) * static_cast<double>(last)));
    return {reading(nearK), reading(farK)};
}

double focalLengthPixels(double zeroPlaneDistanceMm, double zeroPlanePixelSizeMm) {
    // A focal length of 0 means unknown, and both width conversions answer it with 0 instead of
    // dividing by it.
    if (!(zeroPlanePixelSizeMm > 0) || !(zeroPlaneDistanceMm > 0)) return 0;
    return zeroPlaneDistanceMm / (2 * zeroPlanePixelSizeMm);
}

double widthMetres(double pixels, double distanceMm, double focalPixels) {
    if (!(distanceMm > 0) || !(focalPixels > 0)) return 0;
    // 100 pixels at 1200 mm with a focal length of 600 are 200 mm, returned as 0.2.
    return pixels * distanceMm / focalPixels / 1000.0;
}

double widthPixels(double metres, double distanceMm, double focalPixels) {
    if (!(distanceMm > 0) || !(focalPixels > 0)) return 0;
    return metres * 1000.0 * focalPixels / distanceMm;
}

} // namespace faceGeometry
