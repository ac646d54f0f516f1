/*
 * Keeps the band in two forms, the ends in millimetres and the gray thresholds derived from them.
 * reset has to come first: until then both ends are 0 and either move returns false. An accepted
 * move shifts one end and then derives both thresholds again from the millimetres, so rounding to
 * whole gray levels does not add up over many steps.
 */
#include "bandControl.h"

#include <algorithm>
#include <cstdio>

#include "depthBand.h"
#include "ofxKinectDepthTable.h"

void BandControl::reset(const ofxKinectDepthTable& table, int nearThreshold, int farThreshold) {
    // The far threshold goes first because it is the lower gray bound; the pair comes back as
    // near, far.
    const std::pair<int, int> kept = table.bandMillimetres(farThreshold, nearThreshold);
    nearMm_ = kept.first;
    farMm_ = kept.second;
    nearThreshold_ = nearThreshold;
    farThreshold_ = farThreshold;
}

bool BandControl::moveNear(const ofxKinectDepthTable& table, int steps) {
    const std::pair<int, int> range = depthBand::distinguishable(table);
    // An empty or out-of-range band is refused here, which also keeps the clamp's lower bound from
    // exceeding its upper one, as std::clamp requires.
    if (nearMm_ < range.first || farMm_ > range.second || nearMm_ >= farMm_) return false;
    // With the ends at 830 and 850, one step asks for 880 and gets 849.
    const int wanted = std::clamp(nearMm_ + steps * kStepMm, range.first, farMm_ - 1);
    if (wanted == nearMm_) return false;
    nearMm_ = wanted;
    setThresholds(table);
    return true;
}

bool BandControl::moveFar(const ofxKinectDepthTable& table, int steps) {
    const std::pair<int, int> range = depthBand::distinguishable(table);
    if (nearMm_ < range.first || farMm_ > range.second || nearMm_ >= farMm_) return false;
    const int wanted = std::clamp(farMm_ + steps * kStepMm, nearMm_ + 1, range.second);
    if (wanted == farMm_) return false;
    farMm_ = wanted;
    setThresholds(table);
    return true;
}

void BandControl::setThresholds(const ofxKinectDepthTable& table) {
    // The smallest band of whole gray levels that holds both ends: it may reach a little
    // beyond either.
    const depthBand::Thresholds t = depthBand::thresholds(table, nearMm_, farMm_);
    nearThreshold_ = t.nearThreshold;
    farThreshold_ = t.farThreshold;
}

std::string bandText(const ofxKinectDepthTable& table, int nearThreshold, int farThreshold) {
    const std::pair<int, int> kept = table.bandMillimetres(farThreshold, nearThreshold);
    if (kept.first == 0) return "empty";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f-%.2f m", kept.first / 1000.0, kept.second / 1000.0);
    return text;
}
