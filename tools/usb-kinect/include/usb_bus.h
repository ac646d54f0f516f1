#pragma once
// The USB 2.0 bus and the camera's side of an isochronous stream, as plain arithmetic on the
// bus's own clock: the 125 us microframe ("slot"). One slot carries at most one packet of an
// endpoint (the camera's wMaxPacketSize 0x0bc0 is two 960-byte transactions a microframe, and
// libfreenect's packets are 1920 bytes), so a frame of P packets takes at least P slots. What
// the camera sends in each slot (which frame, which packet, its time stamp) and what happens
// to each packet on the way (lost, an error, a garbled header) follow from the slot number and
// a seed alone; only whether the host had a transfer waiting for a slot depends on the host
// (libusb.cpp, with the scenario's deadline=on). Figures and their sources: docs/usb-kinect.md.
#include <cstddef>
#include <cstdint>

namespace usbkinect::bus {

constexpr int kSlotsPerSecond = 8000;  // high-speed microframes
constexpr int64_t kSlotNanos = 125000; // 125 us
// USB 2.0 (section 5.6.4): at most 80 % of a microframe's 7 500 bytes go to periodic transfers.
constexpr int kPeriodicBudget = 6000;
// USB 2.0 (table 5-4): protocol overhead of one high-speed isochronous transaction.
constexpr int kIsoOverhead = 38;
// The camera's time stamps count a 60 MHz clock: 7 500 ticks a microframe.
constexpr uint32_t kTicksPerSlot = 7500;

// Bytes a microframe an isochronous endpoint reserves: each transaction's payload and overhead.
int reservedBytes(uint16_t maxPacketSize);
// Packets of a frame of `bytes` at `dataPerPacket` (the last one shorter).
int packetsPerFrame(std::size_t bytes, int dataPerPacket);

// splitmix64: the same number for the same input on every machine.
uint64_t mix(uint64_t x);
// A number in [0, 1) from a seed and an index.
double chance(uint64_t seed, uint64_t index);

struct StreamParams {
    int fps = 30;                // the frame-rate register's value
    std::size_t frameBytes = 0;  // one frame as the camera sends it
    int dataPerPacket = 1;       // bytes of frame in each packet (the packet less its header)
    int64_t startDelaySlots = 0; // from the stream's start to its first frame
    int jitterSlots = 0;         // each frame starts up to this many slots early or late
    uint64_t seed = 1;
    uint32_t firstTick = 0; // the camera's clock at the stream's start
    bool deliver = true;    // false: every slot empty
};

// What the camera puts in one slot of its stream.
struct Slot {
    bool data = false;  // false: an empty (zero-length) packet
    int64_t frame = -1; // the frame's number on the camera's frame clock (0, 1, ...)
    int packet = 0;     // of `packets`
    int packets = 0;
    uint32_t timestamp = 0; // the frame's time stamp, the same in each of its packets
};

// The slots of one stream, in order. A frame starts when it falls due (its nominal time plus
// jitter) or, when the bus is slower than the frame rate (1280 x 1024 at "15" Hz needs 687
// slots, 15 Hz gives 533), as soon as the previous one is sent: the camera then sends its
// newest frame, and the frames it could not send are gone.
class FrameSchedule {
public:
    explicit FrameSchedule(const StreamParams& p);
    Slot next();
    int64_t slot() const { return slot_; } // slots handed out so far
    int64_t framesStarted() const { return started_; }

private:
    int64_t nominal(int64_t frame) const;
    int64_t due(int64_t frame) const; // nominal plus jitter, never before the first frame
    StreamParams p_;
    int packets_ = 0;
    int64_t slot_ = 0;
    int64_t frame_ = -1;    // being sent; -1 none
    int64_t sent_ = 0;      // its packets handed out
    int64_t nextFrame_ = 0; // candidate for the next
    int64_t started_ = 0;
    uint32_t timestamp_ = 0;
};

// What happens to a packet that carries data, between the camera and the host.
enum class Fate { Arrives, Lost, Error, BadMagic, BadFlag };

struct LossParams {
    int every = 0;      // > 0: every N-th packet with data is lost
    double random = 0;  // each packet starts a loss with this chance over `burst`
    int burst = 1;      // packets a random loss takes in a row
    bool total = false; // only the packet in the first microframe of each 1 ms frame arrives
    double errors = 0;  // chance of a packet coming back with LIBUSB_TRANSFER_ERROR
    double garbled = 0; // chance of a packet arriving with a corrupt header
    uint64_t seed = 1;
};

// The fates of one stream's data packets, in order.
class PacketFates {
public:
    explicit PacketFates(const LossParams& p) : p_(p) {}
    Fate next(int64_t slot);

private:
    LossParams p_;
    uint64_t index_ = 0;
    int burstLeft_ = 0;
};

} // namespace usbkinect::bus
