#pragma once
// The sensor connection's millimetre-to-gray table, as a value of its own: a linear ramp from
// the near to the far clipping distance, clamped at both ends, with 0 (no reading) black.
// The sensor converts each depth frame through it; the depth band, its keys and its options
// read the same table without a sensor.
#include <array>
#include <cstdint>
#include <utility>

class ofxKinectDepthTable {
public:
    static constexpr int maxMillimetres = 10000; // the last entry
    static constexpr float defaultNearClipping = 500;
    static constexpr float defaultFarClipping = 4000;

    // nearWhite: the near end of the ramp is gray 255 and the far end 0; else the reverse.
    explicit ofxKinectDepthTable(float nearClipping = defaultNearClipping,
                                 float farClipping = defaultFarClipping, bool nearWhite = true);

    float nearClipping() const { return nearClipping_; }
    float farClipping() const { return farClipping_; }

    // Gray level of one depth value; values past the table's end read as no reading (0).
    unsigned char gray(uint16_t millimetres) const {
        return millimetres <= maxMillimetres ? gray_[millimetres] : 0;
    }
    // The nearest and the farthest reading, in millimetres, whose gray level g has
    // above < g <= atMost: the band that thresholds on the depth image keep (gray never
    // rises, or never falls, with depth, so it is one range). {0, 0} when no reading has one.
    std::pair<int, int> bandMillimetres(int above, int atMost) const;

private:
    float nearClipping_, farClipping_;
    std::array<unsigned char, maxMillimetres + 1> gray_{};
};
