// The emulator as a libusb beneath libusb's own clients: this program is linked against
// libusb and libfreenect and runs with the emulator on LD_LIBRARY_PATH. The emulator reads its
// scenario once per process, so each case runs in a child of its own (gtest's death-test
// fork): a case's checks print what went wrong and exit non-zero, and the parent matches the
// child's exit and standard error.
#include <gtest/gtest.h>
#include <libfreenect.h>
#include <libusb.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A failed check in a child: its message on standard error, exit status 1.
#define CHILD_CHECK(cond, message)                                                                 \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed at line %d: %s: %s\n", __LINE__, #cond,             \
                         std::string(message).c_str());                                            \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

// Runs the body (a lambda) in a child with the scenario; the child exits 0 when it returns.
#define EXPECT_CHILD_PASSES(scenarioText, ...)                                                     \
    EXPECT_EXIT(runChild(scenarioText, __VA_ARGS__), ::testing::ExitedWithCode(0), "")

std::string gScenarioDir;

void useScenario(std::string text) {
    for (std::size_t at = text.find("DEMO"); at != std::string::npos; at = text.find("DEMO"))
        text.replace(at, 4, DEMO_DIR);
    const std::string file = gScenarioDir + "/scenario-" + std::to_string(getpid()) + ".txt";
    std::ofstream(file) << text;
    setenv("USB_KINECT_SCENARIO", file.c_str(), 1);
    const std::string log = gScenarioDir + "/usb-" + std::to_string(getpid()) + ".log";
    setenv("USB_KINECT_LOG", log.c_str(), 1);
}

[[noreturn]] void runChild(const std::string& scenario, const std::function<void()>& body) {
    useScenario(scenario);
    body();
    std::fflush(stderr);
    std::_Exit(0);
}

std::vector<std::string> eventLog() {
    std::ifstream in(gScenarioDir + "/usb-" + std::to_string(getpid()) + ".log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static TempDir dir;
        gScenarioDir = dir.path().string();
    }
};

// Waits (polling, with a generous limit as a safety net) until the condition holds.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The first listed device with this product id, and the list that holds it (unfreed).
libusb_device* findDevice(libusb_device** list, uint16_t pid) {
    for (libusb_device** d = list; *d; ++d) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(*d, &desc) == 0 && desc.idProduct == pid) return *d;
    }
    return nullptr;
}

bool listed(uint16_t pid) {
    libusb_device** list = nullptr;
    libusb_get_device_list(nullptr, &list);
    const bool found = findDevice(list, pid) != nullptr;
    libusb_free_device_list(list, 1);
    return found;
}

constexpr uint16_t kCamera = 0x02ae, kAudio = 0x02ad;

// --- lifetimes ---

