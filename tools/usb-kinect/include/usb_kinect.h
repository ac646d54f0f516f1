#pragma once
// usb-kinect: Kinect v1 hardware emulated below libusb. The library built from this folder is
// a drop-in libusb-1.0.so.0 (same soname, libusb's own signatures, structs and error codes);
// with LD_LIBRARY_PATH it sits beneath the unchanged libfreenect and the unchanged program,
// which then talk USB to the sensors a scenario file describes.
//
// The scenario file, its keys, the event log and the rule for errors: docs/usb-kinect.md.
//
// This header holds the pure parts: the scenario parser, and what the hardware sends for a
// scene (11-bit depth packed so that libfreenect's registration gives the scene back, Bayer
// video) together with the registration constants the emulated camera reports. They have no
// I/O; libusb.cpp does the files, the clock and the waiting.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace usbkinect {

enum class Model { K1414, K1473, K4W };
// The audio device's state at plug-in; ModelDefault: the 1414's starts in its boot-loader, the
// 1473's and K4W's with their firmware running.
enum class AudioState { Firmware, Bootloader, ModelDefault };

struct ZeroPlane {
    float emitterDistCm = 7.5f;
    float rcmosDistCm = 2.3f;
    float referenceDistMm = 120.0f;
    float referencePixelSizeMm = 0.1042f;
};

struct SensorSpec {
    int line = 0; // scenario line, for messages
    Model model = Model::K1414;
    std::string serial;    // empty: from the recording, else the default
    std::string recording; // empty: flat wall
    bool hasZeroPlane = false;
    ZeroPlane zeroPlane;
    int constShift = 200;
    AudioState audio = AudioState::ModelDefault;
    double reenumerateSeconds = 1.5; // from the boot-loader's last reply to the running device
    bool accessDenied = false;
    bool busyCamera = false, busyMotor = false, busyAudio = false;
    bool failRegistration = false;
    long failCount = -1; // registration reads that fail; < 0: all
    bool audioSerial = true;
    bool deliver = true;
    // The isochronous streams' faults (tools/usb-kinect/include/usb_bus.h models them).
    int loseEvery = 0;         // 0: no packet lost periodically
    double loseChance = 0;     // lose=random:P
    bool loseTotal = false;    // lose=total
    int burst = 1;             // packets a random loss takes
    double packetErrors = 0;   // chance of a packet with LIBUSB_TRANSFER_ERROR
    double garbled = 0;        // chance of a packet with a corrupt header
    double transferErrors = 0; // chance of a transfer completing with LIBUSB_TRANSFER_ERROR
    int submitFail = 0;        // submits failing at each stream start; < 0: all
    long dieAfterFrames = -1;  // < 0: never
    bool deadline = false;     // packets due with no transfer submitted are lost
    int bus = 0;               // 0: a bus of its own
    uint64_t seed = 1;
    double appearAt = 0;
    double unplugAt = -1;        // < 0: never
    long unplugAfterFrames = -1; // < 0: never
    double floorDegrees = 0;     // pitch of the surface the sensor stands on, up positive
};

// Whether the sensor's audio device is plugged in with its firmware running.
inline bool audioStartsRunning(const SensorSpec& s) {
    return s.audio == AudioState::Firmware ||
           (s.audio == AudioState::ModelDefault && s.model != Model::K1414);
}

struct Scenario {
    std::vector<SensorSpec> sensors;
};

// A key of a sensor line: its name, its value's form as docs/usb-kinect.md gives it, and
// whether every sensor line needs it.
struct ScenarioKey {
    const char* name;
    const char* value;
    bool required;
};
// The parser's keys, in its table's order.
std::vector<ScenarioKey> scenarioKeys();

// Parses a scenario file's text. On error returns false with "LINE: message" in error.
bool parseScenario(const std::string& text, Scenario& out, std::string& error);

// --- what the camera reports and sends ---

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::size_t kDepth11Bytes = kPixels * 11 / 8; // 422,400
constexpr int kRawNoValue = 2047;

// The registration parameters the emulated camera answers (OPCODE_ALGORITHM_PARAMS 0x40), as
// libfreenect's freenect_reg_info lays them out: 29 little-endian int32. All zero but the two
// start offsets, which cancel libfreenect's fixed one-pixel offset: its registration table
// is then the identity, and only the depth-dependent parallax shift remains.
std::array<int32_t, 29> registrationInfo();
constexpr int kRegInfoDxStart = 5; // index of dx_start in registrationInfo()
constexpr int kRegInfoDyStart = 10;

// libfreenect's depth tables for a camera (the same double arithmetic as its registration
// code): raw 11-bit shift to millimetres, and the horizontal shift, in 1/256 pixel, from a
// depth pixel to the colour pixel at that distance.
struct DepthTables {
    std::array<uint16_t, 2048> rawToMm{};
    std::vector<int32_t> mmToShift; // 10,000 entries
    std::vector<uint16_t> mmToRaw;  // 10,000 entries: the raw value whose mm is nearest
};
DepthTables depthTables(const ZeroPlane& reported, int constShift);

// One registered depth frame (millimetres at each colour pixel, 0 no reading) as the camera's
// 11-bit raw frame, packed, such that libfreenect's FREENECT_DEPTH_REGISTERED gives it back:
// each colour pixel's value is moved to the depth pixel that registration maps onto it (the
// nearer wins where two land on one), quantised to the raw step.
std::vector<uint8_t> encodeDepth11(const uint16_t* mm, const DepthTables& tables);
// The same frame as libfreenect unpacks the 10-bit mode (raw >> 1).
std::vector<uint8_t> encodeDepth10(const uint16_t* mm, const DepthTables& tables);
// What libfreenect's registration makes of a packed 11-bit frame (for measuring the round
// trip without a device): the same steps as its freenect_apply_registration.
std::vector<uint16_t> registerDepth11(const uint8_t* packed, const DepthTables& tables);

// A 640 x 480 RGB scene as the camera's Bayer mosaic at w x h (G R / B G, libfreenect's
// arrangement), scaled by nearest pixel.
std::vector<uint8_t> encodeBayer(const uint8_t* rgb, int w, int h);
// Gray of RGB as 10-bit infrared values, packed (640 x 488: the last 8 rows repeat row 479).
std::vector<uint8_t> encodeInfrared10(const uint8_t* rgb);
// RGB as UYVY (640 x 480).
std::vector<uint8_t> encodeUyvy(const uint8_t* rgb);

// The recorded frame a stream shows `elapsed` seconds after it started: of `times` (each
// frame's offset into the recording and its index, in order, not empty), the last whose
// offset the time into the current loop of `loopSeconds` has reached; before the first, the
// first.
std::size_t frameAt(const std::vector<std::pair<double, std::size_t>>& times, double loopSeconds,
                    double elapsed);

// Packs values of `bits` bits most significant bit first, as the camera does.
std::vector<uint8_t> packBits(const uint16_t* values, std::size_t n, int bits);

} // namespace usbkinect
