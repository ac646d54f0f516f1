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

// Simulates the driver on one shared State, built on first use and never destroyed, so threads
// still running at exit find it intact. A client creates a context, opens a device by its place in
// the current list, sets modes and callbacks, starts streams and then calls processEvents
// repeatedly. That call copies a queued or generated frame into the stream's buffer, releases the
// state mutex for the callback, and takes it again to count the frame. Requests are recorded with
// a notification, which lets the control interface wait for them. Where both locks are needed, the
// state mutex is taken before the log mutex.
template <class T> class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(&storage_)) T(); }
    // The storage is an object of another type, so std::launder is needed to get a valid pointer
    // to the T that was built inside it.
    T& get() { return *std::launder(reinterpret_cast<T*>(&storage_)); }

private:
    std::aligned_storage_t<sizeof(T), alignof(T)> storage_;
};

} // namespace

State& state() {
    // The language makes the first construction of a local static happen once, even when several
    // threads arrive together.
    static Immortal<State> s;
    return s.get();
}

// The caller must hold the state mutex. The name is copied into the record, so a caller may pass
// the text of a temporary string.
void record(State& s, int device, const char* name, double value) {
    s.calls.push_back({device, name, value});
    s.changed.notify_all();
}

_freenect_device* byHandle(State& s, int handle) {
    // Negative handles are refused, which covers -1 for the context and the -2 of devices retired
    // by reset().
    if (handle < 0 || static_cast<size_t>(handle) >= s.devices.size()) return nullptr;
    return s.devices[static_cast<size_t>(handle)].get();
}