TEST_F(Driver, CallsOnANullHandleAbortNamingTheCall) {
    unsigned char buf[8];
    int n = 0;
    struct Case {
        const char* call;
        std::function<void()> run;
    } cases[] = {
        {"libusb_control_transfer",
         [&] { libusb_control_transfer(nullptr, 0xc0, 0, 0, 0, buf, 8, 0); }},
        {"libusb_bulk_transfer", [&] { libusb_bulk_transfer(nullptr, 0x81, buf, 8, &n, 0); }},
        {"libusb_claim_interface", [] { libusb_claim_interface(nullptr, 0); }},
        {"libusb_get_device", [] { libusb_get_device(nullptr); }},
        {"libusb_get_string_descriptor_ascii",
         [&] { libusb_get_string_descriptor_ascii(nullptr, 1, buf, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_DEATH(c.run(), std::string("usb-kinect: ") + c.call + ": NULL device handle");
    }
}

void claimAfterClose() {
    useScenario("sensor model=1414\n");
    libusb_init(nullptr);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, 0x045e, kCamera);
    CHILD_CHECK(h, "camera not opened");
    libusb_close(h);
    libusb_claim_interface(h, 0);
}

TEST_F(Driver, AHandleUsedAfterItsCloseAborts) {
    EXPECT_DEATH(claimAfterClose(),
                 "usb-kinect: libusb_claim_interface: device handle used after libusb_close");
}

// An unplugged device stays while a listing or a handle holds it, answering what libusb
// answers for a vanished device, and is freed with its last reference: a use after that
// aborts.
void useAfterLastReference() {
    useScenario("sensor model=1414 unplug=0.3\n");
    libusb_init(nullptr);
    libusb_device** list = nullptr;
    libusb_get_device_list(nullptr, &list);
    libusb_device* camera = findDevice(list, kCamera);
    CHILD_CHECK(camera, "no camera listed");
    libusb_device_handle* h = nullptr;
    CHILD_CHECK(libusb_open(camera, &h) == 0, "camera not opened");
    CHILD_CHECK(waitFor([] { return !listed(kCamera); }), "camera never unplugged");
    const uint8_t bus = libusb_get_bus_number(camera);
    libusb_free_device_list(list, 1);
    // The handle holds it now.
    CHILD_CHECK(libusb_get_device(h) == camera, "handle lost its device");
    CHILD_CHECK(libusb_get_bus_number(camera) == bus, "device changed");
    libusb_device_handle* again = nullptr;
    CHILD_CHECK(libusb_open(camera, &again) == LIBUSB_ERROR_NO_DEVICE, "opened again");
    unsigned char buf[8];
    CHILD_CHECK(libusb_control_transfer(h, 0xc0, 0, 0, 0, buf, 8, 0) == LIBUSB_ERROR_NO_DEVICE,
                "control on a gone device");
    libusb_close(h);
    libusb_get_bus_number(camera);
}

TEST_F(Driver, AnUnpluggedDeviceIsFreedWithItsLastReference) {
    EXPECT_DEATH(
        useAfterLastReference(),
        "usb-kinect: libusb_get_bus_number: device 1\\.[0-9]+ \\(045e:02ae\\) used after its "
        "last reference went");
}

TEST_F(Driver, AnAttachedDeviceOutlivesItsListings) {
    EXPECT_CHILD_PASSES("sensor model=1414\n", [] {
        libusb_init(nullptr);
        for (int round = 0; round < 3; ++round) {
            libusb_device** list = nullptr;
            libusb_get_device_list(nullptr, &list);
            libusb_device* camera = findDevice(list, kCamera);
            CHILD_CHECK(camera, "no camera");
            libusb_ref_device(camera);
            libusb_free_device_list(list, 1);
            libusb_unref_device(camera); // the bus still holds it
            CHILD_CHECK(libusb_get_bus_number(camera) == 1, "bus");
        }
    });
}

void LIBUSB_CALL countCallback(libusb_transfer* t) {
    ++*static_cast<int*>(t->user_data);
}

// As libusb's close: the transfer in flight is taken off without its callback, loses its
// handle, and libusb's two error lines say so at log level error; submitting it again aborts.
void resubmitAfterClose() {
    useScenario("sensor model=1414\n");
    libusb_init(nullptr);
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_ERROR);
    libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, 0x045e, kCamera);
    CHILD_CHECK(h, "camera not opened");
    libusb_detach_kernel_driver(h, 0);
    CHILD_CHECK(libusb_claim_interface(h, 0) == 0, "claim");
    static unsigned char buffer[16 * 1760];
    static int calls = 0;
    libusb_transfer* t = libusb_alloc_transfer(16);
    libusb_fill_iso_transfer(t, h, 0x82, buffer, sizeof buffer, 16, countCallback, &calls, 0);
    libusb_set_iso_packet_lengths(t, 1760);
    CHILD_CHECK(libusb_submit_transfer(t) == 0, "submit");
    libusb_close(h);
    CHILD_CHECK(t->dev_handle == nullptr, "the transfer kept its handle");
    timeval tv{0, 100000};
    libusb_handle_events_timeout(nullptr, &tv);
    CHILD_CHECK(calls == 0, "callback called");
    libusb_submit_transfer(t);
}

TEST_F(Driver, CloseWithATransferInFlightDropsItAsLibusbDoes) {
    EXPECT_DEATH(
        resubmitAfterClose(),
        "libusb: error \\[do_close\\] Device handle closed while transfer was still being "
        "processed, but the device is still connected as far as we know\n"
        "libusb: error \\[do_close\\] A cancellation hasn't even been scheduled on the transfer "
        "for which the device is closing\n"
        "usb-kinect: libusb_submit_transfer: transfer without a device handle");
}

// --- isochronous transfers and the device's endpoints ---

