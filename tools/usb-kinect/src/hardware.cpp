// What the emulated hardware answers, following what libfreenect 0.5.3 sends and reads: the
// camera's command protocol and its streams' modes (their frames: frames.cpp; their packets
// on the bus: iso.cpp), the 1414 motor's requests, and the 1473/K4W audio device's bulk
// protocol with its boot-loader.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "emulator.h"

namespace usbkinect::emu {

// --- the streams' modes, from the camera's registers ---

int depthMode(Sensor& sensor) {
    return sensor.registers[0x12] == 2 ? kDepth10 : kDepth11;
}

int videoMode(Sensor& sensor) {
    const uint16_t start = sensor.registers[0x05];
    if (start == 3) return kInfrared;
    if (sensor.registers[0x0c] == 0x05) return kUyvy;
    return sensor.registers[0x0d] == 0x02 ? kBayerHigh : kBayerMedium;
}

// --- the motor and the accelerometer ---

// The motor's speed is not in libfreenect's sources; 15 degrees a second is the emulator's
// own figure (docs/usb-kinect.md). The travel, +-31 degrees from the base's level, is
// libfreenect's MAX_TILT_ANGLE; 819 counts a g is FREENECT_COUNTS_PER_G.
constexpr double kTiltDegreesPerSecond = 15, kTiltTravel = 31, kCountsPerG = 819;
constexpr uint8_t kTiltStopped = 0x00, kTiltLimit = 0x01, kTiltMoving = 0x04;

double tiltNow(const Sensor& sensor, Clock::time_point now) {
    const double gap = sensor.tiltTarget - sensor.tiltFrom;
    const double travelled =
        kTiltDegreesPerSecond * std::chrono::duration<double>(now - sensor.tiltStart).count();
    return std::abs(gap) <= travelled ? sensor.tiltTarget
                                      : sensor.tiltFrom + std::copysign(travelled, gap);
}

// The motor levels the head against gravity: a request for 0 degrees on a floor pitched by
// F degrees drives the head to -F from the base. A target past the travel stalls at its end.
void setTilt(Sensor& sensor, double degreesFromLevel, Clock::time_point now) {
    const double wanted = degreesFromLevel - sensor.spec.floorDegrees;
    sensor.tiltFrom = tiltNow(sensor, now);
    sensor.tiltTarget = std::clamp(wanted, -kTiltTravel, kTiltTravel);
    sensor.tiltStart = now;
    sensor.tiltLimited = sensor.tiltTarget != wanted;
}

struct MotorReading {
    int8_t halfDegrees; // the head's angle from level, as the 1414 reports it
    int16_t accel[3];
    uint8_t status;
};

MotorReading readMotor(const Sensor& sensor, Clock::time_point now) {
    const double base = tiltNow(sensor, now);
    const double level = base + sensor.spec.floorDegrees;
    const double rad = level * M_PI / 180;
    MotorReading m{};
    m.halfDegrees = int8_t(std::clamp(std::lround(2 * level), -128L, 127L));
    m.accel[0] = 0;
    m.accel[1] = int16_t(std::lround(kCountsPerG * std::cos(rad)));
    m.accel[2] = int16_t(std::lround(kCountsPerG * std::sin(rad)));
    m.status = base != sensor.tiltTarget ? kTiltMoving
               : sensor.tiltLimited      ? kTiltLimit
                                         : kTiltStopped;
    return m;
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
            const double degrees = int16_t(value) / 2.0;
            setTilt(sensor, degrees, now);
            std::ostringstream text;
            text << "tilt " << degrees;
            note(s, sensor, text.str());
            return 0;
        }
        if (type == 0xc0 && request == 0x32 && length >= 10) {
            const MotorReading m = readMotor(sensor, now);
            std::memset(data, 0, 10);
            for (int i = 0; i < 3; ++i) {
                data[2 + 2 * i] = uint8_t(uint16_t(m.accel[i]) >> 8);
                data[3 + 2 * i] = uint8_t(uint16_t(m.accel[i]) & 0xff);
            }
            data[8] = uint8_t(m.halfDegrees);
            data[9] = m.status;
            return 10;
        }
    }
    return LIBUSB_ERROR_PIPE;
}

// --- the sensor's hub ---

