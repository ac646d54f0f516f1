/*
 * The constructor works out every gray level once, and bandMillimetres() scans that finished table
 * instead of inverting the ramp, so its answer agrees with the stored, truncated levels.
 */
#include "ofxKinectDepthTable.h"

#include "ofUtils.h"

ofxKinectDepthTable::ofxKinectDepthTable(float nearClipping, float farClipping, bool nearWhite)
    : nearClipping_(nearClipping), farClipping_(farClipping) {
    const float nearGray = nearWhite ? 255.0f : 0.0f;
    const float farGray = nearWhite ? 0.0f : 255.0f;
    gray_[0] = 0; // no reading
    for (int d = 1; d <= maxMillimetres; ++d) {
        float v = ofMap(static_cast<float>(d), nearClipping_, farClipping_, nearGray, farGray);
        v = ofClamp(v, nearGray, farGray);
        gray_[static_cast<size_t>(d)] = static_cast<unsigned char>(v);
    }
}

std::pair<int, int> ofxKinectDepthTable::bandMillimetres(int above, int atMost) const {
    std::pair<int, int> band{0, 0};
    for (int d = 1; d <= maxMillimetres; ++d) { // 0 is no reading, never in a band
        const int g = gray_[static_cast<size_t>(d)];
        if (g <= above || g > atMost) continue;
        // A first of 0 means nothing found yet, which works because d starts at 1.
        if (band.first == 0) band.first = d;
        band.second = d;
    }
    return band;
}