// usbfs refuses a URB for an endpoint the device does not have (ENOENT) and one for an
// endpoint of another type (EINVAL); libusb's Linux backend logs and returns them so. A
// 1414's audio device in its boot-loader has only its bulk pair: libfreenect's audio, started
// without the firmware file, meets the first.
TEST_F(Driver, IsoTransfersGoOnlyToTheDevicesIsoEndpoints) {
    struct Case {
        const char* name;
        const char* scenario;
        uint16_t pid;
        int interface;
        unsigned char endpoint;
        int result;
        const char* line; // on standard error, at log level warning
    } cases[] = {
        {"the camera's depth", "sensor model=1414\n", kCamera, 0, 0x82, 0, ""},
        {"the camera has no 0x83", "sensor model=1414\n", kCamera, 0, 0x83, LIBUSB_ERROR_IO,
         "libusb: error \\[submit_iso_transfer\\] submiturb failed, errno=2\n"},
        {"the running firmware's microphones", "sensor model=1414 audio=firmware\n", kAudio, 1,
         0x82, 0, ""},
        {"no microphones in the boot-loader", "sensor model=1414 audio=bootloader\n", kAudio, 0,
         0x82, LIBUSB_ERROR_IO,
         "libusb: error \\[submit_iso_transfer\\] submiturb failed, errno=2\n"},
        {"the boot-loader's bulk endpoint", "sensor model=1414 audio=bootloader\n", kAudio, 0, 0x81,
         LIBUSB_ERROR_INVALID_PARAM,
         "libusb: warning \\[submit_iso_transfer\\] submiturb failed, transfer too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(runChild(c.scenario,
                             [&c] {
                                 libusb_init(nullptr);
                                 libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL,
                                                   LIBUSB_LOG_LEVEL_WARNING);
                                 libusb_device_handle* h =
                                     libusb_open_device_with_vid_pid(nullptr, 0x045e, c.pid);
                                 CHILD_CHECK(h, "not opened");
                                 libusb_detach_kernel_driver(h, c.interface); // gspca's
                                 CHILD_CHECK(libusb_claim_interface(h, c.interface) == 0, "claim");
                                 static unsigned char buffer[8 * 1920];
                                 static int calls = 0;
                                 libusb_transfer* t = libusb_alloc_transfer(8);
                                 libusb_fill_iso_transfer(t, h, c.endpoint, buffer, sizeof buffer,
                                                          8, countCallback, &calls, 0);
                                 const int size = libusb_get_max_iso_packet_size(
                                     libusb_get_device(h), c.endpoint);
                                 libusb_set_iso_packet_lengths(t, size > 0 ? unsigned(size) : 1920);
                                 const int r = libusb_submit_transfer(t);
                                 CHILD_CHECK(r == c.result, libusb_error_name(r));
                             }),
                    ::testing::ExitedWithCode(0), c.line);
    }
}

// --- the motor and the accelerometer, through libfreenect ---

struct Tilt {
    double degrees;
    freenect_tilt_status_code status;
    double accel[3];
};

Tilt readTilt(freenect_device* dev) {
    CHILD_CHECK(freenect_update_tilt_state(dev) >= 0, "tilt state");
    freenect_raw_tilt_state* state = freenect_get_tilt_state(dev);
    Tilt t{freenect_get_tilt_degs(state), freenect_get_tilt_status(state), {}};
    freenect_get_mks_accel(state, &t.accel[0], &t.accel[1], &t.accel[2]);
    return t;
}

freenect_device* openSensor(freenect_context** ctx, int subdevices) {
    CHILD_CHECK(freenect_init(ctx, nullptr) == 0, "freenect_init");
    freenect_set_log_level(*ctx, FREENECT_LOG_FATAL);
    freenect_select_subdevices(*ctx, freenect_device_flags(subdevices));
    freenect_device* dev = nullptr;
    CHILD_CHECK(freenect_open_device(*ctx, &dev, 0) == 0, "open");
    return dev;
}

