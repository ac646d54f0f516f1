#pragma once
// The emulator's state, shared by its parts: the emulated sensors and their USB devices
// (sensors.cpp: scenario, plugging, event log), what the hardware answers and sends
// (hardware.cpp; the streams' frames in frames.cpp, the camera's streams on the bus in
// iso.cpp), and libusb's functions over them (libusb.cpp). One lock, State::mutex,
// guards all of it; every function here expects it held.
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "recording.h"
#include "usb_bus.h"
#include "usb_kinect.h"

namespace usbkinect::emu {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kVidMicrosoft = 0x045e;
constexpr uint16_t kPidAudio = 0x02ad, kPidCamera = 0x02ae, kPidMotor = 0x02b0;
constexpr uint16_t kPidK4wCamera = 0x02bf, kPidK4wAudio = 0x02be, kPidK4wAudioRunning = 0x02c3;
constexpr uint16_t kBcd1414 = 267, kBcd1473 = 268;
constexpr int kDepthPacketData = 1760 - 12, kVideoPacketData = 1920 - 12;
constexpr uint16_t kIsoMaxPacket = 0x0bc0; // 2 x 960 bytes a microframe: 1920
constexpr uint8_t kDtDeviceQualifier = 0x06;
constexpr uint16_t kAudioInPacket = 524, kAudioOutPacket = 76; // libfreenect's audio.c
constexpr uint32_t kAudioMagic = 0x06022009, kReplyMagic = 0x0a6fe000;
constexpr uint32_t kImageMagic = 0xca77f00d;

enum class Kind { Hub, Camera, Motor, Audio };
struct Sensor;

} // namespace usbkinect::emu

struct libusb_context {
    int unused = 0;
};

// One enumeration of one emulated USB device. Its references are counted as libusb counts
// them: one held by the bus while it is attached, one per listing, open handle, submitted
// transfer and child device. At zero it is freed (lifetime.cpp): its contents go, and the
// empty record stays so that a later use aborts with the call's name instead of reading
// freed memory.
struct libusb_device {
    usbkinect::emu::Kind kind = usbkinect::emu::Kind::Hub;
    usbkinect::emu::Sensor* sensor = nullptr;
    uint16_t vid = 0, pid = 0, bcd = 0;
    uint8_t bus = 1, address = 0, port = 0;
    libusb_device* parent = nullptr;
    std::map<uint8_t, std::string> strings; // index -> text
    uint8_t serialIndex = 0;
    int interfaces = 1;
    bool gone = false;
    bool kernelDriver = false;
    uint64_t appeared = 0;         // order of appearance
    libusb_context* ctx = nullptr; // of the latest listing that returned it
    libusb_device_handle* claimedBy[2] = {nullptr, nullptr};
    long refs = 1; // the bus's
    bool freed = false;
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    libusb_context* ctx = nullptr;
    bool disconnectSeen = false;
    bool closed = false; // by libusb_close: the record stays so that a later use aborts
    bool autoDetach = false, reattach = false; // libusb_set_auto_detach_kernel_driver
};

namespace usbkinect::emu {

// One isochronous stream of the camera (depth on 0x82, video on 0x81): the bus's microframe
// clock on its endpoint, and while it runs, what the camera sends in each microframe (iso.cpp).
struct Stream {
    bool on = false;
    uint8_t flag = 0; // 0x70 depth, 0x80 video
    unsigned char endpoint = 0;
    int dataPerPacket = 0;
    int mode = 0;
    // The endpoint's clock: slot k (a 125 us microframe) lies at slotZero + k slots. Without
    // the deadline the camera waits for a host that left no transfer in flight: slotZero moves.
    bool clockRunning = false;
    Clock::time_point slotZero{};
    int64_t cursor = 0;    // the first slot no transfer has taken
    int64_t startSlot = 0; // the slot of the camera's start (its schedule's slot 0)
    std::unique_ptr<bus::FrameSchedule> schedule; // while on
    std::unique_ptr<bus::PacketFates> fates;
    int starts = 0; // of this stream on this sensor, for its seeds
    uint64_t seed = 0;
    int64_t frameNumber = -1; // the frame `frame` holds
    // The frame being sent, in the sensor's frame cache (held while the sensor is plugged in,
    // entries never erased); nullptr before the first frame and after an unplug.
    const std::vector<uint8_t>* frame = nullptr;
    uint8_t seq = 0;
    uint64_t transfers = 0; // completed since the start, for transfer errors
    uint64_t missed = 0;    // packets with data that fell due with no transfer waiting
    int submits = 0;        // since the endpoint was last idle, for submit-fail
};

// The encoded frames of one recording under one depth calibration, shared by every sensor
// line that plays it while plugged in, and freed with the last of them.
struct FrameCache {
    std::map<std::pair<int, std::size_t>, std::vector<uint8_t>> encoded; // (mode, index)
};
using FrameCacheKey = std::tuple<std::string, float, float, float, float, int>;

// One isochronous stream of the running audio device: microphones in on 0x82, the speaker
// reference out on 0x02, one packet a millisecond from its first transfer.
struct AudioStream {
    bool on = false;
    Clock::time_point start{};
    uint64_t packets = 0; // sent or taken since the start
};

struct Sensor {
    SensorSpec spec;
    std::size_t index = 0; // in the scenario
    std::string serial;
    ZeroPlane zeroPlane;
    DepthTables tables;
    recording::Reader reader; // open whenever the scenario names a recording
    bool hasRecording() const { return !spec.recording.empty(); }
    std::vector<std::pair<double, std::size_t>> depthTimes, colourTimes; // offset, frame index
    double loopSeconds = 1;
    std::shared_ptr<FrameCache> cache; // from plug-in to unplug

