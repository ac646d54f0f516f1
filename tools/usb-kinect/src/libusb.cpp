// libusb's C interface over emulated Kinect sensors. Semantics follow libusb 1.0.26 on Linux:
// devices are listed newest first; a device stays a libusb_device of its own until it goes
// away (a re-enumeration makes a new one); a claimed interface is the claiming handle's alone
// (another handle's claim fails with LIBUSB_ERROR_BUSY); once a device is gone every call on
// it fails with LIBUSB_ERROR_NO_DEVICE, the next event handling completes its transfers with
// LIBUSB_TRANSFER_NO_DEVICE, and a signal landing in the event wait returns
// LIBUSB_ERROR_INTERRUPTED (the wait is a poll(2), as libusb's).
//
// Transfer callbacks run with the emulator's lock released, since libfreenect resubmits from
// inside them.
#include <libusb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "emulator.h"

using namespace usbkinect::emu;

namespace {

// Bookkeeping that libusb_transfer has no room for. It sits in the same allocation, just before
// the public struct, so headerOf finds it by stepping back. A cancelled transfer keeps inFlight
// set until collect hands it over for its callback.
struct TransferHeader {
    bool inFlight = false;
    bool cancelled = false;
    libusb_device* dev = nullptr; // referenced from the first submission to the free
    uint32_t streamId = 0;
};

// Rounds the header size up to the strictest alignment, so that the libusb_transfer placed after
// it is aligned too. With 8-byte pointers the header takes 24 bytes; at an alignment of 16 that
// gives (24 + 15) / 16 * 16 = 32.
constexpr std::size_t headerBytes() {
    return (sizeof(TransferHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}
// Valid only for transfers made by libusb_alloc_transfer, since memory from elsewhere has no
// header in front of it.
TransferHeader* headerOf(libusb_transfer* t) {
    return std::launder(
        reinterpret_cast<TransferHeader*>(reinterpret_cast<unsigned char*>(t) - headerBytes()));
}

// Ends a transfer that carries no data: the transfer and each of its packets get the same status
// and a length of zero, so a callback that walks the packets sees no stale lengths. The callback
// itself is left to handleEvents.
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
    // The caller holds the state's mutex. No callback runs in here: the transfers are only
    // gathered, and handleEvents calls them back after it has let go of the lock.
    std::vector<libusb_transfer*> done;
    // Cancelled transfers come first and end as CANCELLED even when their device has gone as well,
    // because libusb_cancel_transfer already took them off the in-flight queue. Their dev_handle
    // is still set: libusb_close removes its transfers from this list before it clears the
    // pointer.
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
    // libusb ends them for a vanished device; a camera due to die cancels them itself.
    for (auto& sensor : s.sensors) {
        // Only a positive count is handled here. A count of 0 unplugs the sensor at a submission
        // instead, in libusb_submit_transfer, and a negative one never matches in either place.
        if (sensor->plugged && !sensor->unplugged && sensor->spec.unplugAfterFrames > 0 &&
            sensor->depthFramesSent >= sensor->spec.unplugAfterFrames)
            unplug(s, *sensor);
        // Unlike the unplug count, 0 is a valid trigger here: the camera dies in the first round
        // that finds the sensor plugged. The cameraDead flag makes this happen, and be noted, only
        // once.
        if (sensor->plugged && !sensor->unplugged && !sensor->cameraDead &&
            sensor->spec.dieAfterFrames >= 0 &&
            sensor->depthFramesSent >= sensor->spec.dieAfterFrames) {
            sensor->cameraDead = true;
            note(s, *sensor, "camera dies");
        }
    }
    for (auto& h : s.handles) {
        if (h->ctx != ctx) continue;
        auto& queue = s.inFlight[h.get()];
        if (h->dev->gone) {
            // The flag lets each handle report its lost device once. Without it, every later call
            // on a gone device would see `woke` set and return at once, and an event loop would
            // spin instead of waiting.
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
        if (h->dev->kind == Kind::Audio) collectAudio(sensor, queue, now, done);
        if (h->dev->kind == Kind::Camera) completeIso(sensor, queue, now, done);
    }
    // Cleared before any callback runs, because libusb_submit_transfer answers LIBUSB_ERROR_BUSY
    // while the flag is set and callbacks resubmit the very transfer they are given.
    for (libusb_transfer* t : done)
        headerOf(t)->inFlight = false;
    return done;
}

// The earliest moment at which another round could have something to do for this context. Gone
// devices are skipped, since collect has just emptied their queues. The result may lie in the
// past, so handleEvents clamps it before computing a wait.
Clock::time_point nextDue(State& s, libusb_context* ctx, Clock::time_point now) {
    Clock::time_point next = nextTimelineEvent(s);
    for (auto& h : s.handles) {
        if (h->ctx != ctx || h->dev->gone || h->dev->kind != Kind::Audio) continue;
        // A lookup with find, so that asking for the time does not add an empty queue for a handle
        // that has submitted nothing.
        if (const auto it = s.inFlight.find(h.get()); it != s.inFlight.end())
            for (const libusb_transfer* t : it->second)
                next = std::min(next, audioTransferDue(*h->dev->sensor, t));
    }
    for (auto& h : s.handles) {
        if (h->ctx != ctx || h->dev->gone || h->dev->kind != Kind::Camera) continue;
        const auto it = s.inFlight.find(h.get());
        if (it != s.inFlight.end())
            next = std::min(next, nextIsoDue(*h->dev->sensor, it->second, now));
    }
    return next;
}

// Set on the thread that handles events, for the length of its round (callbacks included).
thread_local bool handlingEvents = false;

// One call of event handling: it loops until some callbacks ran, a disconnect was noticed, the
// timeout passed, or someone asked it to stop. `locked` says that the caller already holds the
// event lock. A null tv means 60 seconds. A return of 0 does not promise that anything completed,
// so callers have to loop.
int handleEvents(libusb_context* ctx, const timeval* tv, bool locked = false) {
    State& s = state();
    const Clock::duration timeout =
        tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
           : Clock::duration(std::chrono::seconds(60));
    const Clock::time_point deadline = Clock::now() + timeout;
    if (s.closing > 0) {
        // A libusb_close on another thread takes its turn first.
        Lock lock(s.mutex);
        // Standing back here keeps a busy event loop from taking the event lock again and again
        // ahead of the closing thread. No events are handled in this call, even when the close
        // finishes before the deadline.
        s.eventDone.wait_until(lock, deadline, [&s] { return s.closing == 0; });
        return 0;
    }
    std::unique_lock<std::mutex> events(s.eventLock, std::defer_lock);
    if (!locked && !events.try_lock()) {
        // Another thread handles events: wait for it to finish a round, as libusb does.
        Lock lock(s.mutex);
        // There is no predicate: any notification, or a spurious wake-up, ends the wait and
        // returns 0. The caller then checks its own condition and calls again.
        s.eventDone.wait_until(lock, deadline);
        return 0;
    }
    // The old value is kept and put back, so that a call nested inside another round does not
    // clear the mark for the outer one. libusb_close relies on the mark to know that it must not
    // wait for its own thread.
    const bool wasHandling = handlingEvents;
    handlingEvents = true;
    s.eventsLocked = true;
    // A guard, because the loop below has several ways out and each must restore the marks and
    // wake the threads waiting for a round to end. When the caller brought the event lock,
    // eventsLocked stays set, as the lock is still held after the return.
    struct Done {
        State& s;
        bool ownLock;
        bool wasHandling;
        ~Done() {
            handlingEvents = wasHandling;
            if (ownLock) s.eventsLocked = false;
            s.eventDone.notify_all();
        }
    } notify{s, !locked, wasHandling};
    for (;;) {
        uint64_t drained;
        // The wake descriptor is drained before the state is looked at. A wake-up that arrives
        // later leaves it readable, and the poll below returns at once; draining after the look
        // could swallow a wake-up for a change this round had not seen. The read ends the loop
        // when empty because the descriptor is non-blocking.
        while (read(s.wake, &drained, sizeof drained) > 0) {
        }
        if (s.closing > 0) return 0; // a libusb_close on another thread waits for this round
        // The exchange consumes the request, so that one interrupt ends one round and not the
        // following ones too.
        if (s.interrupted.exchange(false)) return 0; // libusb_interrupt_event_handler
        std::vector<libusb_transfer*> done;
        bool woke = false;
        Clock::time_point wake;
        {
            // Advancing the sensors, gathering what is due and working out the next wake-up happen
            // under one lock and with one `now`, so no submission or cancellation can slip in
            // between and be missed by the computed time.
            Lock lock(s.mutex);
            const Clock::time_point now = Clock::now();
            tick(s, now);
            done = collect(s, ctx, now, woke);
            wake = std::min(deadline, nextDue(s, ctx, now));
        }
        if (!done.empty() || woke) {
            for (libusb_transfer* t : done) {
                // The flag is read before the callback, which may free the transfer itself;
                // reading it afterwards could touch freed memory.
                const bool freeIt = t->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
                if (t->callback) t->callback(t);
                if (freeIt) libusb_free_transfer(t);
            }
            return 0;
        }
        const Clock::time_point now = Clock::now();
        // Checked after a full pass, so a timeout of zero still delivers what is due at this
        // moment and then returns without waiting.
        if (now >= deadline) return 0;
        // Rounded up, since poll counts whole milliseconds: an event 1.2 ms away gives a wait of
        // 2. Rounding down would wake too early and then spin with waits of 0 until the event is
        // due. A time already past counts as now.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake, now) - now);
        pollfd fd{s.wake, POLLIN, 0};
        // The cap keeps the value within an int; a longer wait simply takes another turn of the
        // loop. Only a signal leaves from here: a timeout or a wake-up goes back to the top.
        if (poll(&fd, 1, int(std::min<int64_t>(ms.count(), 60000))) < 0 && errno == EINTR)
            return LIBUSB_ERROR_INTERRUPTED;
    }
}

// The handle's device while it is still attached, otherwise null. That covers a null handle, a
// closed one (libusb_close clears its dev) and a device that has gone.
libusb_device* live(libusb_device_handle* h) {
    return h && h->dev && !h->dev->gone ? h->dev : nullptr;
}

// Answers a control request with the number of bytes, or a libusb error. Standard descriptor and
// status requests are answered here and the rest goes to vendorRequest. The caller holds the
// state's mutex; a hub's class requests have been split off before, in libusb_control_transfer.
int controlLocked(State& s, libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                  unsigned char* data, uint16_t length) {
    libusb_device* d = live(h);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    const Clock::time_point now = Clock::now();
    // Bits 5 and 6 of the request type give its class, 0 being a standard request, and bit 7 means
    // device to host.
    if ((type & 0x60) == 0 && request == LIBUSB_REQUEST_GET_DESCRIPTOR && (type & 0x80) != 0) {
        // The high byte selects the descriptor type and the low byte its index: 0x0302 asks for
        // string (3) number 2.
        const uint8_t kind = uint8_t(value >> 8), which = uint8_t(value & 0xff);
        if (kind == kDtDeviceQualifier && d->kind != Kind::Motor) {
            // A high-speed device's other-speed view: the same class, one configuration.
            const uint8_t cls = d->kind == Kind::Hub ? LIBUSB_CLASS_HUB : 0;
            const uint8_t q[10] = {10, kDtDeviceQualifier, 0x00, 0x02, cls, 0, 0, 64, 1, 0};
            // A reply is cut to the length asked for, and the shorter count is returned as a
            // success. The language query of 4 bytes in libusb_get_string_descriptor_ascii depends
            // on such exact counts.
            const std::size_t n = std::min<std::size_t>(sizeof q, length);
            std::memcpy(data, q, n);
            return int(n);
        }
        // LIBUSB_ERROR_PIPE is how libusb reports a stalled control request, a device's answer to
        // something it does not support.
        if (kind != LIBUSB_DT_STRING) return LIBUSB_ERROR_PIPE;
        std::vector<uint8_t> desc;
        if (which == 0) {
            // String 0 is not text but the list of languages, here the single entry 0x0409, US
            // English, low byte first.
            desc = {4, LIBUSB_DT_STRING, 0x09, 0x04};
        } else {
            auto it = d->strings.find(which);
            if (it == d->strings.end()) return LIBUSB_ERROR_PIPE;
            // Each character takes two bytes after the two-byte head, so "ABC" gives a length of
            // 8. The length has to fit one byte, which allows at most 126 characters (2 + 2 * 126
            // = 254).
            desc = {uint8_t(2 + 2 * it->second.size()), LIBUSB_DT_STRING};
            // The cast through unsigned char stops a negative char from being sign-extended: 0xE9
            // has to become 0x00E9, not 0xFFE9.
            for (char c : it->second)
                put16(desc, uint16_t(static_cast<unsigned char>(c)));
        }
        const std::size_t n = std::min<std::size_t>(desc.size(), length);
        std::memcpy(data, desc.data(), n);
        return int(n);
    }
    if (type == 0x80 && request == LIBUSB_REQUEST_GET_STATUS && length >= 2) {
        data[0] = data[1] = 0; // bus powered, no remote wake-up
        return 2;
    }
    return vendorRequest(s, *d, type, request, value, data, length, now);
}

// The common check of the interface calls: 0 when the device is attached and has the interface.
// After it a caller may use dev_handle->dev and index claimedBy, which is why interfaces above 1
// are refused whatever the device says it has. A lost device is reported before a bad number.
int claimCheck(libusb_device_handle* h, int iface) {
    libusb_device* d = live(h);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    if (iface < 0 || iface >= d->interfaces || iface > 1) return LIBUSB_ERROR_NOT_FOUND;
    return 0;
}

// Lets a scenario act as if another program held the device. It covers only interface 0; a second
// interface can still be claimed.
bool busyByOthers(const libusb_device* d, int iface) {
    const Sensor& s = *d->sensor;
    return iface == 0 && ((d->kind == Kind::Camera && s.spec.busyCamera) ||
                          (d->kind == Kind::Motor && s.spec.busyMotor) ||
                          (d->kind == Kind::Audio && s.spec.busyAudio));
}

// Creates the wake descriptor on first use. It is non-blocking because handleEvents reads it until
// it is empty, which would otherwise hang.
State& ready() {
    State& s = state();
    if (s.wake < 0) s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return s;
}

} // namespace

namespace usbkinect::emu {
// For callers that already hold the event lock; taking it again through libusb_handle_events would
// find it busy and only wait.
int handleEventsLocked(libusb_context* ctx, const timeval* tv) {
    return handleEvents(ctx, tv, true);
}
// The mark is private to this file and to the current thread, so code elsewhere that runs event
// rounds sets it through here. While it is on, libusb_close on this thread does not wait for the
// event lock.
void setHandlingEvents(bool on) {
    handlingEvents = on;
}
// This and the getter below keep the header's layout within this file. The id survives
// resubmission, as libusb_submit_transfer does not reset it.
void setStreamId(libusb_transfer* t, uint32_t id) {
    headerOf(t)->streamId = id;
}
uint32_t streamId(libusb_transfer* t) {
    return headerOf(t)->streamId;
}
} // namespace usbkinect::emu

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    State& s = ready();
    Lock lock(s.mutex);
    // The scenario and the log level are read once per process, so later contexts share the same
    // sensors. The level is clamped, so 9 becomes 4, and text that is not a number counts as 0.
    if (!s.loaded) {
        loadScenario(s);
        if (const char* level = std::getenv("LIBUSB_DEBUG"))
            s.logLevel = std::clamp(std::atoi(level), 0, int(LIBUSB_LOG_LEVEL_DEBUG));
    }
    // Held through a pointer, so that a context's address stays the same when the vector grows:
    // handles and callers compare contexts by address.
    s.contexts.push_back(std::make_unique<libusb_context>());
    if (ctx) *ctx = s.contexts.back().get();
    return 0;
}

// Drops the context only; handles and devices are left as they are. A null or unknown context
// matches nothing and the call does nothing.
void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    State& s = state();
    Lock lock(s.mutex);
    s.contexts.erase(std::remove_if(s.contexts.begin(), s.contexts.end(),
                                    [ctx](const auto& c) { return c.get() == ctx; }),
                     s.contexts.end());
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    if (!list) return LIBUSB_ERROR_INVALID_PARAM;
    State& s = ready();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    std::vector<libusb_device*> present;
    // Gone devices may still be in the list while someone holds a reference to them, so they have
    // to be filtered out here.
    for (auto& d : s.devices)
        if (!d->gone) present.push_back(d.get());
    std::sort(present.begin(), present.end(), [](const libusb_device* a, const libusb_device* b) {
        return a->appeared > b->appeared;
    });
    // One entry more than there are devices: the zeroed last one is the null that
    // libusb_free_device_list stops at. With no devices the caller still gets a list to free, and
    // a count of 0.
    auto** out =
        static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    for (std::size_t i = 0; i < present.size(); ++i) {
        // The last context to list a device wins. libusb_open copies it into the handle, and that
        // decides whose event handling completes the handle's transfers. A null context works the
        // same way, since the comparison is by pointer.
        present[i]->ctx = ctx;
        // Each entry carries its own reference, which the caller gives back through
        // libusb_free_device_list or libusb_unref_device.
        refDevice(present[i]);
        out[i] = present[i];
    }
    *list = out;
    return ssize_t(present.size());
}

