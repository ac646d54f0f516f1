#include "bandMask.h"

#include "ofxKinect.h"

namespace {

constexpr int kWidth = ofxKinect::width, kHeight = ofxKinect::height;

// One unsigned comparison per pixel (d - first wraps around below the range). With
// non-overlapping rows of a known length the compiler turns this into vector code.
void bandRow(const uint16_t* __restrict in, unsigned char* __restrict out, uint16_t first,
             uint16_t span, unsigned char inside) {
    for (int x = 0; x < kWidth; ++x)
        out[x] = static_cast<uint16_t>(in[x] - first) <= span ? inside : 0;
}

} // namespace

void makeBandMask(const uint16_t* depth, const DepthBand& band, cv::Mat& mask) {
    mask.create(kHeight, kWidth, CV_8UC1);
    const bool none = band.nearMm <= 0 || band.farMm < band.nearMm;
    const uint16_t first = none ? 0 : static_cast<uint16_t>(band.nearMm);
    const uint16_t span = none ? 0 : static_cast<uint16_t>(band.farMm - band.nearMm);
    for (int y = 0; y < kHeight; ++y) {
        const uint16_t* in = depth + static_cast<size_t>(y) * kWidth;
        unsigned char* out = mask.ptr<unsigned char>(y);
        bandRow(in, out, first, span, none ? 0 : 255);
        if (!band.noReading) continue;
        for (int x = 0; x < kWidth; ++x)
            if (in[x] == 0 || in[x] > ofxKinectDepthTable::maxMillimetres) out[x] = 255;
    }
}
