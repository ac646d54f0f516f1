#pragma once
// Control interface of our simulating libfreenect driver, for tests and tools. The driver
// itself is reached through libfreenect's own C functions (fakenect_api.cpp); this header
// plugs devices in and out, feeds frames and reads back what the client asked for.
//
// Devices are addressed by a handle: the order in which they were added, from 0. The
// libfreenect index of a device is its position among the devices that are listable now,
// newest first (libusb lists the device plugged in last first).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libfreenect.h>
#include <libfreenect_registration.h>

namespace fakenect {

using Clock = std::chrono::steady_clock;

enum class Stream { Depth, Video };

// Where one device's frames come from. Called on the thread that processes events, with the
// driver's lock held, so implementations need no locking of their own but must not block.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Called when the stream starts (pacing starts from here).
    virtual void streamStarted(Stream stream, Clock::time_point now) {
        (void)stream;
        (void)now;
    }
    // If a frame of the stream is due at `now`, write mode.bytes bytes of it into dst and
    // return true.
    virtual bool nextFrame(Stream stream, const freenect_frame_mode& mode, void* dst,
                           Clock::time_point now) = 0;
    // Earliest moment a frame may become due without outside help; max() when never.
    virtual Clock::time_point nextDue(Stream stream, Clock::time_point now) const {
        (void)stream;
        (void)now;
        return Clock::time_point::max();
    }
};

// Synthetic frames at 30 a second per stream: a depth ramp with a moving near square and a
// colour gradient, both changing with the frame number.
std::unique_ptr<FrameSource> makePacedSource(int framesPerSecond = 30);

// The sensor models, as libfreenect 0.5.3 tells them apart: a 1414 camera is 045e:02ae with
// bcdDevice 267 and has a motor device; a 1473 camera is 045e:02ae with another bcdDevice and
// a K4W camera 045e:02bf, and both drive motor, LED and accelerometer through their audio
// device, whose firmware must be running for that.
enum class Model { K1414, K1473, K4W };
constexpr const char* kSerial1473 = "0000000000000000"; // what 1473 and K4W cameras report

struct DeviceSpec {
    Model model = Model::K1414;
    // The 1414 camera's serial. Models 1473 and K4W are listed under their audio device's
    // serial when it can be read (audioSerial), under kSerial1473 when not (empty).
    std::string serial = "A00000000000000A";
    std::string audioSerial = "A00000000000000B";
    freenect_zero_plane_info zeroPlane{7.5f, 2.4f, 120.0f, 0.1042f};
    bool accessDenied = false;    // no device of the sensor opens: counted, not listed
    bool openFails = false;       // the camera's interface is held elsewhere (busy)
    bool motorOpens = true;       // 1414: false fails the whole open when the motor is asked for
    bool audioDrivesMotor = true; // 1473, K4W: the audio device is claimed, its firmware runs
    bool cameraInitFails = false; // registration read fails: open fails, device left open
    bool startFails = false;      // freenect_start_depth and _video fail and start nothing
    int failAfterFrames = -1;     // event processing reports an error after this many frames
    bool plugged = true;          // false: listable only after plug() or from appearAt
    Clock::time_point appearAt = Clock::time_point::max();
    std::unique_ptr<FrameSource> source; // frames beyond those queued; nullptr: none
};

int addDevice(DeviceSpec spec); // returns the handle
void plug(int handle);          // hot-plug now
void unplug(int handle);        // gone from the list; event processing reports an error
void setSource(int handle, std::unique_ptr<FrameSource> source);

// Frames delivered at the next event processing while the stream runs, in order. Sizes
// should match the stream's mode (614,400 bytes depth; 921,600 bytes RGB).
void queueDepthFrame(int handle, std::vector<uint16_t> millimetres);
void queueVideoFrame(int handle, std::vector<uint8_t> pixels);

// Frames whose callback has returned, counted since the device was added.
uint64_t deliveredDepthFrames(int handle);
uint64_t deliveredVideoFrames(int handle);
// Waits (real time) until at least that many frames were delivered; false on timeout. The
// default limits of these waits only bound a failing test, so they leave room for a loaded
// machine and a sanitizer build.
bool waitForDelivered(int handle, uint64_t depthFrames, uint64_t videoFrames,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One request the client made, in the order made. device is the handle, -1 for the context.
// name: "init", "shutdown", "set_log_level", "select_subdevices", "set_fw_address_nui",
// "set_fw_address_k4w", "open_device", "close_device", "set_led", "set_tilt_degs",
// "set_video_mode", "set_depth_mode" (value: the format), "start_depth", "start_video",
// "stop_depth", "stop_video", "copy_registration", "destroy_registration".
struct Call {
    int device = -1;
    std::string name;
    double value = 0;
};
std::vector<Call> calls();
std::vector<Call> callsFor(int device);
// Waits (real time) until the device made that request `times` times; false on timeout.
bool waitForCall(int device, const std::string& name, size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool isOpen(int handle);

// Makes freenect_update_tilt_state on that device block until released. A capture loop calls
// it last in each pass, after it has looked at the pending tilt and LED requests, so a test
// can act while the thread is parked there and know no request is sent from that pass.
void holdTiltStateReads(int handle);
void releaseTiltStateReads(int handle);
// Waits (real time) until a thread is parked in a held tilt-state read; false on timeout.
bool waitForHeldTiltStateRead(int handle,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The driver's own log lines (what libfreenect would print), also written to standard error
// or to the client's log callback.
std::vector<std::string> driverLog();
// Writes one such line to standard error (parts of the driver outside a context: replay).
// Takes none of the driver's locks, so a FrameSource may call it.
void driverMessage(const std::string& text);

// Forgets devices, queued frames and records. Contexts stay valid.
void reset();

} // namespace fakenect
