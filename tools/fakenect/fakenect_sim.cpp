// The simulated devices and contexts, and the control interface tests use to drive them.
// One lock guards all of it; frame callbacks always run with the lock released, because a
// client's callback calls back into the driver (freenect_set_depth_buffer).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>

#include "fakenect.h"
#include "fakenect_sim.h"

struct _freenect_context {
    int selected = FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA;
    int enabled = FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA;
    freenect_loglevel level = FREENECT_LOG_ERROR;
    freenect_log_cb logCallback = nullptr;
};

struct _freenect_device {
    int handle = -1;
    fakenect::DeviceSpec spec;
    bool removed = false; // unplugged: not listable
    bool dead = false;    // event processing reports an error while it is open
    bool deadReported = false;

    bool open = false;
    freenect_context* ctx = nullptr;
    void* user = nullptr;
    freenect_depth_cb depthCallback = nullptr;
    freenect_video_cb videoCallback = nullptr;
    void* depthBuffer = nullptr;
    void* videoBuffer = nullptr;
    // Where frames go when the client set no buffer before starting the stream: libfreenect
    // then uses one of its own. Only ever grown, so a callback still reading it stays valid.
    std::vector<uint8_t> depthOwnBuffer, videoOwnBuffer;
    bool depthHasOwn = false, videoHasOwn = false; // the running stream started with it
    freenect_frame_mode depthMode{};
    freenect_frame_mode videoMode{};
    bool depthOn = false, videoOn = false;
    bool delivering = false; // a thread runs this device's callbacks right now

    std::deque<std::vector<uint8_t>> depthQueue, videoQueue;
    uint64_t depthDelivered = 0, videoDelivered = 0, framesTotal = 0;
    uint32_t timestamp = 0;
    freenect_raw_tilt_state tilt{};
    bool holdTiltReads = false; // freenect_update_tilt_state blocks until released
    bool tiltReadHeld = false;  // a thread is parked there now
};

namespace fakenect {
namespace {

// Lives until the process ends: clients shut their context down from static destructors,
// whose order against ours is unspecified, so this state is never destroyed.
template <class T> class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(&storage_)) T(); }
    T& get() { return *std::launder(reinterpret_cast<T*>(&storage_)); }

private:
    std::aligned_storage_t<sizeof(T), alignof(T)> storage_;
};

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
    std::vector<std::string> log;
};

State& state() {
    static Immortal<State> s;
    return s.get();
}

using Lock = std::unique_lock<std::mutex>;

void record(State& s, int device, const char* name, double value = 0) {
    s.calls.push_back({device, name, value});
    s.changed.notify_all();
}

void driverMessage(State& s, freenect_context* ctx, freenect_loglevel level,
                   const std::string& text) {
    s.log.push_back(text);
    if (ctx != nullptr && level > ctx->level) return;
    if (ctx != nullptr && ctx->logCallback != nullptr) {
        ctx->logCallback(ctx, level, (text + "\n").c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

bool listable(const _freenect_device& d, Clock::time_point now) {
    return !d.removed && (d.spec.plugged || now >= d.spec.appearAt);
}

std::vector<_freenect_device*> enumerate(State& s) {
    const Clock::time_point now = Clock::now();
    std::vector<_freenect_device*> list;
    for (auto& d : s.devices)
        if (listable(*d, now)) list.push_back(d.get());
    return list;
}

_freenect_device* byHandle(State& s, int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= s.devices.size()) return nullptr;
    return s.devices[static_cast<size_t>(handle)].get();
}

freenect_frame_mode defaultMode(bool depth) {
    return depth ? freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT)
                 : freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
}

// The buffer a stream's frames are written into: the client's, else the driver's own.
void* frameBuffer(_freenect_device& d, Stream stream) {
    const bool depth = stream == Stream::Depth;
    if (void* client = depth ? d.depthBuffer : d.videoBuffer) return client;
    if (!(depth ? d.depthHasOwn : d.videoHasOwn)) return nullptr;
    return (depth ? d.depthOwnBuffer : d.videoOwnBuffer).data();
}

// Writes the next frame of one stream into its buffer when one is due.
bool fill(_freenect_device& d, Stream stream, Clock::time_point now) {
    const bool depth = stream == Stream::Depth;
    const bool on = depth ? d.depthOn : d.videoOn;
    void* buffer = frameBuffer(d, stream);
    const bool hasCallback = depth ? d.depthCallback != nullptr : d.videoCallback != nullptr;
    if (!on || buffer == nullptr || !hasCallback) return false;
    const freenect_frame_mode& mode = depth ? d.depthMode : d.videoMode;
    auto& queue = depth ? d.depthQueue : d.videoQueue;
    if (!queue.empty()) {
        const std::vector<uint8_t>& frame = queue.front();
        std::memcpy(buffer, frame.data(),
                    std::min(frame.size(), static_cast<size_t>(std::max(mode.bytes, 0))));
        queue.pop_front();
        return true;
    }
    return d.spec.source != nullptr && d.spec.source->nextFrame(stream, mode, buffer, now);
}

bool streaming(const _freenect_device& d) {
    return d.open && (d.depthOn || d.videoOn);
}

} // namespace