// With unref_devices at 0 only the array goes, and the caller keeps one reference for each device
// that was in it.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    if (unref_devices) {
        State& s = state();
        Lock lock(s.mutex);
        for (libusb_device** d = list; *d; ++d)
            unrefDevice(s, *d, __func__);
    }
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    refDevice(checkDevice(dev, __func__));
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (!dev) return;
    State& s = state();
    Lock lock(s.mutex);
    unrefDevice(s, dev, __func__);
}

// Also answers for a device that has gone, as nothing here asks the hardware. A device class of 0
// means that the class is given per interface, which libusb_get_active_config_descriptor fills in.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    State& s = state();
    Lock lock(s.mutex);
    checkDevice(dev, __func__);
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = dev->kind == Kind::Hub ? LIBUSB_CLASS_HUB : 0;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->vid;
    desc->idProduct = dev->pid;
    desc->bcdDevice = dev->bcd;
    // An index of 0 tells the client that there is no such string. Reporting 1 or 2 without the
    // string would make the client's next request fail with LIBUSB_ERROR_PIPE.
    desc->iManufacturer = dev->strings.count(1) ? 1 : 0;
    desc->iProduct = dev->strings.count(2) ? 2 : 0;
    desc->iSerialNumber = dev->serialIndex;
    desc->bNumConfigurations = 1;
    return 0;
}

