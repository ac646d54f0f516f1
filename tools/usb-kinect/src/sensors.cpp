// The emulated sensors: the scenario file read into sensors, their USB devices plugged in and
// out along the scenario's timeline, and the event log the tests read.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "emulator.h"

namespace usbkinect::emu {

// The first call creates the state, and C++ guarantees that this happens once even if several
// threads arrive together.
State& state() {
    // Never destroyed: libfreenect may shut down from static destructors of the program.
    static State* s = new State();
    return *s;
}

// A negative wake means there is no descriptor to write to. The result of write is deliberately
// ignored; n only keeps the compiler quiet.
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

// Writes one "SERIAL EVENT" line, or nothing when no log is open. The flush lets a test read the
// event while the program is still running.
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

// The table covers options 0 to 6, with 5 standing under its own number. Others come out as digits
// too, so 7 gives "7".
std::string ledName(int option) {
    static const char* const names[] = {"off", "green",           "red", "yellow", "blink-green",
                                        "5",   "blink-red-yellow"};
    return option >= 0 && option <= 6 ? names[option] : std::to_string(option);
}

// Builds a sensor from its scenario line without plugging it in. Returns null, with error as
// "FILE:LINE: reason", if the recording cannot be opened. Without a recording, info keeps its
// defaults and the frame time lists stay empty.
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
        info = s->reader.device();
        const auto& frames = s->reader.frames();
        // Times are counted from the first frame of either kind, so depth and colour keep their
        // offset: with a first frame at 12.5, one at 12.75 is stored as 0.25. The index i counts
        // through the reader's whole list, not through one kind.
        const double t0 = frames.front().time;
        for (std::size_t i = 0; i < frames.size(); ++i)
            (frames[i].kind == recording::FrameKind::Depth ? s->depthTimes : s->colourTimes)
                .push_back({frames[i].time - t0, i});
        s->loopSeconds = recording::loopSeconds(frames);
        s->zeroPlane = {info.emitterDistCm, info.cameraDistCm, info.zeroPlaneDistMm,
                        info.zeroPlanePixelSizeMm};
    }
    // The scenario's numbers win over the recording's. This has to come before depthTables below,
    // which is built from the final values.
    if (spec.hasZeroPlane) s->zeroPlane = spec.zeroPlane;
    // A recording that names no serial has the default one, which is no sensor's own.
    const bool recordedSerial = s->hasRecording() && info.serial != recording::DeviceInfo().serial;
    s->serial = !spec.serial.empty() ? spec.serial
                : recordedSerial     ? info.serial
                                     : "A00000000000000A";
    s->tables = depthTables(s->zeroPlane, spec.constShift);
    s->audioRunning = audioStartsRunning(spec);
    s->depth.flag = 0x70;
    s->depth.endpoint = 0x82;
    s->depth.dataPerPacket = kDepthPacketData;
    s->video.flag = 0x80;
    s->video.endpoint = 0x81;
    s->video.dataPerPacket = kVideoPacketData;
    return s;
}

// Marks the state as loaded before anything can fail, and sets the t0 from which appear and unplug
// times count. An error is printed and leaves s.sensors untouched; the program goes on.
void loadScenario(State& s) {
    s.loaded = true;
    s.t0 = Clock::now();
    // Opened for appending, so earlier events stay in the file. If fopen fails, the log is null
    // and note() writes nothing.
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
        // No space after the colon, since error already begins with the line number: the result
        // reads "FILE:3: message".
        fail(std::string(file) + ":" + error);
        return;
    }
    // Collected in a local list and moved into the state only when complete, so one bad recording
    // means no sensors at all, not half of them.
    std::vector<std::unique_ptr<Sensor>> sensors;
    for (const SensorSpec& spec : scenario.sensors) {
        auto sensor = makeSensor(spec, file, error);
        if (!sensor) {
            fail(error);
            return;
        }
        sensor->index = sensors.size();
        // A bus of its own: the line's number among the sensors, unless bus= shares one.
        sensor->bus = uint8_t(spec.bus > 0 ? spec.bus : int(sensor->index) + 1);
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
    d->bus = sensor.bus;
    d->port = port;
    // Counted per bus, so sensors sharing one through bus= get different addresses, and an audio
    // device that returns gets a new one.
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
        // Only the 1414 puts the sensor's serial in its camera strings. For the other models it
        // appears in the audio device's strings.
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
        // The K4W audio device changes its product ID with audioRunning, which is read at the
        // moment the device is added.
        d->pid = model != Model::K4W   ? kPidAudio
                 : sensor.audioRunning ? kPidK4wAudioRunning
                                       : kPidK4wAudio;
        d->bcd = 0x0100;
        d->strings = {{1, "Microsoft"},
                      {2, model == Model::K4W ? "Kinect for Windows Audio" : "Xbox Kinect Audio"},
                      {3, sensor.serial}};
        // In USB, string index 0 means there is no string, so audio-serial=none hides the serial
        // although the string is still stored.
        d->serialIndex = sensor.spec.audioSerial ? 3 : 0;
        d->interfaces = sensor.audioRunning ? 2 : 1;
        // Every appearance starts with fresh streams, so nothing carries over from before a
        // re-enumeration.
        sensor.micIn = sensor.speakerOut = AudioStream();
        break;
    }
    if (parent) refDevice(parent); // a device holds its parent, as in libusb
    s.devices.push_back(std::move(d));
    return s.devices.back().get();
}

