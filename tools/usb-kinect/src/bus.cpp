// The bus's and the camera's arithmetic (usb_bus.h).
#include "usb_bus.h"

#include <algorithm>

namespace usbkinect::bus {

int reservedBytes(uint16_t maxPacketSize) {
    const int payload = maxPacketSize & 0x07ff;
    // Bits 11 and 12 count the extra transactions in a microframe: 0x0bc0 is 960 bytes with one
    // extra, so two transactions, each paying the overhead.
    const int transactions = 1 + ((maxPacketSize >> 11) & 3);
    return transactions * (payload + kIsoOverhead);
}

int packetsPerFrame(std::size_t bytes, int dataPerPacket) {
    return int((bytes + std::size_t(dataPerPacket) - 1) / std::size_t(dataPerPacket));
}

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, so the result is in [0, 1) and repeats for
// the same seed and index.
double chance(uint64_t seed, uint64_t index) {
    return double(mix(mix(seed) ^ index) >> 11) / double(1ull << 53);
}

FrameSchedule::FrameSchedule(const StreamParams& p)
    : p_(p), packets_(packetsPerFrame(p.frameBytes, std::max(p.dataPerPacket, 1))) {
    // Keeps nominal() from dividing by zero.
    p_.fps = std::clamp(p_.fps, 1, 60);
}

// Multiplying before dividing keeps rounding from adding up over frames.
int64_t FrameSchedule::nominal(int64_t frame) const {
    return p_.startDelaySlots + frame * kSlotsPerSecond / p_.fps;
}

int64_t FrameSchedule::due(int64_t frame) const {
    if (frame == 0 || p_.jitterSlots == 0) return nominal(frame);
    // With jitterSlots 2 the span is 5: the draw truncates to 0..4, and the shift is -2..2.
    const int64_t span = 2 * int64_t(p_.jitterSlots) + 1;
    const int64_t shift =
        int64_t(chance(p_.seed ^ 0x6a17, uint64_t(frame)) * double(span)) - p_.jitterSlots;
    return std::max(nominal(frame) + shift, p_.startDelaySlots);
}

// Call once per slot: slot_ advances even when the slot stays empty.
Slot FrameSchedule::next() {
    const int64_t now = slot_++;
    Slot s;
    if (!p_.deliver || packets_ == 0) return s;
    if (frame_ < 0) {
        if (now < due(nextFrame_)) return s;
        // The newest frame due: those that fell due while the previous one was sent are gone.
        while (nominal(nextFrame_ + 1) <= now)
            ++nextFrame_;
        frame_ = nextFrame_++;
        sent_ = 0;
        ++started_;
        const uint32_t within =
            uint32_t(chance(p_.seed ^ 0x7157, uint64_t(frame_)) * kTicksPerSlot);
        timestamp_ = p_.firstTick + uint32_t(uint64_t(now) * kTicksPerSlot) + within;
    }
    s.data = true;
    s.frame = frame_;
    s.packet = int(sent_);
    s.packets = packets_;
    s.timestamp = timestamp_;
    // -1 marks the gap between frames, so the next call may start another.
    if (++sent_ == packets_) frame_ = -1;
    return s;
}

Fate PacketFates::next(int64_t slot) {
    // Counts each packet whatever its fate, so every draw has its own index.
    const uint64_t i = index_++;
    if (p_.total) return slot % 8 == 0 ? Fate::Arrives : Fate::Lost;
    if (p_.every > 0 && (i + 1) % uint64_t(p_.every) == 0) return Fate::Lost;
    if (burstLeft_ > 0) {
        --burstLeft_;
        return Fate::Lost;
    }
    // Dividing by the burst length keeps the overall loss near p_.random: 0.1 with bursts of 5
    // starts one at 0.02.
    if (p_.random > 0 && chance(p_.seed ^ 0x1055, i) < p_.random / std::max(p_.burst, 1)) {
        burstLeft_ = std::max(p_.burst, 1) - 1;
        return Fate::Lost;
    }
    if (p_.errors > 0 && chance(p_.seed ^ 0xe440, i) < p_.errors) return Fate::Error;
    if (p_.garbled > 0) {
        const double c = chance(p_.seed ^ 0x9a4b, i);
        // One draw decides both: with garbled 0.2, below 0.1 is BadMagic, from there to 0.2
        // BadFlag.
        if (c < p_.garbled) return c < p_.garbled / 2 ? Fate::BadMagic : Fate::BadFlag;
    }
    return Fate::Arrives;
}

} // namespace usbkinect::bus