void driverMessage(State& s, freenect_context* ctx, freenect_loglevel level,
                   const std::string& text, bool lineBreak) {
    {
        // The log lock covers only the append and is free again before the client's callback runs.
        // A caller's state mutex, though, stays held during that callback.
        std::lock_guard<std::mutex> lock(s.logMutex);
        s.log.push_back(text);
    }
    // Higher levels are more verbose, so a line above the context's level is not printed. It has
    // already been kept for driverLog by then.
    if (ctx != nullptr && level > ctx->level) return;
    const std::string line = lineBreak ? text + "\n" : text;
    if (ctx != nullptr && ctx->logCallback != nullptr) {
        ctx->logCallback(ctx, level, line.c_str());
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace detail

using namespace detail;

namespace {

bool listable(const _freenect_device& d, Clock::time_point now) {
    // An unplugged device stays hidden even after its appearAt has passed; plug() clears removed.
    return !d.removed && (d.spec.plugged || now >= d.spec.appearAt);
}

// libusb lists the newest device first (it adds each one at the head of its list), and
// libfreenect's device index is the position in that list.
std::vector<_freenect_device*> enumerate(State& s) {
    const Clock::time_point now = Clock::now();
    std::vector<_freenect_device*> list;
    // Devices that have become due since the last call get their plug numbers here in handle
    // order, so of two such devices the higher handle counts as newer.
    for (auto& d : s.devices) {
        if (!listable(*d, now)) continue;
        if (d->appeared == 0) d->appeared = ++s.plugCount; // its appearAt has come
        list.push_back(d.get());
    }
    // Plug numbers are handed out once each, so no two devices tie and the order is the same on
    // each call.
    std::sort(list.begin(), list.end(), [](const _freenect_device* a, const _freenect_device* b) {
        return a->appeared > b->appeared;
    });
    return list;
}

freenect_frame_mode defaultMode(Stream stream) {
    // The default comes from the same tables that clients see. These look-ups take no lock, so
    // they can be called with the state mutex held.
    return stream == Stream::Depth
               ? freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT)
               : freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
}

// The buffer a stream's frames are written into: the client's, else the driver's own.
void* frameBuffer(StreamState& st) {
    if (st.clientBuffer != nullptr) return st.clientBuffer;
    // With neither buffer there is nowhere to write, and fill delivers nothing.
    return st.usesOwnBuffer ? st.ownBuffer.data() : nullptr;
}

// Writes the next frame of one stream into its buffer when one is due.
bool fill(_freenect_device& d, Stream stream, Clock::time_point now) {
    StreamState& st = d.stream(stream);
    void* buffer = frameBuffer(st);
    // Until a callback and a buffer are set, queued frames stay in the queue and the source is not
    // asked.
    if (!st.on || buffer == nullptr || st.callback == nullptr) return false;
    if (!st.queue.empty()) {
        const std::vector<uint8_t>& frame = st.queue.front();
        // At most one mode's worth of bytes is copied, so a frame that is too long cannot run past
        // the buffer. A short one leaves the rest as it was: 1,000 bytes in an RGB stream change
        // only the first 1,000 of 921,600.
        std::memcpy(buffer, frame.data(),
                    std::min(frame.size(), static_cast<size_t>(std::max(st.mode.bytes, 0))));
        // The frame is a reference into the queue, so it may be removed only after the copy.
        st.queue.pop_front();
        return true;
    }
    // The source is asked only once the queue is empty, so test frames take precedence.
    return d.spec.source != nullptr && d.spec.source->nextFrame(stream, st.mode, buffer, now);
}

bool streaming(const _freenect_device& d) {
    return d.open && (d.depth.on || d.video.on);
}

// libfreenect lists a 1414 under its camera's serial; 1473 and K4W cameras all report
// kSerial1473, so it lists them under their audio device's serial when it can read one.
std::string listedSerial(const DeviceSpec& spec) {
    if (spec.model == Model::K1414) return spec.serial;
    return spec.audioSerial.empty() ? kSerial1473 : spec.audioSerial;
}

// While a stream runs the camera's isochronous transfers keep completing, with or without
// frame data, so an event wait ends at least this often; with none running it lasts its
// whole timeout.
constexpr auto kTransferPeriod = std::chrono::milliseconds(8);

// libfreenect's lines when it could not open every subdevice asked for; they end without a
// line break, as libfreenect writes them.
const char* const kCameraNotOpened = "Failed to open camera subdevice or it is not disabled.";
const char* const kMotorNotOpened = "Failed to open motor subddevice or it is not disabled.";
const char* const kAudioNotOpened = "Failed to open audio subdevice or it is not disabled.";

const char* streamName(Stream stream) {
    return stream == Stream::Depth ? "depth" : "video";
}

} // namespace

namespace sim {

int init(freenect_context** ctx) {
    if (ctx == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    // Contexts are held by pointer, so the address given to the client stays the same as the list
    // grows.
    s.contexts.push_back(std::make_unique<_freenect_context>());
    *ctx = s.contexts.back().get();
    record(s, -1, "init");
    return 0;
}

int shutdown(freenect_context* ctx) {
    State& s = state();
    Lock lock(s.mutex);
    // The context is looked up by address and not dereferenced, so a null pointer or one already
    // shut down gives -1.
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
    // Both lists are searched because reset() may have retired a device this context still has
    // open. This comes before the erase, so that no device keeps a pointer to the destroyed
    // context.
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
    // enabled is the working copy that openings may alter, selected the one that reset() restores.
    // Unsupported bits are dropped from both, but the record below keeps the value as passed.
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
    // Sensors that deny access count here but are left out of listDevices: with two plugged in and
    // one denied, this gives 2 and the list has 1 entry.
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
    for (const _freenect_device* d : devices) {
        // A sensor whose devices cannot be opened has no serial to be listed by.
        if (d->spec.accessDenied) continue;
        attributes->serials.push_back(listedSerial(d->spec));
    }
    if (attributes->serials.empty()) return 0;
    // The nodes are created in one step, after the serials are complete, because each node points
    // into a string and at its neighbour; later growth of either vector would break those
    // pointers.
    attributes->nodes.resize(attributes->serials.size());
    const size_t n = attributes->nodes.size();
    for (size_t i = 0; i < n; ++i) {
        attributes->nodes[i].camera_serial = attributes->serials[i].c_str();
        attributes->nodes[i].next = i + 1 < n ? &attributes->nodes[i + 1] : nullptr;
    }
    *list = attributes->nodes.data();
    // The address of the first node is the key under which the client later frees the list. Moving
    // the owner does not move the nodes or strings.
    s.lists[*list] = std::move(attributes);
    return static_cast<int>(n);
}

void freeDeviceList(freenect_device_attributes* list) {
    if (list == nullptr) return;
    State& s = state();
    Lock lock(s.mutex);
    // The serial strings go with the list, so a client must copy any it wants to keep. A pointer
    // that is not the head of a list removes nothing.
    s.lists.erase(list);
}

namespace {
// The steps of libfreenect's freenect_open_device for the device at that index (nullptr: none).
int openLocked(State& s, freenect_context* ctx, freenect_device** dev, _freenect_device* d,
               int index) {
    // Prints the given lines without line breaks and supplies the -1 that the failing paths
    // return.
    auto fail = [&](std::initializer_list<const char*> lines) {
        for (const char* line : lines)
            driverMessage(s, ctx, FREENECT_LOG_ERROR, line, false);
        return -1;
    };
    if (d == nullptr) return fail({kCameraNotOpened, kMotorNotOpened, kAudioNotOpened});
    if (d->spec.accessDenied) {
        // libusb_open's LIBUSB_ERROR_ACCESS, as libfreenect prints it.
        driverMessage(s, ctx, FREENECT_LOG_ERROR, "Could not open camera: -3");
        return fail({kCameraNotOpened, kMotorNotOpened, kAudioNotOpened});
    }
    // A device that is already open, in this or another context, fails in the same way as one held
    // elsewhere.
    if (d->open || d->spec.openFails) {
        driverMessage(s, ctx, FREENECT_LOG_ERROR,
                      "Failed to claim camera interface: LIBUSB_ERROR_BUSY");
        return fail({kCameraNotOpened, kMotorNotOpened, kAudioNotOpened});
    }
    // The request is copied first, because the branch for other models changes enabled while still
    // testing what was asked for.
    const int requested = ctx->enabled;
    bool motorDevice = false, motorThroughAudio = false;
    if (d->spec.model == Model::K1414) {
        // This failure comes before the device is marked open, so there is nothing for the client
        // to close.
        if ((requested & FREENECT_DEVICE_MOTOR) && !d->spec.motorOpens) {
            driverMessage(s, ctx, FREENECT_LOG_ERROR, "Could not claim interface on motor: -6");
            return fail({kMotorNotOpened, kAudioNotOpened});
        }
        motorDevice = (requested & FREENECT_DEVICE_MOTOR) != 0;
    } else {
        // For every camera but a 1414 libfreenect takes the motor out of the context and, when
        // the motor was asked for, drives it through the audio device instead.
        ctx->enabled &= ~FREENECT_DEVICE_MOTOR;
        // A request for motor and camera ends as camera and audio. The change stays in the
        // context, so a 1414 opened there afterwards gets no motor until subdevices are selected
        // again.
        if ((requested & FREENECT_DEVICE_MOTOR) && !(requested & FREENECT_DEVICE_AUDIO))
            ctx->enabled |= FREENECT_DEVICE_AUDIO;
        // Having audio enabled is enough; the motor need not have been asked for.
        motorThroughAudio = (ctx->enabled & FREENECT_DEVICE_AUDIO) && d->spec.audioDrivesMotor;
    }
    d->open = true;
    d->ctx = ctx;
    d->dead = false;
    d->user = nullptr;
    // Settings from an earlier opening are cleared. Queued frames and delivery counts are kept, so
    // a test can queue frames before the client opens the device.
    for (Stream stream : {Stream::Depth, Stream::Video}) {
        StreamState& st = d->stream(stream);
        st.callback = nullptr;
        st.clientBuffer = nullptr;
        st.usesOwnBuffer = false;
        st.mode = defaultMode(stream);
        st.on = false;
    }
    d->tilt = freenect_raw_tilt_state{}; // zero until a tilt-state read reaches the motor
    d->motorDevice = motorDevice;
    d->motorThroughAudio = motorThroughAudio;
    d->motorTilt = 0;
    *dev = d;
    // Only openings that get this far are recorded; those refused above leave just their log
    // lines.
    record(s, d->handle, "open_device", index);
    if (d->spec.cameraInitFails) {
        // libfreenect returns failure, but the device stays open, in the context's list and
        // holding its interfaces, until the client closes it.
        driverMessage(s, ctx, FREENECT_LOG_ERROR,
                      "freenect_camera_init(): Failed to fetch zero plane info for device");
        return -1;
    }
    return 0;
}

// Whether tilt, LED and tilt-state calls reach a motor, as libfreenect decides at each call.
bool reachesMotor(const _freenect_device& d) {
    // The audio route is fixed at opening, while the motor device also depends on the context's
    // current flags. Opening another model in that context or a new selection can therefore cut
    // off a 1414 that is already open.
    return d.motorThroughAudio ||
           (d.motorDevice && d.ctx != nullptr && (d.ctx->enabled & FREENECT_DEVICE_MOTOR));
}
} // namespace

int openDevice(freenect_context* ctx, freenect_device** dev, int index) {
    if (ctx == nullptr || dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    // The list is built afresh, so an index obtained before a device was plugged in may now mean
    // another one. An index out of range becomes nullptr, which openLocked answers with its three
    // failure lines.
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
    // The search runs newest first, so among equal serials the device plugged in last is taken.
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
    // Only the streams and the context link are dropped. The device object remains in the list,
    // and it can be opened again.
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
    // A delivery in progress has its own copy of the old callback, so the new one applies from the
    // next frame.
    dev->stream(stream).callback = cb;
}

int setBuffer(freenect_device* dev, Stream stream, void* buf) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    StreamState& st = dev->stream(stream);
    // Back to the driver's buffer mid-stream only if the stream started with one.
    if (buf == nullptr && st.on && !st.usesOwnBuffer) return -1;
    // When this is called from inside a frame callback, the finished frame keeps its buffer and
    // the next one goes to the new buffer, which is how a client swaps buffers.
    st.clientBuffer = buf;
    return 0;
}

int setMode(freenect_device* dev, Stream stream, freenect_frame_mode mode) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    const std::string name = std::string("set_") + streamName(stream) + "_mode";
    // The attempt is recorded before the checks, so refused modes show up too, with -1 for an
    // invalid one.
    record(s, dev->handle, name.c_str(), mode.is_valid ? mode.dummy : -1);
    StreamState& st = dev->stream(stream);
    // A running stream keeps its mode, because its buffer was sized for that mode when it started.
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
    if (on && dev->spec.startFails) return -1;
    if (on) {
        const int bytes = st.mode.bytes;
        // The choice is made once per start: a client buffer set beforehand means that the
        // driver's own is not in use until the next start.
        st.usesOwnBuffer = st.clientBuffer == nullptr && bytes > 0;
        // The buffer only grows, and only while the stream is stopped, so its address holds for as
        // long as frames are written.
        if (st.usesOwnBuffer && st.ownBuffer.size() < static_cast<size_t>(bytes))
            st.ownBuffer.resize(static_cast<size_t>(bytes));
        if (dev->spec.source) dev->spec.source->streamStarted(stream, Clock::now());
    }
    st.on = on;
    // A thread asleep in processEvents must work out its wake-up time again now that a stream has
    // changed.
    s.changed.notify_all();
    return 0;
}

int processEvents(freenect_context* ctx, int64_t timeoutMicros) {
    State& s = state();
    Lock lock(s.mutex);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(std::max<int64_t>(timeoutMicros, 0));
    // This limit is counted from the start of the call and not from each wake-up, so notifications
    // cannot extend it.
    const Clock::time_point transfers = Clock::now() + kTransferPeriod;
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = deadline;
        bool dead = false, running = false;
        // Devices retired by reset() are visited too, so that a client still holding one gets its
        // error.
        for (auto* list : {&s.devices, &s.retired}) {
            for (auto& dp : *list) {
                _freenect_device& d = *dp;
                if (!d.open || d.ctx != ctx) continue;
                // Frames of both streams count together and are checked before delivery. With a
                // limit of 5 and depth and video arriving in pairs, the total goes 2, 4, 6 and the
                // next call fails. A limit of 0 fails as soon as a stream runs.
                if (streaming(d) && d.spec.failAfterFrames >= 0 &&
                    d.framesTotal >= static_cast<uint64_t>(d.spec.failAfterFrames)) {
                    d.dead = true;
                    d.removed = true;
                }
                if (d.dead) {
                    // Every call finds the camera dead again, says so and stops its streams.
                    driverMessage(s, ctx, FREENECT_LOG_ERROR,
                                  "USB camera marked dead, stopping streams");
                    d.depth.on = d.video.on = false;
                    dead = true;
                    continue;
                }
                running = running || streaming(d);
                // Another thread is inside this device's callbacks, so it is skipped and callbacks
                // of one device never overlap.
                if (d.delivering) continue;
                // Both streams are filled before the lock is released, so frames due together go
                // out in one call with the same timestamp.
                const bool depth = fill(d, Stream::Depth, now);
                const bool video = fill(d, Stream::Video, now);
                if (depth || video) {
                    d.delivering = true;
                    // Callbacks and buffers are copied because the client may replace them while
                    // the lock is released; each callback must get the buffer that was just
                    // filled.
                    const FrameCallback depthCallback = d.depth.callback;
                    const FrameCallback videoCallback = d.video.callback;
                    void* depthBuffer = frameBuffer(d.depth);
                    void* videoBuffer = frameBuffer(d.video);
                    // The timestamp advances by 33,333 per delivery, whether that carries one
                    // frame or two, and does not follow the real clock.
                    const uint32_t timestamp = d.timestamp += 1000000 / 30;
                    lock.unlock();
                    if (depth) depthCallback(&d, depthBuffer, timestamp);
                    if (video) videoCallback(&d, videoBuffer, timestamp);
                    lock.lock();
                    d.delivering = false;
                    // Counting comes after the callbacks, so a test woken by waitForDelivered
                    // knows that the client's code for that frame has finished.
                    d.depth.delivered += depth ? 1 : 0;
                    d.video.delivered += video ? 1 : 0;
                    d.framesTotal += (depth ? 1 : 0) + (video ? 1 : 0);
                    s.changed.notify_all();
                    // The device lists may have changed while the lock was released, so the loop
                    // must not continue over them. Other devices with frames due are served by
                    // later calls.
                    return 0;
                }
                if (d.spec.source) {
                    // The sleep may last no longer than until the earliest frame due on a running
                    // stream.
                    for (Stream stream : {Stream::Depth, Stream::Video})
                        if (d.stream(stream).on)
                            wake = std::min(wake, d.spec.source->nextDue(stream, now));
                }
            }
        }
        // The failure is returned only after the whole list has been visited, so each dead device
        // has been reported and its streams stopped.
        if (dead) return -1;
        if (running) {
            // With a stream running and a timeout of 60 s but no frame due, the call still returns
            // 0 after 8 ms.
            if (now >= transfers) return 0;
            wake = std::min(wake, transfers);
        }
        if (now >= deadline) return 0;
        // A due time already past is raised to now, so the wait ends at once. Any notification
        // starts another full pass, which finds newly queued frames and unplugged devices.
        s.changed.wait_until(lock, std::max(wake, now));
    }
}

int setLed(freenect_device* dev, int option) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_led", option);
    return 0; // also when nothing reaches a motor: libfreenect then does nothing
}

