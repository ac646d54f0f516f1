// kinect_recorder OUTDIR [--frames N] [--device INDEX]
// Records registered depth and RGB colour from a Kinect until Ctrl-C or N frames of each.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>

#include "recorder.h"

int main(int argc, char** argv) {
    recorder::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--frames" || a == "--device") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0)
                options.outDir.clear(), i = argc;
            else if (a == "--frames")
                options.frames = static_cast<std::uint64_t>(v);
            else
                options.deviceIndex = static_cast<int>(v);
        } else if (options.outDir.empty() && !a.empty() && a[0] != '-') {
            options.outDir = a;
        } else {
            options.outDir.clear();
            break;
        }
    }
    if (options.outDir.empty()) {
        std::fprintf(stderr, "usage: kinect_recorder OUTDIR [--frames N] [--device INDEX]\n");
        return 2;
    }

    // Ctrl-C and termination are taken by a waiting thread, not an asynchronous handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stop.store(true, std::memory_order_release);
    });

    const recorder::Result r = recorder::record(options, stop);
    std::printf("recorded %llu depth and %llu colour frames into %s\n",
                static_cast<unsigned long long>(r.depthFrames),
                static_cast<unsigned long long>(r.colourFrames), options.outDir.c_str());
    if (!r.ok) std::fprintf(stderr, "kinect_recorder: %s\n", r.error.c_str());
    // Wake the waiter if no signal came.
    if (!stop.load()) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return r.ok ? 0 : 1;
}
