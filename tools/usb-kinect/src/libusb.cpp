// libusb's C interface over emulated Kinect sensors. Semantics follow libusb 1.0.26 on Linux:
// devices are listed newest first; a device stays a libusb_device of its own until it goes
// away (a re-enumeration makes a new one); a claimed interface is the claiming handle's alone
// (another handle's claim fails with LIBUSB_ERROR_BUSY); once a device is gone every call on
// it fails with LIBUSB_ERROR_NO_DEVICE, the next event handling completes its transfers with
// LIBUSB_TRANSFER_NO_DEVICE, and a signal landing in the event wait returns
// LIBUSB_ERROR_INTERRUPTED (the wait is a poll(2), as libusb's).
//
// One lock guards all state; transfer callbacks run with it released, since libfreenect
// resubmits from inside them. The hardware side (camera commands, motor, audio firmware
// protocol, isochronous packets) follows what libfreenect 0.5.3 sends and reads.
#include <libusb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "recording.h"
#include "usb_kinect.h"

using Clock = std::chrono::steady_clock;
using namespace usbkinect;

namespace {

constexpr uint16_t kVidMicrosoft = 0x045e;
constexpr uint16_t kPidAudio = 0x02ad, kPidCamera = 0x02ae, kPidMotor = 0x02b0;
constexpr uint16_t kPidK4wCamera = 0x02bf, kPidK4wAudio = 0x02be, kPidK4wAudioRunning = 0x02c3;
constexpr uint16_t kBcd1414 = 267, kBcd1473 = 268;
constexpr int kDepthPacketData = 1760 - 12, kVideoPacketData = 1920 - 12;
constexpr uint16_t kIsoMaxPacket = 0x0bc0; // 2 x 960 bytes a microframe: 1920
constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 30);
constexpr auto kIdlePeriod = std::chrono::milliseconds(8);
constexpr uint32_t kAudioMagic = 0x06022009, kReplyMagic = 0x0a6fe000;
constexpr uint32_t kImageMagic = 0xca77f00d;

enum class Kind { Hub, Camera, Motor, Audio };
struct Sensor;

} // namespace

struct libusb_context {
    int unused = 0;
};

// One enumeration of one emulated USB device.
struct libusb_device {
    Kind kind = Kind::Hub;
    Sensor* sensor = nullptr;
    uint16_t vid = 0, pid = 0, bcd = 0;
    uint8_t bus = 1, address = 0, port = 0;
    libusb_device* parent = nullptr;
    std::map<uint8_t, std::string> strings; // index -> text
    uint8_t serialIndex = 0;
    int interfaces = 1;
    bool gone = false;
    bool kernelDriver = false;
    uint64_t appeared = 0; // order of appearance
    int refs = 0;
    libusb_context* ctx = nullptr; // of the latest listing that returned it
    libusb_device_handle* claimedBy[2] = {nullptr, nullptr};
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    libusb_context* ctx = nullptr;
    bool disconnectSeen = false;
};

