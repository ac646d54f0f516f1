#pragma once
// The emulator's state, shared by its parts: the emulated sensors and their USB devices
// (sensors.cpp: scenario, plugging, event log), what the hardware answers and sends
// (hardware.cpp; the camera's streams on the bus in iso.cpp), and libusb's functions over them
// (libusb.cpp). One lock, State::mutex,
// guards all of it; every function here expects it held.
#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
constexpr uint32_t kAudioMagic = 0x06022009, kReplyMagic = 0x0a6fe000;
constexpr uint32_t kImageMagic = 0xca77f00d;

enum class Kind { Hub, Camera, Motor, Audio };
struct Sensor;

} // namespace usbkinect::emu

struct libusb_context {
    int unused = 0;
};

// One enumeration of one emulated USB device.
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
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    libusb_context* ctx = nullptr;
    bool disconnectSeen = false;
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
    const std::vector<uint8_t>* frame = nullptr;
    uint8_t seq = 0;
    uint64_t transfers = 0; // completed since the start, for transfer errors
    uint64_t missed = 0;    // packets with data that fell due with no transfer waiting
    int submits = 0;        // since the endpoint was last idle, for submit-fail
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
    std::map<std::pair<int, std::size_t>, std::vector<uint8_t>> encoded; // (mode, index)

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
    // motor and accelerometer
    int8_t tiltHalfDegrees = 0;
    int16_t accel[3] = {0, 819, 0};
    // audio device protocol
    std::deque<std::vector<uint8_t>> audioOut; // replies waiting on 0x81
    uint32_t uploadLeft = 0;                   // data bytes still to come for a page
    uint32_t uploadTag = 0;
    std::vector<uint8_t> image; // uploaded firmware
    bool reenumerate = false;   // the running image takes over after the last reply
};

struct State {
    std::mutex mutex;
    std::mutex eventLock;
    std::condition_variable eventDone;
    int wake = -1; // eventfd: state changed, an event wait should look again
    bool loaded = false;
    Clock::time_point t0{};
    std::vector<std::unique_ptr<Sensor>> sensors;
    std::vector<std::unique_ptr<libusb_device>> devices; // every enumeration ever
    std::vector<std::unique_ptr<libusb_device_handle>> handles;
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

// --- hardware.cpp ---
// A vendor control request to the camera or the motor; libusb's result.
int vendorRequest(State& s, libusb_device& dev, uint8_t type, uint8_t request, uint16_t value,
                  unsigned char* data, uint16_t length, Clock::time_point now);
// A bulk write to the audio device (1473, K4W); its answers queue in Sensor::audioOut.
void audioWrite(State& s, Sensor& sensor, const uint8_t* data, std::size_t length);
// The encoded frame of the stream's mode shown at frame number N of a 30 Hz clock.
const std::vector<uint8_t>& encodedFrame(Sensor& sensor, int mode, int64_t frameNumber);
// The stream's mode, for fillTransfer.
int depthMode(Sensor& sensor);
int videoMode(Sensor& sensor);
void reenumerateAudio(State& s, Sensor& sensor);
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
