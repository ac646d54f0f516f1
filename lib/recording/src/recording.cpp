/*
 * Converts recordings between directories on disk and frames in memory. Reader::open reads the two
 * text files, checks the header and length of each listed image, and keeps its results only when
 * everything passed; readDepth and readColour then load one frame per call. Writer goes the other
 * way: open must succeed first, then each write encodes a frame, stores its file and appends its
 * name to INDEX.txt. Both sides share the name, header and device formats defined here, so a
 * change to a formatter needs the matching change in its parser. Errors travel up as text, with
 * outer functions putting the file or line in front.
 */
#include "recording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace recording {
namespace {

constexpr long kMaxSide = 16384;
// Nine digits give at most 999999999, which fits a 32-bit long, so readHeaderNumber cannot
// overflow while it accumulates.
constexpr int kMaxDigits = 9;

// Takes an unsigned byte and ignores the locale, so the same six characters count as blanks on
// every system. Callers with plain char must cast first.
bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips whitespace and '#' comments (to the end of the line) between header fields.
void skipSpaceAndComments(const std::uint8_t* data, std::size_t size, std::size_t& pos) {
    while (pos < size) {
        if (isSpace(data[pos])) {
            ++pos;
        } else if (data[pos] == '#') {
            // Stops on the line end without consuming it; the whitespace branch takes it on the
            // next turn, and another comment may follow directly.
            while (pos < size && data[pos] != '\n' && data[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
}

// Reads one decimal header field and leaves pos on the byte just after its last digit. Success
// means that this byte exists, which is what lets parseHeader look at data[pos] after maxval
// without a bounds check of its own. value is set only on success, but pos moves either way.
bool readHeaderNumber(const std::uint8_t* data, std::size_t size, std::size_t& pos,
                      const char* what, long& value, std::string& error) {
    std::size_t before = pos;
    skipSpaceAndComments(data, size, pos);
    if (pos >= size) {
        error = std::string("truncated header: no ") + what;
        return false;
    }
    // Nothing was skipped, so the field touches what came before it: "P5640" fails here for the
    // width, and "640x480" fails for the height because the width stopped at the x.
    if (pos == before) {
        error = std::string("malformed header: no blank before ") + what;
        return false;
    }
    long v = 0;
    int digits = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
        // The tenth digit is refused before it is added. Leading zeros count as digits too, so
        // 0000000640 is rejected although its value is small.
        if (++digits > kMaxDigits) {
            error = std::string("absurd ") + what + " in header";
            return false;
        }
        v = v * 10 + (data[pos] - '0');
        ++pos;
    }
    if (digits == 0) {
        error = std::string("malformed header: ") + what + " is not a number";
        return false;
    }
    if (pos >= size) {
        error = std::string("truncated header after ") + what;
        return false;
    }
    value = v;
    return true;
}

const char* kindName(FrameKind kind) {
    return kind == FrameKind::Depth ? "depth" : "colour";
}

// Narrows what parseHeader lets through, which is either format at many sizes, to the one shape a
// recording holds for this kind of frame.
bool checkFrameHeader(const ImageHeader& h, FrameKind kind, std::string& error) {
    const char want = kind == FrameKind::Depth ? '5' : '6';
    if (h.magic != want) {
        error = std::string("not a ") + (kind == FrameKind::Depth ? "P5 depth" : "P6 colour") +
                " image (found P" + h.magic + ")";
        return false;
    }
    if (h.width != kWidth || h.height != kHeight) {
        error = "wrong size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                ", expected 640x480";
        return false;
    }
    // A PGM with a maxval below 256 stores one byte per sample, while the depth code reads two, so
    // such a file must not get any further.
    if (kind == FrameKind::Depth && h.maxval < 256) {
        error = "depth maxval " + std::to_string(h.maxval) + " is not 16-bit (256..65535)";
        return false;
    }
    if (kind == FrameKind::Colour && h.maxval != 255) {
        error = "colour maxval " + std::to_string(h.maxval) + ", expected 255";
        return false;
    }
    return true;
}

// Demands an exact length, neither short nor long. The usual depth header "P5\n640 480\n65535\n"
// takes 17 bytes, so its file must have 17 + 614400 = 614417 bytes.
bool checkDataSize(const ImageHeader& h, std::size_t fileSize, FrameKind kind, std::string& error) {
    const std::size_t want = h.dataOffset + pixelDataBytes(kind);
    if (fileSize < want) {
        // The std::min keeps the unsigned subtraction from wrapping when the file is shorter than
        // its own header offset; the message then says 0 bytes.
        error = "truncated " + std::string(kindName(kind)) +
                " data: " + std::to_string(fileSize - std::min(fileSize, h.dataOffset)) +
                " bytes, expected " + std::to_string(pixelDataBytes(kind));
        return false;
    }
    if (fileSize > want) {
        error = std::to_string(fileSize - want) + " unexpected bytes after the pixel data";
        return false;
    }
    return true;
}

std::string header(char magic, int maxval) {
    return "P" + std::string(1, magic) + "\n" + std::to_string(kWidth) + " " +
           std::to_string(kHeight) + "\n" + std::to_string(maxval) + "\n";
}

// Also strips '\r', so text files with Windows line ends parse like the others. Text made only of
// blanks gives an empty string.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<std::uint8_t>(s[b])))
        ++b;
    while (e > b && isSpace(static_cast<std::uint8_t>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Accepts the text only if from_chars consumes all of it: "7.5" passes, "7.5cm" stops at the c and
// fails, and so does empty text. The locale plays no part, so the decimal sign is a point
// everywhere. out stays untouched on failure.
bool parseFloatValue(const std::string& text, float& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    float v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    // from_chars also understands "inf" and "nan", hence the separate check for a finite value.
    if (ec != std::errc() || ptr != last || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Without a precision argument to_chars writes the shortest text that reads back to the same
// float, so 0.1042f becomes "0.1042" and parseFloatValue restores it exactly.
std::string formatFloat(float v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

// Checks a listed frame file by its header and length alone, without loading the pixels, so that
// Reader::open can go through a long recording quickly. Sample values are not looked at here;
// parseDepth does that when the frame is read.
bool fileHeader(const std::string& path, FrameKind kind, std::string& error) {
    std::error_code ec;
    // A FIFO or a device has no size to check (and a FIFO's read would wait for a writer).
    const fs::file_type type = fs::status(path, ec).type();
    // A missing file or a failed status passes this test on purpose: file_size below then fails
    // and supplies the system's own reason for the message.
    if (type != fs::file_type::regular && type != fs::file_type::not_found && !ec) {
        error = path +
                (type == fs::file_type::directory ? " is a directory" : " is not a regular file");
        return false;
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // The whole header, comments included, has to end within these bytes; a longer one is reported
    // as truncated.
    std::uint8_t buf[4096];
    in.read(reinterpret_cast<char*>(buf), sizeof buf);
    const auto got = static_cast<std::size_t>(in.gcount());
    ImageHeader h;
    // parseHeader sees only the bytes read, whereas checkDataSize needs the length of the whole
    // file, so the two calls get different sizes.
    if (!parseHeader(buf, got, h, error) || !checkFrameHeader(h, kind, error) ||
        !checkDataSize(h, static_cast<std::size_t>(size), kind, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace

// Reads the magic, then width, height and maxval in the order the format fixes, each call
// continuing at the pos the last one left. Fields of h are filled along the way, so h is
// meaningful only when the result is true.
bool parseHeader(const std::uint8_t* data, std::size_t size, ImageHeader& h, std::string& error) {
    if (size < 2) {
        error = "truncated header: no magic number";
        return false;
    }
    if (data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        error = "malformed header: not a binary PGM (P5) or PPM (P6) file";
        return false;
    }
    h.magic = static_cast<char>(data[1]);
    std::size_t pos = 2;
    if (!readHeaderNumber(data, size, pos, "width", h.width, error) ||
        !readHeaderNumber(data, size, pos, "height", h.height, error) ||
        !readHeaderNumber(data, size, pos, "maxval", h.maxval, error))
        return false;
    if (h.width < 1 || h.height < 1 || h.width > kMaxSide || h.height > kMaxSide) {
        error = "absurd image size " + std::to_string(h.width) + "x" + std::to_string(h.height);
        return false;
    }
    if (h.maxval < 1 || h.maxval > 65535) {
        error = "absurd maxval " + std::to_string(h.maxval) + " (must be 1..65535)";
        return false;
    }
    // Exactly one whitespace byte separates maxval from the pixel data.
    if (!isSpace(data[pos])) {
        error = "malformed header: no blank after maxval";
        return false;
    }
    // Just one byte is skipped because the first pixel byte may itself have the value of a blank.
    // For "P5\n640 480\n65535\n" the offset is 17. It can equal size when no pixels follow, which
    // checkDataSize catches.
    h.dataOffset = pos + 1;
    return true;
}

std::size_t pixelDataBytes(FrameKind kind) {
    return kind == FrameKind::Depth ? kDepthBytes : kColourBytes;
}

// Checks header and length before touching out. A sample above maxval is found only during the
// loop, so after that failure out is already resized and partly overwritten; use it only when the
// result is true.
bool parseDepth(const std::uint8_t* data, std::size_t size, std::vector<std::uint16_t>& out,
                std::string& error) {
    ImageHeader h;
    if (!parseHeader(data, size, h, error) || !checkFrameHeader(h, FrameKind::Depth, error) ||
        !checkDataSize(h, size, FrameKind::Depth, error))
        return false;
    out.resize(kPixels);
    const std::uint8_t* p = data + h.dataOffset;
    for (std::size_t i = 0; i < kPixels; ++i) {
        // The high byte comes first: 0x03 0xE8 gives 3 * 256 + 232 = 1000 mm. Building the value
        // by shifts makes the result independent of the host's byte order.
        const std::uint16_t v = static_cast<std::uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
        // Only a maxval below 65535 can trigger this, as a 16-bit sample cannot exceed that.
        if (v > h.maxval) {
            error = "depth sample " + std::to_string(v) + " above maxval " +
                    std::to_string(h.maxval) + " at pixel " + std::to_string(i);
            return false;
        }
        out[i] = v;
    }
    return true;
}

bool parseColour(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                 std::string& error) {
    ImageHeader h;
    if (!parseHeader(data, size, h, error) || !checkFrameHeader(h, FrameKind::Colour, error) ||
        !checkDataSize(h, size, FrameKind::Colour, error))
        return false;
    // checkDataSize has established that exactly kColourBytes bytes follow dataOffset, so this
    // copy stays inside the input. Before that point out is left alone.
    out.assign(data + h.dataOffset, data + h.dataOffset + kColourBytes);
    return true;
}

// Declares maxval 65535 whatever the content, so every uint16_t value is one that parseDepth
// accepts. Samples are written high byte first to match it: 1000 becomes 0x03 0xE8.
std::string encodeDepth(const std::uint16_t* mm) {
    std::string s = header('5', 65535);
    const std::size_t off = s.size();
    s.resize(off + kDepthBytes);
    for (std::size_t i = 0; i < kPixels; ++i) {
        s[off + 2 * i] = static_cast<char>(mm[i] >> 8);
        s[off + 2 * i + 1] = static_cast<char>(mm[i] & 0xff);
    }
    return s;
}

std::string encodeColour(const std::uint8_t* rgb) {
    std::string s = header('6', 255);
    s.append(reinterpret_cast<const char*>(rgb), kColourBytes);
    return s;
}

// Splits a name into kind, time and number. For "d-12.500000-7.pgm" the stem is "12.500000-7", its
// last dash is at index 9, the time is 12.5 and the number 7. out is assigned only after the last
// check, so a refused name leaves it unchanged.
bool parseFrameName(const std::string& file, FrameName& out, std::string& error) {
    const auto fail = [&](const char* why) {
        error = "bad frame name \"" + file + "\": " + why;
        return false;
    };
    // Reader appends this name to the recording's directory, so a separator in it would let
    // INDEX.txt point at files elsewhere.
    if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos)
        return fail("must be a bare file name");
    // The length test comes first because file[1], size() - 4 and size() - 6 all rely on it; on a
    // very short name the subtractions would wrap.
    if (file.size() < 10 || file[1] != '-')
        return fail("expected d-<time>-<n>.pgm or r-<time>-<n>.ppm");
    FrameKind kind;
    std::string ext;
    if (file[0] == 'd') {
        kind = FrameKind::Depth;
        ext = ".pgm";
    } else if (file[0] == 'r') {
        kind = FrameKind::Colour;
        ext = ".ppm";
    } else {
        return fail("unknown frame kind (d for depth, r for colour)");
    }
    if (file.compare(file.size() - 4, 4, ext) != 0) return fail("wrong extension for its kind");
    const std::string stem = file.substr(2, file.size() - 6);
    // The last dash divides time from number. A negative time such as "-5-3" therefore splits into
    // "-5" and "3" and is refused below for being negative.
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == stem.size())
        return fail("expected <time>-<n>");
    double time = 0;
    {
        const char* first = stem.data();
        const char* last = first + dash;
        // The fixed format stops at an exponent, so "1e3" leaves ptr short of last and fails. It
        // still accepts "inf" and "nan", which the finite check refuses.
        auto [ptr, ec] = std::from_chars(first, last, time, std::chars_format::fixed);
        if (ec != std::errc() || ptr != last || !std::isfinite(time) || time < 0)
            return fail("time is not a non-negative number of seconds written in plain decimals "
                        "(such as 12.5, no exponent)");
    }
    std::uint64_t number = 0;
    {
        const char* first = stem.data() + dash + 1;
        const char* last = stem.data() + stem.size();
        // Parsing into an unsigned type refuses a minus sign, and a number too large for 64 bits
        // comes back as an error instead of wrapping.
        auto [ptr, ec] = std::from_chars(first, last, number);
        if (ec != std::errc() || ptr != last) return fail("frame number is not a whole number");
    }
    out.kind = kind;
    out.time = time;
    out.number = number;
    out.file = file;
    return true;
}

// Six decimals keep microseconds, the step to which writeFrame rounds. Depth at 12.5 s with number
// 7 gives "d-12.500000-7.pgm".
std::string formatFrameName(FrameKind kind, double time, std::uint64_t number) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c-%.6f-%llu.%s", kind == FrameKind::Depth ? 'd' : 'r', time,
                  static_cast<unsigned long long>(number),
                  kind == FrameKind::Depth ? "pgm" : "ppm");
    return buf;
}

namespace {
// Calls visit(line number, trimmed line) for every line that is neither blank nor a # comment;
// stops and returns false as soon as visit returns false.
template <class Visit> bool forEachContentLine(const std::string& text, Visit visit) {
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        // If the last line has no newline, end is text.size() and pos lands one past it, which
        // still ends the loop.
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the numbers in error messages
        // match the lines of the file.
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        if (!visit(lineNo, line)) return false;
    }
    return true;
}
} // namespace

// Builds the list in a local vector and moves it to out only when every line passed, so a refused
// index leaves out as it was. Each line goes through the name, order, span and duplicate checks in
// turn, and the first failure ends the scan.
bool parseIndex(const std::string& text, std::vector<FrameName>& out, std::string& error) {
    std::vector<FrameName> frames;
    std::set<std::string> seen;
    const bool ok = forEachContentLine(text, [&](int lineNo, const std::string& line) {
        FrameName f;
        if (!parseFrameName(line, f, error)) {
            error = "INDEX.txt line " + std::to_string(lineNo) + ": " + error;
            return false;
        }
        // Comparing with the previous frame is enough to keep the whole list sorted. Equal times
        // are allowed, since a depth and a colour frame may share one.
        if (!frames.empty() && f.time < frames.back().time) {
            error = "INDEX.txt line " + std::to_string(lineNo) + ": time goes backwards";
            return false;
        }
        // As the times are sorted, the first frame has the smallest, so this difference is the
        // full span so far.
        if (!frames.empty() && f.time - frames.front().time > kMaxSpanSeconds) {
            error = "INDEX.txt line " + std::to_string(lineNo) + ": " + f.file +
                    " comes more than " + std::to_string(static_cast<long>(kMaxSpanSeconds)) +
                    " seconds after the first frame";
            return false;
        }
        // Duplicates are compared as text, not by time and number: d-1.0-3.pgm and d-1.00-3.pgm
        // count as two files.
        if (!seen.insert(f.file).second) {
            error = "INDEX.txt line " + std::to_string(lineNo) + ": " + f.file + " listed twice";
            return false;
        }
        frames.push_back(std::move(f));
        return true;
    });
    if (!ok) return false;
    if (frames.empty()) {
        error = "INDEX.txt lists no frames";
        return false;
    }
    out = std::move(frames);
    return true;
}

// Expects frames in time order, as parseIndex delivers them. With depth at 0, 0.05 and 0.1 s and
// colour at 0 and 0.1 s, the span is 0.1, the longer stream has 3 frames and thus 2 intervals of
// 0.05, and the result is 0.15 s.
double loopSeconds(const std::vector<FrameName>& frames) {
    constexpr double kDefaultInterval = 1.0 / 30;
    if (frames.empty()) return kDefaultInterval;
    const double span = frames.back().time - frames.front().time;
    const auto depth = static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(),
                      [](const FrameName& f) { return f.kind == FrameKind::Depth; }));
    const std::size_t longest = std::max(depth, frames.size() - depth);
    // n frames enclose n - 1 intervals; the test for more than one frame also avoids dividing by
    // zero.
    const double interval = longest > 1 ? span / double(longest - 1) : kDefaultInterval;
    // Frames that all share one time give an interval of 0. The default replaces it, so a loop
    // over sorted frames never lasts zero seconds.
    return span + (interval > 0 ? interval : kDefaultInterval);
}

// Starts from the defaults and overwrites what the text names, so empty text is valid. A repeated
// key is not an error: the later line wins. out changes only on success.
bool parseDeviceInfo(const std::string& text, DeviceInfo& out, std::string& error) {
    DeviceInfo info;
    const bool ok = forEachContentLine(text, [&](int lineNo, const std::string& line) {
        const auto where = "device.txt line " + std::to_string(lineNo) + ": ";
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = where + "expected key=value";
            return false;
        }
        // Only the first '=' separates, so "serial=A=1" yields the value "A=1". Blanks around the
        // key and value are dropped.
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "serial") {
            // Refuses blanks, control characters and bytes outside ASCII, whether char is signed
            // or not. This keeps an accepted serial on one line, unchanged by trimming, when
            // formatDeviceInfo writes it out.
            const bool printable =
                std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 127; });
            if (value.empty() || value.size() > 64 || !printable) {
                error = where + "serial must be 1..64 printable characters";
                return false;
            }
            info.serial = value;
            return true;
        }
        // Points at the member to fill, so the four measurements share one parse and range check;
        // null after the chain means an unknown key.
        float* field = nullptr;
        if (key == "emitter_dist_cm")
            field = &info.emitterDistCm;
        else if (key == "camera_dist_cm")
            field = &info.cameraDistCm;
        else if (key == "zero_plane_pixel_size_mm")
            field = &info.zeroPlanePixelSizeMm;
        else if (key == "zero_plane_dist_mm")
            field = &info.zeroPlaneDistMm;
        if (!field) {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        // The value is stored before its sign is checked, which does no harm because info is
        // dropped on failure.
        if (!parseFloatValue(value, *field) || *field <= 0) {
            error = where + key + " must be a positive number";
            return false;
        }
        return true;
    });
    if (!ok) return false;
    out = info;
    return true;
}

// The keys must be spelled as parseDeviceInfo expects them. A name changed only here would be
// refused there as unknown, and new recordings would no longer open.
std::string formatDeviceInfo(const DeviceInfo& info) {
    return "serial=" + info.serial + "\nemitter_dist_cm=" + formatFloat(info.emitterDistCm) +
           "\ncamera_dist_cm=" + formatFloat(info.cameraDistCm) +
           "\nzero_plane_pixel_size_mm=" + formatFloat(info.zeroPlanePixelSizeMm) +
           "\nzero_plane_dist_mm=" + formatFloat(info.zeroPlaneDistMm) + "\n";
}

bool readFile(const std::string& path, std::string& out, std::string& error, std::size_t maxBytes) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        error = "missing file " + path;
        return false;
    }
    if (status.type() != fs::file_type::regular) {
        error = path + (status.type() == fs::file_type::directory ? " is a directory"
                                                                  : " is not a regular file");
        return false;
    }
    const auto size = fs::file_size(path, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > maxBytes) {
        error = ec ? "cannot read " + path + ": " + ec.message() : path + " is too large";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string s(static_cast<std::size_t>(size), '\0');
    // An empty file reads zero bytes and succeeds with an empty string. A file that shrank since
    // its size was taken fails here rather than returning padding zeros.
    if (!in || !in.read(s.data(), static_cast<std::streamsize>(s.size()))) {
        error = "cannot read " + path;
        return false;
    }
    out = std::move(s);
    return true;
}

// Clears the previous state first, so a failed open leaves a reader without frames even if an
// earlier one succeeded. Everything is then gathered in locals and stored at the very end.
bool Reader::open(const std::string& dir, std::string& error) {
    dir_.clear();
    frames_.clear();
    device_ = DeviceInfo();
    std::error_code ec;
    if (dir.empty() || !fs::exists(dir, ec)) {
        error = "recording directory \"" + dir + "\" does not exist";
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = "recording directory \"" + dir + "\" is not a directory";
        return false;
    }
    DeviceInfo info;
    const std::string devicePath = dir + "/device.txt";
    // Without a device.txt, info simply keeps the defaults; a file that is there but does not
    // parse stops the open.
    if (fs::exists(devicePath, ec)) {
        std::string text;
        if (!readFile(devicePath, text, error, 1u << 16)) return false;
        if (!parseDeviceInfo(text, info, error)) return false;
    }
    std::string indexText;
    if (!readFile(dir + "/INDEX.txt", indexText, error, 16u << 20)) return false;
    std::vector<FrameName> frames;
    if (!parseIndex(indexText, frames, error)) return false;
    // Costs one short read per listed frame, and the first bad file refuses the whole recording.
    for (const auto& f : frames)
        if (!fileHeader(dir + "/" + f.file, f.kind, error)) return false;
    // The replay delivers both streams, as a sensor does; with one of them missing the
    // program would wait for frames that never come.
    const auto depthFrames = std::count_if(frames.begin(), frames.end(), [](const FrameName& f) {
        return f.kind == FrameKind::Depth;
    });
    if (depthFrames == 0 || depthFrames == static_cast<long>(frames.size())) {
        error = std::string("INDEX.txt lists only ") + (depthFrames == 0 ? "colour" : "depth") +
                " frames: a recording holds both depth and colour frames";
        return false;
    }
    // Kept absolute: the program may change its working directory after the recording opens.
    const fs::path absolute = fs::absolute(dir, ec);
    if (ec) {
        error = "cannot resolve " + dir + ": " + ec.message();
        return false;
    }
    dir_ = absolute.string();
    device_ = info;
    frames_ = std::move(frames);
    return true;
}

namespace {
// Reads one frame file of the expected kind and parses it, naming the file in any error.
template <class Pixel, class Parse>
bool readFrameFile(const std::string& dir, const FrameName& frame, FrameKind kind,
                   const char* kindName, Parse parse, std::vector<Pixel>& out, std::string& error) {
    std::string bytes;
    // Compared before any file access, so asking for depth with a colour entry fails with a clear
    // message instead of a header error.
    if (frame.kind != kind) {
        error = frame.file + " is not a " + kindName + " frame";
        return false;
    }
    if (!readFile(dir + "/" + frame.file, bytes, error)) return false;
    if (!parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out, error)) {
        error = frame.file + ": " + error;
        return false;
    }
    return true;
}
} // namespace

// Loads the file from disk on each call and keeps nothing, so the caller owns the only copy of the
// pixels.
bool Reader::readDepth(const FrameName& frame, std::vector<std::uint16_t>& out,
                       std::string& error) const {
    return readFrameFile(dir_, frame, FrameKind::Depth, "depth", parseDepth, out, error);
}

bool Reader::readColour(const FrameName& frame, std::vector<std::uint8_t>& out,
                        std::string& error) const {
    return readFrameFile(dir_, frame, FrameKind::Colour, "colour", parseColour, out, error);
}

// Prepares a directory for writeFrame. One that exists already is accepted as long as it has no
// INDEX.txt; a device.txt found there is replaced.
bool Writer::open(const std::string& dir, const DeviceInfo& info, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    if (fs::exists(dir + "/INDEX.txt", ec)) {
        error = dir + " already holds a recording (INDEX.txt exists)";
        return false;
    }
    // Frames go into this directory even if the working directory changes meanwhile.
    const std::string absolute = fs::absolute(dir, ec).string();
    if (ec) {
        error = "cannot resolve " + dir + ": " + ec.message();
        return false;
    }
    std::ofstream device(absolute + "/device.txt", std::ios::binary | std::ios::trunc);
    device << formatDeviceInfo(info);
    // Closing before the test flushes the buffer, so a write error such as a full disk shows up in
    // the stream state now.
    device.close();
    if (!device) {
        error = "cannot write " + dir + "/device.txt";
        return false;
    }
    // Created last, so that an INDEX.txt is present only once device.txt has been written
    // completely.
    index_.open(absolute + "/INDEX.txt", std::ios::binary | std::ios::trunc);
    if (!index_) {
        error = "cannot write " + dir + "/INDEX.txt";
        return false;
    }
    dir_ = absolute;
    lastTime_ = 0.0;
    depthCount_ = colourCount_ = 0;
    return true;
}

bool Writer::writeDepth(double time, const std::uint16_t* mm, std::string& error) {
    return writeFrame(FrameKind::Depth, time, encodeDepth(mm), error);
}

bool Writer::writeColour(double time, const std::uint8_t* rgb, std::string& error) {
    return writeFrame(FrameKind::Colour, time, encodeColour(rgb), error);
}

// Stores the image, then lists it, then advances the state, in that order. If a step fails, the
// counter stays put and the next frame of that stream takes the same number.
bool Writer::writeFrame(FrameKind kind, double time, const std::string& bytes, std::string& error) {
    if (!index_.is_open()) {
        error = "recording not open";
        return false;
    }
    // NaN is not less than zero, so the sign test alone would let it through.
    if (!std::isfinite(time) || time < 0) {
        error = "frame time must be a non-negative number of seconds";
        return false;
    }
    // Names keep microseconds; never let a rounded time step back behind the previous one.
    time = std::max(std::round(time * 1e6) / 1e6, lastTime_);
    // A reference, so the counter that numbers this frame is also the one advanced at the end;
    // each stream counts from 0 on its own.
    std::uint64_t& count = kind == FrameKind::Depth ? depthCount_ : colourCount_;
    // Uses the adjusted time: if the last frame was at 2.5 s and a colour frame arrives stamped
    // 2.48, it is named r-2.500000-<n>.ppm, which keeps the index acceptable to parseIndex.
    const std::string name = formatFrameName(kind, time, count);
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        // A frame cut short (a full disk) is not listed; it must not stay beside what is.
        std::error_code ignored;
        fs::remove(path, ignored);
        error = "cannot write " + path;
        return false;
    }
    index_ << name << '\n';
    index_.flush();
    // A stream that failed once stays failed, so later frames are refused too and no line can
    // follow a broken one.
    if (!index_) {
        error = "cannot write " + dir_ + "/INDEX.txt";
        return false;
    }
    lastTime_ = time;
    ++count;
    return true;
}

} // namespace recording