// The head moves at the emulator's 15 degrees a second (status moving, the angle between),
// then stops at the target from level; one past the travel (31 degrees from the base) stalls
// at its end with the limit status. The accelerometer reads gravity at the head's angle from
// level.
TEST_F(Driver, MotorTravelsToItsTargetOrItsLimitAndGravityFollows) {
    struct Case {
        const char* name;
        const char* scenario;
        double floor, target, reached;
        freenect_tilt_status_code end;
    } cases[] = {
        {"1414 level floor", "sensor model=1414\n", 0, 20, 20, TILT_STATUS_STOPPED},
        {"1414 on a floor pitched 10 up", "sensor model=1414 floor=10\n", 10, -25, -21,
         TILT_STATUS_LIMIT},
        {"1414 on a floor pitched 10 down", "sensor model=1414 floor=-10\n", -10, -20, -20,
         TILT_STATUS_STOPPED},
        {"1473 through its audio device", "sensor model=1473 floor=5\n", 5, 30, 30,
         TILT_STATUS_STOPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_PASSES(c.scenario, [&c] {
            freenect_context* ctx = nullptr;
            freenect_device* dev = openSensor(&ctx, FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA);
            const auto set = std::chrono::steady_clock::now();
            CHILD_CHECK(freenect_set_tilt_degs(dev, c.target) == 0, "set tilt");
            const Tilt first = readTilt(dev);
            const bool k1414 = std::string(c.name).rfind("1414", 0) == 0;
            // The 1473's audio device reports no motor status; its angle shows the travel.
            if (k1414) CHILD_CHECK(first.status == TILT_STATUS_MOVING, "not moving at first");
            CHILD_CHECK(std::abs(first.degrees - c.reached) > 5, "there at once");
            const double rad = c.reached * M_PI / 180, g = 9.80665, count = g / 819;
            // The 1473 reports whole degrees: its head has stopped once gravity reads the
            // target's too.
            Tilt t = first;
            const bool settled = waitFor([&] {
                t = readTilt(dev);
                return k1414 ? t.status != TILT_STATUS_MOVING
                             : t.degrees == c.reached &&
                                   std::abs(t.accel[2] - g * std::sin(rad)) < 2 * count;
            });
            CHILD_CHECK(settled, "still moving at " + std::to_string(t.degrees));
            // The head starts level with its base; the travel takes at least its length at
            // 15 degrees a second (a busy host can only make it look longer).
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count();
            CHILD_CHECK(took > std::abs(c.reached - c.floor) / 15 - 0.1, std::to_string(took));
            CHILD_CHECK(std::abs(t.degrees - c.reached) < 0.6, std::to_string(t.degrees));
            if (k1414) CHILD_CHECK(t.status == c.end, std::to_string(int(t.status)));
            CHILD_CHECK(std::abs(t.accel[0]) < count, "x");
            CHILD_CHECK(std::abs(t.accel[1] - g * std::cos(rad)) < 2 * count,
                        "y " + std::to_string(t.accel[1]));
            CHILD_CHECK(std::abs(t.accel[2] - g * std::sin(rad)) < 2 * count,
                        "z " + std::to_string(t.accel[2]));
            freenect_close_device(dev);
            freenect_shutdown(ctx);
        });
    }
}

// --- memory over unplug and replug ---

long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int gDepthFrames = 0;
void onDepth(freenect_device*, void*, uint32_t) {
    ++gDepthFrames;
}
void onVideo(freenect_device*, void*, uint32_t) {}

bool serialListed(freenect_context* ctx, const std::string& serial) {
    freenect_device_attributes* list = nullptr;
    freenect_list_device_attributes(ctx, &list);
    bool found = false;
    for (freenect_device_attributes* a = list; a; a = a->next)
        found = found || serial == a->camera_serial;
    freenect_free_device_attributes(list);
    return found;
}

// Streams depth and colour from the sensor with this serial until it is unplugged or, with
// frames > 0, until that many depth frames came; then stops and closes it.
void streamFrom(freenect_context* ctx, const std::string& serial, int frames) {
    CHILD_CHECK(waitFor([&] { return serialListed(ctx, serial); }), serial);
    freenect_device* dev = nullptr;
    CHILD_CHECK(freenect_open_device_by_camera_serial(ctx, &dev, serial.c_str()) == 0, serial);
    freenect_set_depth_callback(dev, onDepth);
    freenect_set_video_callback(dev, onVideo);
    freenect_set_depth_mode(
        dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT));
    freenect_set_video_mode(
        dev, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB));
    freenect_start_depth(dev);
    freenect_start_video(dev);
    gDepthFrames = 0;
    CHILD_CHECK(waitFor([&] {
                    timeval tv{0, 10000};
                    freenect_process_events_timeout(ctx, &tv);
                    return frames > 0 ? gDepthFrames >= frames : !serialListed(ctx, serial);
                }),
                serial + " neither unplugged nor sending");
    CHILD_CHECK(gDepthFrames > 0, serial + " sent no frame");
    freenect_stop_depth(dev);
    freenect_stop_video(dev);
    freenect_close_device(dev);
}