namespace {

// The endpoints of one interface of a device, as its configuration descriptor lists them.
struct Endpoints {
    int count = 0;
    uint8_t addresses[2] = {0, 0};
    uint8_t attributes = 0; // the transfer type, the same for both
    uint16_t sizes[2] = {0, 0};
    uint8_t interval = 1;
};

// The one table of endpoints, behind both the configuration descriptor and endpointType, so what a
// client reads and what submissions accept cannot drift apart. Bit 7 of an address means device to
// host: 0x81 is endpoint 1 in, 0x01 is endpoint 1 out. Other devices and interfaces come back with
// a count of 0.
Endpoints endpointsOf(const libusb_device& dev, int interface) {
    Endpoints e;
    if (dev.kind == Kind::Camera) {
        e.count = 2, e.addresses[0] = 0x81, e.addresses[1] = 0x82;
        e.attributes = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
        e.sizes[0] = e.sizes[1] = kIsoMaxPacket;
    } else if (dev.kind == Kind::Audio && interface == 0) {
        e.count = 2, e.addresses[0] = 0x81, e.addresses[1] = 0x01;
        e.attributes = LIBUSB_TRANSFER_TYPE_BULK, e.sizes[0] = e.sizes[1] = 512;
    } else if (dev.kind == Kind::Audio && interface == 1) {
        // The running firmware's microphones in and speaker reference out, one packet
        // a millisecond (bInterval 4 microframes): audio.c's packet sizes.
        e.count = 2, e.addresses[0] = 0x82, e.addresses[1] = 0x02;
        e.attributes = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
        e.sizes[0] = kAudioInPacket, e.sizes[1] = kAudioOutPacket, e.interval = 4;
    }
    return e;
}

// The transfer type of the device's endpoint with that address, or -1 when it has none.
int endpointType(const libusb_device& dev, unsigned char endpoint) {
    // All interfaces are searched, claimed or not, and the address is compared with its direction
    // bit, so 0x81 and 0x01 are different endpoints.
    for (int i = 0; i < dev.interfaces; ++i) {
        const Endpoints e = endpointsOf(dev, i);
        for (int k = 0; k < e.count; ++k)
            if (e.addresses[k] == endpoint) return e.attributes;
    }
    return -1;
}

} // namespace

