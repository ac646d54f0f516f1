#pragma once
// The driver's state, private to the driver: the simulated contexts and devices that the
// simulation (fakenect_sim.cpp) runs and the control interface (fakenect_control.cpp) sets
// up and reads back. One lock guards all of it but the log, which has its own so that a
// frame source can write to it while the driver's lock is held.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "fakenect.h"

struct _freenect_context {
    int selected = FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA;
    int enabled = FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA;
    freenect_loglevel level = FREENECT_LOG_ERROR;
    freenect_log_cb logCallback = nullptr;
};

namespace fakenect::detail {

// libfreenect gives the two streams' callbacks two names for one type.
using FrameCallback = freenect_depth_cb;
static_assert(std::is_same_v<freenect_depth_cb, freenect_video_cb>);

// One stream of a device, depth or video.
struct StreamState {
    FrameCallback callback = nullptr;
    void* clientBuffer = nullptr;
    // Where frames go when the client set no buffer before starting the stream: libfreenect
    // then uses one of its own. Only ever grown, so a callback still reading it stays valid.
    std::vector<uint8_t> ownBuffer;
    bool usesOwnBuffer = false; // the running stream started with it
    freenect_frame_mode mode{};
    bool on = false;
    std::deque<std::vector<uint8_t>> queue; // frames fed by a test, delivered first
    uint64_t delivered = 0;
};

} // namespace fakenect::detail

struct _freenect_device {
    int handle = -1;
    fakenect::DeviceSpec spec;
    bool removed = false;  // unplugged: not listable
    uint64_t appeared = 0; // order in which it was plugged in; 0: not yet
    bool dead = false;     // event processing reports an error while it is open

    bool open = false;
    freenect_context* ctx = nullptr;
    void* user = nullptr;
    fakenect::detail::StreamState depth, video;
    bool delivering = false; // a thread runs this device's callbacks right now

    uint64_t framesTotal = 0;
    uint32_t timestamp = 0;
    freenect_raw_tilt_state tilt{};
    // How libfreenect reaches the motor of this open device: through the motor device while
    // the context has the motor enabled (1414), or through the audio device (1473, K4W).
    bool motorDevice = false, motorThroughAudio = false;
    int8_t motorTilt = 0;       // half degrees, where the motor was sent
    bool holdTiltReads = false; // freenect_update_tilt_state blocks until released
    bool tiltReadHeld = false;  // a thread is parked there now

    fakenect::detail::StreamState& stream(fakenect::Stream s) {
        return s == fakenect::Stream::Depth ? depth : video;
    }
};

namespace fakenect::detail {

struct AttributeList {
    std::vector<std::string> serials;
    std::vector<freenect_device_attributes> nodes;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<_freenect_device>> devices; // index = handle
    std::vector<std::unique_ptr<_freenect_device>> retired; // reset while a client held them
    std::vector<std::unique_ptr<_freenect_context>> contexts;
    std::map<freenect_device_attributes*, std::unique_ptr<AttributeList>> lists;
    std::vector<Call> calls;
    uint64_t plugCount = 0; // devices plugged in so far

    std::mutex logMutex; // taken after mutex, never before it
    std::vector<std::string> log;
};

// Lives until the process ends: clients shut their context down from static destructors,
// whose order against ours is unspecified.
State& state();

using Lock = std::unique_lock<std::mutex>;

// The rest need the driver's lock held.
void record(State& s, int device, const char* name, double value = 0);
_freenect_device* byHandle(State& s, int handle);
// The driver's message routine: kept for driverLog(), and written as libfreenect writes its
// own lines: to the context's log callback when it has one, else to standard error, and only
// at the context's log level or below. Without a context, always to standard error.
void driverMessage(State& s, freenect_context* ctx, freenect_loglevel level,
                   const std::string& text, bool lineBreak = true);

} // namespace fakenect::detail
