#pragma once
// Kinect recordings on disk: registered depth and colour frames with their capture times.
//
// Layout of a recording directory (after libfreenect's replay layout):
//
//   INDEX.txt    one frame file name per line, in capture order; blank lines and lines
//                starting with '#' are ignored.
//   device.txt   optional; key=value lines: serial, emitter_dist_cm, camera_dist_cm,
//                zero_plane_pixel_size_mm, zero_plane_dist_mm. Missing keys take the
//                defaults of DeviceInfo; unknown keys are an error.
//   d-<seconds.fraction>-<n>.pgm   one depth frame: registered millimetres, 640x480,
//                binary 16-bit PGM (P5, 256 <= maxval <= 65535, big-endian samples).
//   r-<seconds.fraction>-<n>.ppm   one colour frame: 640x480 RGB, binary PPM (P6,
//                maxval 255).
//
// <seconds.fraction> is the capture time in seconds (any origin; replay uses differences),
// <n> the frame's sequence number in its stream. Times in INDEX.txt never go backwards and
// lie within kMaxSpanSeconds of the first frame's, so that replay can hold every offset as a
// duration. A recording holds frames of both streams.
// Nothing here throws: every operation returns false and sets an error message instead.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace recording {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::size_t kDepthBytes = kPixels * 2;  // in memory: uint16_t per pixel
constexpr std::size_t kColourBytes = kPixels * 3; // R, G, B per pixel
constexpr double kMaxSpanSeconds = 1e9;           // about 31 years

// Calibration of the recorded device; defaults are those of a typical Kinect for Xbox 360.
struct DeviceInfo {
    std::string serial = "0000000000000000";
    float emitterDistCm = 7.5f; // IR camera to IR emitter
    float cameraDistCm = 2.4f;  // IR camera to RGB camera
    float zeroPlanePixelSizeMm = 0.1042f;
    float zeroPlaneDistMm = 120.0f;
};

enum class FrameKind { Depth, Colour };

struct FrameName {
    FrameKind kind = FrameKind::Depth;
    double time = 0.0; // seconds
    std::uint64_t number = 0;
    std::string file; // the bare file name
};

// --- pure parsers and formatters (no file access) ---

// An image header or file, depth (P5, 16-bit) or colour (P6, 8-bit), of any size.
struct ImageHeader {
    char magic = 0; // '5' or '6'
    long width = 0;
    long height = 0;
    long maxval = 0;
    std::size_t dataOffset = 0; // first byte of pixel data
};

// Parses a P5 or P6 header. Rejects missing fields, absurd sizes (> 16384 on a side) and a
// maxval outside 1..65535.
bool parseHeader(const std::uint8_t* data, std::size_t size, ImageHeader& header,
                 std::string& error);

// Whole 640x480 depth image: P5, 256 <= maxval <= 65535, no samples above maxval, nothing
// after the pixel data. out receives kPixels values.
bool parseDepth(const std::uint8_t* data, std::size_t size, std::vector<std::uint16_t>& out,
                std::string& error);
// Whole 640x480 colour image: P6, maxval 255. out receives kColourBytes bytes.
bool parseColour(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                 std::string& error);

std::string encodeDepth(const std::uint16_t* mm);  // kPixels values
std::string encodeColour(const std::uint8_t* rgb); // kColourBytes bytes
// Bytes of pixel data (after the header) in a frame file of that kind.
std::size_t pixelDataBytes(FrameKind kind);

bool parseFrameName(const std::string& file, FrameName& out, std::string& error);
std::string formatFrameName(FrameKind kind, double time, std::uint64_t number);

bool parseIndex(const std::string& text, std::vector<FrameName>& out, std::string& error);
// How long one pass of a replay lasts: from the first frame to one mean interval after the
// last, the interval taken over the stream with more frames (1/30 s when that cannot be told,
// as with one frame a stream or all frames at one time).
double loopSeconds(const std::vector<FrameName>& frames);
bool parseDeviceInfo(const std::string& text, DeviceInfo& out, std::string& error);
std::string formatDeviceInfo(const DeviceInfo& info);

// --- directories ---

// Opens a recording: reads device.txt and INDEX.txt and checks that every listed file exists
// and has a valid header of the right size, and that both streams are there, so a bad
// recording is refused before any frame.
class Reader {
public:
    bool open(const std::string& dir, std::string& error);
    const DeviceInfo& device() const { return device_; }
    const std::vector<FrameName>& frames() const { return frames_; }
    const std::string& dir() const { return dir_; }
    bool readDepth(const FrameName& frame, std::vector<std::uint16_t>& out,
                   std::string& error) const;
    bool readColour(const FrameName& frame, std::vector<std::uint8_t>& out,
                    std::string& error) const;

private:
    std::string dir_;
    DeviceInfo device_;
    std::vector<FrameName> frames_;
};

// Writes a recording. Each frame's file is complete before its INDEX.txt line is written and
// flushed, so a recording cut short (Ctrl-C) is still valid up to its last listed frame.
class Writer {
public:
    bool open(const std::string& dir, const DeviceInfo& info, std::string& error);
    bool writeDepth(double time, const std::uint16_t* mm, std::string& error);
    bool writeColour(double time, const std::uint8_t* rgb, std::string& error);
    std::uint64_t depthCount() const { return depthCount_; }
    std::uint64_t colourCount() const { return colourCount_; }

private:
    bool writeFrame(FrameKind kind, double time, const std::string& bytes, std::string& error);
    std::string dir_;
    std::ofstream index_;
    double lastTime_ = 0.0;
    std::uint64_t depthCount_ = 0;
    std::uint64_t colourCount_ = 0;
};

// Reads a whole file (at most maxBytes) into out.
bool readFile(const std::string& path, std::string& out, std::string& error,
              std::size_t maxBytes = 64u << 20);

} // namespace recording