freenect_context* cameraContext() {
    freenect_context* ctx = nullptr;
    CHILD_CHECK(freenect_init(&ctx, nullptr) == 0, "freenect_init");
    freenect_set_log_level(ctx, FREENECT_LOG_FATAL);
    freenect_select_subdevices(ctx, FREENECT_DEVICE_CAMERA);
    return ctx;
}

// Each line's frames would cost about 6 MB (eight frames of depth and of colour).
constexpr long kLimit = 20L << 20;

// Thirty sensor lines play the demo recording one after another under thirty calibrations
// (so none can use another's frames), each unplugged after eight frames: a user replugging
// the Kinect. The frames each line encoded go with it, so the process does not grow with the
// cycles.
TEST_F(Driver, UnplugAndReplugCyclesDoNotGrowTheProcess) {
    constexpr int kCycles = 30, kMeasureFrom = 5;
    std::string text;
    for (int i = 0; i < kCycles; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "sensor model=1414 serial=C%02d recording=DEMO const-shift=%d appear=%.1f "
                      "unplug-after=8\n",
                      i, 200 + i, 0.4 * i);
        text += line;
    }
    EXPECT_CHILD_PASSES(text, [] {
        freenect_context* ctx = cameraContext();
        long before = 0;
        for (int i = 0; i < kCycles; ++i) {
            char serial[8];
            std::snprintf(serial, sizeof serial, "C%02d", i);
            streamFrom(ctx, serial, 0);
            if (i + 1 == kMeasureFrom) before = residentBytes();
        }
        const long grown = residentBytes() - before;
        CHILD_CHECK(grown < kLimit, std::to_string(grown / 1024) + " kB more after " +
                                        std::to_string(kCycles - kMeasureFrom) + " cycles");
        freenect_shutdown(ctx);
    });
}

// Eight sensor lines plugged in together play one recording: they share its encoded frames,
// so once the first has sent them all, streaming from the other seven costs next to nothing.
TEST_F(Driver, LinesPlayingOneRecordingShareItsFrames) {
    constexpr int kLines = 8;
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += "sensor model=1414 serial=S" + std::to_string(i) + " recording=DEMO\n";
    EXPECT_CHILD_PASSES(text, [] {
        freenect_context* ctx = cameraContext();
        // Twice round the demo's 2 s loop: every frame is encoded, even with some skipped
        // on a busy host.
        streamFrom(ctx, "S0", 120);
        const long before = residentBytes();
        for (int i = 1; i < kLines; ++i)
            streamFrom(ctx, "S" + std::to_string(i), 8);
        const long grown = residentBytes() - before;
        CHILD_CHECK(grown < kLimit, std::to_string(grown / 1024) + " kB more for " +
                                        std::to_string(kLines - 1) + " more lines");
        freenect_shutdown(ctx);
    });
}

// --- the boot-loader, spoken to directly ---

std::vector<uint8_t> image(uint32_t magic, uint32_t base, uint32_t size, uint32_t entry,
                           std::size_t bytes) {
    std::vector<uint8_t> img(bytes, 0x5a);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4 && at + std::size_t(i) < img.size(); ++i)
            img[at + std::size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, magic);
    put32(12, base);
    put32(16, size);
    put32(20, entry);
    return img;
}

struct Upload {
    std::vector<uint8_t> image;
    uint32_t firstPage;           // address of the first page
    std::size_t pageBytes, chunk; // as libfreenect: 0x4000 and 512
    int32_t entryDelta = 0;       // run address against the header's entry
};

void bulkOut(libusb_device_handle* h, const void* data, int length) {
    int done = 0;
    CHILD_CHECK(libusb_bulk_transfer(h, 0x01, (unsigned char*)data, length, &done, 1000) == 0,
                "bulk out");
}

uint32_t reply(libusb_device_handle* h) {
    unsigned char buf[512];
    int got = 0;
    CHILD_CHECK(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &got, 1000) == 0, "reply");
    CHILD_CHECK(got == 12, "reply length " + std::to_string(got));
    uint32_t status;
    std::memcpy(&status, buf + 8, 4);
    return status;
}

