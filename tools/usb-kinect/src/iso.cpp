// The camera's isochronous streams on the bus. Each endpoint has a microframe clock: a
// submitted transfer takes the next slots after those of the transfers before it and
// completes when its last slot has passed, one packet a slot. What each slot carries comes
// from the stream's FrameSchedule and PacketFates (usb_bus.h), so it depends on the slot
// number and the scenario's seed only. When the host has left no transfer in flight, the
// slots that pass are lost with deadline=on (the camera's packets go out with no one to read
// them); without it the camera waits for the host. A submit is refused as a host controller
// refuses it when the bus has no periodic bandwidth left (LIBUSB_ERROR_IO, libusb's answer to
// usbfs's ENOSPC), and with the scenario's submit-fail.
#include <algorithm>
#include <cstring>

#include "emulator.h"

namespace usbkinect::emu {
namespace {

constexpr auto kSlot = std::chrono::nanoseconds(bus::kSlotNanos);
// Start-up: from the start command to the first frame (docs/usb-kinect.md gives the source).
constexpr int64_t kStartDelayMin = 800, kStartDelayMax = 2400; // 100 .. 300 ms
constexpr int kJitterSlots = 4;                                // +- 0.5 ms

Stream* streamOf(Sensor& sensor, unsigned char endpoint) {
    return endpoint == 0x82 ? &sensor.depth : endpoint == 0x81 ? &sensor.video : nullptr;
}

bool hasQueued(const std::deque<libusb_transfer*>& queue, unsigned char endpoint) {
    return std::any_of(queue.begin(), queue.end(),
                       [endpoint](const libusb_transfer* t) { return t->endpoint == endpoint; });
}

bool queuedAnywhere(const State& s, const Sensor& sensor, unsigned char endpoint) {
    for (const auto& [handle, queue] : s.inFlight)
        if (handle->dev == sensor.camera && hasQueued(queue, endpoint)) return true;
    return false;
}

// The first slot that starts at or after `now`.
int64_t slotAt(const Stream& st, Clock::time_point now) {
    if (now <= st.slotZero) return 0;
    return (now - st.slotZero + kSlot - std::chrono::nanoseconds(1)) / kSlot;
}

uint32_t cameraTicks(const Sensor& sensor, Clock::time_point now) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - sensor.pluggedAt);
    return uint32_t(uint64_t(std::max<int64_t>(us.count(), 0)) * 60);
}

int fpsRegister(Sensor& sensor, const Stream& st) {
    const uint16_t reg = st.flag == 0x70 ? 0x14 : sensor.registers[0x05] == 3 ? 0x1b : 0x0e;
    const uint16_t fps = sensor.registers[reg];
    return fps == 0 ? 30 : int(fps);
}

// What the camera sends in the next slot; the packet's fate once it carries data. Counts
// finished depth frames for the scenario's unplug-after and die-after.
struct Sent {
    bus::Slot slot;
    bus::Fate fate = bus::Fate::Arrives;
    uint8_t seq = 0;
};

Sent nextSlot(Sensor& sensor, Stream& st) {
    Sent out;
    const int64_t slot = st.cursor++;
    if (!st.on || !st.schedule || slot < st.startSlot) return out;
    out.slot = st.schedule->next();
    if (!out.slot.data) return out;
    out.fate = st.fates->next(slot);
    out.seq = st.seq++;
    if (out.slot.packet + 1 == out.slot.packets && st.flag == 0x70) ++sensor.depthFramesSent;
    return out;
}

