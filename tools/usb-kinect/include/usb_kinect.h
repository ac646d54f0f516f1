#pragma once
// usb-kinect: Kinect v1 hardware emulated below libusb. The library built from this folder is
// a drop-in libusb-1.0.so.0 (same soname, libusb's own signatures, structs and error codes);
// with LD_LIBRARY_PATH it sits beneath the unchanged libfreenect and the unchanged program,
// which then talk USB to the sensors a scenario file describes.
//
// Scenario file: named by the environment variable USB_KINECT_SCENARIO, read once, when the
// process first calls libusb_init (that moment is time 0 of the scenario). Without the
// variable no device is attached. Text, one directive per line; '#' starts a comment that
// runs to the end of the line; blank lines are ignored. The only directive is
//
//   sensor KEY=VALUE ...
//
// one line per sensor, in the order they were plugged in. Keys (each at most once):
//   model=1414|1473|k4w   required. 1414: camera 045e:02ae (bcdDevice 267), motor 045e:02b0,
//                         audio 045e:02ad. 1473: camera 045e:02ae (bcdDevice 268) and audio
//                         045e:02ad, which drives motor, LED and accelerometer. k4w: camera
//                         045e:02bf, audio 045e:02be in its boot-loader, 045e:02c3 running.
//                         Each sensor sits behind a hub of its own (0409:005a).
//   serial=TEXT           the sensor's serial: the 1414 camera's and audio's string; for 1473
//                         and k4w only the audio device's, their camera says 0000000000000000.
//                         1 to 32 characters of [0-9A-Za-z]. Default: the recording's
//                         device.txt serial, else "A00000000000000A".
//   recording=DIR         frames (recording.h format) shown at 30 a second per stream, looping.
//                         Without it the scene is a flat wall at 2000 mm, mid gray.
//   zero-plane=E,C,D,P    dcmos-emitter cm, dcmos-rcmos cm, reference distance mm, reference
//                         pixel size mm, as the camera reports them. Default: from the
//                         recording's device.txt, else 7.5,2.3,120,0.1042.
//   const-shift=N         the camera's constant shift, 100..440 (default 200).
//   audio=firmware|bootloader   1473 and k4w: the audio device's state at plug-in (default
//                         firmware). A boot-loader runs an uploaded image whose header is sane
//                         and re-enumerates as the running device, same serial.
//   access=denied         opening any of the sensor's devices fails (LIBUSB_ERROR_ACCESS).
//   busy=camera|motor|audio[,...]   another program holds interface 0 of those devices:
//                         claiming it fails (LIBUSB_ERROR_BUSY).
//   fail=registration     the camera answers the fixed-parameters read (zero plane) short.
//   fail-count=N          with fail=registration: only the first N reads fail (default all).
//   audio-serial=none     the audio device has no serial string (1473 and k4w).
//   deliver=no            the camera accepts every command but never sends a frame (its
//                         isochronous transfers still complete, with empty packets).
//   lose=N                every N-th isochronous packet is lost (N >= 2).
//   appear=SECONDS        plugged in that long after time 0 (default 0: present from start).
//   unplug=SECONDS        unplugged that long after time 0.
//   unplug-after=N        unplugged once N depth frames were sent; 0: as the host starts its
//                         first stream (its first isochronous transfer fails to submit).
// Event log: with USB_KINECT_LOG=FILE the emulator appends one line per hardware event the
// tests look at, "SERIAL EVENT": plugged, unplugged, "claim camera|motor|audio", "release
// ...", "led off|green|red|yellow|blink-green|blink-red-yellow", "tilt DEGREES", "depth on",
// "depth off", "video on", "video off", "firmware runs BYTES", "firmware refused".
// Rule for errors: the first bad line (unknown directive or key, repeated key, bad value,
// missing model) or an unreadable file or recording gives one line "usb-kinect: FILE:LINE:
// message" (or "usb-kinect: FILE: message") on standard error, and then no device at all.
//
// This header holds the pure parts: the scenario parser, and what the hardware sends for a
// scene (11-bit depth packed so that libfreenect's registration gives the scene back, Bayer
// video) together with the registration constants the emulated camera reports. They have no
// I/O; libusb.cpp does the files, the clock and the waiting.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usbkinect {

enum class Model { K1414, K1473, K4W };
enum class AudioState { Firmware, Bootloader };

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
    AudioState audio = AudioState::Firmware;
    bool accessDenied = false;
    bool busyCamera = false, busyMotor = false, busyAudio = false;
    bool failRegistration = false;
    long failCount = -1; // registration reads that fail; < 0: all
    bool audioSerial = true;
    bool deliver = true;
    int loseEvery = 0; // 0: no packet lost
    double appearAt = 0;
    double unplugAt = -1;        // < 0: never
    long unplugAfterFrames = -1; // < 0: never
};

struct Scenario {
    std::vector<SensorSpec> sensors;
};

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

// Packs values of `bits` bits most significant bit first, as the camera does.
std::vector<uint8_t> packBits(const uint16_t* values, std::size_t n, int bits);

} // namespace usbkinect
