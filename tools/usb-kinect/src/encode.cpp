// What the emulated camera sends for a scene, and libfreenect's own depth arithmetic, taken
// from its registration code (libfreenect 0.5.3, src/registration.c) so that the round trip
// through the real library lands where the scene has it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "usb_kinect.h"

namespace usbkinect {
namespace {

// Turns scene distances and colours into the packed bytes the emulated camera sends, and models
// how the receiver decodes depth. depthTables builds the lookups between raw values, millimetres
// and sideways shift that the depth functions share, so it has to run first. On the way out
// rawFrame moves each usable scene pixel back to its place in the depth camera, and packBits packs
// the result; registerDepth11 runs the opposite way, from packed bytes to a registered frame. The
// colour and infrared encoders need no tables and read an interleaved RGB image of kWidth by
// kHeight. frameAt picks the recorded frame for a moment in a looping recording.
constexpr int kMaxMm = 10000; // FREENECT_DEPTH_MM_MAX_VALUE
constexpr double kS2dConstOffset = 0.375;
constexpr int kRegScale = 256; // REG_X_VAL_SCALE

// A double stored into a uint16_t as gcc does it on x86-64 (through a 32-bit integer).
uint16_t toUint16(double v) {
    // NaN, infinity and values outside 32 bits fail this test and give 0. Those inside it keep
    // their low 16 bits, so 70000 becomes 4464.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

int32_t toInt32(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// C++ division truncates toward zero, which would turn -45 / 256 into 0; rawFrame needs -1 there
// to see that the pixel lies left of the image.
int floorDiv(long a, long b) {
    long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int>(q);
}

// Reads values high bit first, the reverse of packBits at 11 bits: FF E0 starts with 0x7ff and
// leaves five bits for the next value. The input must hold kPixels * 11 bits.
std::vector<uint16_t> unpack11(const uint8_t* packed) {
    std::vector<uint16_t> raw(kPixels);
    uint32_t buffer = 0;
    int bitsIn = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        while (bitsIn < 11) {
            buffer = (buffer << 8) | *packed++;
            bitsIn += 8;
        }
        bitsIn -= 11;
        raw[i] = static_cast<uint16_t>((buffer >> bitsIn) & 0x7ff);
    }
    return raw;
}

// Raw value per pixel of the depth camera for a registered frame.
std::vector<uint16_t> rawFrame(const uint16_t* mm, const DepthTables& t) {
    std::vector<uint16_t> raw(kPixels, kRawNoValue);
    std::vector<uint16_t> nearest(kPixels, std::numeric_limits<uint16_t>::max());
    for (int y = 0; y < kHeight; ++y) {
        for (int xt = 0; xt < kWidth; ++xt) {
            const uint16_t d = mm[y * kWidth + xt];
            if (d == 0 || d >= kMaxMm) continue;
            const uint16_t r = t.mmToRaw[d];
            // The receiver sees only the raw value, so the shift and the nearness test must use
            // the distance it decodes to, not the scene's own.
            const uint16_t back = t.rawToMm[r];
            if (back == 0 || back >= kMaxMm) continue;
            // libfreenect puts depth pixel x at colour pixel (x * 256 + shift) / 256: take the
            // smallest x that lands on xt.
            const long shift = t.mmToShift[back];
            // Adding kRegScale - 1 makes the floor round up. For xt 10 and shift -300 this is 3115
            // / 256 = 12, and pixel 12 registers at 2772 / 256 = 10.
            const int xd = floorDiv(long(kRegScale) * xt - shift + kRegScale - 1, kRegScale);
            if (xd < 0 || xd >= kWidth) continue;
            const std::size_t at = std::size_t(y) * kWidth + std::size_t(xd);
            // Scene pixels at different distances can fall on one depth pixel; the nearer one
            // wins, as in registerDepth11.
            if (back < nearest[at]) {
                nearest[at] = back;
                raw[at] = r;
            }
        }
    }
    return raw;
}

uint8_t grayOf(const uint8_t* p) {
    return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

} // namespace

// With -256 the start is (-256 << 13) >> 4 = -131072, or -1 pixel, which cancels the pixel added
// afterwards. The remaining entries are zero.
std::array<int32_t, 29> registrationInfo() {
    std::array<int32_t, 29> info{};
    // libfreenect: dX0 = (dx_start << 13) >> 4, table value dX0 / 2^17, then it adds one pixel.
    info[kRegInfoDxStart] = -256;
    info[kRegInfoDyStart] = -256;
    return info;
}

DepthTables depthTables(const ZeroPlane& reported, int constShift) {
    DepthTables t;
    // libfreenect keeps the camera's values but for dcmos_rcmos_dist, which it sets to 2.4.
    const float emitter = reported.emitterDistCm;
    const float rcmos = 2.4f;
    const float refDist = reported.referenceDistMm;
    const float refPixel = reported.referencePixelSizeMm;

    for (int raw = 0; raw < 2048; ++raw) {
        // Each raw step is a quarter pixel: with constShift 200, raw 800 gives -0.375.
        const double fixedRefX = ((raw - (4.0 * constShift / 1.0)) / 4.0) - kS2dConstOffset;
        const double metric = fixedRefX * refPixel * 1.0;
        // Where metric is 0 this yields ten times refDist, so a reference of 120 reads as 1200 mm.
        t.rawToMm[std::size_t(raw)] =
            toUint16(10.0 * ((metric * refDist / (emitter - metric)) + refDist));
    }
    t.rawToMm[kRawNoValue] = 0;

    const uint32_t xScale = 1280 / 640;
    const double pixelSize = 1.0 / (refPixel * xScale * 10); // float product, as in C
    const double pixelsBetween = rcmos * pixelSize * 10;
    const double refInPixels = refDist * pixelSize * 10;
    t.mmToShift.assign(kMaxMm, 0);
    // Starts at 1 because current is a divisor; entry 0 stays 0. At the reference distance the
    // first term vanishes and the shift is about 0.375 * 256 = 96, less than a pixel.
    for (uint32_t i = 1; i < uint32_t(kMaxMm); ++i) {
        const double current = i * pixelSize;
        t.mmToShift[i] = toInt32(
            ((pixelsBetween * (current - refInPixels) / current) + kS2dConstOffset) * kRegScale);
    }

    // The usable raw range: from 0 while the distance does not fall and stays below the maximum.
    int last = 0;
    // Stopping at the first fall keeps the range sorted, which the single forward walk below
    // relies on.
    while (last + 1 < kRawNoValue &&
           t.rawToMm[std::size_t(last) + 1] >= t.rawToMm[std::size_t(last)] &&
           t.rawToMm[std::size_t(last) + 1] < kMaxMm)
        ++last;
    t.mmToRaw.assign(kMaxMm, kRawNoValue);
    int r = 0;
    for (int mm = 1; mm < kMaxMm; ++mm) {
        // r never moves back, as both mm and the distances rise. The <= also steps across equal
        // neighbours, where < would stick. Distances beyond either end of the range get the raw
        // value at that end.
        while (r < last && std::abs(int(t.rawToMm[std::size_t(r) + 1]) - mm) <=
                               std::abs(int(t.rawToMm[std::size_t(r)]) - mm))
            ++r;
        t.mmToRaw[std::size_t(mm)] = static_cast<uint16_t>(r);
    }
    return t;
}

// Packs high bit first and pads the last byte with zeros: 0x7ff and 0 at 11 bits become FF E0 00.
// Up to seven bits wait in the buffer, so bits must not exceed 25.
std::vector<uint8_t> packBits(const uint16_t* values, std::size_t n, int bits) {
    std::vector<uint8_t> out((n * std::size_t(bits) + 7) / 8, 0);
    uint32_t buffer = 0;
    int bitsIn = 0;
    std::size_t o = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        buffer = (buffer << bits) | (values[i] & mask);
        bitsIn += bits;
        while (bitsIn >= 8) {
            bitsIn -= 8;
            out[o++] = static_cast<uint8_t>(buffer >> bitsIn);
        }
        buffer &= (1u << bitsIn) - 1;
    }
    if (bitsIn > 0) out[o] = static_cast<uint8_t>(buffer << (8 - bitsIn));
    return out;
}

std::vector<uint8_t> encodeDepth11(const uint16_t* mm, const DepthTables& tables) {
    const std::vector<uint16_t> raw = rawFrame(mm, tables);
    return packBits(raw.data(), raw.size(), 11);
}

std::vector<uint8_t> encodeDepth10(const uint16_t* mm, const DepthTables& tables) {
    std::vector<uint16_t> raw = rawFrame(mm, tables);
    // The lowest bit is lost, so raw 1000 and 1001 both go out as 500.
    for (uint16_t& v : raw)
        v = static_cast<uint16_t>(v >> 1);
    return packBits(raw.data(), raw.size(), 10);
}

std::vector<uint16_t> registerDepth11(const uint8_t* packed, const DepthTables& t) {
    const std::vector<uint16_t> raw = unpack11(packed);
    std::vector<uint16_t> out(kPixels, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint16_t mm = t.rawToMm[raw[std::size_t(y) * kWidth + std::size_t(x)]];
            if (mm == 0 || mm >= kMaxMm) continue;
            // A sum of -256 or less becomes a huge unsigned number, so the one test below rejects
            // both sides; -255 to -1 truncates to column 0.
            const uint32_t nx =
                static_cast<uint32_t>((x * kRegScale + t.mmToShift[mm]) / kRegScale);
            if (nx >= uint32_t(kWidth)) continue;
            uint16_t& target = out[std::size_t(y) * kWidth + nx];
            // 0 marks a pixel not yet written, and those no depth pixel reaches keep it.
            if (target == 0 || target > mm) target = mm;
        }
    }
    return out;
}

std::vector<uint8_t> encodeBayer(const uint8_t* rgb, int w, int h) {
    std::vector<uint8_t> out(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const int sy = y * kHeight / h;
        for (int x = 0; x < w; ++x) {
            // Nearest source pixel, without blending: at twice kWidth, columns 6 and 7 both read
            // source column 3.
            const int sx = x * kWidth / w;
            const uint8_t* p = rgb + (std::size_t(sy) * kWidth + std::size_t(sx)) * 3;
            // Even rows G R G R, odd rows B G B G.
            const int channel = (y & 1) == 0 ? ((x & 1) == 0 ? 1 : 0) : ((x & 1) == 0 ? 2 : 1);
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = p[channel];
        }
    }
    return out;
}

std::vector<uint8_t> encodeInfrared10(const uint8_t* rgb) {
    constexpr int rows = 488;
    std::vector<uint16_t> values(std::size_t(kWidth) * rows);
    for (int y = 0; y < rows; ++y) {
        // Rows past the image repeat its last row.
        const int sy = std::min(y, kHeight - 1);
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t g = grayOf(rgb + (std::size_t(sy) * kWidth + std::size_t(x)) * 3);
            // Repeating the top two bits below spreads 8 bits over the full 10-bit range: 255
            // becomes 1023, and 128 becomes 514.
            values[std::size_t(y) * kWidth + std::size_t(x)] =
                static_cast<uint16_t>(g << 2 | g >> 6);
        }
    }
    return packBits(values.data(), values.size(), 10);
}

// Each pair of pixels becomes four bytes, U Y V Y, with chroma from the pair's average and luma of
// its own for each pixel. White gives luma 235 and chroma 128. kPixels must be even.
std::vector<uint8_t> encodeUyvy(const uint8_t* rgb) {
    std::vector<uint8_t> out(kPixels * 2);
    auto clamp = [](double v) {
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (std::size_t i = 0; i < kPixels; i += 2) {
        const uint8_t* a = rgb + i * 3;
        const uint8_t* b = a + 3;
        auto luma = [](const uint8_t* p) {
            return 16 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255;
        };
        const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
        out[i * 2] = clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255);
        out[i * 2 + 1] = clamp(luma(a));
        out[i * 2 + 2] = clamp(128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255);
        out[i * 2 + 3] = clamp(luma(b));
    }
    return out;
}

std::size_t frameAt(const std::vector<std::pair<double, std::size_t>>& times, double loopSeconds,
                    double elapsed) {
    const double t = std::fmod(elapsed, loopSeconds);
    std::size_t pick = times.front().second;
    for (const auto& [offset, index] : times) {
        if (offset > t) break;
        pick = index;
    }
    return pick;
}

} // namespace usbkinect
