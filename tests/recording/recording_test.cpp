/*
 * Checks the on-disk format of a recording, first piece by piece in memory and then as a folder.
 * The in-memory tests encode, format or parse images, frame names, the index and the device file,
 * and look for a telling part of the message when input is refused. The RecordingDir tests write a
 * small sample with Writer, damage or move parts of it, and open it with Reader. Pixel data comes
 * from seeded generators, so a test can make the expected frame again and need not keep it.
 */
#include "recording.h"
#include "temp_dir.h"
#include "test_names.h"
#include "working_directory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace recording;

namespace {

// The same seed gives the same frame, as the standard fixes the output of mt19937. The first two
// samples are forced to the ends of the 16-bit range, so both are covered whatever the seed.
std::vector<std::uint16_t> depthPattern(unsigned seed) {
    std::vector<std::uint16_t> d(kPixels);
    std::mt19937 rng(seed);
    for (auto& v : d)
        v = static_cast<std::uint16_t>(rng());
    d[0] = 0;
    d[1] = 65535;
    d[2] = 0x0102; // byte order shows
    return d;
}

std::vector<std::uint8_t> colourPattern(unsigned seed) {
    std::vector<std::uint8_t> c(kColourBytes);
    std::mt19937 rng(seed);
    for (auto& v : c)
        v = static_cast<std::uint8_t>(rng());
    return c;
}

// Only a view of the string for the parsers: it is valid as long as the string lives and is not
// changed.
const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next step sees the full text. Binary mode keeps line ends as given.
void writeText(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

} // namespace

TEST(RecordingImage, DepthRoundTripIsBigEndianAndExact) {
    const auto d = depthPattern(1);
    const std::string file = encodeDepth(d.data());
    ASSERT_EQ(file.rfind("P5\n640 480\n65535\n", 0), 0u);
    // Pixels fill the end of the file, so counting back from its size finds them without measuring
    // the header. Sample 2 then sits at bytes 4 and 5, and 0x0102 must appear with 0x01 first.
    const std::size_t off = file.size() - kDepthBytes;
    EXPECT_EQ(static_cast<unsigned char>(file[off + 4]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(file[off + 5]), 0x02);
    std::vector<std::uint16_t> back;
    std::string error;
    ASSERT_TRUE(parseDepth(bytes(file), file.size(), back, error)) << error;
    EXPECT_EQ(back, d);
}

TEST(RecordingImage, ColourRoundTripIsExact) {
    const auto c = colourPattern(2);
    const std::string file = encodeColour(c.data());
    std::vector<std::uint8_t> back;
    std::string error;
    ASSERT_TRUE(parseColour(bytes(file), file.size(), back, error)) << error;
    EXPECT_EQ(back, c);
}

TEST(RecordingImage, HeaderCommentsAndOtherBlanksAreAccepted) {
    // Mixes a comment after the magic, a tab, a CRLF and a comment line of its own; the single
    // newline after 4000 ends the header.
    std::string file = "P5 # made by hand\n640\t480\r\n# depth in mm\n4000\n";
    file.append(kDepthBytes, '\0');
    // The last byte is the low half of the last sample, giving 0x0007 = 7. Read in the other byte
    // order it would be 0x0700 = 1792, which is also below the maxval and would only show in the
    // comparison.
    file[file.size() - 1] = 7;
    std::vector<std::uint16_t> back;
    std::string error;
    ASSERT_TRUE(parseDepth(bytes(file), file.size(), back, error)) << error;
    EXPECT_EQ(back.back(), 7);
}

// One malformed image and a part of the message it must give. The depth flag picks the parser, not
// the header, so a case can hand a colour header to the depth parser.
struct BadImage {
    const char* name;
    bool depth;
    std::string header; // pixel data of the right size is appended unless dataBytes says
    long dataBytes;     // -1: the right amount for the kind
    const char* errorPart;
};

// Keeps ctest's listing to the case name instead of a dump of the whole record.
void PrintTo(const BadImage& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; it only carries the parameter, so that the cases run and are reported
// as separate tests.
class RecordingBadImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(RecordingBadImage, IsRefusedWithAClearError) {
    const BadImage& c = GetParam();
    std::string file = c.header;
    const std::size_t want = c.depth ? kDepthBytes : kColourBytes;
    // A negative count appends the full amount, 614400 bytes for depth or 921600 for colour, which
    // leaves the header as the only thing wrong. Zero bytes are enough because these images must
    // fail before their content matters.
    file.append(c.dataBytes < 0 ? want : static_cast<std::size_t>(c.dataBytes), '\0');
    std::string error;
    bool ok;
    if (c.depth) {
        std::vector<std::uint16_t> out;
        ok = parseDepth(bytes(file), file.size(), out, error);
    } else {
        std::vector<std::uint8_t> out;
        ok = parseColour(bytes(file), file.size(), out, error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
}

// The sizes sit next to the exact ones: 614399 and 614401 around 640 * 480 * 2, 921599 and 921601
// around 640 * 480 * 3. For the missing blank after maxval, the byte that follows 65535 is the
// first zero of the pixel data, which is neither a digit nor a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingBadImage,
    ::testing::Values(
        BadImage{"Empty", true, "", 0, "no magic"},
        BadImage{"AsciiPgm", true, "P2\n640 480\n65535\n", -1, "not a binary"},
        BadImage{"MagicOnly", true, "P5", 0, "truncated header: no width"},
        BadImage{"NoMaxval", true, "P5\n640 480", 0, "truncated header after height"},
        BadImage{"LetterForWidth", true, "P5\nabc 480\n65535\n", -1, "width is not a number"},
        BadImage{"HugeWidth", true, "P5\n99999999999 480\n65535\n", -1, "absurd width"},
        BadImage{"BigButNotHuge", true, "P5\n100000 480\n65535\n", -1, "absurd image size"},
        BadImage{"ZeroHeight", true, "P5\n640 0\n65535\n", -1, "absurd image size"},
        BadImage{"MaxvalZero", true, "P5\n640 480\n0\n", -1, "absurd maxval"},
        BadImage{"MaxvalTooBig", true, "P5\n640 480\n70000\n", -1, "absurd maxval"},
        BadImage{"WrongSize", true, "P5\n320 240\n65535\n", -1, "wrong size 320x240"},
        BadImage{"EightBitDepth", true, "P5\n640 480\n255\n", -1, "not 16-bit"},
        BadImage{"ColourAsDepth", true, "P6\n640 480\n65535\n", -1, "not a P5 depth"},
        BadImage{"TruncatedDepth", true, "P5\n640 480\n65535\n", 1000, "truncated depth data"},
        BadImage{"DepthOneByteShort", true, "P5\n640 480\n65535\n", 614399,
                 "truncated depth data: 614399 bytes"},
        BadImage{"TrailingBytes", true, "P5\n640 480\n65535\n", 614401, "unexpected bytes"},
        BadImage{"NoBlankAfterMaxval", true, "P5\n640 480\n65535", -1, "no blank after maxval"},
        BadImage{"ColourMaxval", false, "P6\n640 480\n65535\n", -1, "colour maxval 65535"},
        BadImage{"DepthAsColour", false, "P5\n640 480\n255\n", -1, "not a P6 colour"},
        BadImage{"TruncatedColour", false, "P6\n640 480\n255\n", 10, "truncated colour data"},
        BadImage{"ColourOneByteShort", false, "P6\n640 480\n255\n", 921599,
                 "truncated colour data: 921599 bytes"},
        BadImage{"ColourOneByteLong", false, "P6\n640 480\n255\n", 921601, "1 unexpected bytes"}),
    CaseName());

TEST(RecordingImage, DepthSampleAboveMaxvalIsRefused) {
    std::string file = "P5\n640 480\n4000\n";
    file.append(kDepthBytes, '\0');
    // Uses the last sample and exceeds the maxval by just one, so the check has to reach the end
    // of the data and allow no slack.
    file[file.size() - 2] = static_cast<char>(0x0f); // 0x0fa1 = 4001
    file[file.size() - 1] = static_cast<char>(0xa1);
    std::vector<std::uint16_t> out;
    std::string error;
    EXPECT_FALSE(parseDepth(bytes(file), file.size(), out, error));
    EXPECT_NE(error.find("above maxval"), std::string::npos) << error;
}

TEST(RecordingNames, FormatAndParseRoundTrip) {
    // A double near 1.29e9 has steps of about 2.4e-7, finer than the six decimals of the name, so
    // the time survives being written and parsed.
    const std::string d = formatFrameName(FrameKind::Depth, 1294183348.152844, 17);
    EXPECT_EQ(d, "d-1294183348.152844-17.pgm");
    FrameName f;
    std::string error;
    ASSERT_TRUE(parseFrameName(d, f, error)) << error;
    EXPECT_EQ(f.kind, FrameKind::Depth);
    EXPECT_DOUBLE_EQ(f.time, 1294183348.152844);
    EXPECT_EQ(f.number, 17u);
    // Parses into the same FrameName as before, so the kind and file left by the depth name must
    // be replaced. The time is padded to six decimals: 0.0333 becomes 0.033300.
    ASSERT_TRUE(parseFrameName(formatFrameName(FrameKind::Colour, 0.0333, 0), f, error));
    EXPECT_EQ(f.kind, FrameKind::Colour);
    EXPECT_EQ(f.file, "r-0.033300-0.ppm");
}

TEST(RecordingNames, BadNamesAreRefused) {
    // Covers a letter that does not fit its extension, a missing number, a negative or non-numeric
    // time, and text before or after an otherwise good name. The name with "../" matters because
    // index entries are looked up inside the recording folder.
    for (const char* bad : {"", "d-1.0-1.ppm", "r-1.0-1.pgm", "a-1.0-1.dump", "d-1.0.pgm",
                            "d--1.0-1.pgm", "d-x-1.pgm", "d-1.0-y.pgm", "d-1e5-1.pgm",
                            "../d-1.0-1.pgm", "d-1.0-1.pgm.bak", "d-inf-1.pgm"}) {
        FrameName f;
        std::string error;
        EXPECT_FALSE(parseFrameName(bad, f, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // A time in exponent form is a number, but not in the form the names are written in.
    FrameName f;
    std::string error;
    EXPECT_FALSE(parseFrameName("d-1e9-0.pgm", f, error));
    EXPECT_NE(error.find("plain decimals"), std::string::npos) << error;
}

TEST(RecordingIndex, ParsesInOrderSkippingBlanksAndComments) {
    std::vector<FrameName> frames;
    std::string error;
    // The last line has no newline and must still count as a frame.
    ASSERT_TRUE(parseIndex("# demo\nd-1.000000-0.pgm\r\n\nr-1.010000-0.ppm\nd-1.033000-1.pgm",
                           frames, error))
        << error;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].kind, FrameKind::Colour);
    EXPECT_EQ(frames[2].number, 1u);
}

TEST(RecordingIndex, BadIndexesNameTheLine) {
    // Equal times are allowed, so the line listed twice gets past the time check and is refused as
    // a duplicate. Text with only comments and blanks counts as an index without frames.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no frames"},
        {"# nothing\n\n", "no frames"},
        {"d-2.0-0.pgm\nd-1.0-1.pgm\n", "line 2: time goes backwards"},
        // Each time against the one before it, not only against the first.
        {"d-1.0-0.pgm\nd-3.0-1.pgm\nd-2.0-2.pgm\n", "line 3: time goes backwards"},
        {"d-1.0-0.pgm\nd-1.0-0.pgm\n", "line 2: d-1.0-0.pgm listed twice"},
        {"d-1.0-0.pgm\nx-1.0-1.pgm\n", "line 2: bad frame name"},
    };
    for (const auto& [text, part] : cases) {
        std::vector<FrameName> frames;
        std::string error;
        EXPECT_FALSE(parseIndex(text, frames, error)) << text;
        EXPECT_NE(error.find(part), std::string::npos) << error;
    }
}

// The loop is longer than the span because otherwise the first frame of the next round would fall
// due at the same moment as the last one of this round. The mean interval is a stream's own span
// divided by its frames less one.
TEST(RecordingIndex, LoopLastsTheSpanPlusOneMeanIntervalOfTheLongerStream) {
    const std::pair<const char*, double> cases[] = {
        {"d-10.0-0.pgm\nr-10.1-0.ppm\nd-10.25-1.pgm\nd-10.5-2.pgm\n", 0.5 + 0.25},
        // The colour stream has more frames, so its interval counts.
        {"d-0.0-0.pgm\nr-0.0-0.ppm\nr-0.5-1.ppm\nr-1.0-2.ppm\nr-1.5-3.ppm\nr-2.0-4.ppm\n",
         2.0 + 0.5},
        // One frame a stream or no time between frames: the interval is a frame at 30 Hz.
        {"d-5.0-0.pgm\nr-5.0-0.ppm\n", 1.0 / 30},
        {"d-1.0-0.pgm\nr-2.0-0.ppm\n", 1.0 + 1.0 / 30},
        {"d-1.0-0.pgm\nr-1.0-0.ppm\nd-1.0-1.pgm\n", 1.0 / 30},
    };
    for (const auto& [text, seconds] : cases) {
        std::vector<FrameName> frames;
        std::string error;
        ASSERT_TRUE(parseIndex(text, frames, error)) << error;
        EXPECT_DOUBLE_EQ(loopSeconds(frames), seconds) << text;
    }
}

// The first text has blanks around one equals sign and none around the other; both forms are
// accepted. The three keys left out must keep the values a new DeviceInfo starts with.
TEST(RecordingDevice, MissingKeysKeepDefaultsAndValuesRoundTrip) {
    DeviceInfo info;
    std::string error;
    ASSERT_TRUE(
        parseDeviceInfo("serial = A00362A08602047A\nzero_plane_dist_mm=121.5\n", info, error))
        << error;
    EXPECT_EQ(info.serial, "A00362A08602047A");
    EXPECT_FLOAT_EQ(info.zeroPlaneDistMm, 121.5f);
    EXPECT_FLOAT_EQ(info.emitterDistCm, 7.5f);
    EXPECT_FLOAT_EQ(info.cameraDistCm, 2.4f);
    EXPECT_FLOAT_EQ(info.zeroPlanePixelSizeMm, 0.1042f);

    // Lies so close to the default 0.1042 that EXPECT_FLOAT_EQ, which allows a few units in the
    // last place, could not tell them apart. The check after the round trip is therefore an exact
    // one, and the writer has to print enough digits to restore the same float.
    info.zeroPlanePixelSizeMm = 0.10419999f;
    DeviceInfo back;
    ASSERT_TRUE(parseDeviceInfo(formatDeviceInfo(info), back, error)) << error;
    EXPECT_EQ(back.zeroPlanePixelSizeMm, info.zeroPlanePixelSizeMm);
    EXPECT_EQ(back.serial, info.serial);
    // Pins the order of the keys and the short form of the numbers: 120 and 0.1042, without
    // padding or float noise.
    EXPECT_EQ(formatDeviceInfo(DeviceInfo()),
              "serial=0000000000000000\nemitter_dist_cm=7.5\ncamera_dist_cm=2.4\n"
              "zero_plane_pixel_size_mm=0.1042\nzero_plane_dist_mm=120\n");
}

TEST(RecordingDevice, BadValuesAreRefused) {
    for (const char* bad :
         {"emitter_dist_cm", "colour=1", "emitter_dist_cm=", "emitter_dist_cm=-1",
          "camera_dist_cm=nan", "zero_plane_dist_mm=12x", "serial=", "serial=has blank"}) {
        DeviceInfo info;
        std::string error;
        EXPECT_FALSE(parseDeviceInfo(bad, info, error)) << bad;
        EXPECT_NE(error.find("device.txt line 1"), std::string::npos) << error;
    }
}

// Gives each test a fresh temporary folder and the path of a recording inside it that does not
// exist yet. The tests call writeSample to fill it, change files by hand, and use openError to get
// the message of the refused open.
class RecordingDir : public ::testing::Test {
protected:
    // Two depth and two colour frames, interleaved.
    void writeSample() {
        Writer w;
        std::string error;
        DeviceInfo info;
        info.serial = "B00364613398045B";
        info.zeroPlaneDistMm = 119.5f;
        ASSERT_TRUE(w.open(dir.string(), info, error)) << error;
        ASSERT_TRUE(w.writeDepth(10.0, depthPattern(1).data(), error)) << error;
        ASSERT_TRUE(w.writeColour(10.01, colourPattern(2).data(), error)) << error;
        ASSERT_TRUE(w.writeDepth(10.0333, depthPattern(3).data(), error)) << error;
        ASSERT_TRUE(w.writeColour(10.0433, colourPattern(4).data(), error)) << error;
    }

    // Opens with a new reader, so nothing carries over between calls. It also requires that a
    // refused open leaves no frames behind.
    std::string openError() {
        Reader r;
        std::string error;
        EXPECT_FALSE(r.open(dir.string(), error));
        EXPECT_TRUE(r.frames().empty());
        return error;
    }

    TempDir tmp;
    // Initialised from tmp, which must stay declared above it.
    const fs::path dir = tmp.path() / "recording"; // made by the writer
};

TEST_F(RecordingDir, WriterOutputReadsBackFrameForFrame) {
    writeSample();
    Reader r;
    std::string error;
    ASSERT_TRUE(r.open(dir.string(), error)) << error;
    EXPECT_EQ(r.device().serial, "B00364613398045B");
    EXPECT_FLOAT_EQ(r.device().zeroPlaneDistMm, 119.5f);
    ASSERT_EQ(r.frames().size(), 4u);
    EXPECT_EQ(r.frames()[0].file, "d-10.000000-0.pgm");
    EXPECT_EQ(r.frames()[3].file, "r-10.043300-1.ppm");
    std::vector<std::uint16_t> d;
    std::vector<std::uint8_t> c;
    // Index 2 is the second depth frame, made with seed 3, as the index keeps the order of writing
    // across both streams.
    ASSERT_TRUE(r.readDepth(r.frames()[2], d, error)) << error;
    EXPECT_EQ(d, depthPattern(3));
    ASSERT_TRUE(r.readColour(r.frames()[1], c, error)) << error;
    EXPECT_EQ(c, colourPattern(2));
    // Frame 0 is a depth frame, and reading it as colour must fail.
    EXPECT_FALSE(r.readColour(r.frames()[0], c, error));
}

// A frame that the disk cannot take whole (here: the file size limit, as a full disk would)
// leaves no part behind: the folder holds what its index lists, and replays.
TEST_F(RecordingDir, AFrameTheDiskCannotTakeLeavesNoPartialFile) {
    Writer w;
    std::string error;
    ASSERT_TRUE(w.open(dir.string(), DeviceInfo(), error)) << error;
    ASSERT_TRUE(w.writeDepth(1.0, depthPattern(1).data(), error)) << error;
    ASSERT_TRUE(w.writeColour(1.0, colourPattern(1).data(), error)) << error;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write fail with an error that the writer can report.
    void (*disposition)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered, so it can be raised again without privileges. 65536 bytes
    // hold about a tenth of a depth frame, so the write fails partway.
    small.rlim_cur = 64 * 1024; // below one frame
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = w.writeDepth(2.0, depthPattern(2).data(), error);
    // The limit and the signal handler belong to the whole process. They are restored before the
    // first assertion, since a failing ASSERT would leave the test and keep them for the tests
    // that follow.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, disposition);
    ASSERT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"INDEX.txt", "d-1.000000-0.pgm", "device.txt",
                                               "r-1.000000-0.ppm"}));
    // One depth and one colour frame were written before the limit, enough for the reader to
    // accept the folder.
    Reader r;
    ASSERT_TRUE(r.open(dir.string(), error)) << error;
    EXPECT_EQ(r.frames().size(), 2u);
}

TEST_F(RecordingDir, WriterRefusesToOverwriteARecordingOrGoBackInTime) {
    writeSample();
    Writer w;
    std::string error;
    EXPECT_FALSE(w.open(dir.string(), DeviceInfo(), error));
    EXPECT_NE(error.find("already holds a recording"), std::string::npos) << error;

    // A folder inside an existing recording is still a new place, and the writer that was just
    // refused can be opened again for it.
    const fs::path other = dir / "sub";
    ASSERT_TRUE(w.open(other.string(), DeviceInfo(), error)) << error;
    ASSERT_TRUE(w.writeDepth(5.0, depthPattern(1).data(), error));
    ASSERT_TRUE(w.writeDepth(4.0, depthPattern(1).data(), error)); // kept at 5.0, not earlier
    // The reader needs both kinds of frames, so without this one the open below would be refused.
    ASSERT_TRUE(w.writeColour(5.0, colourPattern(1).data(), error));
    Reader r;
    ASSERT_TRUE(r.open(other.string(), error)) << error;
    // The second depth frame was given as 4.0 and took the time of the frame before it, which
    // keeps the index in order.
    EXPECT_EQ(r.frames()[1].time, 5.0);
}

// The device file may be absent, unlike the index, whose removal makes the open fail.
TEST_F(RecordingDir, MissingDeviceFileGivesDefaults) {
    writeSample();
    fs::remove(dir / "device.txt");
    Reader r;
    std::string error;
    ASSERT_TRUE(r.open(dir.string(), error)) << error;
    EXPECT_EQ(r.device().serial, "0000000000000000");
    EXPECT_FLOAT_EQ(r.device().zeroPlaneDistMm, 120.0f);
}

// The program changes its working directory after the driver has opened the recording.
TEST_F(RecordingDir, RelativeNamesStayTheSameRecordingWhenTheWorkingDirectoryChanges) {
    writeSample();
    // Makes the bare folder name resolve to the sample, so that reader and writer can both be
    // opened by relative names.
    ScopedWorkingDirectory cwd(dir.parent_path());
    Reader r;
    Writer w;
    std::string error;
    ASSERT_TRUE(r.open(dir.filename().string(), error)) << error;
    ASSERT_TRUE(w.open((dir.filename() / "copy").string(), DeviceInfo(), error)) << error;
    // From here the relative names lead nowhere useful. Reading and writing still work only if
    // both objects settled their full path when they were opened.
    fs::current_path("/");
    std::vector<std::uint16_t> d;
    ASSERT_TRUE(r.readDepth(r.frames()[2], d, error)) << error;
    EXPECT_EQ(d, depthPattern(3));
    ASSERT_TRUE(w.writeDepth(1.0, d.data(), error)) << error;
    EXPECT_TRUE(fs::exists(dir / "copy" / "d-1.000000-0.pgm"));
}

// The damage adds up from step to step, and the index is rewritten so that the frame to be refused
// is the one it leads to. The first check needs the folder to be missing, so it comes before the
// sample is written.
TEST_F(RecordingDir, BadRecordingsAreRefusedAtOpen) {
    EXPECT_NE(openError().find("does not exist"), std::string::npos);

    writeSample();
    fs::remove(dir / "INDEX.txt");
    EXPECT_NE(openError().find("missing file"), std::string::npos);

    // The first entry exists and the second does not, so the message has to name the file that is
    // missing.
    writeText(dir / "INDEX.txt", "d-10.000000-0.pgm\nd-11.000000-9.pgm\n");
    EXPECT_NE(openError().find("d-11.000000-9.pgm"), std::string::npos);

    writeText(dir / "INDEX.txt", "d-10.000000-0.pgm\nr-10.010000-0.ppm\n");
    // Keeps the header and the start of the pixels, so the frame can only be refused for its size.
    fs::resize_file(dir / "r-10.010000-0.ppm", 1000);
    EXPECT_NE(openError().find("truncated colour data"), std::string::npos);

    // Only depth is listed here, which is a reason for refusal too, but the unreadable frame file
    // must be reported first.
    writeText(dir / "INDEX.txt", "d-10.000000-0.pgm\n");
    writeText(dir / "d-10.000000-0.pgm", "P5\n640 480\n");
    EXPECT_NE(openError().find("truncated header"), std::string::npos);

    writeText(dir / "d-10.000000-0.pgm", "P5\n640 480\n99999\n");
    EXPECT_NE(openError().find("absurd maxval"), std::string::npos);
}

// Each refusal in one line that names what is wrong.
TEST_F(RecordingDir, RecordingsThatCannotBePlayedAreRefusedWithTheReason) {
    // The spoil functions are lambdas without captures, which convert to plain function pointers;
    // they get the folder as an argument because they cannot reach the fixture.
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& dir);
        std::string error; // what the one line holds
    };
    const Case cases[] = {
        {"a file named as the recording",
         [](const fs::path& d) {
             // The folder has to go first, as a file cannot be created under the name of an
             // existing directory.
             fs::remove_all(d);
             writeText(d, "not a folder\n");
         },
         "\" is not a directory"},
        {"device.txt a directory",
         [](const fs::path& d) {
             fs::remove(d / "device.txt");
             fs::create_directory(d / "device.txt");
         },
         "/device.txt is a directory"},
        {"INDEX.txt a directory",
         [](const fs::path& d) {
             fs::remove(d / "INDEX.txt");
             fs::create_directory(d / "INDEX.txt");
         },
         "/INDEX.txt is a directory"},
        // Special files as frames: no size to check, and a FIFO's read would wait for a writer.
        {"a frame file a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "d-10.000000-0.pgm");
             mkfifo((d / "d-10.000000-0.pgm").c_str(), 0600);
         },
         "/d-10.000000-0.pgm is not a regular file"},
        {"a frame file a link to a device",
         [](const fs::path& d) {
             fs::remove(d / "r-10.010000-0.ppm");
             fs::create_symlink("/dev/zero", d / "r-10.010000-0.ppm");
         },
         "/r-10.010000-0.ppm is not a regular file"},
        {"a frame file a directory",
         [](const fs::path& d) {
             fs::remove(d / "d-10.000000-0.pgm");
             fs::create_directory(d / "d-10.000000-0.pgm");
         },
         "/d-10.000000-0.pgm is a directory"},
        {"depth only",
         [](const fs::path& d) {
             // Both files are intact, so the lack of colour in the index is the only reason to
             // refuse.
             writeText(d / "INDEX.txt", "d-10.000000-0.pgm\nd-10.033300-1.pgm\n");
         },
         "INDEX.txt lists only depth frames: a recording holds both depth and colour frames"},
        {"colour only",
         [](const fs::path& d) { writeText(d / "INDEX.txt", "r-10.010000-0.ppm\n"); },
         "INDEX.txt lists only colour frames"},
        // Replay holds each frame's offset from the first as a duration; this one's does not fit.
        // The index is refused before any frame file is looked at.
        {"times too far apart",
         [](const fs::path& d) {
             // The first frame is at 10, so this one comes 1000000001 seconds later, one more than
             // the limit.
             fs::rename(d / "r-10.043300-1.ppm", d / "r-1000000011.000000-1.ppm");
             writeText(d / "INDEX.txt", "d-10.000000-0.pgm\nr-10.010000-0.ppm\n"
                                        "r-1000000011.000000-1.ppm\n");
         },
         "INDEX.txt line 3: r-1000000011.000000-1.ppm comes more than 1000000000 seconds after "
         "the first frame"},
        {"a time that fits no duration",
         [](const fs::path& d) {
             // A 1 with 300 zeros still fits a double, whose largest value is about 1.8e308, but
             // no duration counted in integers. No such file is made, so the refusal must come
             // from the index alone.
             const std::string huge = "r-1" + std::string(300, '0') + ".000000-1.ppm";
             writeText(d / "INDEX.txt", "d-10.000000-0.pgm\nr-10.010000-0.ppm\n" + huge + "\n");
         },
         "seconds after the first frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a damaged folder, or a plain file in its place; this removes
        // either one. A link is removed itself and not followed. The writer needs the clean start
        // because it refuses a folder that holds a recording.
        fs::remove_all(dir);
        writeSample();
        c.spoil(dir);
        const std::string error = openError();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }

    // Just within the span, the recording opens.
    fs::remove_all(dir);
    writeSample();
    // 1000000010 - 10 is exactly 1000000000 seconds, so the limit itself is still accepted. The
    // second depth frame stays in the folder without being listed, which does not stop the open.
    fs::rename(dir / "r-10.043300-1.ppm", dir / "r-1000000010.000000-1.ppm");
    writeText(dir / "INDEX.txt",
              "d-10.000000-0.pgm\nr-10.010000-0.ppm\nr-1000000010.000000-1.ppm\n");
    Reader r;
    std::string error;
    EXPECT_TRUE(r.open(dir.string(), error)) << error;
}

// A missing device file gives defaults, but one that is present and wrong must not fall back to
// them without a word, as the replay would then use the wrong calibration.
TEST_F(RecordingDir, BadDeviceFileIsRefused) {
    writeSample();
    writeText(dir / "device.txt", "zero_plane_dist_mm=far\n");
    EXPECT_NE(openError().find("zero_plane_dist_mm must be a positive number"), std::string::npos);
}
