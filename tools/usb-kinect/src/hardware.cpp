// What the emulated hardware answers and sends, following what libfreenect 0.5.3 sends and
// reads: the camera's command protocol and the frames its streams send (the packets on the
// bus: iso.cpp), the 1414 motor's requests, and the 1473/K4W audio device's bulk protocol
// with its boot-loader.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "emulator.h"

namespace usbkinect::emu {

// --- scene frames ---

std::size_t frameAt(const std::vector<std::pair<double, std::size_t>>& times, double loop,
                    double elapsed) {
    const double t = std::fmod(elapsed, loop);
    std::size_t pick = times.front().second;
    for (const auto& [offset, index] : times) {
        if (offset > t) break;
        pick = index;
    }
    return pick;
}

// Mode keys of the encoded-frame cache.
enum { kDepth11 = 0, kDepth10, kBayerMedium, kBayerHigh, kInfrared, kUyvy };

const std::vector<uint8_t>& encodedFrame(Sensor& sensor, int mode, int64_t frameNumber) {
    const double elapsed = double(frameNumber) / 30.0;
    const bool depth = mode == kDepth11 || mode == kDepth10;
    std::size_t index = 0;
    // A recording that opened holds frames of both streams, so neither list is empty.
    if (sensor.hasRecording())
        index =
            frameAt(depth ? sensor.depthTimes : sensor.colourTimes, sensor.loopSeconds, elapsed);
    auto key = std::make_pair(mode, index);
    auto it = sensor.encoded.find(key);
    if (it != sensor.encoded.end()) return it->second;

    std::vector<uint16_t> mm(kPixels, 2000);
    std::vector<uint8_t> rgb(kPixels * 3, 128);
    std::string error;
    if (sensor.hasRecording() &&
        !(depth ? sensor.reader.readDepth(sensor.reader.frames()[index], mm, error)
                : sensor.reader.readColour(sensor.reader.frames()[index], rgb, error)))
        fail(error);
    std::vector<uint8_t> bytes;
    switch (mode) {
    case kDepth11:
        bytes = encodeDepth11(mm.data(), sensor.tables);
        break;
    case kDepth10:
        bytes = encodeDepth10(mm.data(), sensor.tables);
        break;
    case kBayerMedium:
        bytes = encodeBayer(rgb.data(), 640, 480);
        break;
    case kBayerHigh:
        bytes = encodeBayer(rgb.data(), 1280, 1024);
        break;
    case kInfrared:
        bytes = encodeInfrared10(rgb.data());
        break;
    default:
        bytes = encodeUyvy(rgb.data());
        break;
    }
    return sensor.encoded[key] = std::move(bytes);
}

int depthMode(Sensor& sensor) {
    return sensor.registers[0x12] == 2 ? kDepth10 : kDepth11;
}

int videoMode(Sensor& sensor) {
    const uint16_t start = sensor.registers[0x05];
    if (start == 3) return kInfrared;
    if (sensor.registers[0x0c] == 0x05) return kUyvy;
    return sensor.registers[0x0d] == 0x02 ? kBayerHigh : kBayerMedium;
}

// --- the camera's command protocol (control transfers) ---

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v & 0xff));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeRegister(State& s, Sensor& sensor, uint16_t reg, uint16_t value, Clock::time_point now) {
    sensor.registers[reg] = value;
    if (reg == 0x06) {
        const bool was = sensor.depth.on;
        if (value == 2) startStream(s, sensor, sensor.depth, now);
        if (value == 0) stopStream(s, sensor, sensor.depth);
        if (was != sensor.depth.on) note(s, sensor, was ? "depth off" : "depth on");
    } else if (reg == 0x05) {
        const bool was = sensor.video.on;
        if (value == 1 || value == 3) startStream(s, sensor, sensor.video, now);
        if (value == 0) stopStream(s, sensor, sensor.video);
        if (was != sensor.video.on) note(s, sensor, was ? "video off" : "video on");
    }
}

