#include "ofSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "ofAppRunner.h"
#include "ofLog.h"

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
// The first signal caught, with kLineWritten set when its line was written as it came.
std::atomic<int> gFirstSignal{0};
constexpr int kLineWritten = 1 << 16;
std::atomic<bool> gHandedOver{false};
std::atomic<bool> gPipeLineWritten{false};
char gSignalPrefix[96];
std::size_t gSignalPrefixLen = 0;

extern "C" void ofSignalHandler(int sig) {
    const int savedErrno = errno;
    // A broken pipe is most often standard output itself: writing its line there raises
    // SIGPIPE again as soon as this handler returns, so that line is written once only.
    const bool writeLine =
        ofGetLogLevel() <= OF_LOG_VERBOSE && (sig != SIGPIPE || !gPipeLineWritten.exchange(true));
    if (writeLine) {
        char line[sizeof(gSignalPrefix) + 16];
        std::size_t n = gSignalPrefixLen;
        std::memcpy(line, gSignalPrefix, n);
        char digits[12];
        int d = 0;
        unsigned v = sig < 0 ? 0u : static_cast<unsigned>(sig);
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && d < 11);
        while (d > 0)
            line[n++] = digits[--d];
        line[n++] = '\n';
        ssize_t ignored = write(ofGetLogToStandardError() ? STDERR_FILENO : STDOUT_FILENO, line, n);
        (void)ignored;
    }
    int expected = 0;
    gFirstSignal.compare_exchange_strong(expected, sig | (writeLine ? kLineWritten : 0));
    errno = savedErrno;
}

// Touches only the atomic: it may run before any initialiser (the log's among them).
extern "C" void ofEarlySignalHandler(int sig) {
    int expected = 0;
    gFirstSignal.compare_exchange_strong(expected, sig);
}

void installHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : ofCaughtSignals()) {
        // A program that ignores SIGPIPE already sees a closed pipe as a failed write, and
        // deals with it there.
        struct sigaction current {};
        if (sig == SIGPIPE && sigaction(sig, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void writeLineLate(int sig) {
    if (ofGetLogLevel() > OF_LOG_VERBOSE) return;
    std::string line(gSignalPrefix, gSignalPrefixLen);
    line += std::to_string(sig) + "\n";
    ssize_t ignored =
        write(ofGetLogToStandardError() ? STDERR_FILENO : STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

} // namespace

void ofInstallSignalHandlers() {
    static bool prefixMade = false; // a handler may be reading it after the first call
    if (!prefixMade) {
        prefixMade = true;
        std::string prefix = ofLogFormatLine(OF_LOG_VERBOSE, "ofAppRunner", "sighandler caught: ");
        prefix.pop_back(); // the handler appends the number and the newline
        const std::size_t len = std::min(prefix.size(), sizeof(gSignalPrefix));
        std::memcpy(gSignalPrefix, prefix.data(), len);
        gSignalPrefixLen = len;
    }

    installHandler(ofSignalHandler);
}

void ofCatchSignalsEarly() {
    installHandler(ofEarlySignalHandler);
}

int ofCaughtSignal() {
    return gFirstSignal.load() & ~kLineWritten;
}

int ofTakeCaughtSignal() {
    const int caught = gFirstSignal.load();
    if (caught == 0 || gHandedOver.exchange(true)) return 0;
    const int sig = caught & ~kLineWritten;
    if ((caught & kLineWritten) == 0) writeLineLate(sig);
    return sig;
}

int ofSignalExitStatus(int signalNumber) {
    // An abort is a crash: report failure (128 + signal, as a shell shows a signal death).
    return signalNumber == SIGABRT ? 128 + SIGABRT : 0;
}

const std::array<int, 6>& ofCaughtSignals() {
    // SIGPIPE: a reader of the console that went away ends the program in order, instead of
    // killing it with the sensor still streaming.
    static const std::array<int, 6> signals = {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT, SIGPIPE};
    return signals;
}

sigset_t ofCaughtSignalSet() {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : ofCaughtSignals())
        sigaddset(&caught, sig);
    return caught;
}

ofCaughtSignalsBlocked::ofCaughtSignalsBlocked() {
    const sigset_t caught = ofCaughtSignalSet();
    pthread_sigmask(SIG_BLOCK, &caught, &previous_);
}

ofCaughtSignalsBlocked::~ofCaughtSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
