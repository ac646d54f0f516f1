/*
 * Translates between a band in millimetres and the gray thresholds that keep it, leaving the
 * conversions to the table passed in. An end of 0 or less is replaced by its default before
 * anything else, in check and thresholds alike, so both judge the same band. thresholds tests
 * nothing itself; option values go through check first.
 */
#include "depthBand.h"

#include "ofApp.h"
#include "ofxKinectDepthTable.h"

namespace depthBand {

std::pair<int, int> distinguishable(const ofxKinectDepthTable& table) {
    // The lower bound is exclusive and the upper inclusive, so this asks for gray 1 to 254.
    return table.bandMillimetres(0, 254);
}

std::pair<int, int> defaultBand(const ofxKinectDepthTable& table) {
    return table.bandMillimetres(ofApp::kFarThreshold, ofApp::kNearThreshold);
}

namespace {
std::pair<int, int> withDefaults(const ofxKinectDepthTable& table, int nearMm, int farMm) {
    const std::pair<int, int> band = defaultBand(table);
    return {nearMm > 0 ? nearMm : band.first, farMm > 0 ? farMm : band.second};
}
} // namespace

std::string check(const ofxKinectDepthTable& table, int nearMm, int farMm,
                  std::string& optionName) {
    const auto [from, to] = distinguishable(table);
    const auto [nearEnd, farEnd] = withDefaults(table, nearMm, farMm);
    const std::string range = " (the depth image tells " + std::to_string(from) + " to " +
                              std::to_string(to) + " mm apart)";
    if (nearEnd < from || nearEnd > to) {
        optionName = "near";
        return std::to_string(nearEnd) + " mm is out of range" + range;
    }
    if (farEnd < from || farEnd > to) {
        optionName = "far";
        return std::to_string(farEnd) + " mm is out of range" + range;
    }
    if (nearEnd >= farEnd) {
        // When the ends cross, a near end that was given takes the blame, even if the far one was
        // given too; with near left at its default, far does.
        optionName = nearMm > 0 ? "near" : "far";
        return "the band's near end (" + std::to_string(nearEnd) +
               " mm) must be nearer than its far end (" + std::to_string(farEnd) + " mm)";
    }
    optionName.clear();
    return "";
}

Thresholds thresholds(const ofxKinectDepthTable& table, int nearMm, int farMm) {
    const auto [nearEnd, farEnd] = withDefaults(table, nearMm, farMm);
    // Gray never rises with depth: the near end's level is the highest kept, and the level
    // just below the far end's the highest dropped.
    Thresholds t;
    t.nearThreshold = table.gray(static_cast<uint16_t>(nearEnd));
    // One less because the mask drops the far threshold itself: if the far end's gray is 40, the
    // threshold is 39 and level 40 stays in.
    t.farThreshold = table.gray(static_cast<uint16_t>(farEnd)) - 1;
    return t;
}

} // namespace depthBand
