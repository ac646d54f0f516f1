#pragma once
// The depth band as the band keys move it: its near and far ends in millimetres, moved in
// steps of 50 mm, and the two gray thresholds on the depth image that keep it, both through
// the sensor connection's own millimetre-to-gray table. The mask keeps the gray levels v with
// farThreshold < v <= nearThreshold.
#include <string>
#include <utility>

class ofxKinectDepthTable;

class BandControl {
public:
    static constexpr int kStepMm = 50;

    // Starts from the thresholds the tracker runs with: the ends are the band they keep.
    void reset(const ofxKinectDepthTable& table, int nearThreshold, int farThreshold);

    // Moves one end by `steps` steps (negative: nearer the sensor), within the readings the
    // depth image tells apart and never onto or past the other end. False when the end could
    // not move at all.
    bool moveNear(const ofxKinectDepthTable& table, int steps);
    bool moveFar(const ofxKinectDepthTable& table, int steps);

    int nearThreshold() const { return nearThreshold_; }
    int farThreshold() const { return farThreshold_; }
    int nearMm() const { return nearMm_; } // the ends asked for
    int farMm() const { return farMm_; }

private:
    void setThresholds(const ofxKinectDepthTable& table);
    int nearMm_ = 0, farMm_ = 0;
    int nearThreshold_ = 0, farThreshold_ = 0;
};

// The band two thresholds keep, in millimetres, as "0.83-2.89 m"; "empty" when they keep none.
std::string bandText(const ofxKinectDepthTable& table, int nearThreshold, int farThreshold);
