// The control interface of the driver (fakenect.h): tests and tools add and plug devices,
// feed frames, and read back what the client asked for.
#include <algorithm>
#include <cstring>

#include "fakenect_state.h"

namespace fakenect {

using namespace detail;

// Changes and reads the simulated devices from outside the client, under the same state mutex that
// the driver calls take; only the log functions leave it alone. A handle is an index into the
// device list, and an unknown one is ignored by changes and read as 0 or false. Changes that could
// end someone's wait notify the shared condition variable, which wakes event processing, parked
// tilt reads and the wait functions here. Each wait checks its condition again under the lock
// after such a wake-up. After reset() handles start from 0 again.
int addDevice(DeviceSpec spec) {
    State& s = state();
    Lock lock(s.mutex);
    auto d = std::make_unique<_freenect_device>();
    d->handle = static_cast<int>(s.devices.size());
    d->spec = std::move(spec);
    // Plug numbers start at 1, because enumerate takes 0 to mean that the device has not been
    // listed yet.
    if (d->spec.plugged) d->appeared = ++s.plugCount;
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
        // A fresh number moves the device to index 0. With handles 0 and 1 numbered 1 and 2 the
        // list is 1, 0; plugging 0 again gives it 3 and the list becomes 0, 1.
        d->appeared = ++s.plugCount;
    }
    s.changed.notify_all();
}

void unplug(int handle) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle)) {
        d->removed = true;
        // A client that has the device open keeps a dead one even if it is plugged in again; only
        // a new opening clears the flag.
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
        // Streams that already run missed their start call to this source, so it is made now. Both
        // get the same moment and are paced from a common start.
        for (Stream stream : {Stream::Depth, Stream::Video})
            if (d->spec.source && d->stream(stream).on) d->spec.source->streamStarted(stream, now);
    }
    s.changed.notify_all();
}

namespace {
void queueFrame(int handle, Stream stream, std::vector<uint8_t> bytes) {
    State& s = state();
    Lock lock(s.mutex);
    if (_freenect_device* d = byHandle(s, handle))
        d->stream(stream).queue.push_back(std::move(bytes));
    s.changed.notify_all();
}
} // namespace

void queueDepthFrame(int handle, std::vector<uint16_t> millimetres) {
    // The size is converted from values to bytes: 307,200 depths of a 640 by 480 frame become
    // 614,400 bytes, in the machine's byte order.
    std::vector<uint8_t> bytes(millimetres.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), millimetres.data(), bytes.size());
    queueFrame(handle, Stream::Depth, std::move(bytes));
}

void queueVideoFrame(int handle, std::vector<uint8_t> pixels) {
    queueFrame(handle, Stream::Video, std::move(pixels));
}

namespace {
uint64_t delivered(int handle, Stream stream) {
    State& s = state();
    Lock lock(s.mutex);
    _freenect_device* d = byHandle(s, handle);
    return d ? d->stream(stream).delivered : 0;
}
} // namespace

uint64_t deliveredDepthFrames(int handle) {
    return delivered(handle, Stream::Depth);
}

uint64_t deliveredVideoFrames(int handle) {
    return delivered(handle, Stream::Video);
}

bool waitForDelivered(int handle, uint64_t depthFrames, uint64_t videoFrames,
                      std::chrono::milliseconds timeout) {
    State& s = state();
    Lock lock(s.mutex);
    // Both counts must be reached, and 0 asks nothing of a stream. Counts are totals, not frames
    // since this call.
    return s.changed.wait_for(lock, timeout, [&] {
        const _freenect_device* d = byHandle(s, handle);
        return d != nullptr && d->depth.delivered >= depthFrames &&
               d->video.delivered >= videoFrames;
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
    // Requests made before this call count too, so it can return at once; after reset() counting
    // starts anew.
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
    // No notification is needed, since no wait ends when this flag becomes true.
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
        // The parked thread sets this flag itself, so a requested hold alone does not satisfy the
        // wait.
        return d != nullptr && d->tiltReadHeld;
    });
}

void driverMessage(const std::string& text) {
    // A null context means no level filter and no client callback. The state mutex is not taken,
    // because a FrameSource runs with it already held.
    detail::driverMessage(state(), nullptr, FREENECT_LOG_ERROR, text);
}

std::vector<std::string> driverLog() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.logMutex);
    return s.log;
}

void reset() {
    State& s = state();
    Lock lock(s.mutex);
    for (auto& d : s.devices) {
        d->holdTiltReads = false; // never leave a capture thread parked
        // A device in delivery is kept even when closed, because processEvents touches it again
        // after the callback returns.
        if (d->open || d->delivering) {
            // A client still holds it: keep it alive, make its event processing fail.
            d->handle = -2;
            d->removed = true;
            d->dead = true;
            // Moving the owner leaves the device's address unchanged, so the client's pointer
            // stays usable after the list is cleared.
            s.retired.push_back(std::move(d));
        }
    }
    s.devices.clear();
    // Opening a model other than the 1414 alters enabled; this restores what the client selected.
    for (auto& c : s.contexts)
        c->enabled = c->selected;
    s.calls.clear();
    {
        std::lock_guard<std::mutex> logLock(s.logMutex);
        s.log.clear();
    }
    s.changed.notify_all();
}

} // namespace fakenect