void writePacket(Sensor& sensor, Stream& st, const Sent& sent, libusb_iso_packet_descriptor& p,
                 unsigned char* at) {
    const bus::Slot& slot = sent.slot;
    if (st.frameNumber != slot.frame || !st.frame) {
        const int fps = std::max(fpsRegister(sensor, st), 1);
        st.frame = &encodedFrame(sensor, st.mode, slot.frame * 30 / fps);
        st.frameNumber = slot.frame;
    }
    const std::size_t offset = std::size_t(slot.packet) * std::size_t(st.dataPerPacket);
    if (offset >= st.frame->size()) return;
    const std::size_t data =
        std::min<std::size_t>(std::size_t(st.dataPerPacket), st.frame->size() - offset);
    if (p.length < 12 + data) return;
    const bool first = slot.packet == 0, last = slot.packet + 1 == slot.packets;
    const uint8_t sof = uint8_t(st.flag | 1), mof = uint8_t(st.flag | 2),
                  eof = uint8_t(st.flag | 5);
    at[0] = 'R';
    at[1] = 'B';
    at[2] = 0;
    at[3] = first ? sof : last ? eof : mof;
    at[4] = 0;
    at[5] = sent.seq;
    at[6] = at[7] = 0;
    std::memcpy(at + 8, &slot.timestamp, 4);
    std::memcpy(at + 12, st.frame->data() + offset, data);
    if (sent.fate == bus::Fate::BadMagic) {
        at[0] = 0xff;
        at[1] = 0x00;
    } else if (sent.fate == bus::Fate::BadFlag) {
        at[3] = first ? eof : sof; // a frame's start in its middle, or its end at its start
    }
    p.actual_length = unsigned(12 + data);
}

void fill(Sensor& sensor, Stream& st, libusb_transfer* t) {
    const bool failed = sensor.spec.transferErrors > 0 &&
                        bus::chance(st.seed ^ 0x7e44, st.transfers) < sensor.spec.transferErrors;
    ++st.transfers;
    unsigned char* at = t->buffer;
    t->actual_length = 0;
    for (int i = 0; i < t->num_iso_packets; ++i) {
        libusb_iso_packet_descriptor& p = t->iso_packet_desc[i];
        p.actual_length = 0;
        p.status = failed ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_COMPLETED;
        const Sent sent = nextSlot(sensor, st);
        if (sent.slot.data && !failed) {
            if (sent.fate == bus::Fate::Error)
                p.status = LIBUSB_TRANSFER_ERROR;
            else if (sent.fate != bus::Fate::Lost)
                writePacket(sensor, st, sent, p, at);
        }
        t->actual_length += int(p.actual_length);
        at += p.length;
    }
    t->status = failed ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_COMPLETED;
}

// The slots that passed with no transfer in flight: lost with the deadline, else the camera
// waited for the host.
void catchUp(Sensor& sensor, Stream& st, Clock::time_point now) {
    if (!st.clockRunning) {
        st.clockRunning = true;
        st.slotZero = now;
        st.cursor = 0;
        return;
    }
    const int64_t behind = slotAt(st, now) - st.cursor;
    if (behind <= 0) return;
    if (!sensor.spec.deadline) {
        st.slotZero += kSlot * behind;
        return;
    }
    for (int64_t i = 0; i < behind; ++i)
        if (nextSlot(sensor, st).slot.data) ++st.missed;
}

int busUse(const State& s, const Sensor& except, unsigned char exceptEndpoint) {
    int used = 0;
    for (const auto& other : s.sensors) {
        if (other->bus != except.bus || !other->camera || other->camera->gone) continue;
        for (unsigned char ep : {0x81, 0x82})
            if ((other.get() != &except || ep != exceptEndpoint) && queuedAnywhere(s, *other, ep))
                used += bus::reservedBytes(kIsoMaxPacket);
    }
    return used;
}

} // namespace