int setTilt(freenect_device* dev, double degrees) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    record(s, dev->handle, "set_tilt_degs", degrees);
    // Without a motor the request counts as successful but moves nothing.
    if (!reachesMotor(*dev)) return 0;
    if (dev->motorThroughAudio) {
        // The audio route works in whole degrees, dropping the fraction first: 31.9 becomes 31 and
        // is accepted, while 32 fails and leaves the tilt as it was.
        const int whole = static_cast<int>(degrees);
        if (whole > 31 || whole < -31) return -1;
        dev->motorTilt = static_cast<int8_t>(whole * 2);
    } else {
        // The motor device clamps instead of failing and keeps half degrees: 40 becomes 31 and is
        // stored as 62, and 10.75 becomes 21, or 10.5 degrees.
        dev->motorTilt =
            static_cast<int8_t>(static_cast<int16_t>(std::clamp(degrees, -31.0, 31.0) * 2));
    }
    return 0;
}

int updateTiltState(freenect_device* dev) {
    if (dev == nullptr) return -1;
    State& s = state();
    Lock lock(s.mutex);
    if (dev->holdTiltReads) {
        // The flag is set and announced before sleeping, so waitForHeldTiltStateRead can see the
        // thread parked. The wait releases the mutex, which leaves other driver and control calls
        // free to run.
        dev->tiltReadHeld = true;
        s.changed.notify_all();
        s.changed.wait(lock, [dev] { return !dev->holdTiltReads; });
        dev->tiltReadHeld = false;
        s.changed.notify_all();
    }
    if (!reachesMotor(*dev)) return 0; // the state stays as it was
    dev->tilt.accelerometer_x = 0;
    dev->tilt.accelerometer_y = FREENECT_COUNTS_PER_G; // standing level
    dev->tilt.accelerometer_z = 0;
    // The motor is simulated as reaching its target at once, but the client sees the new angle
    // only after this read.
    dev->tilt.tilt_angle = dev->motorTilt;
    dev->tilt.tilt_status = TILT_STATUS_STOPPED;
    // The motor device answers its 10 bytes; the audio device's reply check gives 0.
    return dev->motorThroughAudio ? 0 : 10;
}

freenect_raw_tilt_state* tiltState(freenect_device* dev) {
    // The pointer leads into the device itself, so what it shows changes with the next update or
    // opening. No lock is taken here.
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
    // A null device, as passed for every destroyed registration, is recorded under -1.
    record(s, dev ? dev->handle : -1, destroyed ? "destroy_registration" : "copy_registration");
}

} // namespace sim
} // namespace fakenect
