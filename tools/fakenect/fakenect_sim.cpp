// The simulation behind libfreenect's C interface: contexts, enumeration, opening, streams,
// event processing and the motor. Frame callbacks always run with the driver's lock
// released, because a client's callback calls back into the driver (freenect_set_depth_buffer).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "fakenect_sim.h"
#include "fakenect_state.h"

namespace fakenect {
namespace detail {
namespace {

template <class T> class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(&storage_)) T(); }
    T& get() { return *std::launder(reinterpret_cast<T*>(&storage_)); }

private:
    std::aligned_storage_t<sizeof(T), alignof(T)> storage_;
};

} // namespace

State& state() {
    static Immortal<State> s;
    return s.get();
}

void record(State& s, int device, const char* name, double value) {
    s.calls.push_back({device, name, value});
    s.changed.notify_all();
}

_freenect_device* byHandle(State& s, int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= s.devices.size()) return nullptr;
    return s.devices[static_cast<size_t>(handle)].get();
}

void driverMessage(State& s, freenect_context* ctx, freenect_loglevel level,
                   const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(s.logMutex);
        s.log.push_back(text);
    }
    if (ctx != nullptr && level > ctx->level) return;
    if (ctx != nullptr && ctx->logCallback != nullptr) {
        ctx->logCallback(ctx, level, (text + "\n").c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace detail

using namespace detail;

namespace {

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

freenect_frame_mode defaultMode(Stream stream) {
    return stream == Stream::Depth
               ? freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT)
               : freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
}

// The buffer a stream's frames are written into: the client's, else the driver's own.
void* frameBuffer(StreamState& st) {
    if (st.clientBuffer != nullptr) return st.clientBuffer;
    return st.usesOwnBuffer ? st.ownBuffer.data() : nullptr;
}

// Writes the next frame of one stream into its buffer when one is due.
bool fill(_freenect_device& d, Stream stream, Clock::time_point now) {
    StreamState& st = d.stream(stream);
    void* buffer = frameBuffer(st);
    if (!st.on || buffer == nullptr || st.callback == nullptr) return false;
    if (!st.queue.empty()) {
        const std::vector<uint8_t>& frame = st.queue.front();
        std::memcpy(buffer, frame.data(),
                    std::min(frame.size(), static_cast<size_t>(std::max(st.mode.bytes, 0))));
        st.queue.pop_front();
        return true;
    }
    return d.spec.source != nullptr && d.spec.source->nextFrame(stream, st.mode, buffer, now);
}

bool streaming(const _freenect_device& d) {
    return d.open && (d.depth.on || d.video.on);
}

const char* streamName(Stream stream) {
    return stream == Stream::Depth ? "depth" : "video";
}

} // namespace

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
    for (Stream stream : {Stream::Depth, Stream::Video}) {
        StreamState& st = d->stream(stream);
        st.callback = nullptr;
        st.clientBuffer = nullptr;
        st.usesOwnBuffer = false;
        st.mode = defaultMode(stream);
        st.on = false;
    }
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
    dev->depth.on = dev->video.on = false;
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

void setCallback(freenect_device* dev, Stream stream, freenect_depth_cb cb) {
    if (dev == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    dev->stream(stream).callback = cb;
}

int setBuffer(freenect_device* dev, Stream stream, void* buf) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    StreamState& st = dev->stream(stream);
    // Back to the driver's buffer mid-stream only if the stream started with one.
    if (buf == nullptr && st.on && !st.usesOwnBuffer) return -1;
    st.clientBuffer = buf;
    return 0;
}

int setMode(freenect_device* dev, Stream stream, freenect_frame_mode mode) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::string name = std::string("set_") + streamName(stream) + "_mode";
    record(s, dev->handle, name.c_str(), mode.is_valid ? mode.dummy : -1);
    StreamState& st = dev->stream(stream);
    if (!mode.is_valid || st.on) return -1;
    st.mode = mode;
    return 0;
}

freenect_frame_mode currentMode(freenect_device* dev, Stream stream) {
    if (dev == nullptr) return {};
    State& s = state();
    Lock lock(s.mutex);
    return dev->stream(stream).mode;
}

int setStreamOn(freenect_device* dev, Stream stream, bool on) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::string name = std::string(on ? "start_" : "stop_") + streamName(stream);
    record(s, dev->handle, name.c_str());
    StreamState& st = dev->stream(stream);
    // As libfreenect: starting a running stream or stopping a stopped one is an error.
    if (st.on == on) return -1;
    if (on) {
        const int bytes = st.mode.bytes;
        st.usesOwnBuffer = st.clientBuffer == nullptr && bytes > 0;
        if (st.usesOwnBuffer && st.ownBuffer.size() < static_cast<size_t>(bytes))
            st.ownBuffer.resize(static_cast<size_t>(bytes));
        if (dev->spec.source) dev->spec.source->streamStarted(stream, Clock::now());
    }
    st.on = on;
    s.changed.notify_all();
    return 0;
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
                    const FrameCallback depthCallback = d.depth.callback;
                    const FrameCallback videoCallback = d.video.callback;
                    void* depthBuffer = frameBuffer(d.depth);
                    void* videoBuffer = frameBuffer(d.video);
                    const uint32_t timestamp = d.timestamp += 1000000 / 30;
                    lock.unlock();
                    if (depth) depthCallback(&d, depthBuffer, timestamp);
                    if (video) videoCallback(&d, videoBuffer, timestamp);
                    lock.lock();
                    d.delivering = false;
                    d.depth.delivered += depth ? 1 : 0;
                    d.video.delivered += video ? 1 : 0;
                    d.framesTotal += (depth ? 1 : 0) + (video ? 1 : 0);
                    s.changed.notify_all();
                    return 0;
                }
                if (d.spec.source) {
                    for (Stream stream : {Stream::Depth, Stream::Video})
                        if (d.stream(stream).on)
                            wake = std::min(wake, d.spec.source->nextDue(stream, now));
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
} // namespace fakenect
