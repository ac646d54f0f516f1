// The running audio device's isochronous streams, in libfreenect 0.5.3's layout (audio.c,
// freenect_internal.h): a window of 256 samples a channel at 16 kHz every 16 ms, carried by
// 16 one-millisecond packets. The first nine are channels 1 to 9, 524 bytes each (a 12-byte
// header: magic 0x80000080, channel, length, window; then 512 bytes of samples): channel 1
// the echo-cancelled mix, 2 to 9 the halves of the four microphones' 32-bit samples; the
// tenth is the 60-byte signalling packet libfreenect ignores; the rest are empty. The room is
// silent, so every sample is 0. Packets out (the speaker reference) are taken as sent.
#include <cstring>

#include "emulator.h"

namespace usbkinect::emu {
namespace {

constexpr auto kAudioPacketPeriod = std::chrono::milliseconds(1);
constexpr uint64_t kPacketsPerWindow = 16;
constexpr uint32_t kAudioInMagic = 0x80000080;
constexpr unsigned kSignalling = 60;

AudioStream& streamOf(Sensor& sensor, const libusb_transfer* t) {
    return t->endpoint == 0x82 ? sensor.micIn : sensor.speakerOut;
}

void putPacket(unsigned char* slot, unsigned room, uint64_t number,
               libusb_iso_packet_descriptor& p) {
    const uint64_t within = number % kPacketsPerWindow;
    const uint16_t window = uint16_t(number / kPacketsPerWindow);
    p.actual_length = 0;
    if (within < 9 && room >= kAudioInPacket) {
        std::memset(slot, 0, kAudioInPacket);
        const uint32_t magic = kAudioInMagic;
        const uint16_t channel = uint16_t(within + 1), length = kAudioInPacket - 12;
        std::memcpy(slot, &magic, 4);
        std::memcpy(slot + 4, &channel, 2);
        std::memcpy(slot + 6, &length, 2);
        std::memcpy(slot + 8, &window, 2);
        p.actual_length = kAudioInPacket;
    } else if (within == 9 && room >= kSignalling) {
        std::memset(slot, 0, kSignalling);
        p.actual_length = kSignalling;
    }
}

} // namespace

Clock::time_point audioTransferDue(const Sensor& sensor, const libusb_transfer* t) {
    const AudioStream& st = t->endpoint == 0x82 ? sensor.micIn : sensor.speakerOut;
    if (!st.on) return Clock::time_point::min();
    return st.start + kAudioPacketPeriod * int64_t(st.packets + uint64_t(t->num_iso_packets));
}

bool fillAudioTransfer(Sensor& sensor, libusb_transfer* t, Clock::time_point now) {
    AudioStream& st = streamOf(sensor, t);
    if (!st.on) {
        st.on = true;
        st.start = now;
        st.packets = 0;
    }
    if (now < audioTransferDue(sensor, t)) return false;
    unsigned char* slot = t->buffer;
    t->actual_length = 0;
    for (int i = 0; i < t->num_iso_packets; ++i) {
        libusb_iso_packet_descriptor& p = t->iso_packet_desc[i];
        p.status = LIBUSB_TRANSFER_COMPLETED;
        if (t->endpoint == 0x82)
            putPacket(slot, p.length, st.packets + uint64_t(i), p);
        else
            p.actual_length = p.length;
        t->actual_length += int(p.actual_length);
        slot += p.length;
    }
    st.packets += uint64_t(t->num_iso_packets);
    t->status = LIBUSB_TRANSFER_COMPLETED;
    return true;
}

void collectAudio(Sensor& sensor, std::deque<libusb_transfer*>& queue, Clock::time_point now,
                  std::vector<libusb_transfer*>& done) {
    bool waiting[2] = {false, false}; // 0x82, 0x02
    for (auto q = queue.begin(); q != queue.end();) {
        bool& w = waiting[(*q)->endpoint == 0x82 ? 0 : 1];
        if (!w && fillAudioTransfer(sensor, *q, now)) {
            done.push_back(*q);
            q = queue.erase(q);
        } else {
            w = true;
            ++q;
        }
    }
}

} // namespace usbkinect::emu
