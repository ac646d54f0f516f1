/*
 * Turns the depth pixels of one blob into observations of people: how many readings, a box, and a
 * position in metres. Readings are gathered once into a flat list, which is then summed per depth
 * range; observing one blob within one depth range chains the two steps. A separate search over
 * such a list proposes the depths at which a blob falls into groups. It gives them in metres,
 * while the summing step takes whole millimetres, so they need converting in between. Working
 * buffers come from the caller and are overwritten by later calls.
 */
#include "personObservation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "faceGeometry.h"

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Pinhole projection run backwards: with a focal length of 500 pixels, u = 420 at 2 m gives x =
// 100 * 2 / 500 = 0.4 m.
Vec3 cameraPoint(double u, double v, double zMetres, double focalPixels) {
    Vec3 p;
    // Written as a negation so that a NaN focal length is turned away along with zero and negative
    // ones.
    if (!(focalPixels > 0)) return p;
    // The centre of the 640 x 480 image, as libfreenect's camera-to-world mapping takes it.
    p.x = (u - 320.0) * zMetres / focalPixels;
    p.y = (v - 240.0) * zMetres / focalPixels;
    p.z = zMetres;
    return p;
}

void collectReadings(const DepthView& view, const std::vector<ofPoint>& outline,
                     const ofRectangle& box, ObservationScratch& scratch) {
    // Cleared before the early return below, so a missing image or a box outside the view yields
    // no readings rather than the last blob's.
    scratch.readings.clear();
    const int bx = static_cast<int>(box.x), by = static_cast<int>(box.y);
    const int x0 = std::max(bx, 0), y0 = std::max(by, 0);
    const int x1 = std::min(bx + static_cast<int>(box.width), view.width);
    const int y1 = std::min(by + static_cast<int>(box.height), view.height);
    if (!view.millimetres || !view.mask || x1 <= x0 || y1 <= y0) return;
    const int bw = x1 - x0, bh = y1 - y0;

    // The outline filled into a box-sized mask.
    scratch.own.assign(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0);
    // The matrix borrows scratch.own's memory, so filling it writes the bytes the loop below
    // reads; the vector must not be resized while the matrix is in use.
    cv::Mat own(bh, bw, CV_8U, scratch.own.data());
    if (outline.size() >= 3) {
        scratch.outline.clear();
        for (const ofPoint& p : outline) {
            // Shifted to the clipped box's corner, because the mask covers only that box.
            scratch.outline.push_back(static_cast<int>(p.x) - x0);
            scratch.outline.push_back(static_cast<int>(p.y) - y0);
        }
        // cv::Point is two ints, x then y.
        const cv::Point* polygon = reinterpret_cast<const cv::Point*>(scratch.outline.data());
        const int count = static_cast<int>(outline.size());
        cv::fillPoly(own, &polygon, &count, 1, cv::Scalar(255));
    } else {
        // Fewer than three points enclose no area, so the whole box counts as the blob.
        own.setTo(255);
    }
    for (int y = y0; y < y1; ++y) {
        const uint16_t* mm = view.millimetres + static_cast<std::size_t>(y) * view.width;
        // Mask rows are maskStride bytes apart, depth rows exactly width readings.
        const unsigned char* band = view.mask + static_cast<std::size_t>(y) * view.maskStride;
        const unsigned char* mine = scratch.own.data() + static_cast<std::size_t>(y - y0) * bw;
        for (int x = x0; x < x1; ++x) {
            const uint16_t d = mm[x];
            if (band[x] && mine[x - x0] && d >= faceGeometry::kMinReadingMm &&
                d <= faceGeometry::kMaxReadingMm)
                scratch.readings.push_back({d, static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
        }
    }
}

// Cuts must rise, and a reading equal to a cut belongs to the nearer range. Only the count, box
// and centroid are filled in; a range without readings keeps its default centroid.
void observeRanges(const std::vector<BlobReading>& readings, const ofRectangle& box,
                   const std::vector<int>& cutsMm, double focalPixels,
                   std::vector<uint32_t>& histogram, std::vector<PersonObservation>& parts) {
    struct Sums {
        int64_t x = 0, y = 0;
        int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    };
    const std::size_t ranges = cutsMm.size() + 1;
    parts.assign(ranges, PersonObservation());
    Sums sums[16];
    if (ranges > std::size(sums)) return; // more people in one blob than it can hold
    int nearest = faceGeometry::kMaxReadingMm, farthest = 0;
    for (const BlobReading& r : readings)
        nearest = std::min<int>(nearest, r.mm), farthest = std::max<int>(farthest, r.mm);
    // With no readings nearest is still the maximum and farthest 0; making them equal keeps the
    // histogram size at 1 instead of negative.
    if (readings.empty()) farthest = nearest;
    histogram.assign(static_cast<std::size_t>(farthest - nearest + 1), 0);
    for (const BlobReading& r : readings) {
        std::size_t k = 0;
        while (k < cutsMm.size() && r.mm > cutsMm[k])
            ++k;
        Sums& s = sums[k];
        ++parts[k].readings;
        s.x += r.x;
        s.y += r.y;
        if (ranges > 1) {
            s.left = std::min<int>(s.left, r.x), s.right = std::max<int>(s.right, r.x);
            s.top = std::min<int>(s.top, r.y), s.bottom = std::max<int>(s.bottom, r.y);
        }
        ++histogram[static_cast<std::size_t>(r.mm - nearest)];
    }
    // Each range's median by counting through its part of the histogram: the lower of the
    // two middle readings, as the other medians here.
    std::size_t bin = 0;
    for (std::size_t k = 0; k < ranges; ++k) {
        PersonObservation& o = parts[k];
        const Sums& s = sums[k];
        // An undivided blob keeps the box it was given, even with no readings; a divided one gets
        // the extent of each range's own pixels.
        if (ranges == 1) {
            o.x = static_cast<int>(box.x), o.y = static_cast<int>(box.y);
            o.w = static_cast<int>(box.width), o.h = static_cast<int>(box.height);
        } else if (o.readings > 0) {
            o.x = s.left, o.y = s.top, o.w = s.right - s.left + 1, o.h = s.bottom - s.top + 1;
        }
        if (o.readings == 0) continue;
        // For four readings 1000, 1010, 1020 and 1030 mm, middle is 1; the running count first
        // exceeds it at 1010, giving 1.01 m.
        const uint32_t middle = static_cast<uint32_t>((o.readings - 1) / 2);
        // Readings of nearer ranges come first in the histogram; skip to this range's.
        const int firstMm = k == 0 ? nearest : cutsMm[k - 1] + 1;
        // A cut may lie nearer than the nearest reading, which would make the index negative.
        bin = static_cast<std::size_t>(std::max(0, firstMm - nearest));
        uint32_t seen = 0;
        for (; bin < histogram.size(); ++bin) {
            seen += histogram[bin];
            if (seen > middle) break;
        }
        const double z = (nearest + static_cast<int>(bin)) / 1000.0;
        // Mean pixel position, but median depth, so a few far-off depths hardly move the person.
        o.centroid = cameraPoint(static_cast<double>(s.x) / o.readings,
                                 static_cast<double>(s.y) / o.readings, z, focalPixels);
    }
}

PersonObservation observeBlob(const DepthView& view, const std::vector<ofPoint>& outline,
                              const ofRectangle& box, int minMm, int maxMm,
                              ObservationScratch& scratch) {
    collectReadings(view, outline, box, scratch);
    // The range as cuts: below minMm, the range, beyond maxMm.
    scratch.cutsMm.clear();
    // One less than minMm, so that minMm itself falls inside: 830 and 2890 give cuts 829 and 2890,
    // and the middle range holds 830 to 2890. A limit of zero or less adds no cut.
    if (minMm > 0) scratch.cutsMm.push_back(minMm - 1);
    if (maxMm > 0) scratch.cutsMm.push_back(maxMm);
    observeRanges(scratch.readings, box, scratch.cutsMm, view.focalPixels, scratch.histogram,
                  scratch.parts);
    // The wanted range comes second only when a lower cut was added in front of it.
    return scratch.parts[minMm > 0 ? 1 : 0];
}

void depthGroups(const std::vector<BlobReading>& readings, int minGapMm, int minPart,
                 std::vector<double>& cuts, std::vector<uint32_t>& histogram) {
    cuts.clear();
    if (readings.size() < 2 * static_cast<std::size_t>(std::max(minPart, 1))) return;
    // 10 mm bins; a bin with at most one reading in a thousand is empty (stray readings).
    constexpr int kBinMm = 10;
    int low = faceGeometry::kMaxReadingMm, high = 0;
    for (const BlobReading& r : readings)
        low = std::min<int>(low, r.mm), high = std::max<int>(high, r.mm);
    const int first = low / kBinMm, bins = high / kBinMm - first + 1;
    histogram.assign(static_cast<std::size_t>(bins), 0);
    for (const BlobReading& r : readings)
        ++histogram[static_cast<std::size_t>(r.mm / kBinMm - first)];
    // Below 1000 readings this is 0, so only bins with no reading at all count as empty.
    const uint32_t stray = static_cast<uint32_t>(readings.size() / 1000);
    // Rounded up to whole bins: a gap of 95 mm needs 10.
    const int gapBins = std::max(1, (minGapMm + kBinMm - 1) / kBinMm);
    std::size_t before = 0; // readings nearer than the current run of empty bins
    std::size_t sinceCut = 0;
    for (int b = 0; b < bins;) {
        if (histogram[static_cast<std::size_t>(b)] > stray) {
            before += histogram[static_cast<std::size_t>(b)];
            sinceCut += histogram[static_cast<std::size_t>(b)];
            ++b;
            continue;
        }
        int end = b;
        std::size_t inGap = 0;
        while (end < bins && histogram[static_cast<std::size_t>(end)] <= stray)
            inGap += histogram[static_cast<std::size_t>(end++)];
        // Readings inside the gap are left out of both sides, so strays cannot help a group reach
        // minPart.
        const std::size_t after = readings.size() - before - inGap;
        if (end - b >= gapBins && sinceCut >= static_cast<std::size_t>(minPart) &&
            after >= static_cast<std::size_t>(minPart)) {
            // The middle of the gap: with first = 100, empty bins 5 to 24 (b = 5, end = 25) give
            // 115 * 10 / 1000 = 1.15 m.
            cuts.push_back((first + (b + end) / 2.0) * kBinMm / 1000.0);
            sinceCut = 0;
        }
        before += inGap;
        // Without a cut the count carries on, so a group too small to stand alone merges with the
        // next one farther away.
        sinceCut += inGap;
        b = end;
    }
}