void startStream(State& s, Sensor& sensor, Stream& st, Clock::time_point now) {
    if (!queuedAnywhere(s, sensor, st.endpoint)) catchUp(sensor, st, now);
    st.on = true;
    st.mode = st.flag == 0x70 ? depthMode(sensor) : videoMode(sensor);
    st.seed = bus::mix(sensor.spec.seed ^ (uint64_t(sensor.index) << 8) ^ st.flag ^
                       (uint64_t(++st.starts) << 32));
    st.startSlot = std::max(st.cursor, slotAt(st, now));
    bus::StreamParams p;
    p.fps = fpsRegister(sensor, st);
    p.frameBytes = encodedFrame(sensor, st.mode, 0).size();
    p.dataPerPacket = st.dataPerPacket;
    // The same delay for both streams of a start: the camera's, not the stream's.
    const uint64_t delaySeed =
        bus::mix(sensor.spec.seed ^ (uint64_t(sensor.index) << 8) ^ (uint64_t(st.starts) << 32));
    p.startDelaySlots = kStartDelayMin + int64_t(bus::chance(delaySeed, 0) *
                                                 double(kStartDelayMax - kStartDelayMin));
    p.jitterSlots = kJitterSlots;
    p.seed = st.seed;
    p.firstTick = cameraTicks(sensor, now);
    p.deliver = sensor.spec.deliver;
    st.schedule = std::make_unique<bus::FrameSchedule>(p);
    bus::LossParams loss;
    loss.every = sensor.spec.loseEvery;
    loss.random = sensor.spec.loseChance;
    loss.burst = sensor.spec.burst;
    loss.total = sensor.spec.loseTotal;
    loss.errors = sensor.spec.packetErrors;
    loss.garbled = sensor.spec.garbled;
    loss.seed = st.seed;
    st.fates = std::make_unique<bus::PacketFates>(loss);
    st.frameNumber = -1;
    st.frame = nullptr;
    st.transfers = 0;
    st.missed = 0;
    wakeWaiters(s);
}

void stopStream(State& s, Sensor& sensor, Stream& st) {
    if (st.on && st.missed > 0)
        note(s, sensor,
             std::string(st.flag == 0x70 ? "depth" : "video") + " missed " +
                 std::to_string(st.missed));
    st.on = false;
    st.schedule.reset();
    st.fates.reset();
}

int submitIso(State& s, libusb_device_handle* h, libusb_transfer* t, Clock::time_point now) {
    Sensor& sensor = *h->dev->sensor;
    Stream* st = streamOf(sensor, t->endpoint);
    if (!st) return LIBUSB_ERROR_NOT_FOUND;
    const bool idle = !queuedAnywhere(s, sensor, t->endpoint);
    if (idle && !st->on) st->submits = 0;
    ++st->submits;
    if (sensor.spec.submitFail < 0 || st->submits <= sensor.spec.submitFail) return LIBUSB_ERROR_IO;
    if (idle &&
        busUse(s, sensor, t->endpoint) + bus::reservedBytes(kIsoMaxPacket) > bus::kPeriodicBudget)
        return LIBUSB_ERROR_IO;
    if (idle) catchUp(sensor, *st, now);
    return 0;
}

void completeIso(Sensor& sensor, std::deque<libusb_transfer*>& queue, Clock::time_point now,
                 std::vector<libusb_transfer*>& done) {
    for (auto q = queue.begin(); q != queue.end();) {
        libusb_transfer* t = *q;
        Stream* st = streamOf(sensor, t->endpoint);
        if (sensor.cameraDead) {
            t->status = LIBUSB_TRANSFER_CANCELLED;
            t->actual_length = 0;
            for (int i = 0; i < t->num_iso_packets; ++i)
                t->iso_packet_desc[i].actual_length = 0;
        } else {
            // Only the first transfer of an endpoint can be due: the others take later slots.
            const bool first = std::none_of(queue.begin(), q, [t](const libusb_transfer* o) {
                return o->endpoint == t->endpoint;
            });
            if (!first || !st || now < st->slotZero + kSlot * (st->cursor + t->num_iso_packets)) {
                ++q;
                continue;
            }
            fill(sensor, *st, t);
        }
        done.push_back(t);
        q = queue.erase(q);
    }
}

Clock::time_point nextIsoDue(const Sensor& sensor, const std::deque<libusb_transfer*>& queue,
                             Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    for (unsigned char ep : {0x81, 0x82}) {
        const auto t = std::find_if(queue.begin(), queue.end(),
                                    [ep](const libusb_transfer* o) { return o->endpoint == ep; });
        if (t == queue.end()) continue;
        if (sensor.cameraDead) return now;
        const Stream& st = ep == 0x82 ? sensor.depth : sensor.video;
        next = std::min(next, st.slotZero + kSlot * (st.cursor + (*t)->num_iso_packets));
    }
    return next;
}

} // namespace usbkinect::emu