// Builds the descriptor as a tree of separate allocations: interfaces, their alternate settings,
// and each setting's endpoints. The caller owns it and frees it with
// libusb_free_config_descriptor. Zeroed memory leaves the fields not set here as 0 or null.
int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    State& s = state();
    Lock lock(s.mutex);
    if (checkDevice(dev, __func__)->gone) return LIBUSB_ERROR_NO_DEVICE;
    // This camera model has two alternate settings. libusb_set_interface_alt_setting decides by
    // the same condition, so a change here has to be made there as well.
    const bool k4wCamera = dev->kind == Kind::Camera && dev->pid == kPidK4wCamera;
    auto* c =
        static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    auto* ifaces = static_cast<libusb_interface*>(
        std::calloc(std::size_t(dev->interfaces), sizeof(libusb_interface)));
    int total = LIBUSB_DT_CONFIG_SIZE;
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = uint8_t(dev->interfaces);
    c->bConfigurationValue = 1;
    // Bit 7 has to be set in every configuration; with the self-powered bit clear the device is
    // bus powered. MaxPower counts in units of 2 mA, so 250 means 500 mA.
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
            const Endpoints ends = endpointsOf(*dev, i);
            id.bNumEndpoints = uint8_t(ends.count);
            // Adds up the size the descriptors would have on the wire. A one-interface camera with
            // a single setting comes to 9 + 9 + 2 * 7 = 32 bytes, and with two settings to 9 + 2 *
            // (9 + 14) = 55.
            total += LIBUSB_DT_INTERFACE_SIZE + ends.count * LIBUSB_DT_ENDPOINT_SIZE;
            // Without endpoints the pointer stays null, which std::free accepts when the tree is
            // released.
            if (ends.count > 0) {
                auto* eps = static_cast<libusb_endpoint_descriptor*>(
                    std::calloc(std::size_t(ends.count), sizeof(libusb_endpoint_descriptor)));
                for (int e = 0; e < ends.count; ++e) {
                    eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
                    eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
                    eps[e].bEndpointAddress = ends.addresses[e];
                    eps[e].bmAttributes = ends.attributes;
                    eps[e].wMaxPacketSize = ends.sizes[e];
                    eps[e].bInterval = ends.interval;
                }
                id.endpoint = eps;
            }
        }
    }
    c->wTotalLength = uint16_t(total);
    *config = c;
    return 0;
}