void cameraCommand(State& s, Sensor& sensor, const uint8_t* data, std::size_t length,
                   Clock::time_point now) {
    sensor.reply.clear();
    if (length < 8 || data[0] != 0x47 || data[1] != 0x4d) return;
    const uint16_t cmd = get16(data + 4), tag = get16(data + 6);
    const uint8_t* arg = data + 8;
    const std::size_t argBytes =
        std::min<std::size_t>(length - 8, std::size_t(get16(data + 2)) * 2);
    std::vector<uint8_t> payload;
    switch (cmd) {
    case 0x02: // read register
        if (argBytes >= 2) {
            put16(payload, get16(arg));
            put16(payload, sensor.registers[get16(arg)]);
        }
        break;
    case 0x03: // write register
        if (argBytes >= 4) writeRegister(s, sensor, get16(arg), get16(arg + 2), now);
        put16(payload, 0);
        break;
    case 0x04: { // fixed parameters: the zero plane at byte 94
        const bool k1414 = sensor.camera->pid == kPidCamera && sensor.camera->bcd == kBcd1414;
        const std::size_t size = k1414 ? 322 : 334;
        const bool failing =
            sensor.spec.failRegistration &&
            (sensor.spec.failCount < 0 || sensor.registrationReads < sensor.spec.failCount);
        ++sensor.registrationReads;
        if (failing) {
            payload.assign(16, 0);
            break;
        }
        payload.assign(94, 0);
        putFloat(payload, sensor.zeroPlane.emitterDistCm);
        putFloat(payload, sensor.zeroPlane.rcmosDistCm);
        putFloat(payload, sensor.zeroPlane.referenceDistMm);
        putFloat(payload, sensor.zeroPlane.referencePixelSizeMm);
        payload.resize(size, 0);
        break;
    }
    case 0x16: { // algorithm parameters
        const uint16_t param = argBytes >= 2 ? get16(arg) : 0xffff;
        put16(payload, 0);
        if (param == 0x40) {
            for (int32_t v : registrationInfo())
                put32(payload, uint32_t(v));
        } else if (param == 0x41) {
            put16(payload, 0); // start lines
            put16(payload, 0); // end lines
            put16(payload, 0); // cropping lines
        } else if (param == 0x00) {
            put16(payload, uint16_t(sensor.spec.constShift));
        }
        break;
    }
    default:
        break;
    }
    sensor.reply = {0x52, 0x42};
    put16(sensor.reply, uint16_t(payload.size() / 2));
    put16(sensor.reply, cmd);
    put16(sensor.reply, tag);
    sensor.reply.insert(sensor.reply.end(), payload.begin(), payload.end());
}

int vendorRequest(State& s, libusb_device& dev, uint8_t type, uint8_t request, uint16_t value,
                  unsigned char* data, uint16_t length, Clock::time_point now) {
    libusb_device* d = &dev;
    Sensor& sensor = *d->sensor;
    if (d->kind == Kind::Camera && request == 0) {
        if (type == 0x40) {
            cameraCommand(s, sensor, data, length, now);
            return length;
        }
        if (type == 0xc0) {
            const std::size_t n = std::min<std::size_t>(sensor.reply.size(), length);
            std::memcpy(data, sensor.reply.data(), n);
            sensor.reply.clear();
            return int(n);
        }
    }
    if (d->kind == Kind::Motor) {
        if (type == 0x40 && request == 0x06) {
            note(s, sensor, "led " + ledName(value));
            return 0;
        }
        if (type == 0x40 && request == 0x31) {
            sensor.tiltHalfDegrees = int8_t(std::clamp(int(int16_t(value)), -62, 62));
            std::ostringstream text;
            text << "tilt " << sensor.tiltHalfDegrees / 2.0;
            note(s, sensor, text.str());
            return 0;
        }
        if (type == 0xc0 && request == 0x32 && length >= 10) {
            std::memset(data, 0, 10);
            for (int i = 0; i < 3; ++i) {
                data[2 + 2 * i] = uint8_t(uint16_t(sensor.accel[i]) >> 8);
                data[3 + 2 * i] = uint8_t(uint16_t(sensor.accel[i]) & 0xff);
            }
            data[8] = uint8_t(sensor.tiltHalfDegrees);
            data[9] = 0; // stopped
            return 10;
        }
    }
    return LIBUSB_ERROR_PIPE;
}