// Sends the image as libfreenect's loader.c does (or with the fault the case plants) and the
// run command; the run command's status.
uint32_t upload(libusb_device_handle* h, const Upload& u) {
    uint32_t tag = 1, addr = u.firstPage;
    for (std::size_t at = 0; at < u.image.size(); at += u.pageBytes) {
        const std::size_t n = std::min(u.pageBytes, u.image.size() - at);
        const uint32_t cmd[6] = {0x06022009, tag++, uint32_t(n), 0x03, addr, 0};
        bulkOut(h, cmd, 24);
        for (std::size_t sent = 0; sent < n; sent += u.chunk)
            bulkOut(h, u.image.data() + at + sent, int(std::min(u.chunk, n - sent)));
        reply(h);
        addr += uint32_t(n);
    }
    uint32_t entry;
    std::memcpy(&entry, u.image.data() + 20, 4);
    const uint32_t run[6] = {0x06022009, tag, 0, 0x04, entry + uint32_t(u.entryDelta), 0};
    bulkOut(h, run, 24);
    return reply(h);
}

TEST_F(Driver, BootLoaderRunsOnlyAnImageTheLoaderProtocolAllows) {
    constexpr uint32_t kBase = 0x80000;
    const std::size_t n = 40000;
    struct Case {
        const char* name;
        Upload upload;
        const char* event; // in the event log
    } cases[] = {
        {"as libfreenect sends it",
         {image(0xca77f00d, kBase, n, kBase + 24, n), kBase, 0x4000, 512},
         "firmware runs 40000"},
        {"no magic",
         {image(0x0badf00d, kBase, n, kBase + 24, n), kBase, 0x4000, 512},
         "firmware refused: no image magic"},
        {"entry outside",
         {image(0xca77f00d, kBase, n, kBase + n, n), kBase, 0x4000, 512},
         "firmware refused: entry point outside the image"},
        {"first page elsewhere",
         {image(0xca77f00d, kBase, n, kBase + 24, n), 0x10000, 0x4000, 512},
         "firmware refused: first page not at the image's base"},
        {"pages too long",
         {image(0xca77f00d, kBase, n, kBase + 24, n), kBase, 0x8000, 512},
         "firmware refused: page longer than 0x4000 bytes"},
        {"writes too long",
         {image(0xca77f00d, kBase, n, kBase + 24, n), kBase, 0x4000, 1024},
         "firmware refused: bulk write longer than 512 bytes"},
        {"cut short",
         {image(0xca77f00d, kBase, n + 100, kBase + 24, n), kBase, 0x4000, 512},
         "firmware refused: image shorter than its header says"},
        {"run elsewhere",
         {image(0xca77f00d, kBase, n, kBase + 24, n), kBase, 0x4000, 512, 4},
         "firmware refused: run address not the image's entry point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_PASSES("sensor model=1473 serial=B1 audio=bootloader reenumerate=0.5\n", [&c] {
            libusb_init(nullptr);
            libusb_device_handle* h = libusb_open_device_with_vid_pid(nullptr, 0x045e, kAudio);
            CHILD_CHECK(h, "audio not opened");
            const bool runs = std::string(c.event).rfind("firmware runs", 0) == 0;
            const uint32_t status = upload(h, c.upload);
            CHILD_CHECK((status == 0) == runs, "run status " + std::to_string(status));
            const auto log = eventLog();
            CHILD_CHECK(!log.empty() && log.back() == std::string("B1 ") + c.event,
                        log.empty() ? "no event" : log.back());
            libusb_close(h);
            if (!runs) {
                CHILD_CHECK(listed(kAudio), "the boot-loader left the bus");
                return;
            }
            // Off the bus at once, back as the running device after the delay.
            const auto gone = std::chrono::steady_clock::now();
            CHILD_CHECK(!listed(kAudio), "the boot-loader is still there");
            CHILD_CHECK(waitFor([] { return listed(kAudio); }), "never came back");
            CHILD_CHECK(std::chrono::steady_clock::now() - gone >= 450ms, "back too soon");
            libusb_device_handle* running =
                libusb_open_device_with_vid_pid(nullptr, 0x045e, kAudio);
            libusb_config_descriptor* config = nullptr;
            libusb_get_active_config_descriptor(libusb_get_device(running), &config);
            CHILD_CHECK(config->bNumInterfaces == 2, "not the running firmware");
            libusb_free_config_descriptor(config);
            libusb_close(running);
        });
    }
}

} // namespace