// Three ports: the motor (1414 only), the audio device and the camera, which are built in
// (not removable), each powered; the figures are the emulator's, the hub's own are not in the
// sources at hand.
int hubRequest(const libusb_device& hub, uint8_t type, uint8_t request, uint16_t value,
               uint16_t index, unsigned char* data, uint16_t length) {
    constexpr uint8_t kPorts = 3, kDtHub = 0x29;
    const Sensor& sensor = *hub.sensor;
    if (type == 0xa0 && request == LIBUSB_REQUEST_GET_DESCRIPTOR && value >> 8 == kDtHub) {
        // length, type, ports, characteristics (per-port power and over-current), power-on
        // to power-good in 2 ms units, controller current, removable bitmap, power mask
        const uint8_t d[9] = {9, kDtHub, kPorts, 0x09, 0x00, 50, 100, 0x0e, 0xff};
        const std::size_t n = std::min<std::size_t>(sizeof d, length);
        std::memcpy(data, d, n);
        return int(n);
    }
    if (type == 0xa3 && request == LIBUSB_REQUEST_GET_STATUS && index >= 1 && index <= kPorts &&
        length >= 4) {
        const libusb_device* on[kPorts] = {sensor.motor, sensor.audio, sensor.camera};
        const bool connected = on[index - 1] != nullptr;
        // power; with a device, connected, enabled and high speed (the motor: full speed)
        uint16_t status = 0x0100;
        if (connected) status |= 0x0003 | (index == 1 ? 0 : 0x0400);
        data[0] = uint8_t(status & 0xff);
        data[1] = uint8_t(status >> 8);
        data[2] = data[3] = 0; // no change
        return 4;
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

// The boot-loader's checks, from the protocol of libfreenect's loader.c: a header (magic
// 0xca77f00d, base, size, entry) at the start of the first page, which goes to the header's
// base; pages of at most 0x4000 bytes, each at the address where the last one ended, in bulk
// writes of at most 512 bytes (the endpoint's packet); every byte the header counts, and the
// run command's entry point the header's. The protocol has no checksum.
constexpr uint32_t kMaxPage = 0x4000, kMaxChunk = 512, kHeaderBytes = 24;

std::string headerFault(const std::vector<uint8_t>& image, uint32_t firstPage) {
    if (get32(image.data()) != kImageMagic) return "no image magic";
    const uint32_t base = get32(image.data() + 12), size = get32(image.data() + 16),
                   entry = get32(image.data() + 20);
    if (base != firstPage) return "first page not at the image's base";
    if (size < kHeaderBytes) return "image size smaller than its header";
    if (entry < base || entry - base >= size) return "entry point outside the image";
    return "";
}

std::string runFault(const Sensor& sensor, uint32_t entry) {
    if (!sensor.imageFault.empty()) return sensor.imageFault;
    const std::vector<uint8_t>& image = sensor.image;
    if (image.size() < kHeaderBytes) return "no image";
    if (get32(image.data() + 16) != image.size()) return "image shorter than its header says";
    if (get32(image.data() + 20) != entry) return "run address not the image's entry point";
    return "";
}

void leaveBootloader(State& s, Sensor& sensor, Clock::time_point now) {
    sensor.audio->gone = true;
    unrefDevice(s, sensor.audio, "re-enumeration");
    sensor.audio = nullptr;
    sensor.audioOut.clear();
    sensor.audioRunning = true;
    sensor.audioReturns = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(sensor.spec.reenumerateSeconds));
}

void audioWrite(State& s, Sensor& sensor, const uint8_t* data, std::size_t length,
                Clock::time_point now) {
    if (sensor.uploadLeft > 0) {
        const std::size_t take = std::min<std::size_t>(length, sensor.uploadLeft);
        if (length > kMaxChunk && sensor.imageFault.empty())
            sensor.imageFault = "bulk write longer than 512 bytes";
        const std::size_t before = sensor.image.size();
        sensor.image.insert(sensor.image.end(), data, data + take);
        if (before < kHeaderBytes && sensor.image.size() >= kHeaderBytes &&
            sensor.imageFault.empty())
            sensor.imageFault = headerFault(sensor.image, sensor.pageAddress);
        sensor.uploadLeft -= uint32_t(take);
        if (sensor.uploadLeft == 0) sensor.audioOut.push_back(statusReply(sensor.uploadTag, 0));
        return;
    }
    if (length < 16 || get32(data) != kAudioMagic) return; // not a command: ignored
    const uint32_t tag = get32(data + 4), cmd = get32(data + 12);
    const uint32_t arg1 = get32(data + 8), arg2 = length >= 20 ? get32(data + 16) : 0;
    if (!sensor.audioRunning) {
        // Boot-loader: 0 version string, 3 page of firmware (bytes, address), 4 run (entry).
        if (cmd == 0x00) {
            std::vector<uint8_t> version(0x60, 0);
            std::memcpy(version.data(), "usb-kinect boot-loader", 22);
            sensor.audioOut.push_back(version);
            sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x03) {
            if (sensor.image.empty()) sensor.imageFault.clear();
            const uint32_t expected =
                sensor.image.empty() ? arg2 : sensor.pageAddress + sensor.uploadedInPage;
            if (sensor.imageFault.empty() && arg1 > kMaxPage)
                sensor.imageFault = "page longer than 0x4000 bytes";
            if (sensor.imageFault.empty() && arg2 != expected)
                sensor.imageFault = "page not where the last one ended";
            sensor.pageAddress = arg2;
            sensor.uploadedInPage = arg1;
            sensor.uploadLeft = arg1;
            sensor.uploadTag = tag;
            if (arg1 == 0) sensor.audioOut.push_back(statusReply(tag, 0));
        } else if (cmd == 0x04) {
            const std::string fault = runFault(sensor, arg2);
            note(s, sensor,
                 fault.empty() ? "firmware runs " + std::to_string(sensor.image.size())
                               : "firmware refused: " + fault);
            sensor.audioOut.push_back(statusReply(tag, fault.empty() ? 0 : 1));
            sensor.image.clear();
            sensor.imageFault.clear();
            sensor.reenumerate = fault.empty(); // once the host has read this reply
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
    case 0x803b: { // tilt, whole degrees
        const int degrees = std::clamp(int(int32_t(arg2)), -31, 31);
        setTilt(sensor, degrees, now);
        note(s, sensor, "tilt " + std::to_string(degrees));
        sensor.audioOut.push_back(statusReply(tag, 0));
        break;
    }
    case 0x8032: { // accelerometer and tilt: 104 bytes, then the status
        const MotorReading m = readMotor(sensor, now);
        std::vector<uint8_t> r(16, 0);
        for (int16_t a : m.accel)
            put32(r, uint32_t(int32_t(a)));
        put32(r, uint32_t(int32_t(m.halfDegrees / 2)));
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