// --- simulation behind the C interface ---
namespace sim {

int init(freenect_context** ctx) {
    if (ctx == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    s.contexts.push_back(std::make_unique<_freenect_context>());
    *ctx = s.contexts.back().get();
    record(s, -1, "init");
    return 0;
}

int shutdown(freenect_context* ctx) {
    State& s = state();
    Lock lock(s.mutex);
    auto it = std::find_if(s.contexts.begin(), s.contexts.end(),
                           [ctx](const auto& c) { return c.get() == ctx; });
    if (it == s.contexts.end()) return -1;
    auto closeIn = [ctx](auto& devices) {
        for (auto& d : devices) {
            if (d->ctx == ctx) {
                d->open = false;
                d->ctx = nullptr;
            }
        }
    };
    closeIn(s.devices);
    closeIn(s.retired);
    s.contexts.erase(it);
    record(s, -1, "shutdown");
    return 0;
}

void setLogLevel(freenect_context* ctx, freenect_loglevel level) {
    State& s = state();
    Lock lock(s.mutex);
    if (ctx != nullptr) ctx->level = level;
    record(s, -1, "set_log_level", level);
}

void setLogCallback(freenect_context* ctx, freenect_log_cb cb) {
    State& s = state();
    Lock lock(s.mutex);
    if (ctx != nullptr) ctx->logCallback = cb;
}

void setFirmware(freenect_context*, bool k4w, unsigned int bytes) {
    State& s = state();
    Lock lock(s.mutex);
    record(s, -1, k4w ? "set_fw_address_k4w" : "set_fw_address_nui", bytes);
}

int supportedSubdevices() {
    return FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA | FREENECT_DEVICE_AUDIO;
}

void selectSubdevices(freenect_context* ctx, int subdevs) {
    State& s = state();
    Lock lock(s.mutex);
    if (ctx != nullptr) ctx->selected = ctx->enabled = subdevs & supportedSubdevices();
    record(s, -1, "select_subdevices", subdevs);
}

int enabledSubdevices(freenect_context* ctx) {
    State& s = state();
    Lock lock(s.mutex);
    return ctx != nullptr ? ctx->enabled : 0;
}

int numDevices(freenect_context*) {
    State& s = state();
    Lock lock(s.mutex);
    return static_cast<int>(enumerate(s).size());
}

int listDevices(freenect_context*, freenect_device_attributes** list) {
    if (list == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::vector<_freenect_device*> devices = enumerate(s);
    *list = nullptr;
    if (devices.empty()) return 0;
    auto attributes = std::make_unique<AttributeList>();
    attributes->serials.reserve(devices.size());
    for (const _freenect_device* d : devices)
        attributes->serials.push_back(d->spec.serial);
    attributes->nodes.resize(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        attributes->nodes[i].camera_serial = attributes->serials[i].c_str();
        attributes->nodes[i].next = i + 1 < devices.size() ? &attributes->nodes[i + 1] : nullptr;
    }
    *list = attributes->nodes.data();
    s.lists[*list] = std::move(attributes);
    return static_cast<int>(devices.size());
}

void freeDeviceList(freenect_device_attributes* list) {
    if (list == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    s.lists.erase(list);
}

namespace {
int openLocked(State& s, freenect_context* ctx, freenect_device** dev, _freenect_device* d,
               int index) {
    if (d == nullptr || d->open || d->spec.openFails) {
        driverMessage(s, ctx, FREENECT_LOG_ERROR,
                      "fakenect: could not open device " + std::to_string(index));
        return -1;
    }
    d->open = true;
    d->ctx = ctx;
    d->dead = false;
    d->deadReported = false;
    d->user = nullptr;
    d->depthCallback = nullptr;
    d->videoCallback = nullptr;
    d->depthBuffer = d->videoBuffer = nullptr;
    d->depthHasOwn = d->videoHasOwn = false;
    d->depthMode = defaultMode(true);
    d->videoMode = defaultMode(false);
    d->depthOn = d->videoOn = false;
    d->tilt = freenect_raw_tilt_state{};
    d->tilt.accelerometer_y = FREENECT_COUNTS_PER_G; // standing level
    // libfreenect clears the motor bit when it cannot drive the motor of the opened device.
    if (!d->spec.motorControl) ctx->enabled &= ~FREENECT_DEVICE_MOTOR;
    *dev = d;
    record(s, d->handle, "open_device", index);
    return 0;
}
} // namespace

int openDevice(freenect_context* ctx, freenect_device** dev, int index) {
    if (ctx == nullptr || dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::vector<_freenect_device*> devices = enumerate(s);
    _freenect_device* d = index >= 0 && static_cast<size_t>(index) < devices.size()
                              ? devices[static_cast<size_t>(index)]
                              : nullptr;
    return openLocked(s, ctx, dev, d, index);
}

int openDeviceBySerial(freenect_context* ctx, freenect_device** dev, const char* serial) {
    if (ctx == nullptr || dev == nullptr || serial == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::vector<_freenect_device*> devices = enumerate(s);
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i]->spec.serial == serial)
            return openLocked(s, ctx, dev, devices[i], static_cast<int>(i));
    return openLocked(s, ctx, dev, nullptr, -1);
}

int closeDevice(freenect_device* dev) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    dev->open = false;
    dev->ctx = nullptr;
    dev->depthOn = dev->videoOn = false;
    record(s, dev->handle, "close_device");
    return 0;
}

void setUser(freenect_device* dev, void* user) {
    if (dev == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    dev->user = user;
}

void* getUser(freenect_device* dev) {
    if (dev == nullptr) return nullptr;
    State& s = state();
    Lock lock(s.mutex);
    return dev->user;
}

void setDepthCallback(freenect_device* dev, freenect_depth_cb cb) {
    if (dev == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    dev->depthCallback = cb;
}

void setVideoCallback(freenect_device* dev, freenect_video_cb cb) {
    if (dev == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    dev->videoCallback = cb;
}

int setDepthBuffer(freenect_device* dev, void* buf) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    // Back to the driver's buffer mid-stream only if the stream started with one.
    if (buf == nullptr && dev->depthOn && !dev->depthHasOwn) return -1;
    dev->depthBuffer = buf;
    return 0;
}

int setVideoBuffer(freenect_device* dev, void* buf) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    if (buf == nullptr && dev->videoOn && !dev->videoHasOwn) return -1;
    dev->videoBuffer = buf;
    return 0;
}

int setDepthMode(freenect_device* dev, freenect_frame_mode mode) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_depth_mode", mode.is_valid ? mode.dummy : -1);
    if (!mode.is_valid || dev->depthOn) return -1;
    dev->depthMode = mode;
    return 0;
}

int setVideoMode(freenect_device* dev, freenect_frame_mode mode) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_video_mode", mode.is_valid ? mode.dummy : -1);
    if (!mode.is_valid || dev->videoOn) return -1;
    dev->videoMode = mode;
    return 0;
}

freenect_frame_mode currentDepthMode(freenect_device* dev) {
    if (dev == nullptr) return {};
    State& s = state();
    Lock lock(s.mutex);
    return dev->depthMode;
}

freenect_frame_mode currentVideoMode(freenect_device* dev) {
    if (dev == nullptr) return {};
    State& s = state();
    Lock lock(s.mutex);
    return dev->videoMode;
}

namespace {
int setStream(freenect_device* dev, Stream stream, bool on, const char* name) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, name);
    bool& flag = stream == Stream::Depth ? dev->depthOn : dev->videoOn;
    // As libfreenect: starting a running stream or stopping a stopped one is an error.
    if (flag == on) return -1;
    if (on) {
        const bool depth = stream == Stream::Depth;
        std::vector<uint8_t>& own = depth ? dev->depthOwnBuffer : dev->videoOwnBuffer;
        const int bytes = (depth ? dev->depthMode : dev->videoMode).bytes;
        bool& hasOwn = depth ? dev->depthHasOwn : dev->videoHasOwn;
        hasOwn = (depth ? dev->depthBuffer : dev->videoBuffer) == nullptr && bytes > 0;
        if (hasOwn && own.size() < static_cast<size_t>(bytes))
            own.resize(static_cast<size_t>(bytes));
    }
    if (on && dev->spec.source) dev->spec.source->streamStarted(stream, Clock::now());
    flag = on;
    s.changed.notify_all();
    return 0;
}
} // namespace

