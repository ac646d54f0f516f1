// Streams of emulated sensors through the real libfreenect, for the stream tests: opens the
// first N cameras, streams depth (11-bit) and video (Bayer, 640 x 480 or 1280 x 1024) for a
// while from the first depth frame, and prints per device and stream the frames, the time from the
// start to the first one and the median difference of their time stamps, and the number of
// libfreenect's messages about lost packets (it logs them below its warnings; they are counted
// here, not shown), and the first frame's time stamp with the milliseconds from libfreenect's start
// to that frame. Its warnings and errors go to standard error. With --replug it waits, once the
// time is up, for the first camera to go away and another to come (as a replug), streams
// that one for the same time, and prints its lines as device 1.
//
//   stream_probe [--devices N] [--high] [--sleep-ms MS] [--seconds S] [--replug]
#include <libfreenect.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point initialised;

struct Stream {
    long frames = 0;
    double firstMs = -1, sinceInitMs = -1;
    std::vector<uint32_t> stamps;
};

struct Device {
    freenect_device* dev = nullptr;
    Clock::time_point started;
    Stream depth, video;
};

std::vector<Device> devices;
int sleepMs = 0;
long lostMessages = 0;

Device* find(freenect_device* dev) {
    for (Device& d : devices)
        if (d.dev == dev) return &d;
    return nullptr;
}

void got(Stream& s, const Device& d, uint32_t timestamp) {
    if (s.frames++ == 0) {
        s.firstMs = std::chrono::duration<double, std::milli>(Clock::now() - d.started).count();
        s.sinceInitMs =
            std::chrono::duration<double, std::milli>(Clock::now() - initialised).count();
    }
    s.stamps.push_back(timestamp);
}

void onDepth(freenect_device* dev, void*, uint32_t timestamp) {
    if (Device* d = find(dev)) got(d->depth, *d, timestamp);
    if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
}

void onVideo(freenect_device* dev, void*, uint32_t timestamp) {
    if (Device* d = find(dev)) got(d->video, *d, timestamp);
}

void onLog(freenect_context*, freenect_loglevel level, const char* message) {
    if (std::strstr(message, "Lost ") || std::strstr(message, "resyncing")) ++lostMessages;
    if (level <= FREENECT_LOG_WARNING) std::fputs(message, stderr);
}

long medianDelta(const std::vector<uint32_t>& stamps) {
    std::vector<long> d;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        d.push_back(long(uint32_t(stamps[i] - stamps[i - 1])));
    if (d.empty()) return 0;
    std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
    return d[d.size() / 2];
}

void start(Device& d, bool high) {
    freenect_set_depth_mode(
        d.dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT));
    freenect_set_video_mode(d.dev, freenect_find_video_mode(high ? FREENECT_RESOLUTION_HIGH
                                                                 : FREENECT_RESOLUTION_MEDIUM,
                                                            FREENECT_VIDEO_BAYER));
    freenect_set_depth_callback(d.dev, onDepth);
    freenect_set_video_callback(d.dev, onVideo);
    d.started = Clock::now();
    freenect_start_depth(d.dev);
    freenect_start_video(d.dev);
}

// Events for `seconds` from the first depth frame of `d` (30 s at most before it), or until
// one fails (a camera marked dead); the seconds that passed.
double stream(freenect_context* ctx, const Device& d, double seconds) {
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point begun = Clock::now();
    Clock::time_point first{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (d.depth.frames > 0 && first == Clock::time_point{}) first = now;
        if (first != Clock::time_point{} ? now >= first + span
                                         : now >= begun + std::chrono::seconds(30))
            break;
        timeval wait{0, 100000};
        if (freenect_process_events_timeout(ctx, &wait) < 0) break;
    }
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

void report(std::size_t i) {
    for (const auto& [name, s] :
         {std::make_pair("depth", &devices[i].depth), std::make_pair("video", &devices[i].video)})
        std::printf("device %zu %s frames %ld first-ms %.0f since-init-ms %.0f first-stamp %lu "
                    "stamp-delta %ld\n",
                    i, name, s->frames, s->firstMs, s->sinceInitMs,
                    s->stamps.empty() ? 0ul : (unsigned long)s->stamps.front(),
                    medianDelta(s->stamps));
}

void stop(Device& d) {
    freenect_stop_depth(d.dev);
    freenect_stop_video(d.dev);
    freenect_close_device(d.dev);
}

} // namespace

int main(int argc, char** argv) {
    int count = 1;
    bool high = false, replug = false;
    double seconds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "0";
        if (a == "--devices")
            count = std::atoi(next), ++i;
        else if (a == "--high")
            high = true;
        else if (a == "--replug")
            replug = true;
        else if (a == "--sleep-ms")
            sleepMs = std::atoi(next), ++i;
        else if (a == "--seconds")
            seconds = std::atof(next), ++i;
    }
    initialised = Clock::now();
    freenect_context* ctx = nullptr;
    if (freenect_init(&ctx, nullptr) < 0) return 2;
    freenect_set_log_callback(ctx, onLog);
    freenect_set_log_level(ctx, FREENECT_LOG_SPEW);
    freenect_select_subdevices(ctx, FREENECT_DEVICE_CAMERA);
    devices.reserve(2 + std::size_t(count));
    devices.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        if (freenect_open_device(ctx, &devices[std::size_t(i)].dev, i) < 0) return 3;
    for (Device& d : devices)
        start(d, high);
    const double elapsed = stream(ctx, devices[0], seconds);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        report(i);
        stop(devices[i]);
    }
    std::printf("lost-messages %ld\nseconds %.3f\n", lostMessages, elapsed);
    if (replug) {
        // Gone once the list is empty; back once it is not.
        while (freenect_num_devices(ctx) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (freenect_num_devices(ctx) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        devices.resize(1);
        devices.emplace_back();
        if (freenect_open_device(ctx, &devices[1].dev, 0) < 0) return 4;
        start(devices[1], high);
        stream(ctx, devices[1], seconds);
        report(1);
        stop(devices[1]);
    }
    freenect_shutdown(ctx);
    return 0;
}