    bool plugged = false, unplugged = false;
    Clock::time_point pluggedAt{}; // the camera's clock starts at zero then
    uint8_t bus = 1;
    bool cameraDead = false; // its transfers come back cancelled unasked (die-after)
    libusb_device *hub = nullptr, *camera = nullptr, *motor = nullptr, *audio = nullptr;
    bool audioRunning = true;

    // camera
    std::map<uint16_t, uint16_t> registers;
    std::vector<uint8_t> reply;
    Stream depth, video;
    long depthFramesSent = 0;
    long registrationReads = 0;
    // motor, in degrees from the base's own level; the accelerometer in the head reads gravity
    // at that angle plus the floor's
    double tiltFrom = 0, tiltTarget = 0;
    Clock::time_point tiltStart{};
    bool tiltLimited = false; // the target lay beyond the travel: the motor stalls at its end
    // audio device protocol
    std::deque<std::vector<uint8_t>> audioOut; // replies waiting on 0x81
    uint32_t uploadLeft = 0;                   // data bytes still to come for a page
    uint32_t uploadTag = 0;
    std::vector<uint8_t> image;  // uploaded firmware
    uint32_t pageAddress = 0;    // where the page being uploaded goes
    uint32_t uploadedInPage = 0; // that page's length
    std::string imageFault;      // why the boot-loader will not run the image; empty: none yet
    bool reenumerate = false;    // the running image takes over after the last reply
    Clock::time_point audioReturns = Clock::time_point::max(); // the running device appears
    AudioStream micIn, speakerOut;
};

struct State {
    std::mutex mutex;
    std::mutex eventLock;
    std::mutex waitersLock; // libusb_lock_event_waiters
    std::condition_variable eventDone;
    int wake = -1; // eventfd: state changed, an event wait should look again
    bool loaded = false;
    Clock::time_point t0{};
    std::vector<std::unique_ptr<Sensor>> sensors;
    std::map<FrameCacheKey, std::weak_ptr<FrameCache>> frameCaches;
    std::vector<std::unique_ptr<libusb_device>> devices; // attached or still referenced
    std::vector<std::unique_ptr<libusb_device_handle>> handles;
    // Freed devices and closed handles, emptied, so that a use after them is caught.
    std::vector<std::unique_ptr<libusb_device>> freedDevices;
    std::vector<std::unique_ptr<libusb_device_handle>> closedHandles;
    int logLevel = 0;                      // LIBUSB_LOG_LEVEL_*: LIBUSB_DEBUG, libusb_set_option
    std::atomic<int> closing{0};           // libusb_close waiting for the event handler to give way
    std::atomic<bool> interrupted{false};  // libusb_interrupt_event_handler
    std::atomic<bool> eventsLocked{false}; // a thread holds eventLock
    libusb_log_cb logCallback = nullptr;   // libusb_set_log_cb
    std::vector<std::unique_ptr<libusb_context>> contexts;
    std::map<libusb_device_handle*, std::deque<libusb_transfer*>> inFlight;
    std::deque<libusb_transfer*> cancelled;
    uint64_t appearCounter = 0;
    uint8_t nextAddress[256] = {};
    std::FILE* log = nullptr;
};

State& state(); // never destroyed: libfreenect may shut down from the program's static destructors
using Lock = std::unique_lock<std::mutex>;

// --- sensors.cpp ---
void loadScenario(State& s);                // from USB_KINECT_SCENARIO, once
void tick(State& s, Clock::time_point now); // the scenario's timeline up to now
Clock::time_point nextTimelineEvent(const State& s);
void unplug(State& s, Sensor& sensor);
libusb_device* addDevice(State& s, Sensor& sensor, Kind kind, libusb_device* parent, uint8_t port);
void note(State& s, const Sensor& sensor, const std::string& event); // the event log
const char* kindName(Kind k);
std::string ledName(int option);
void fail(const std::string& message); // one "usb-kinect: ..." line on standard error
void wakeWaiters(State& s);            // a thread in the event wait should look again
// The frame cache of the sensor's recording and calibration, shared with other lines.
std::shared_ptr<FrameCache> frameCacheFor(State& s, const Sensor& sensor);

// --- lifetime.cpp ---
// A misuse libusb would crash on (a NULL or closed handle, a freed device): one line naming
// the call, then abort().
[[noreturn]] void misuse(const char* call, const std::string& what);
libusb_device* checkDevice(libusb_device* dev, const char* call);
libusb_device_handle* checkHandle(libusb_device_handle* h, const char* call);
void refDevice(libusb_device* dev);
void unrefDevice(State& s, libusb_device* dev, const char* call); // frees it at zero
// libusb's "libusb: LEVEL [FUNCTION] message" line when the log level lets it through.
void usbLog(const State& s, int level, const char* function, const char* message);

// --- libusb.cpp ---
// An event round by a thread that holds the event lock (libusb_lock_events).
int handleEventsLocked(libusb_context* ctx, const timeval* tv);
// This thread holds the event lock (libusb_lock_events): a close on it does not wait.
void setHandlingEvents(bool on);
void setStreamId(libusb_transfer* t, uint32_t id);
uint32_t streamId(libusb_transfer* t);

// --- hardware.cpp ---
// A vendor control request to the camera or the motor; libusb's result.
int vendorRequest(State& s, libusb_device& dev, uint8_t type, uint8_t request, uint16_t value,
                  unsigned char* data, uint16_t length, Clock::time_point now);
// A hub's class request (lsusb's): its descriptor and its ports' status; libusb's result.
int hubRequest(const libusb_device& hub, uint8_t type, uint8_t request, uint16_t value,
               uint16_t index, unsigned char* data, uint16_t length);
// A bulk write to the audio device; its answers queue in Sensor::audioOut.
void audioWrite(State& s, Sensor& sensor, const uint8_t* data, std::size_t length,
                Clock::time_point now);
// The stream's mode (a FrameMode), for fillTransfer.
int depthMode(Sensor& sensor);
int videoMode(Sensor& sensor);
// The boot-loader leaves the bus once the host read its last reply; the running device
// appears spec.reenumerateSeconds later (tick).
void leaveBootloader(State& s, Sensor& sensor, Clock::time_point now);

// --- frames.cpp ---
// The streams' modes, also the keys of the encoded-frame cache.
enum FrameMode { kDepth11 = 0, kDepth10, kBayerMedium, kBayerHigh, kInfrared, kUyvy };
// The encoded frame of the stream's mode shown at frame number N of a 30 Hz clock.
const std::vector<uint8_t>& encodedFrame(Sensor& sensor, int mode, int64_t frameNumber);

// --- audio_stream.cpp ---
// Completes an isochronous transfer of the running audio device when its packets are due:
// silence on 0x82 in libfreenect's packet layout, anything taken on 0x02.
bool fillAudioTransfer(Sensor& sensor, libusb_transfer* t, Clock::time_point now);
Clock::time_point audioTransferDue(const Sensor& sensor, const libusb_transfer* t);
// Moves the audio device's transfers that are due from its queue to done, each endpoint's in
// the order submitted.
void collectAudio(Sensor& sensor, std::deque<libusb_transfer*>& queue, Clock::time_point now,
                  std::vector<libusb_transfer*>& done);
void put16(std::vector<uint8_t>& b, uint16_t v);

// --- iso.cpp: the camera's isochronous streams on the bus ---
void startStream(State& s, Sensor& sensor, Stream& st, Clock::time_point now);
void stopStream(State& s, Sensor& sensor, Stream& st);
// libusb_submit_transfer of an isochronous transfer to the camera: 0, or libusb's error.
int submitIso(State& s, libusb_device_handle* h, libusb_transfer* t, Clock::time_point now);
// Moves the transfers of the camera's queue whose microframes have passed to `done`.
void completeIso(Sensor& sensor, std::deque<libusb_transfer*>& queue, Clock::time_point now,
                 std::vector<libusb_transfer*>& done);
// When the first transfer of the queue completes; max() when none is in it.
Clock::time_point nextIsoDue(const Sensor& sensor, const std::deque<libusb_transfer*>& queue,
                             Clock::time_point now);

} // namespace usbkinect::emu