// Frees from the leaves inwards, because each level holds the only pointers to the next. The loops
// trust the counts in the descriptor, so a client must not change them. The casts are needed as
// libusb declares these pointers const.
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
    State& s = state();
    Lock lock(s.mutex);
    return checkDevice(dev, __func__)->bus;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    return checkDevice(dev, __func__)->port;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    return checkDevice(dev, __func__)->address;
}

// No reference is taken for the caller, who needs libusb_ref_device to keep the parent beyond the
// life of the child.
libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    return checkDevice(dev, __func__)->parent;
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    State& s = state();
    Lock lock(s.mutex);
    if (checkDevice(dev, __func__)->kind != Kind::Camera || (endpoint != 0x81 && endpoint != 0x82))
        return LIBUSB_ERROR_NOT_FOUND;
    // wMaxPacketSize packs two values: bits 0 to 10 are the packet size, bits 11 and 12 the
    // additional packets per microframe. As an example, 0x1400 means 1024 * (1 + 2) = 3072 bytes.
    return (kIsoMaxPacket & 0x07ff) * (1 + ((kIsoMaxPacket >> 11) & 3));
}

// Opening is not exclusive: several handles may share a device, and conflicts show up only when an
// interface is claimed. The state owns the handle and the caller gets a plain pointer to it, valid
// until libusb_close.
int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    State& s = state();
    Lock lock(s.mutex);
    tick(s, Clock::now());
    if (checkDevice(dev, __func__)->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->sensor->spec.accessDenied) return LIBUSB_ERROR_ACCESS;
    refDevice(dev); // the handle's
    auto h = std::make_unique<libusb_device_handle>();
    h->dev = dev;
    h->ctx = dev->ctx;
    *dev_handle = h.get();
    s.handles.push_back(std::move(h));
    return 0;
}

