#pragma once
// The depth band mask in one pass over the sensor's millimetres.
#include <opencv2/core.hpp>

#include <cstdint>

// The readings in the band: nearMm to farMm, both included (none when nearMm is 0, as
// ofxKinectDepthTable::bandMillimetres gives it); with noReading also the pixels without a reading
// and those past the sensor's lookup table, whose gray level is 0.
struct DepthBand {
    int nearMm = 0, farMm = 0;
    bool noReading = false;
};

// mask := 255 where the reading is in the band, else 0; made 640 x 480, 8-bit, if it is not.
// depth: 640 x 480 registered millimetres, rows back to back.
void makeBandMask(const uint16_t* depth, const DepthBand& band, cv::Mat& mask);
