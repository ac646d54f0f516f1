#pragma once
// Builds a frame's results from what the update's steps left: the blob search's blobs, each
// crop's faces, the registered depth frame and the band mask. Each face's camera box,
// distance, width and position are worked out here once; nothing else computes them.
#include <cstdint>
#include <vector>

#include "frameResults.h"
#include "ofxCvBlob.h"

struct FrameSources {
    uint64_t frame = 0;
    double time = 0;
    uint32_t sensorTime = 0;
    const std::vector<ofxCvBlob>* blobs = nullptr; // the blob search's, largest first
    int blobCount = 0;
    const std::vector<std::vector<ofxCvBlob>>* facesPerCrop = nullptr; // crop by crop
    const uint16_t* depthMm = nullptr;   // width x height registered millimetres
    const unsigned char* mask = nullptr; // the band mask, width bytes a row
    int width = 0, height = 0;
    double focalPixels = 0;  // 0: no calibration, so no widths or positions
    bool blobDepths = false; // the blobs' median depths too (costly; the face stream's)
    // --face-size: faces narrower or wider than these (or without a distance) are dropped.
    bool faceSize = false;
    double minFaceMetres = 0, maxFaceMetres = 0;
};

class FrameResultsBuilder {
public:
    // Replaces out's frame fields, blobs and faces; leaves the people to the tracker.
    void build(const FrameSources& sources, FrameResults& out);

private:
    std::vector<uint16_t> scratch_; // the medians' working storage
};