namespace {

struct TransferHeader {
    bool inFlight = false;
    bool cancelled = false;
};

constexpr std::size_t headerBytes() {
    return (sizeof(TransferHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}
TransferHeader* headerOf(libusb_transfer* t) {
    return std::launder(
        reinterpret_cast<TransferHeader*>(reinterpret_cast<unsigned char*>(t) - headerBytes()));
}

// One isochronous stream of the camera (depth on 0x82, video on 0x81).
struct Stream {
    bool on = false;
    Clock::time_point start{};
    int64_t nextFrame = 0; // frame number due next
    uint8_t flag = 0;      // 0x70 depth, 0x80 video
    uint8_t seq = 0;
    int dataPerPacket = 0;
    std::vector<uint8_t> frame; // bytes of the frame being sent
    std::size_t sent = 0;       // bytes of it already in packets
    bool sending = false;
    uint32_t timestamp = 0;
    uint64_t packets = 0; // counted for packet loss
    Clock::time_point lastIdle{};
};

struct Sensor {
    SensorSpec spec;
    std::size_t index = 0; // in the scenario
    std::string serial;
    ZeroPlane zeroPlane;
    DepthTables tables;
    recording::Reader reader;
    bool hasRecording = false;
    std::vector<std::pair<double, std::size_t>> depthTimes, colourTimes; // offset, frame index
    double loopSeconds = 1;
    std::map<std::pair<int, std::size_t>, std::vector<uint8_t>> encoded; // (mode, index)

    bool plugged = false, unplugged = false;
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
    int led = 0;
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

State& state() {
    // Never destroyed: libfreenect may shut down from static destructors of the program.
    static State* s = new State();
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

void wakeWaiters(State& s) {
    if (s.wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(s.wake, &one, sizeof one);
    }
}

double secondsSince(const State& s, Clock::time_point t) {
    return std::chrono::duration<double>(t - s.t0).count();
}

// --- scenario loading (files) ---

void fail(const std::string& message) {
    std::fprintf(stderr, "usb-kinect: %s\n", message.c_str());
}

void note(State& s, const Sensor& sensor, const std::string& event) {
    if (!s.log) return;
    std::fprintf(s.log, "%s %s\n", sensor.serial.c_str(), event.c_str());
    std::fflush(s.log);
}

const char* kindName(Kind k) {
    return k == Kind::Camera  ? "camera"
           : k == Kind::Motor ? "motor"
           : k == Kind::Audio ? "audio"
                              : "hub";
}

std::string ledName(int option) {
    static const char* const names[] = {"off", "green",           "red", "yellow", "blink-green",
                                        "5",   "blink-red-yellow"};
    return option >= 0 && option <= 6 ? names[option] : std::to_string(option);
}

std::unique_ptr<Sensor> makeSensor(const SensorSpec& spec, const std::string& file,
                                   std::string& error) {
    auto s = std::make_unique<Sensor>();
    s->spec = spec;
    recording::DeviceInfo info;
    if (!spec.recording.empty()) {
        std::string why;
        if (!s->reader.open(spec.recording, why)) {
            error = file + ":" + std::to_string(spec.line) + ": " + why;
            return nullptr;
        }
        s->hasRecording = true;
        info = s->reader.device();
        double t0 = -1;
        for (std::size_t i = 0; i < s->reader.frames().size(); ++i) {
            const recording::FrameName& f = s->reader.frames()[i];
            if (t0 < 0) t0 = f.time;
            (f.kind == recording::FrameKind::Depth ? s->depthTimes : s->colourTimes)
                .push_back({f.time - t0, i});
        }
        const double span = s->reader.frames().back().time - t0;
        const std::size_t longest = std::max(s->depthTimes.size(), s->colourTimes.size());
        const double interval = longest > 1 ? span / double(longest - 1) : 1.0 / 30;
        s->loopSeconds = span + (interval > 0 ? interval : 1.0 / 30);
        s->zeroPlane = {info.emitterDistCm, info.cameraDistCm, info.zeroPlaneDistMm,
                        info.zeroPlanePixelSizeMm};
    }
    if (spec.hasZeroPlane) s->zeroPlane = spec.zeroPlane;
    s->serial = !spec.serial.empty()                                   ? spec.serial
                : s->hasRecording && info.serial != "0000000000000000" ? info.serial
                                                                       : "A00000000000000A";
    s->tables = depthTables(s->zeroPlane, spec.constShift);
    s->audioRunning = spec.audio == AudioState::Firmware;
    s->depth.flag = 0x70;
    s->depth.dataPerPacket = kDepthPacketData;
    s->video.flag = 0x80;
    s->video.dataPerPacket = kVideoPacketData;
    return s;
}

void loadScenario(State& s) {
    s.loaded = true;
    s.t0 = Clock::now();
    if (const char* log = std::getenv("USB_KINECT_LOG"); log && *log) s.log = std::fopen(log, "a");
    const char* file = std::getenv("USB_KINECT_SCENARIO");
    if (file == nullptr || *file == '\0') return;
    std::string text, error;
    if (!recording::readFile(file, text, error, 1 << 20)) {
        fail(std::string(file) + ": " + error);
        return;
    }
    Scenario scenario;
    if (!parseScenario(text, scenario, error)) {
        fail(std::string(file) + ":" + error);
        return;
    }
    std::vector<std::unique_ptr<Sensor>> sensors;
    for (const SensorSpec& spec : scenario.sensors) {
        auto sensor = makeSensor(spec, file, error);
        if (!sensor) {
            fail(error);
            return;
        }
        sensor->index = sensors.size();
        sensors.push_back(std::move(sensor));
    }
    s.sensors = std::move(sensors);
}

// --- plugging ---

libusb_device* addDevice(State& s, Sensor& sensor, Kind kind, libusb_device* parent, uint8_t port) {
    auto d = std::make_unique<libusb_device>();
    d->kind = kind;
    d->sensor = &sensor;
    d->parent = parent;
    d->bus = 1;
    d->port = port;
    d->address = ++s.nextAddress[d->bus];
    d->appeared = ++s.appearCounter;
    const Model model = sensor.spec.model;
    switch (kind) {
    case Kind::Hub:
        d->vid = 0x0409;
        d->pid = 0x005a;
        d->bcd = 0x0100;
        break;
    case Kind::Camera:
        d->vid = kVidMicrosoft;
        d->pid = model == Model::K4W ? kPidK4wCamera : kPidCamera;
        d->bcd = model == Model::K1414 ? kBcd1414 : kBcd1473;
        d->strings = {{1, "Microsoft"},
                      {2, model == Model::K4W ? "Kinect for Windows Camera" : "Xbox NUI Camera"},
                      {3, model == Model::K1414 ? sensor.serial : "0000000000000000"}};
        d->serialIndex = 3;
        d->kernelDriver = true; // gspca_kinect binds the camera when it appears
        break;
    case Kind::Motor:
        d->vid = kVidMicrosoft;
        d->pid = kPidMotor;
        d->bcd = 0x0105;
        d->strings = {{1, "Microsoft"}, {2, "Xbox NUI Motor"}};
        break;
    case Kind::Audio:
        d->vid = kVidMicrosoft;
        d->pid = model != Model::K4W   ? kPidAudio
                 : sensor.audioRunning ? kPidK4wAudioRunning
                                       : kPidK4wAudio;
        d->bcd = 0x0100;
        d->strings = {{1, "Microsoft"},
                      {2, model == Model::K4W ? "Kinect for Windows Audio" : "Xbox Kinect Audio"},
                      {3, sensor.serial}};
        d->serialIndex = sensor.spec.audioSerial ? 3 : 0;
        d->interfaces = sensor.audioRunning ? 2 : 1;
        break;
    }
    s.devices.push_back(std::move(d));
    return s.devices.back().get();
}

void plugIn(State& s, Sensor& sensor) {
    sensor.plugged = true;
    const uint8_t port = static_cast<uint8_t>(1 + sensor.index % 7);
    sensor.hub = addDevice(s, sensor, Kind::Hub, nullptr, port);
    if (sensor.spec.model == Model::K1414)
        sensor.motor = addDevice(s, sensor, Kind::Motor, sensor.hub, 1);
    sensor.audio = addDevice(s, sensor, Kind::Audio, sensor.hub, 2);
    sensor.camera = addDevice(s, sensor, Kind::Camera, sensor.hub, 3);
    note(s, sensor, "plugged");
}

void unplug(State& s, Sensor& sensor) {
    sensor.unplugged = true;
    for (libusb_device* d : {sensor.hub, sensor.camera, sensor.motor, sensor.audio})
        if (d) d->gone = true;
    sensor.depth.on = sensor.video.on = false;
    note(s, sensor, "unplugged");
    wakeWaiters(s);
}

// Runs the scenario's timeline up to now: appearances and timed unplugs.
void tick(State& s, Clock::time_point now) {
    const double t = secondsSince(s, now);
    for (auto& sensor : s.sensors) {
        if (!sensor->plugged && t >= sensor->spec.appearAt) plugIn(s, *sensor);
        if (sensor->plugged && !sensor->unplugged && sensor->spec.unplugAt >= 0 &&
            t >= sensor->spec.unplugAt)
            unplug(s, *sensor);
    }
}

Clock::time_point nextTimelineEvent(const State& s) {
    Clock::time_point next = Clock::time_point::max();
    auto at = [&](double seconds) {
        return s.t0 +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    for (const auto& sensor : s.sensors) {
        if (!sensor->plugged)
            next = std::min(next, at(sensor->spec.appearAt));
        else if (!sensor->unplugged && sensor->spec.unplugAt >= 0)
            next = std::min(next, at(sensor->spec.unplugAt));
    }
    return next;
}

// --- scene frames ---

std::size_t frameAt(const std::vector<std::pair<double, std::size_t>>& times, double loop,
                    double elapsed) {
    const double t = std::fmod(elapsed, loop);
    std::size_t pick = times.front().second;
    for (const auto& [offset, index] : times) {
        if (offset > t) break;
        pick = index;
    }
    return pick;
}

// Mode keys of the encoded-frame cache.
enum { kDepth11 = 0, kDepth10, kBayerMedium, kBayerHigh, kInfrared, kUyvy };

const std::vector<uint8_t>& encodedFrame(Sensor& sensor, int mode, int64_t frameNumber) {
    const double elapsed = double(frameNumber) / 30.0;
    const bool depth = mode == kDepth11 || mode == kDepth10;
    std::size_t index = 0;
    if (sensor.hasRecording) {
        const auto& times = depth ? sensor.depthTimes : sensor.colourTimes;
        if (!times.empty()) index = frameAt(times, sensor.loopSeconds, elapsed);
    }
    auto key = std::make_pair(mode, index);
    auto it = sensor.encoded.find(key);
    if (it != sensor.encoded.end()) return it->second;

    std::vector<uint16_t> mm(kPixels, 2000);
    std::vector<uint8_t> rgb(kPixels * 3, 128);
    std::string error;
    if (sensor.hasRecording && depth && !sensor.depthTimes.empty() &&
        !sensor.reader.readDepth(sensor.reader.frames()[index], mm, error))
        fail(error);
    if (sensor.hasRecording && !depth && !sensor.colourTimes.empty() &&
        !sensor.reader.readColour(sensor.reader.frames()[index], rgb, error))
        fail(error);
    std::vector<uint8_t> bytes;
    switch (mode) {
    case kDepth11:
        bytes = encodeDepth11(mm.data(), sensor.tables);
        break;
    case kDepth10:
        bytes = encodeDepth10(mm.data(), sensor.tables);
        break;
    case kBayerMedium:
        bytes = encodeBayer(rgb.data(), 640, 480);
        break;
    case kBayerHigh:
        bytes = encodeBayer(rgb.data(), 1280, 1024);
        break;
    case kInfrared:
        bytes = encodeInfrared10(rgb.data());
        break;
    default:
        bytes = encodeUyvy(rgb.data());
        break;
    }
    return sensor.encoded[key] = std::move(bytes);
}

int videoMode(Sensor& sensor) {
    const uint16_t start = sensor.registers[0x05];
    if (start == 3) return kInfrared;
    if (sensor.registers[0x0c] == 0x05) return kUyvy;
    return sensor.registers[0x0d] == 0x02 ? kBayerHigh : kBayerMedium;
}

// --- the camera's command protocol (control transfers) ---

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v & 0xff));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void startStream(Stream& st, Clock::time_point now) {
    st.on = true;
    st.start = now;
    st.nextFrame = 0;
    st.sending = false;
    st.sent = 0;
}

void writeRegister(State& s, Sensor& sensor, uint16_t reg, uint16_t value, Clock::time_point now) {
    sensor.registers[reg] = value;
    if (reg == 0x06) {
        const bool was = sensor.depth.on;
        if (value == 2) startStream(sensor.depth, now);
        if (value == 0) sensor.depth.on = false;
        if (was != sensor.depth.on) note(s, sensor, was ? "depth off" : "depth on");
    } else if (reg == 0x05) {
        const bool was = sensor.video.on;
        if (value == 1 || value == 3) startStream(sensor.video, now);
        if (value == 0) sensor.video.on = false;
        if (was != sensor.video.on) note(s, sensor, was ? "video off" : "video on");
    }
}

void cameraCommand(State& s, Sensor& sensor, const uint8_t* data, std::size_t length,
                   Clock::time_point now) {
    sensor.reply.clear();
    if (length < 8 || data[0] != 0x47 || data[1] != 0x4d) return;
    const uint16_t cmd = get16(data + 4), tag = get16(data + 6);
    const uint8_t* arg = data + 8;
    const std::size_t argBytes =
        std::min<std::size_t>(length - 8, std::size_t(get16(data + 2)) * 2);
    std::vector<uint8_t> payload;
    switch (cmd) {
    case 0x02: // read register
        if (argBytes >= 2) {
            put16(payload, get16(arg));
            put16(payload, sensor.registers[get16(arg)]);
        }
        break;
    case 0x03: // write register
        if (argBytes >= 4) writeRegister(s, sensor, get16(arg), get16(arg + 2), now);
        put16(payload, 0);
        break;
    case 0x04: { // fixed parameters: the zero plane at byte 94
        const bool k1414 = sensor.camera->pid == kPidCamera && sensor.camera->bcd == kBcd1414;
        const std::size_t size = k1414 ? 322 : 334;
        const bool failing =
            sensor.spec.failRegistration &&
            (sensor.spec.failCount < 0 || sensor.registrationReads < sensor.spec.failCount);
        ++sensor.registrationReads;
        if (failing) {
            payload.assign(16, 0);
            break;
        }
        payload.assign(94, 0);
        putFloat(payload, sensor.zeroPlane.emitterDistCm);
        putFloat(payload, sensor.zeroPlane.rcmosDistCm);
        putFloat(payload, sensor.zeroPlane.referenceDistMm);
        putFloat(payload, sensor.zeroPlane.referencePixelSizeMm);
        payload.resize(size, 0);
        break;
    }
    case 0x16: { // algorithm parameters
        const uint16_t param = argBytes >= 2 ? get16(arg) : 0xffff;
        put16(payload, 0);
        if (param == 0x40) {
            for (int32_t v : registrationInfo())
                put32(payload, uint32_t(v));
        } else if (param == 0x41) {
            put16(payload, 0); // start lines
            put16(payload, 0); // end lines
            put16(payload, 0); // cropping lines
        } else if (param == 0x00) {
            put16(payload, uint16_t(sensor.spec.constShift));
        }
        break;
    }
    default:
        break;
    }
    sensor.reply = {0x52, 0x42};
    put16(sensor.reply, uint16_t(payload.size() / 2));
    put16(sensor.reply, cmd);
    put16(sensor.reply, tag);
    sensor.reply.insert(sensor.reply.end(), payload.begin(), payload.end());
}

// --- the audio device's bulk protocol (1473 and K4W) ---

std::vector<uint8_t> statusReply(uint32_t tag, uint32_t status) {
    std::vector<uint8_t> r;
    put32(r, kReplyMagic);
    put32(r, tag);
    put32(r, status);
    return r;
}

// The boot-loader starts an image whose header is sane and whose bytes all arrived.
bool imageRuns(const std::vector<uint8_t>& image, uint32_t entry) {
    if (image.size() < 24 || get32(image.data()) != kImageMagic) return false;
    const uint32_t base = get32(image.data() + 12), size = get32(image.data() + 16);
    return size == image.size() && entry >= base && entry < base + size;
}

void reenumerateAudio(State& s, Sensor& sensor) {
    sensor.audio->gone = true;
    sensor.audioRunning = true;
    sensor.audioOut.clear();
    sensor.audio = addDevice(s, sensor, Kind::Audio, sensor.hub, 2);
}

void audioWrite(State& s, Sensor& sensor, const uint8_t* data, std::size_t length) {
    if (sensor.uploadLeft > 0) {
        const std::size_t take = std::min<std::size_t>(length, sensor.uploadLeft);
        sensor.image.insert(sensor.image.end(), data, data + take);
        sensor.uploadLeft -= uint32_t(take);
        if (sensor.uploadLeft == 0) sensor.audioOut.push_back(statusReply(sensor.uploadTag, 0));
        return;
    }
    if (length < 16 || get32(data) != kAudioMagic) return; // not a command: ignored
    const uint32_t tag = get32(data + 4), cmd = get32(data + 12);
    const uint32_t arg1 = get32(data + 8), arg2 = length >= 20 ? get32(data + 16) : 0;
    if (!sensor.audioRunning) {
        // Boot-loader: 0 version string, 3 page of firmware, 4 run the image.
        if (cmd == 0x00) {
            std::vector<uint8_t> version(0x60, 0);
            std::memcpy(version.data(), "usb-kinect boot-loader", 22);
            sensor.audioOut.push_back(version);
            sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x03) {
            if (sensor.image.empty() && arg1 == 0) sensor.audioOut.push_back(statusReply(tag, 1));
            sensor.uploadLeft = arg1;
            sensor.uploadTag = tag;
            if (arg1 == 0) sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x04) {
            const bool runs = imageRuns(sensor.image, arg2);
            note(s, sensor,
                 runs ? "firmware runs " + std::to_string(sensor.image.size())
                      : "firmware refused");
            sensor.audioOut.push_back(statusReply(tag, runs ? 0 : 1));
            sensor.image.clear();
            sensor.reenumerate = runs; // once the host has read this reply
        } else {
            sensor.audioOut.push_back(statusReply(tag, 0));
        }
        return;
    }
    switch (cmd) {
    case 0x10: // LED
        // The audio device's own numbering: 1 off, 2 blink green, 3 green, 4 red.
        sensor.led = int(arg2) == 1   ? 0
                     : int(arg2) == 2 ? 4
                     : int(arg2) == 3 ? 1
                     : int(arg2) == 4 ? 2
                                      : int(arg2);
        note(s, sensor, "led " + ledName(sensor.led));
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    case 0x803b: // tilt, whole degrees
        sensor.tiltHalfDegrees = int8_t(std::clamp(int(int32_t(arg2)), -31, 31) * 2);
        note(s, sensor, "tilt " + std::to_string(sensor.tiltHalfDegrees / 2));
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    case 0x8032: { // accelerometer and tilt: 104 bytes, then the status
        std::vector<uint8_t> r(16, 0);
        for (int16_t a : sensor.accel)
            put32(r, uint32_t(int32_t(a)));
        put32(r, uint32_t(int32_t(sensor.tiltHalfDegrees / 2)));
        r.resize(104, 0);
        sensor.audioOut.push_back(r);
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
    default:
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
}

// --- isochronous packets ---

// Fills one transfer with the next packets of a stream; false when nothing is due.
bool fillTransfer(Sensor& sensor, Stream& st, int mode, libusb_transfer* t, Clock::time_point now) {
    if (!st.sending) {
        const int64_t due = (now - st.start) / kFramePeriod;
        if (due < st.nextFrame || !sensor.spec.deliver) {
            // Between frames the camera's packets are empty; a transfer still completes now and
            // then, as on the bus, so an event wait never sleeps while a stream runs.
            if (now < st.lastIdle + kIdlePeriod) return false;
            st.lastIdle = now;
            for (int i = 0; i < t->num_iso_packets; ++i) {
                t->iso_packet_desc[i].actual_length = 0;
                t->iso_packet_desc[i].status = LIBUSB_TRANSFER_COMPLETED;
            }
            t->status = LIBUSB_TRANSFER_COMPLETED;
            t->actual_length = 0;
            return true;
        }
        st.nextFrame = due; // a camera sends its newest frame, frames unread are gone
        st.frame = encodedFrame(sensor, mode, st.nextFrame);
        st.timestamp = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                    st.start.time_since_epoch() + kFramePeriod * st.nextFrame)
                                    .count() *
                                60);
        ++st.nextFrame;
        st.sent = 0;
        st.sending = true;
    }
    unsigned char* slot = t->buffer;
    for (int i = 0; i < t->num_iso_packets; ++i) {
        libusb_iso_packet_descriptor& p = t->iso_packet_desc[i];
        p.status = LIBUSB_TRANSFER_COMPLETED;
        p.actual_length = 0;
        const unsigned int stride = p.length;
        if (st.sending) {
            const bool first = st.sent == 0;
            const std::size_t data =
                std::min<std::size_t>(std::size_t(st.dataPerPacket), st.frame.size() - st.sent);
            const bool last = st.sent + data >= st.frame.size();
            const bool lost =
                sensor.spec.loseEvery > 0 && ++st.packets % uint64_t(sensor.spec.loseEvery) == 0;
            if (!lost && stride >= 12 + data) {
                slot[0] = 'R';
                slot[1] = 'B';
                slot[2] = 0;
                slot[3] = uint8_t(st.flag | (first ? 1 : last ? 5 : 2));
                slot[4] = 0;
                slot[5] = st.seq;
                slot[6] = slot[7] = 0;
                std::memcpy(slot + 8, &st.timestamp, 4);
                std::memcpy(slot + 12, st.frame.data() + st.sent, data);
                p.actual_length = unsigned(12 + data);
            }
            ++st.seq;
            st.sent += data;
            if (last) {
                st.sending = false;
                if (st.flag == 0x70) ++sensor.depthFramesSent;
            }
        }
        slot += stride;
    }
    t->status = LIBUSB_TRANSFER_COMPLETED;
    t->actual_length = 0;
    for (int i = 0; i < t->num_iso_packets; ++i)
        t->actual_length += int(t->iso_packet_desc[i].actual_length);
    return true;
}

void completeAs(libusb_transfer* t, libusb_transfer_status status) {
    t->status = status;
    t->actual_length = 0;
    for (int i = 0; i < t->num_iso_packets; ++i) {
        t->iso_packet_desc[i].actual_length = 0;
        t->iso_packet_desc[i].status = status;
    }
}

// Everything due on the context now: cancelled transfers, transfers of gone devices, and
// packets of running streams. Returns the transfers to call back; `woke` is set when a
// disconnect was handled without a transfer to complete.
std::vector<libusb_transfer*> collect(State& s, libusb_context* ctx, Clock::time_point now,
                                      bool& woke) {
    std::vector<libusb_transfer*> done;
    for (auto it = s.cancelled.begin(); it != s.cancelled.end();) {
        if ((*it)->dev_handle->ctx == ctx) {
            completeAs(*it, LIBUSB_TRANSFER_CANCELLED);
            done.push_back(*it);
            it = s.cancelled.erase(it);
        } else {
            ++it;
        }
    }
    // A sensor due to go goes between two rounds, so that its transfers in flight end as
    // libusb ends them for a vanished device.
    for (auto& sensor : s.sensors)
        if (sensor->plugged && !sensor->unplugged && sensor->spec.unplugAfterFrames > 0 &&
            sensor->depthFramesSent >= sensor->spec.unplugAfterFrames)
            unplug(s, *sensor);
    for (auto& h : s.handles) {
        if (h->ctx != ctx) continue;
        auto& queue = s.inFlight[h.get()];
        if (h->dev->gone) {
            if (!h->disconnectSeen) {
                h->disconnectSeen = true;
                woke = true;
            }
            for (libusb_transfer* t : queue) {
                completeAs(t, LIBUSB_TRANSFER_NO_DEVICE);
                done.push_back(t);
            }
            queue.clear();
            continue;
        }
        Sensor& sensor = *h->dev->sensor;
        if (h->dev->kind != Kind::Camera) continue;
        for (bool isDepth : {true, false}) {
            Stream& st = isDepth ? sensor.depth : sensor.video;
            const unsigned char ep = isDepth ? 0x82 : 0x81;
            if (!st.on) continue;
            const int mode =
                isDepth ? (sensor.registers[0x12] == 2 ? kDepth10 : kDepth11) : videoMode(sensor);
            for (auto q = queue.begin(); q != queue.end();) {
                if ((*q)->endpoint != ep) {
                    ++q;
                    continue;
                }
                if (!fillTransfer(sensor, st, mode, *q, now)) break;
                done.push_back(*q);
                q = queue.erase(q);
            }
        }
    }
    for (libusb_transfer* t : done)
        headerOf(t)->inFlight = false;
    return done;
}

Clock::time_point nextDue(State& s, libusb_context* ctx) {
    Clock::time_point next = nextTimelineEvent(s);
    for (auto& h : s.handles) {
        if (h->ctx != ctx || h->dev->gone || h->dev->kind != Kind::Camera) continue;
        const Sensor& sensor = *h->dev->sensor;
        const auto it = s.inFlight.find(h.get());
        if (it == s.inFlight.end()) continue;
        for (const Stream* st : {&sensor.depth, &sensor.video}) {
            const unsigned char ep = st == &sensor.depth ? 0x82 : 0x81;
            const bool waiting =
                std::any_of(it->second.begin(), it->second.end(),
                            [ep](const libusb_transfer* t) { return t->endpoint == ep; });
            if (st->on && waiting) {
                const Clock::time_point frame = sensor.spec.deliver
                                                    ? st->start + kFramePeriod * st->nextFrame
                                                    : Clock::time_point::max();
                next = std::min(next, st->sending ? Clock::now()
                                                  : std::min(frame, st->lastIdle + kIdlePeriod));
            }
        }
    }
    return next;
}

int handleEvents(libusb_context* ctx, const timeval* tv) {
    State& s = state();
    const Clock::duration timeout =
        tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
           : Clock::duration(std::chrono::seconds(60));
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> events(s.eventLock, std::try_to_lock);
    if (!events.owns_lock()) {
        // Another thread handles events: wait for it to finish a round, as libusb does.
        Lock lock(s.mutex);
        s.eventDone.wait_until(lock, deadline);
        return 0;
    }
    struct Done {
        State& s;
        ~Done() { s.eventDone.notify_all(); }
    } notify{s};
    for (;;) {
        uint64_t drained;
        while (read(s.wake, &drained, sizeof drained) > 0) {
        }
        std::vector<libusb_transfer*> done;
        bool woke = false;
        Clock::time_point wake;
        {
            Lock lock(s.mutex);
            const Clock::time_point now = Clock::now();
            tick(s, now);
            done = collect(s, ctx, now, woke);
            wake = std::min(deadline, nextDue(s, ctx));
        }
        if (!done.empty() || woke) {
            for (libusb_transfer* t : done) {
                const bool freeIt = t->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
                if (t->callback) t->callback(t);
                if (freeIt) libusb_free_transfer(t);
            }
            return 0;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake, now) - now);
        pollfd fd{s.wake, POLLIN, 0};
        if (poll(&fd, 1, int(std::min<int64_t>(ms.count(), 60000))) < 0 && errno == EINTR)
            return LIBUSB_ERROR_INTERRUPTED;
    }
}

libusb_device* live(libusb_device_handle* h) {
    return h && h->dev && !h->dev->gone ? h->dev : nullptr;
}

int controlLocked(State& s, libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                  uint16_t index, unsigned char* data, uint16_t length) {
    libusb_device* d = live(h);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    Sensor& sensor = *d->sensor;
    const Clock::time_point now = Clock::now();
    if ((type & 0x60) == 0 && request == LIBUSB_REQUEST_GET_DESCRIPTOR && (type & 0x80) != 0) {
        const uint8_t kind = uint8_t(value >> 8), which = uint8_t(value & 0xff);
        if (kind != LIBUSB_DT_STRING) return LIBUSB_ERROR_PIPE;
        std::vector<uint8_t> desc;
        if (which == 0) {
            desc = {4, LIBUSB_DT_STRING, 0x09, 0x04};
        } else {
            auto it = d->strings.find(which);
            if (it == d->strings.end()) return LIBUSB_ERROR_PIPE;
            desc = {uint8_t(2 + 2 * it->second.size()), LIBUSB_DT_STRING};
            for (char c : it->second)
                put16(desc, uint16_t(static_cast<unsigned char>(c)));
        }
        (void)index;
        const std::size_t n = std::min<std::size_t>(desc.size(), length);
        std::memcpy(data, desc.data(), n);
        return int(n);
    }
    if (d->kind == Kind::Camera && request == 0) {
        if (type == 0x40) {
            cameraCommand(s, sensor, data, length, now);
            return length;
        }
        if (type == 0xc0) {
            const std::size_t n = std::min<std::size_t>(sensor.reply.size(), length);
            std::memcpy(data, sensor.reply.data(), n);
            sensor.reply.clear();
            return int(n);
        }
    }
    if (d->kind == Kind::Motor) {
        if (type == 0x40 && request == 0x06) {
            sensor.led = value;
            note(s, sensor, "led " + ledName(value));
            return 0;
        }
        if (type == 0x40 && request == 0x31) {
            sensor.tiltHalfDegrees = int8_t(std::clamp(int(int16_t(value)), -62, 62));
            std::ostringstream text;
            text << "tilt " << sensor.tiltHalfDegrees / 2.0;
            note(s, sensor, text.str());
            return 0;
        }
        if (type == 0xc0 && request == 0x32 && length >= 10) {
            std::memset(data, 0, 10);
            for (int i = 0; i < 3; ++i) {
                data[2 + 2 * i] = uint8_t(uint16_t(sensor.accel[i]) >> 8);
                data[3 + 2 * i] = uint8_t(uint16_t(sensor.accel[i]) & 0xff);
            }
            data[8] = uint8_t(sensor.tiltHalfDegrees);
            data[9] = 0; // stopped
            return 10;
        }
    }
    return LIBUSB_ERROR_PIPE;
}

int claimCheck(libusb_device_handle* h, int iface) {
    libusb_device* d = live(h);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    if (iface < 0 || iface >= d->interfaces || iface > 1) return LIBUSB_ERROR_NOT_FOUND;
    return 0;
}

bool busyByOthers(const libusb_device* d, int iface) {
    const Sensor& s = *d->sensor;
    return iface == 0 && ((d->kind == Kind::Camera && s.spec.busyCamera) ||
                          (d->kind == Kind::Motor && s.spec.busyMotor) ||
                          (d->kind == Kind::Audio && s.spec.busyAudio));
}

State& ready() {
    State& s = state();
    if (s.wake < 0) s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return s;
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    State& s = ready();
    Lock lock(s.mutex);
    if (!s.loaded) loadScenario(s);
    s.contexts.push_back(std::make_unique<libusb_context>());
    if (ctx) *ctx = s.contexts.back().get();
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    State& s = state();
    Lock lock(s.mutex);
    s.contexts.erase(std::remove_if(s.contexts.begin(), s.contexts.end(),
                                    [ctx](const auto& c) { return c.get() == ctx; }),
                     s.contexts.end());
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    (void)ctx;
    if (!list) return LIBUSB_ERROR_INVALID_PARAM;
    State& s = ready();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    std::vector<libusb_device*> present;
    for (auto& d : s.devices)
        if (!d->gone) present.push_back(d.get());
    std::sort(present.begin(), present.end(), [](const libusb_device* a, const libusb_device* b) {
        return a->appeared > b->appeared;
    });
    auto** out =
        static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    for (std::size_t i = 0; i < present.size(); ++i) {
        ++present[i]->refs;
        present[i]->ctx = ctx;
        out[i] = present[i];
    }
    *list = out;
    return ssize_t(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    State& s = state();
    {
        Lock lock(s.mutex);
        if (unref_devices)
            for (libusb_device** d = list; *d; ++d)
                --(*d)->refs;
    }
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (!dev) return;
    State& s = state();
    Lock lock(s.mutex);
    --dev->refs;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    State& s = state();
    Lock lock(s.mutex);
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = dev->kind == Kind::Hub ? LIBUSB_CLASS_HUB : 0;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->vid;
    desc->idProduct = dev->pid;
    desc->bcdDevice = dev->bcd;
    desc->iManufacturer = dev->strings.count(1) ? 1 : 0;
    desc->iProduct = dev->strings.count(2) ? 2 : 0;
    desc->iSerialNumber = dev->serialIndex;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    State& s = state();
    Lock lock(s.mutex);
    if (dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    const bool k4wCamera = dev->kind == Kind::Camera && dev->pid == kPidK4wCamera;
    auto* c =
        static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    auto* ifaces = static_cast<libusb_interface*>(
        std::calloc(std::size_t(dev->interfaces), sizeof(libusb_interface)));
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = uint8_t(dev->interfaces);
    c->bConfigurationValue = 1;
    c->bmAttributes = 0x80;
    c->MaxPower = 250;
    c->interface = ifaces;
    for (int i = 0; i < dev->interfaces; ++i) {
        const int alts = k4wCamera ? 2 : 1;
        auto* settings = static_cast<libusb_interface_descriptor*>(
            std::calloc(std::size_t(alts), sizeof(libusb_interface_descriptor)));
        ifaces[i].altsetting = settings;
        ifaces[i].num_altsetting = alts;
        for (int a = 0; a < alts; ++a) {
            libusb_interface_descriptor& id = settings[a];
            id.bLength = LIBUSB_DT_INTERFACE_SIZE;
            id.bDescriptorType = LIBUSB_DT_INTERFACE;
            id.bInterfaceNumber = uint8_t(i);
            id.bAlternateSetting = uint8_t(a);
            id.bInterfaceClass = dev->kind == Kind::Hub ? LIBUSB_CLASS_HUB : 0xff;
            int endpoints = 0;
            uint8_t addresses[2] = {0, 0};
            uint8_t attributes = 0;
            uint16_t size = 0;
            if (dev->kind == Kind::Camera) {
                endpoints = 2, addresses[0] = 0x81, addresses[1] = 0x82;
                attributes = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, size = kIsoMaxPacket;
            } else if (dev->kind == Kind::Audio && i == 0) {
                endpoints = 2, addresses[0] = 0x81, addresses[1] = 0x01;
                attributes = LIBUSB_TRANSFER_TYPE_BULK, size = 512;
            }
            id.bNumEndpoints = uint8_t(endpoints);
            if (endpoints > 0) {
                auto* eps = static_cast<libusb_endpoint_descriptor*>(
                    std::calloc(std::size_t(endpoints), sizeof(libusb_endpoint_descriptor)));
                for (int e = 0; e < endpoints; ++e) {
                    eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
                    eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
                    eps[e].bEndpointAddress = addresses[e];
                    eps[e].bmAttributes = attributes;
                    eps[e].wMaxPacketSize = size;
                    eps[e].bInterval = 1;
                }
                id.endpoint = eps;
            }
        }
    }
    *config = c;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config) return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a)
            std::free(const_cast<libusb_endpoint_descriptor*>(iface.altsetting[a].endpoint));
        std::free(const_cast<libusb_interface_descriptor*>(iface.altsetting));
    }
    std::free(const_cast<libusb_interface*>(config->interface));
    std::free(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    return dev->bus;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return dev->port;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev->address;
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device* dev) {
    return dev->parent;
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    if (dev->kind != Kind::Camera || (endpoint != 0x81 && endpoint != 0x82))
        return LIBUSB_ERROR_NOT_FOUND;
    return (kIsoMaxPacket & 0x07ff) * (1 + ((kIsoMaxPacket >> 11) & 3));
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    State& s = state();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    if (dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->sensor->spec.accessDenied) return LIBUSB_ERROR_ACCESS;
    auto h = std::make_unique<libusb_device_handle>();
    h->dev = dev;
    h->ctx = dev->ctx;
    ++dev->refs;
    *dev_handle = h.get();
    s.handles.push_back(std::move(h));
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    if (!dev_handle) return;
    State& s = state();
    Lock lock(s.mutex);
    libusb_device* d = dev_handle->dev;
    if (d->claimedBy[0] == dev_handle)
        note(s, *d->sensor, std::string("release ") + kindName(d->kind));
    for (auto& claim : d->claimedBy)
        if (claim == dev_handle) claim = nullptr;
    --d->refs;
    s.inFlight.erase(dev_handle);
    s.cancelled.erase(
        std::remove_if(s.cancelled.begin(), s.cancelled.end(),
                       [dev_handle](libusb_transfer* t) { return t->dev_handle == dev_handle; }),
        s.cancelled.end());
    s.handles.erase(std::remove_if(s.handles.begin(), s.handles.end(),
                                   [dev_handle](const auto& h) { return h.get() == dev_handle; }),
                    s.handles.end());
    wakeWaiters(s);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    return dev_handle->dev;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    return interface_number == 0 && dev_handle->dev->kernelDriver ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    if (interface_number != 0 || !dev_handle->dev->kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->dev->kernelDriver = false;
    return 0;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    if (d->kind != Kind::Camera) return LIBUSB_ERROR_NOT_FOUND;
    if (d->kernelDriver || d->claimedBy[interface_number]) return LIBUSB_ERROR_BUSY;
    d->kernelDriver = true;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    libusb_device_handle*& holder = d->claimedBy[interface_number];
    if (holder == dev_handle) return 0;
    if (holder || busyByOthers(d, interface_number) || (interface_number == 0 && d->kernelDriver))
        return LIBUSB_ERROR_BUSY;
    holder = dev_handle;
    if (interface_number == 0) note(s, *d->sensor, std::string("claim ") + kindName(d->kind));
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device_handle*& holder = dev_handle->dev->claimedBy[interface_number];
    if (holder != dev_handle) return LIBUSB_ERROR_NOT_FOUND;
    holder = nullptr;
    if (interface_number == 0)
        note(s, *dev_handle->dev->sensor,
             std::string("release ") + kindName(dev_handle->dev->kind));
    return 0;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle,
                                                 int interface_number, int alternate_setting) {
    State& s = state();
    Lock lock(s.mutex);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    if (d->claimedBy[interface_number] != dev_handle) return LIBUSB_ERROR_NOT_FOUND;
    const int alts = d->kind == Kind::Camera && d->pid == kPidK4wCamera ? 2 : 1;
    return alternate_setting >= 0 && alternate_setting < alts ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    State& s = state();
    Lock lock(s.mutex);
    libusb_device* d = live(dev_handle);
    if (!d) return LIBUSB_ERROR_NOT_FOUND; // libusb's answer for a device that went away
    if (d->kind == Kind::Audio) d->sensor->audioOut.clear();
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    (void)timeout;
    State& s = state();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    const int r =
        controlLocked(s, dev_handle, request_type, bRequest, wValue, wIndex, data, wLength);
    wakeWaiters(s); // a stream may have started
    return r;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    State& s = state();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    if (actual_length) *actual_length = 0;
    libusb_device* d = live(dev_handle);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    if (d->kind != Kind::Audio || (endpoint != 0x01 && endpoint != 0x81)) return LIBUSB_ERROR_PIPE;
    // usbfs claims the interface itself when the handle has not.
    libusb_device_handle*& holder = d->claimedBy[0];
    if (holder && holder != dev_handle) return LIBUSB_ERROR_BUSY;
    Sensor& sensor = *d->sensor;
    if (endpoint == 0x01) {
        audioWrite(s, sensor, data, std::size_t(std::max(length, 0)));
        if (actual_length) *actual_length = length;
        return 0;
    }
    if (sensor.audioOut.empty()) {
        lock.unlock();
        usleep(std::min(timeout == 0 ? 1000u : timeout, 1000u) * 1000);
        return LIBUSB_ERROR_TIMEOUT;
    }
    std::vector<uint8_t> message = std::move(sensor.audioOut.front());
    sensor.audioOut.pop_front();
    if (sensor.reenumerate && sensor.audioOut.empty()) {
        sensor.reenumerate = false;
        reenumerateAudio(s, sensor);
    }
    const int n = std::min(int(message.size()), length);
    std::memcpy(data, message.data(), std::size_t(n));
    if (actual_length) *actual_length = n;
    return int(message.size()) > length ? LIBUSB_ERROR_OVERFLOW : 0;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle,
                                                   uint8_t desc_index, unsigned char* data,
                                                   int length) {
    // libusb's own steps: the language list, then the string in the first language.
    if (desc_index == 0) return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buf[255];
    int r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    LIBUSB_DT_STRING << 8, 0, buf, 4, 1000);
    if (r < 0) return r;
    if (r != 4 || buf[0] < 4 || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
    const uint16_t langid = uint16_t(buf[2] | buf[3] << 8);
    r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                uint16_t(LIBUSB_DT_STRING << 8 | desc_index), langid, buf,
                                sizeof buf, 1000);
    if (r < 0) return r;
    if (r < 2 || buf[0] > r || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
    int di = 0;
    for (int si = 2; si < buf[0]; si += 2) {
        if (di >= length - 1) break;
        const uint16_t w = uint16_t(buf[si] | buf[si + 1] << 8);
        data[di++] = w < 0x80 ? static_cast<unsigned char>(w) : '?';
    }
    data[di] = 0;
    return di;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    if (iso_packets < 0) return nullptr;
    const std::size_t size = headerBytes() + sizeof(libusb_transfer) +
                             sizeof(libusb_iso_packet_descriptor) * std::size_t(iso_packets);
    void* block = std::calloc(1, size);
    if (!block) return nullptr;
    new (block) TransferHeader();
    auto* t =
        reinterpret_cast<libusb_transfer*>(static_cast<unsigned char*>(block) + headerBytes());
    t->num_iso_packets = iso_packets;
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    if (!transfer) return;
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer)
        std::free(transfer->buffer);
    std::free(headerOf(transfer));
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    State& s = state();
    Lock lock(s.mutex);
    TransferHeader* h = headerOf(transfer);
    if (h->inFlight) return LIBUSB_ERROR_BUSY;
    if (libusb_device* d = live(transfer->dev_handle); d && d->sensor->spec.unplugAfterFrames == 0)
        unplug(s, *d->sensor);
    if (!live(transfer->dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS ||
        transfer->dev_handle->dev->kind != Kind::Camera)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    h->inFlight = true;
    h->cancelled = false;
    s.inFlight[transfer->dev_handle].push_back(transfer);
    wakeWaiters(s);
    return 0;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    State& s = state();
    Lock lock(s.mutex);
    TransferHeader* h = headerOf(transfer);
    if (!h->inFlight || h->cancelled) return LIBUSB_ERROR_NOT_FOUND;
    auto& queue = s.inFlight[transfer->dev_handle];
    queue.erase(std::remove(queue.begin(), queue.end(), transfer), queue.end());
    h->cancelled = true;
    s.cancelled.push_back(transfer);
    wakeWaiters(s);
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
    if (completed && *completed) return 0;
    return handleEvents(ctx, tv);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return handleEvents(ctx, tv);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    timeval tv{60, 0};
    return handleEvents(ctx, &tv);
}

const char* LIBUSB_CALL libusb_error_name(int errcode) {
    switch (errcode) {
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    case 0:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    default:
        return "**UNKNOWN**";
    }
}

} // extern "C"
