#pragma once
// What one processed sensor frame found, for other programs: the blobs and the faces in
// camera pixels with their distances, and its JSON line. Plain data and formatting, no I/O.
#include <cstdint>
#include <string>
#include <vector>

struct BlobReport {
    int x = 0, y = 0, w = 0, h = 0; // bounding box in camera pixels
    float area = 0;                 // the outline's area in square pixels
    int depthMm = 0; // median reading inside the box where the band mask is set; 0: none
};

struct FaceReport {
    int blob = 0;                   // index of the blob whose crop the face was found in
    int x = 0, y = 0, w = 0, h = 0; // box in camera pixels
    int distanceMm = 0;             // median reading inside the box; 0: none
    double widthMetres = 0;         // real width at that distance; 0 without one
};

struct FrameReport {
    uint64_t frame = 0;      // processed frames counted from 1
    double time = 0;         // seconds since the program started
    uint32_t sensorTime = 0; // libfreenect's time stamp of the depth frame
    std::vector<BlobReport> blobs;
    std::vector<FaceReport> faces;
};

// The JSON line's format version, its first field (docs/face-stream.md).
constexpr int kJsonFormatVersion = 2;

// Appends the report as one line of JSON, with its newline; dropped: the lines the stream
// has dropped so far. Numbers only, in the C locale's form whatever the process's locale;
// the time to the microsecond, widths to the millimetre.
void appendJsonLine(const FrameReport& report, std::uint64_t dropped, std::string& out);
