#include "personObservation.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "faceGeometry.h"

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

Vec3 cameraPoint(double u, double v, double zMetres, double focalPixels) {
    Vec3 p;
    if (!(focalPixels > 0)) return p;
    // The centre of the 640 x 480 image, as libfreenect's camera-to-world mapping takes it.
    p.x = (u - 320.0) * zMetres / focalPixels;
    p.y = (v - 240.0) * zMetres / focalPixels;
    p.z = zMetres;
    return p;
}

PersonObservation observeBlob(const DepthView& view, const std::vector<ofPoint>& outline,
                              const ofRectangle& box, int minMm, int maxMm,
                              ObservationScratch& scratch) {
    PersonObservation o;
    o.x = static_cast<int>(box.x);
    o.y = static_cast<int>(box.y);
    o.w = static_cast<int>(box.width);
    o.h = static_cast<int>(box.height);
    const int x0 = std::max(o.x, 0), y0 = std::max(o.y, 0);
    const int x1 = std::min(o.x + o.w, view.width), y1 = std::min(o.y + o.h, view.height);
    if (!view.millimetres || !view.mask || x1 <= x0 || y1 <= y0) return o;
    const int bw = x1 - x0, bh = y1 - y0;

    // The outline filled into a box-sized mask: the box may hold pixels of other blobs.
    scratch.own.assign(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0);
    cv::Mat own(bh, bw, CV_8U, scratch.own.data());
    if (outline.size() >= 3) {
        std::vector<cv::Point> points;
        points.reserve(outline.size());
        for (const ofPoint& p : outline)
            points.emplace_back(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0);
        const cv::Point* polygon = points.data();
        const int count = static_cast<int>(points.size());
        cv::fillPoly(own, &polygon, &count, 1, cv::Scalar(255));
    } else {
        own.setTo(255);
    }

    const int low = minMm > 0 ? minMm : faceGeometry::kMinReadingMm;
    const int high = maxMm > 0 ? maxMm : faceGeometry::kMaxReadingMm;
    scratch.depths.clear();
    double sumU = 0, sumV = 0;
    int left = x1, top = y1, right = x0 - 1, bottom = y0 - 1;
    for (int y = y0; y < y1; ++y) {
        const uint16_t* mm = view.millimetres + static_cast<std::size_t>(y) * view.width;
        const unsigned char* band = view.mask + static_cast<std::size_t>(y) * view.maskStride;
        const unsigned char* mine = scratch.own.data() + static_cast<std::size_t>(y - y0) * bw;
        for (int x = x0; x < x1; ++x) {
            const int d = mm[x];
            if (!band[x] || !mine[x - x0] || d < low || d > high) continue;
            scratch.depths.push_back(static_cast<uint16_t>(d));
            sumU += x;
            sumV += y;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    o.readings = static_cast<int>(scratch.depths.size());
    if (o.readings == 0) return o;
    if (minMm > 0 || maxMm > 0) {
        o.x = left, o.y = top, o.w = right - left + 1, o.h = bottom - top + 1;
    }
    // The lower of the two middle readings, as the other medians here.
    const auto middle = scratch.depths.begin() + (scratch.depths.size() - 1) / 2;
    std::nth_element(scratch.depths.begin(), middle, scratch.depths.end());
    o.centroid =
        cameraPoint(sumU / o.readings, sumV / o.readings, *middle / 1000.0, view.focalPixels);
    return o;
}

void depthGroups(const std::vector<uint16_t>& readings, int minGapMm, int minPart,
                 std::vector<double>& cuts, std::vector<uint32_t>& histogram) {
    cuts.clear();
    if (readings.size() < 2 * static_cast<std::size_t>(std::max(minPart, 1))) return;
    // 10 mm bins; a bin with at most one reading in a thousand is empty (stray readings).
    constexpr int kBinMm = 10;
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    const int first = *low / kBinMm, bins = *high / kBinMm - first + 1;
    histogram.assign(static_cast<std::size_t>(bins), 0);
    for (const uint16_t mm : readings)
        ++histogram[static_cast<std::size_t>(mm / kBinMm - first)];
    const uint32_t stray = static_cast<uint32_t>(readings.size() / 1000);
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
        const std::size_t after = readings.size() - before - inGap;
        if (end - b >= gapBins && sinceCut >= static_cast<std::size_t>(minPart) &&
            after >= static_cast<std::size_t>(minPart)) {
            cuts.push_back((first + (b + end) / 2.0) * kBinMm / 1000.0);
            sinceCut = 0;
        }
        before += inGap;
        sinceCut += inGap;
        b = end;
    }
}