// As libusb's: the close waits for the event handler to give way (unless this thread is it),
// takes the handle's transfers still in flight off the in-flight list without calling them
// back, setting their dev_handle to NULL (so that a later submit is caught), with libusb's
// error lines for a device that is still attached; then the handle's reference to the
// device goes.
void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    if (!dev_handle) return;
    State& s = state();
    // Declared before the two locks below and so destroyed after them: by then the mutex is free,
    // and taking it again here does not deadlock. Threads held back by `closing` in handleEvents
    // are woken once the count has dropped.
    struct Done {
        State& s;
        bool waited;
        ~Done() {
            if (!waited) return;
            {
                Lock lock(s.mutex);
                --s.closing;
            }
            // Sent after the count went down, so the waiters' check for zero can succeed when they
            // wake.
            s.eventDone.notify_all();
        }
    } done{s, !handlingEvents};
    std::unique_lock<std::mutex> events(s.eventLock, std::defer_lock);
    if (done.waited) {
        // The count goes up before the wake-up, so the handler finds it set after draining the
        // descriptor and leaves its round. In the other order it could go back to polling and keep
        // the event lock.
        ++s.closing;
        wakeWaiters(s);
        // Also waits for the handler's current callbacks to return, so none of them is still using
        // the handle when it is taken apart below. A close made from inside a callback skips this,
        // as its own thread holds the lock.
        events.lock();
    }
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    libusb_device* d = dev_handle->dev;
    // Only interface 0 is noted, to match the claim and release notes of the other calls.
    if (d->claimedBy[0] == dev_handle)
        note(s, *d->sensor, std::string("release ") + kindName(d->kind));
    for (auto& claim : d->claimedBy)
        if (claim == dev_handle) claim = nullptr;
    std::vector<libusb_transfer*> flying;
    if (auto it = s.inFlight.find(dev_handle); it != s.inFlight.end()) {
        flying.assign(it->second.begin(), it->second.end());
        s.inFlight.erase(it);
    }
    // A cancelled transfer whose callback is still due is on this list and no longer in the
    // in-flight queue, so both have to be searched. One left behind would be used by collect with
    // a null dev_handle.
    for (auto it = s.cancelled.begin(); it != s.cancelled.end();) {
        if ((*it)->dev_handle == dev_handle) {
            flying.push_back(*it);
            it = s.cancelled.erase(it);
        } else {
            ++it;
        }
    }
    for (libusb_transfer* t : flying) {
        if (!d->gone) {
            usbLog(s, LIBUSB_LOG_LEVEL_ERROR, "do_close",
                   "Device handle closed while transfer was still being processed, but the "
                   "device is still connected as far as we know");
            if (headerOf(t)->cancelled)
                usbLog(s, LIBUSB_LOG_LEVEL_WARNING, "do_close",
                       "A cancellation for an in-flight transfer hasn't completed but closing "
                       "the device handle");
            else
                usbLog(s, LIBUSB_LOG_LEVEL_ERROR, "do_close",
                       "A cancellation hasn't even been scheduled on the transfer for which the "
                       "device is closing");
        }
        // The header's reference to the device is kept, so the device object lives until
        // libusb_free_transfer even though the handle has gone.
        headerOf(t)->inFlight = false;
        t->dev_handle = nullptr;
    }
    auto it = std::find_if(s.handles.begin(), s.handles.end(),
                           [dev_handle](const auto& h) { return h.get() == dev_handle; });
    dev_handle->closed = true;
    dev_handle->dev = nullptr;
    // The closed handle is kept rather than freed, so its memory stays readable and its address is
    // not given to a later libusb_open. A stale pointer thus still leads to an object marked
    // closed.
    s.closedHandles.push_back(std::move(*it));
    s.handles.erase(it);
    // Uses the copy taken at the start, because the handle's own pointer has just been cleared.
    unrefDevice(s, d, __func__);
    wakeWaiters(s);
}