// Plugged-in sensors with the same recording, zero plane and const-shift share one cache. The map
// holds only weak pointers, so a cache lives as long as some sensor uses it.
std::shared_ptr<FrameCache> frameCacheFor(State& s, const Sensor& sensor) {
    const ZeroPlane& z = sensor.zeroPlane;
    const FrameCacheKey key{sensor.spec.recording, z.emitterDistCm,        z.rcmosDistCm,
                            z.referenceDistMm,     z.referencePixelSizeMm, sensor.spec.constShift};
    // Drops entries whose cache is gone. erase returns the next iterator, which keeps the loop
    // valid.
    for (auto it = s.frameCaches.begin(); it != s.frameCaches.end();)
        it = it->second.expired() ? s.frameCaches.erase(it) : std::next(it);
    // A new key creates an empty weak pointer here; its lock() gives null, so the cache is made
    // below.
    std::weak_ptr<FrameCache>& slot = s.frameCaches[key];
    std::shared_ptr<FrameCache> cache = slot.lock();
    if (!cache) {
        cache = std::make_shared<FrameCache>();
        slot = cache;
    }
    return cache;
}

// The hub must be added first, as the other devices take it as their parent. Only the 1414 gets a
// motor device.
void plugIn(State& s, Sensor& sensor) {
    sensor.plugged = true;
    sensor.pluggedAt = Clock::now();
    sensor.cache = frameCacheFor(s, sensor);
    // Keeps ports within 1 to 7: index 0 gives port 1, index 6 gives 7, and index 7 starts again
    // at 1.
    const uint8_t port = static_cast<uint8_t>(1 + sensor.index % 7);
    sensor.hub = addDevice(s, sensor, Kind::Hub, nullptr, port);
    if (sensor.spec.model == Model::K1414)
        sensor.motor = addDevice(s, sensor, Kind::Motor, sensor.hub, 1);
    sensor.audio = addDevice(s, sensor, Kind::Audio, sensor.hub, 2);
    sensor.camera = addDevice(s, sensor, Kind::Camera, sensor.hub, 3);
    note(s, sensor, "plugged");
}

// plugged stays true, which keeps tick from plugging the sensor in again: each one appears and
// leaves once.
void unplug(State& s, Sensor& sensor) {
    sensor.unplugged = true;
    // Each device loses the bus's reference; those nobody else holds are freed now.
    for (libusb_device** d : {&sensor.camera, &sensor.motor, &sensor.audio, &sensor.hub})
        if (*d) {
            (*d)->gone = true;
            // gone is set before this call because the call may free the device. Whoever still
            // holds a reference can then see the flag.
            unrefDevice(s, *d, "unplug");
            *d = nullptr;
        }
    sensor.depth.on = sensor.video.on = false;
    for (Stream* st : {&sensor.depth, &sensor.video}) {
        st->frame = nullptr; // its frame cache goes next
        st->frameNumber = -1;
    }
    sensor.cache.reset(); // freed here when no other plugged-in line plays the recording
    note(s, sensor, "unplugged");
    // Comes last, so woken waiters find the sensor fully taken down.
    wakeWaiters(s);
}

// Runs the scenario's timeline up to now: appearances and timed unplugs.
void tick(State& s, Clock::time_point now) {
    const double t = secondsSince(s, now);
    for (auto& sensor : s.sensors) {
        // The checks run in timeline order, so a late call catches up: with appear=1 and unplug=2,
        // a first tick at 3 seconds does both.
        if (!sensor->plugged && t >= sensor->spec.appearAt) plugIn(s, *sensor);
        if (sensor->plugged && !sensor->unplugged && !sensor->audio &&
            now >= sensor->audioReturns) {
            // Cleared so that the audio device comes back once per re-enumeration; max means no
            // return is pending.
            sensor->audioReturns = Clock::time_point::max();
            sensor->audio = addDevice(s, *sensor, Kind::Audio, sensor->hub, 2);
        }
        if (sensor->plugged && !sensor->unplugged && sensor->spec.unplugAt >= 0 &&
            t >= sensor->spec.unplugAt)
            unplug(s, *sensor);
    }
}

// Gives the time at which tick next has work, or max if there is none. With appear=2 and unplug=5
// that is t0+2s until the sensor is plugged in, then t0+5s, then nothing. The time may already
// have passed if tick is overdue.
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
        // A pending audio return may come before the unplug. With none pending the value is max
        // and changes nothing.
        if (sensor->plugged && !sensor->unplugged) next = std::min(next, sensor->audioReturns);
    }
    return next;
}

} // namespace usbkinect::emu
