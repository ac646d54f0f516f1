// kinect_recorder [--frames N] [--device SERIAL|N] OUTDIR, --help, --version
// Records registered depth and RGB colour from a Kinect until Ctrl-C or N frames of each.
#include <getopt.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "recorder.h"

#ifndef KF_VERSION
#error "KF_VERSION must name the program's version"
#endif

namespace {

const char* const kUsage =
    "Usage: kinect_recorder [OPTION]... OUTDIR\n"
    "Records registered depth and colour from a Kinect into the folder OUTDIR (created; it must\n"
    "not hold a recording yet), about 46 MB a second, until Ctrl-C or the frame count.\n"
    "\n"
    "  -n, --frames N        stop once N frames of each stream are recorded\n"
    "  -d, --device SERIAL|N the sensor with that camera serial, or the N-th (from 0) in the\n"
    "                        order of serials; default: the first, the one kinectFaces opens\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n";

// Gives 2 for main to return as it is, so a wrong command line can be told from a recording that
// failed, which exits with 1.
int refuse(const std::string& message) {
    std::fprintf(stderr, "kinect_recorder: %s\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const option longOptions[] = {{"frames", required_argument, nullptr, 'n'},
                                  {"device", required_argument, nullptr, 'd'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, 'V'},
                                  {nullptr, 0, nullptr, 0}};
    recorder::Options options;
    // Silences getopt's own messages; the colon that opens the short option string makes a missing
    // value come back as ':' instead of '?', so the two cases get different texts below.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":n:d:h", longOptions, nullptr);
        if (c == -1) break;
        if (c == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (c == 'V') {
            std::fputs("kinect_recorder " KF_VERSION "\n", stdout);
            return 0;
        }
        if (c == 'n') {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(optarg, &end, 10);
            // strtoull skips leading blanks and takes a sign, so "-1" would wrap to a huge count:
            // the first character must be a digit. The end check refuses "10x", and errno refuses
            // a number too large for the type. 0 passes and means no limit.
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0)
                return refuse(std::string("--frames: '") + optarg + "' is not a number of frames");
            options.frames = n;
        } else if (c == 'd') {
            if (*optarg == '\0') return refuse("--device: the serial is empty");
            options.device = optarg;
        } else {
            // The option as given: a short one by its letter, a long one by its word.
            const std::string word = argv[optind - 1];
            // For "--help=5" the name is cut to "--help" and optopt is 'h', so the message says it
            // takes no value. For "--foo=1" optopt is 0, so it is an unknown option.
            const std::string given =
                word.rfind("--", 0) == 0 ? word : std::string("-") + static_cast<char>(optopt);
            const std::string name = given.substr(0, given.find('='));
            if (c == ':') return refuse("option '" + name + "' needs a value");
            if (optopt != 0 && name != given) return refuse("option '" + name + "' takes no value");
            return refuse("unknown option '" + name + "'");
        }
    }
    // getopt_long has moved the operands behind the options, so optind is at the first of them;
    // exactly one is accepted.
    if (optind == argc) return refuse("no OUTDIR to record into");
    if (optind + 1 < argc)
        return refuse(std::string("unexpected argument '") + argv[optind + 1] + "'");
    options.outDir = argv[optind];

    // Ctrl-C and termination are taken by a waiting thread, not an asynchronous handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread starts: new threads inherit the mask, so neither signal ends the
    // process by its default action, and sigwait needs both blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<bool> stop{false};
    // Uses stopSignals and stop by reference, so it has to be joined before main returns.
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stop.store(true, std::memory_order_release);
    });

    const recorder::Result r = recorder::record(options, stop);
    // Only what happened: nothing is said to be recorded where no recording was made.
    if (r.created)
        std::printf("recorded %llu depth and %llu colour frames into %s\n",
                    static_cast<unsigned long long>(r.depthFrames),
                    static_cast<unsigned long long>(r.colourFrames), options.outDir.c_str());
    // Can follow the line above: a recording that broke off midway reports both its frames and its
    // error.
    if (!r.ok) std::fprintf(stderr, "kinect_recorder: %s\n", r.error.c_str());
    if (!r.ok && !r.hint.empty()) std::fprintf(stderr, "kinect_recorder: %s\n", r.hint.c_str());
    // Wake the waiter if no signal came.
    if (!stop.load()) pthread_kill(waiter.native_handle(), SIGTERM);
    // A SIGTERM sent before the waiter reaches sigwait stays pending, so the join ends in that
    // case too.
    waiter.join();
    return r.ok ? 0 : 1;
}