// The device is returned without a new reference; it is held by the handle and may go once that is
// closed.
libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    State& s = state();
    Lock lock(s.mutex);
    return checkHandle(dev_handle, __func__)->dev;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    // Only interface 0 can have a kernel driver here. For an interface 1 that exists the answer is
    // 0, not an error.
    return interface_number == 0 && dev_handle->dev->kernelDriver ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    if (interface_number != 0 || !dev_handle->dev->kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->dev->kernelDriver = false;
    return 0;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    if (d->kind != Kind::Camera) return LIBUSB_ERROR_NOT_FOUND;
    // An existing claim blocks the driver even if it belongs to the calling handle, which has to
    // release the interface first.
    if (d->kernelDriver || d->claimedBy[interface_number]) return LIBUSB_ERROR_BUSY;
    d->kernelDriver = true;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    libusb_device_handle*& holder = d->claimedBy[interface_number];
    // Claiming again what the handle already holds succeeds and leaves no second note.
    if (holder == dev_handle) return 0;
    // With automatic detaching on, the driver steps aside for the claim, and `reattach` remembers
    // to bring it back in libusb_release_interface. It is left alone when another handle holds the
    // interface, since the claim is going to fail anyway.
    if (interface_number == 0 && d->kernelDriver && dev_handle->autoDetach && !holder) {
        d->kernelDriver = false;
        dev_handle->reattach = true;
    }
    if (holder || busyByOthers(d, interface_number) || (interface_number == 0 && d->kernelDriver))
        return LIBUSB_ERROR_BUSY;
    holder = dev_handle;
    if (interface_number == 0) note(s, *d->sensor, std::string("claim ") + kindName(d->kind));
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device_handle*& holder = dev_handle->dev->claimedBy[interface_number];
    if (holder != dev_handle) return LIBUSB_ERROR_NOT_FOUND;
    holder = nullptr;
    // The driver returns only if this handle's claim pushed it out; one detached by
    // libusb_detach_kernel_driver stays off.
    if (interface_number == 0 && dev_handle->reattach) {
        dev_handle->reattach = false;
        dev_handle->dev->kernelDriver = true;
    }
    if (interface_number == 0)
        note(s, *dev_handle->dev->sensor,
             std::string("release ") + kindName(dev_handle->dev->kind));
    return 0;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle,
                                                 int interface_number, int alternate_setting) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    if (const int r = claimCheck(dev_handle, interface_number)) return r;
    libusb_device* d = dev_handle->dev;
    // A setting can be chosen only by the handle that claimed the interface. The number is checked
    // against the available settings but not stored, as nothing else depends on it.
    if (d->claimedBy[interface_number] != dev_handle) return LIBUSB_ERROR_NOT_FOUND;
    const int alts = d->kind == Kind::Camera && d->pid == kPidK4wCamera ? 2 : 1;
    return alternate_setting >= 0 && alternate_setting < alts ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    libusb_device* d = live(dev_handle);
    if (!d) return LIBUSB_ERROR_NOT_FOUND; // libusb's answer for a device that went away
    // Replies still queued for reading belong to the time before the reset and are dropped. Claims
    // and open handles are kept.
    if (d->kind == Kind::Audio) d->sensor->audioOut.clear();
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    (void)timeout;
    // wIndex is 0 in libfreenect's vendor requests, and a string's language id: the strings
    // have one language. A hub's class requests name a port with it.
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    tick(s, Clock::now());
    libusb_device* d = live(dev_handle);
    // Class requests to a hub need wIndex for the port, which controlLocked does not take. A lost
    // device goes to controlLocked too, which turns it into LIBUSB_ERROR_NO_DEVICE.
    const int r = d && d->kind == Kind::Hub && (request_type & 0x60) == LIBUSB_REQUEST_TYPE_CLASS
                      ? hubRequest(*d, request_type, bRequest, wValue, wIndex, data, wLength)
                      : controlLocked(s, dev_handle, request_type, bRequest, wValue, data, wLength);
    wakeWaiters(s); // a stream may have started
    // libusb leaves the failed ioctl's errno behind, which clients such as lsusb print.
    if (r == LIBUSB_ERROR_PIPE) errno = EPIPE;
    // errno is set after the other calls, which might overwrite it.
    if (r == LIBUSB_ERROR_NO_DEVICE) errno = ENODEV;
    return r;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    tick(s, Clock::now());
    // Set first, so that every failure below reports zero bytes.
    if (actual_length) *actual_length = 0;
    libusb_device* d = live(dev_handle);
    if (!d) return LIBUSB_ERROR_NO_DEVICE;
    // Only the audio device's interface 0 has bulk endpoints.
    if (endpointType(*d, endpoint) != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_PIPE;
    // usbfs claims the interface itself when the handle has not.
    libusb_device_handle*& holder = d->claimedBy[0];
    if (holder && holder != dev_handle) return LIBUSB_ERROR_BUSY;
    Sensor& sensor = *d->sensor;
    if (endpoint == 0x01) {
        audioWrite(s, sensor, data, std::size_t(std::max(length, 0)), Clock::now());
        if (actual_length) *actual_length = length;
        return 0;
    }
    if (sensor.audioOut.empty()) {
        // The lock is released before sleeping, or other threads and the event handler would stand
        // still for up to a second. The wait is the caller's timeout but at most 1000 ms: 250
        // waits 250 ms, while 5000 and 0 wait one second. Data queued meanwhile is left for the
        // next read.
        lock.unlock();
        usleep(std::min(timeout == 0 ? 1000u : timeout, 1000u) * 1000);
        return LIBUSB_ERROR_TIMEOUT;
    }
    std::vector<uint8_t> message = std::move(sensor.audioOut.front());
    sensor.audioOut.pop_front();
    // The device leaves its bootloader only after the last queued reply has been read. Doing it
    // earlier would take the device away before the client had seen the answer.
    if (sensor.reenumerate && sensor.audioOut.empty()) {
        sensor.reenumerate = false;
        leaveBootloader(s, sensor, Clock::now());
    }
    // One read takes one whole message. If the buffer is too small the rest is lost: a 20-byte
    // message read with a length of 12 gives 12 bytes and LIBUSB_ERROR_OVERFLOW, and the next read
    // starts with the next message.
    const int n = std::min(int(message.size()), length);
    std::memcpy(data, message.data(), std::size_t(n));
    if (actual_length) *actual_length = n;
    return int(message.size()) > length ? LIBUSB_ERROR_OVERFLOW : 0;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle,
                                                   uint8_t desc_index, unsigned char* data,
                                                   int length) {
    // libusb's own steps: the language list, then the string in the first language.
    {
        // The lock is held for the handle check only, because libusb_control_transfer takes it
        // itself.
        State& s = state();
        Lock lock(s.mutex);
        checkHandle(dev_handle, __func__);
    }
    // Index 0 is the language list, which has no text to convert.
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
    // A length byte larger than what arrived means a cut-off descriptor, and the loop below would
    // read bytes that were never filled in.
    if (r < 2 || buf[0] > r || buf[1] != LIBUSB_DT_STRING) return LIBUSB_ERROR_IO;
    int di = 0;
    for (int si = 2; si < buf[0]; si += 2) {
        // Keeps one byte for the final zero, so a length of 4 holds three characters. The length
        // has to be at least 1, as the zero is written in any case.
        if (di >= length - 1) break;
        const uint16_t w = uint16_t(buf[si] | buf[si + 1] << 8);
        // Characters outside ASCII become a question mark, one for each 16-bit unit.
        data[di++] = w < 0x80 ? static_cast<unsigned char>(w) : '?';
    }
    data[di] = 0;
    return di;
}