int startDepth(freenect_device* dev) {
    return setStream(dev, Stream::Depth, true, "start_depth");
}
int startVideo(freenect_device* dev) {
    return setStream(dev, Stream::Video, true, "start_video");
}
int stopDepth(freenect_device* dev) {
    return setStream(dev, Stream::Depth, false, "stop_depth");
}
int stopVideo(freenect_device* dev) {
    return setStream(dev, Stream::Video, false, "stop_video");
}

int processEvents(freenect_context* ctx, int64_t timeoutMicros) {
    State& s = state();
    Lock lock(s.mutex);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(std::max<int64_t>(timeoutMicros, 0));
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = deadline;
        for (auto* list : {&s.devices, &s.retired}) {
            for (auto& dp : *list) {
                _freenect_device& d = *dp;
                if (!d.open || d.ctx != ctx) continue;
                if (streaming(d) && d.spec.failAfterFrames >= 0 &&
                    d.framesTotal >= static_cast<uint64_t>(d.spec.failAfterFrames)) {
                    d.dead = true;
                    d.removed = true;
                }
                if (d.dead) {
                    if (!d.deadReported) {
                        d.deadReported = true;
                        driverMessage(s, ctx, FREENECT_LOG_ERROR,
                                      "fakenect: camera " + d.spec.serial +
                                          " marked dead, stopping streams");
                    }
                    return -1;
                }
                if (d.delivering) continue;
                const bool depth = fill(d, Stream::Depth, now);
                const bool video = fill(d, Stream::Video, now);
                if (depth || video) {
                    d.delivering = true;
                    const freenect_depth_cb depthCallback = d.depthCallback;
                    const freenect_video_cb videoCallback = d.videoCallback;
                    void* depthBuffer = frameBuffer(d, Stream::Depth);
                    void* videoBuffer = frameBuffer(d, Stream::Video);
                    const uint32_t timestamp = d.timestamp += 1000000 / 30;
                    lock.unlock();
                    if (depth) depthCallback(&d, depthBuffer, timestamp);
                    if (video) videoCallback(&d, videoBuffer, timestamp);
                    lock.lock();
                    d.delivering = false;
                    d.depthDelivered += depth ? 1 : 0;
                    d.videoDelivered += video ? 1 : 0;
                    d.framesTotal += (depth ? 1 : 0) + (video ? 1 : 0);
                    s.changed.notify_all();
                    return 0;
                }
                if (d.spec.source) {
                    if (d.depthOn)
                        wake = std::min(wake, d.spec.source->nextDue(Stream::Depth, now));
                    if (d.videoOn)
                        wake = std::min(wake, d.spec.source->nextDue(Stream::Video, now));
                }
            }
        }
        if (now >= deadline) return 0;
        s.changed.wait_until(lock, std::max(wake, now));
    }
}