// --- the audio device's bulk protocol (1473 and K4W) ---

std::vector<uint8_t> statusReply(uint32_t tag, uint32_t status) {
    std::vector<uint8_t> r;
    put32(r, kReplyMagic);
    put32(r, tag);
    put32(r, status);
    return r;
}

// The boot-loader starts an image whose header is sane and whose bytes all arrived.
bool imageRuns(const std::vector<uint8_t>& image, uint32_t entry) {
    if (image.size() < 24 || get32(image.data()) != kImageMagic) return false;
    const uint32_t base = get32(image.data() + 12), size = get32(image.data() + 16);
    return size == image.size() && entry >= base && entry < base + size;
}

void reenumerateAudio(State& s, Sensor& sensor) {
    sensor.audio->gone = true;
    sensor.audioRunning = true;
    sensor.audioOut.clear();
    sensor.audio = addDevice(s, sensor, Kind::Audio, sensor.hub, 2);
}

void audioWrite(State& s, Sensor& sensor, const uint8_t* data, std::size_t length) {
    if (sensor.uploadLeft > 0) {
        const std::size_t take = std::min<std::size_t>(length, sensor.uploadLeft);
        sensor.image.insert(sensor.image.end(), data, data + take);
        sensor.uploadLeft -= uint32_t(take);
        if (sensor.uploadLeft == 0) sensor.audioOut.push_back(statusReply(sensor.uploadTag, 0));
        return;
    }
    if (length < 16 || get32(data) != kAudioMagic) return; // not a command: ignored
    const uint32_t tag = get32(data + 4), cmd = get32(data + 12);
    const uint32_t arg1 = get32(data + 8), arg2 = length >= 20 ? get32(data + 16) : 0;
    if (!sensor.audioRunning) {
        // Boot-loader: 0 version string, 3 page of firmware, 4 run the image.
        if (cmd == 0x00) {
            std::vector<uint8_t> version(0x60, 0);
            std::memcpy(version.data(), "usb-kinect boot-loader", 22);
            sensor.audioOut.push_back(version);
            sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x03) {
            if (sensor.image.empty() && arg1 == 0) sensor.audioOut.push_back(statusReply(tag, 1));
            sensor.uploadLeft = arg1;
            sensor.uploadTag = tag;
            if (arg1 == 0) sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x04) {
            const bool runs = imageRuns(sensor.image, arg2);
            note(s, sensor,
                 runs ? "firmware runs " + std::to_string(sensor.image.size())
                      : "firmware refused");
            sensor.audioOut.push_back(statusReply(tag, runs ? 0 : 1));
            sensor.image.clear();
            sensor.reenumerate = runs; // once the host has read this reply
        } else {
            sensor.audioOut.push_back(statusReply(tag, 0));
        }
        return;
    }
    switch (cmd) {
    case 0x10: { // LED
        // The audio device's own numbering: 1 off, 2 blink green, 3 green, 4 red.
        const int led = int(arg2) == 1   ? 0
                        : int(arg2) == 2 ? 4
                        : int(arg2) == 3 ? 1
                        : int(arg2) == 4 ? 2
                                         : int(arg2);
        note(s, sensor, "led " + ledName(led));
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
    case 0x803b: // tilt, whole degrees
        sensor.tiltHalfDegrees = int8_t(std::clamp(int(int32_t(arg2)), -31, 31) * 2);
        note(s, sensor, "tilt " + std::to_string(sensor.tiltHalfDegrees / 2));
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    case 0x8032: { // accelerometer and tilt: 104 bytes, then the status
        std::vector<uint8_t> r(16, 0);
        for (int16_t a : sensor.accel)
            put32(r, uint32_t(int32_t(a)));
        put32(r, uint32_t(int32_t(sensor.tiltHalfDegrees / 2)));
        r.resize(104, 0);
        sensor.audioOut.push_back(r);
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
    default:
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
}

} // namespace usbkinect::emu