// Header, transfer and packet descriptors share one block, so a single free releases them all. The
// pointer handed out lies headerBytes() into the block and must never be given to free directly.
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

// Accepts null. It takes the mutex itself, so it has to be called without it, as handleEvents
// does. A buffer marked LIBUSB_TRANSFER_FREE_BUFFER must come from malloc or a relative, since it
// goes to free.
void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    if (!transfer) return;
    if (libusb_device* d = headerOf(transfer)->dev) {
        State& s = state();
        Lock lock(s.mutex);
        unrefDevice(s, d, __func__);
    }
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer)
        std::free(transfer->buffer);
    // The block begins at the header, not at the transfer.
    std::free(headerOf(transfer));
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    State& s = state();
    Lock lock(s.mutex);
    if (!transfer) misuse(__func__, "NULL transfer");
    if (!transfer->dev_handle)
        misuse(__func__, "transfer without a device handle (libusb_close took it off a handle it "
                         "was still in flight on?)");
    checkHandle(transfer->dev_handle, __func__);
    TransferHeader* h = headerOf(transfer);
    if (h->inFlight) return LIBUSB_ERROR_BUSY;
    // As libusb's submit: the transfer holds its device from now until it is freed.
    refDevice(transfer->dev_handle->dev);
    // The new reference is taken before the old one is dropped. On a resubmission both are the
    // same device, and the other order could bring its count to zero for a moment.
    if (h->dev) unrefDevice(s, h->dev, __func__);
    h->dev = transfer->dev_handle->dev;
    // A scenario with a count of 0 loses the sensor at the submission itself. The check for a live
    // device after it then fails this very call with LIBUSB_ERROR_NO_DEVICE.
    if (libusb_device* d = live(transfer->dev_handle); d && d->sensor->spec.unplugAfterFrames == 0)
        unplug(s, *d->sensor);
    if (!live(transfer->dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    const libusb_device* target = transfer->dev_handle->dev;
    // Only isochronous transfers are emulated. usbfs refuses a URB for an endpoint the device
    // does not have with ENOENT, and one for an endpoint of another type with EINVAL; libusb's
    // Linux backend (submit_iso_transfer) turns them into these.
    if (transfer->type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) return LIBUSB_ERROR_NOT_SUPPORTED;
    const int type = endpointType(*target, transfer->endpoint);
    if (type < 0) {
        usbLog(s, LIBUSB_LOG_LEVEL_ERROR, "submit_iso_transfer", "submiturb failed, errno=2");
        return LIBUSB_ERROR_IO;
    }
    if (type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
        usbLog(s, LIBUSB_LOG_LEVEL_WARNING, "submit_iso_transfer",
               "submiturb failed, transfer too large");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Camera transfers have to be accepted by the stream emulation first. Audio transfers just
    // join the queue, and nextDue works out their time from there.
    if (target->kind == Kind::Camera)
        if (const int r = submitIso(s, transfer->dev_handle, transfer, Clock::now())) return r;
    // Marked only after every check has passed, so a refused transfer is not in flight and may be
    // submitted again or freed.
    h->inFlight = true;
    h->cancelled = false;
    s.inFlight[transfer->dev_handle].push_back(transfer);
    // A handler asleep in poll worked out its wait without this transfer and has to compute it
    // again.
    wakeWaiters(s);
    return 0;
}

// Only requests the cancellation. The transfer moves to the cancelled list and its callback comes
// from a later event round with LIBUSB_TRANSFER_CANCELLED; until then inFlight stays set, so it
// can be neither resubmitted nor, by the client, freed. A second cancel gets
// LIBUSB_ERROR_NOT_FOUND.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    State& s = state();
    Lock lock(s.mutex);
    if (!transfer) misuse(__func__, "NULL transfer");
    if (!transfer->dev_handle) misuse(__func__, "transfer without a device handle");
    checkHandle(transfer->dev_handle, __func__);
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
    // Looked at once, on entry, so a client that finished in the meantime does not start another
    // wait. A null pointer means there is nothing to check.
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

// Takes error codes and transfer statuses alike: errors are negative and statuses positive, so
// they do not collide, and only 0 stands for both. The strings are constants and must not be
// freed.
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