int setLed(freenect_device* dev, int option) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_led", option);
    return 0;
}

int setTilt(freenect_device* dev, double degrees) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_tilt_degs", degrees);
    if (!dev->spec.motorControl) return -1;
    dev->tilt.tilt_angle = static_cast<int8_t>(degrees * 2);
    return 0;
}

int updateTiltState(freenect_device* dev) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    if (dev->holdTiltReads) {
        dev->tiltReadHeld = true;
        s.changed.notify_all();
        s.changed.wait(lock, [dev] { return !dev->holdTiltReads; });
        dev->tiltReadHeld = false;
        s.changed.notify_all();
    }
    return 0;
}

freenect_raw_tilt_state* tiltState(freenect_device* dev) {
    return dev == nullptr ? nullptr : &dev->tilt;
}

freenect_zero_plane_info zeroPlane(freenect_device* dev) {
    if (dev == nullptr) return {};
    State& s = state();
    Lock lock(s.mutex);
    return dev->spec.zeroPlane;
}

void recordRegistration(freenect_device* dev, bool destroyed) {
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev ? dev->handle : -1, destroyed ? "destroy_registration" : "copy_registration");
}

} // namespace sim

// --- control interface ---

int addDevice(DeviceSpec spec) {
    State& s = state();
    Lock lock(s.mutex);
    auto d = std::make_unique<_freenect_device>();
    d->handle = static_cast<int>(s.devices.size());
    d->spec = std::move(spec);
    s.devices.push_back(std::move(d));
    s.changed.notify_all();
    return s.devices.back()->handle;
}

