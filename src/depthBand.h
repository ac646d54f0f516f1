#pragma once
// The tracked band in millimetres and the two gray thresholds on the depth image that keep
// it, both through the sensor connection's own millimetre-to-gray table: the mask keeps the
// gray levels v with farThreshold < v <= nearThreshold.
#include <string>
#include <utility>

class ofxKinectDepthTable;

namespace depthBand {

struct Thresholds {
    int nearThreshold = 0;
    int farThreshold = 0;
};

// The readings the depth image tells apart: gray levels strictly between black (no reading,
// and everything beyond the far clipping) and white (everything nearer than the near one).
std::pair<int, int> distinguishable(const ofxKinectDepthTable& table);

// The band that the application's default thresholds keep.
std::pair<int, int> defaultBand(const ofxKinectDepthTable& table);

// Why nearMm..farMm cannot be kept (0 for either: its default end), or "" when it can.
// optionName receives the option to blame.
std::string check(const ofxKinectDepthTable& table, int nearMm, int farMm, std::string& optionName);

// The thresholds whose band is the smallest that holds nearMm..farMm (0: the default end).
// The table steps in whole gray levels, so the band may reach a little beyond either end.
Thresholds thresholds(const ofxKinectDepthTable& table, int nearMm, int farMm);

} // namespace depthBand
