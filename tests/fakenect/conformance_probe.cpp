// conformance_probe SCENARIO: drives a libfreenect through the steps the sensor connection
// takes and prints what a client can see, one observation a line. Built twice: on the real
// libfreenect (run over the USB emulator, which plays SCENARIO), and on our simulating driver
// (PROBE_FAKENECT: SCENARIO is turned into the driver's devices). The two outputs must agree.
#include <libfreenect.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef PROBE_FAKENECT
#include "fakenect.h"
#include "temp_dir.h"
#include "usb_kinect.h"
#endif

namespace {

std::vector<std::string> errors;
int depthFrames = 0, videoFrames = 0;

// libfreenect's lines that say what failed, as opposed to the USB detail behind them.
void onLog(freenect_context*, freenect_loglevel level, const char* message) {
    if (level > FREENECT_LOG_ERROR) return;
    static const char* const kept[] = {
        "Could not open camera",           "Failed to claim camera interface",
        "Failed to open camera subdevice", "Failed to open motor subddevice",
        "Failed to open audio subdevice",  "Could not claim interface on motor",
        "freenect_camera_init(): Failed",  "USB camera marked dead"};
    for (const char* k : kept)
        if (std::strncmp(message, k, std::strlen(k)) == 0) {
            std::string line = message;
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            errors.push_back(line);
        }
}

void onDepth(freenect_device*, void*, uint32_t) {
    ++depthFrames;
}
void onVideo(freenect_device*, void*, uint32_t) {
    ++videoFrames;
}

#ifdef PROBE_FAKENECT
// The scenario's sensors as the simulating driver's devices.
bool setUp(const char* file) {
    const std::string text = readFile(file);
    usbkinect::Scenario scenario;
    std::string error;
    if (!usbkinect::parseScenario(text, scenario, error)) {
        std::fprintf(stderr, "%s:%s\n", file, error.c_str());
        return false;
    }
    for (const usbkinect::SensorSpec& s : scenario.sensors) {
        fakenect::DeviceSpec d;
        d.model = s.model == usbkinect::Model::K1414   ? fakenect::Model::K1414
                  : s.model == usbkinect::Model::K1473 ? fakenect::Model::K1473
                                                       : fakenect::Model::K4W;
        d.serial = s.serial;
        d.audioSerial = s.audioSerial ? s.serial : "";
        d.accessDenied = s.accessDenied;
        d.openFails = s.busyCamera;
        d.motorOpens = !s.busyMotor;
        d.audioDrivesMotor = usbkinect::audioStartsRunning(s) && !s.busyAudio;
        d.cameraInitFails = s.failRegistration;
        d.failAfterFrames = s.unplugAfterFrames < 0 ? -1 : int(2 * s.unplugAfterFrames);
        if (s.deliver) d.source = fakenect::makePacedSource();
        fakenect::addDevice(std::move(d));
    }
    return true;
}
#endif

} // namespace

// The tilt once the motor stopped: it travels on hardware (the 1414 says moving; the 1473
// reports no status, so its angle is read until it holds still), at once on the fake driver.
static double settledTilt(freenect_device* dev) {
    double last = -1000;
    for (int read = 0; read < 100; ++read) {
        freenect_update_tilt_state(dev);
        freenect_raw_tilt_state* st = freenect_get_tilt_state(dev);
        const double now = freenect_get_tilt_degs(st);
        if (now == last && freenect_get_tilt_status(st) != TILT_STATUS_MOVING) return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCENARIO\n", argv[0]);
        return 2;
    }
#ifdef PROBE_FAKENECT
    if (!setUp(argv[1])) return 1;
#endif
    freenect_context* ctx = nullptr;
    if (freenect_init(&ctx, nullptr) < 0) return 1;
    freenect_set_log_callback(ctx, onLog);
    freenect_set_log_level(ctx, FREENECT_LOG_ERROR);
    freenect_select_subdevices(
        ctx, static_cast<freenect_device_flags>(FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA));
    std::printf("devices %d\n", freenect_num_devices(ctx));
    freenect_device_attributes* list = nullptr;
    std::printf("listed %d:", freenect_list_device_attributes(ctx, &list));
    for (freenect_device_attributes* a = list; a; a = a->next)
        std::printf(" %s", a->camera_serial);
    std::printf("\n");
    freenect_free_device_attributes(list);

    freenect_device* dev = nullptr;
    const int opened = freenect_open_device(ctx, &dev, 0);
    std::printf("open %d\nenabled %d\n", opened, int(freenect_enabled_subdevices(ctx)));
    if (opened < 0 && dev != nullptr) {
        // Half open: the camera is still claimed, so opening it again fails.
        freenect_device* again = nullptr;
        std::printf("left open; open again %d\n", freenect_open_device(ctx, &again, 0));
        std::printf("close %d\n", freenect_close_device(dev));
        dev = nullptr;
    }
    if (opened == 0) {
        const int read = freenect_update_tilt_state(dev);
        const freenect_raw_tilt_state* st = freenect_get_tilt_state(dev);
        std::printf("tilt state %d: accel %d %d %d\n", read, st->accelerometer_x,
                    st->accelerometer_y, st->accelerometer_z);
        std::printf("set tilt %d\n", freenect_set_tilt_degs(dev, 10));
        std::printf("tilt %g\n", settledTilt(dev));
        std::printf("set led %d\n", freenect_set_led(dev, LED_GREEN));

        freenect_set_depth_callback(dev, onDepth);
        freenect_set_video_callback(dev, onVideo);
        freenect_set_video_mode(
            dev, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB));
        freenect_set_depth_mode(
            dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_REGISTERED));
        std::printf("start %d %d\n", freenect_start_depth(dev), freenect_start_video(dev));
        // Events until five frames of each stream came, the camera died or 5 s went by.
        int events = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((depthFrames < 5 || videoFrames < 5) && events >= 0 &&
               std::chrono::steady_clock::now() < end) {
            timeval wait{0, 100000};
            events = freenect_process_events_timeout(ctx, &wait);
        }
        std::printf("frames %s %s\nevents %d\n", depthFrames >= 5 ? "depth" : "-",
                    videoFrames >= 5 ? "video" : "-", events < 0 ? -1 : 0);
        freenect_stop_depth(dev);
        freenect_stop_video(dev);
        std::printf("close %d\n", freenect_close_device(dev));
    }
    freenect_shutdown(ctx);
    for (const std::string& e : errors)
        std::printf("error: %s\n", e.c_str());
    return 0;
}