void plug(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) {
        d->spec.plugged = true;
        d->removed = false;
    }
    s.changed.notify_all();
}

void unplug(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) {
        d->removed = true;
        if (d->open) d->dead = true;
    }
    s.changed.notify_all();
}

void setSource(int handle, std::unique_ptr<FrameSource> source) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) {
        d->spec.source = std::move(source);
        const Clock::time_point now = Clock::now();
        if (d->spec.source && d->depthOn) d->spec.source->streamStarted(Stream::Depth, now);
        if (d->spec.source && d->videoOn) d->spec.source->streamStarted(Stream::Video, now);
    }
    s.changed.notify_all();
}

namespace {
void queueFrame(int handle, Stream stream, std::vector<uint8_t> bytes) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle))
        (stream == Stream::Depth ? d->depthQueue : d->videoQueue).push_back(std::move(bytes));
    s.changed.notify_all();
}
} // namespace

void queueDepthFrame(int handle, std::vector<uint16_t> millimetres) {
    std::vector<uint8_t> bytes(millimetres.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), millimetres.data(), bytes.size());
    queueFrame(handle, Stream::Depth, std::move(bytes));
}

void queueVideoFrame(int handle, std::vector<uint8_t> pixels) {
    queueFrame(handle, Stream::Video, std::move(pixels));
}

uint64_t deliveredDepthFrames(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    const _freenect_device* d = byHandle(s, handle);
    return d ? d->depthDelivered : 0;
}

uint64_t deliveredVideoFrames(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    const _freenect_device* d = byHandle(s, handle);
    return d ? d->videoDelivered : 0;
}

bool waitForDelivered(int handle, uint64_t depthFrames, uint64_t videoFrames,
                      std::chrono::milliseconds timeout) {
    State& s = state();
    Lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        const _freenect_device* d = byHandle(s, handle);
        return d != nullptr && d->depthDelivered >= depthFrames && d->videoDelivered >= videoFrames;
    });
}

std::vector<Call> calls() {
    State& s = state();
    Lock lock(s.mutex);
    return s.calls;
}

std::vector<Call> callsFor(int device) {
    State& s = state();
    Lock lock(s.mutex);
    std::vector<Call> out;
    for (const Call& c : s.calls)
        if (c.device == device) out.push_back(c);
    return out;
}

bool waitForCall(int device, const std::string& name, size_t times,
                 std::chrono::milliseconds timeout) {
    State& s = state();
    Lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        const auto n = std::count_if(s.calls.begin(), s.calls.end(), [&](const Call& c) {
            return c.device == device && c.name == name;
        });
        return static_cast<size_t>(n) >= times;
    });
}

bool isOpen(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    const _freenect_device* d = byHandle(s, handle);
    return d != nullptr && d->open;
}

void holdTiltStateReads(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) d->holdTiltReads = true;
}

void releaseTiltStateReads(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) d->holdTiltReads = false;
    s.changed.notify_all();
}

bool waitForHeldTiltStateRead(int handle, std::chrono::milliseconds timeout) {
    State& s = state();
    Lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        const _freenect_device* d = byHandle(s, handle);
        return d != nullptr && d->tiltReadHeld;
    });
}

std::vector<std::string> driverLog() {
    State& s = state();
    Lock lock(s.mutex);
    return s.log;
}

void reset() {
    State& s = state();
    Lock lock(s.mutex);
    for (auto& d : s.devices) {
        d->holdTiltReads = false; // never leave a capture thread parked
        if (d->open || d->delivering) {
            // A client still holds it: keep it alive, make its event processing fail.
            d->handle = -2;
            d->removed = true;
            d->dead = true;
            s.retired.push_back(std::move(d));
        }
    }
    s.devices.clear();
    for (auto& c : s.contexts)
        c->enabled = c->selected;
    s.calls.clear();
    s.log.clear();
    s.changed.notify_all();
}

} // namespace fakenect
