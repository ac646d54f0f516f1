/*
 * Collects one log message in an object and writes it as a whole line when that object is
 * destroyed. The constructor decides once whether the message passes the level, so a later level
 * change does not affect it. The destructor formats the text, picks the output or error side and
 * writes under a mutex, while the level and the routing switch are atomics read without that lock.
 */
#include "ofLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>

namespace {
std::atomic<int> gLevel{OF_LOG_NOTICE};
std::atomic<bool> gAllToErr{false}; // read by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads gAllToErr");
std::mutex gWriteMutex; // lines from the capture thread and the main thread never interleave
// Borrowed, not deleted here; while one is null, its side goes to stdout or stderr.
std::ostream* gOut = nullptr;
std::ostream* gErr = nullptr;
} // namespace

void ofSetLogLevel(ofLogLevel level) {
    gLevel.store(level, std::memory_order_relaxed);
}

ofLogLevel ofGetLogLevel() {
    return static_cast<ofLogLevel>(gLevel.load(std::memory_order_relaxed));
}

// Names are padded to seven characters so that messages line up after the bracket.
std::string ofGetLogLevelName(ofLogLevel level) {
    switch (level) {
    case OF_LOG_VERBOSE:
        return "verbose";
    case OF_LOG_NOTICE:
        return "notice ";
    case OF_LOG_WARNING:
        return "warning";
    case OF_LOG_ERROR:
        return " error ";
    case OF_LOG_FATAL_ERROR:
        return " fatal ";
    case OF_LOG_SILENT:
        return "silent ";
    }
    return "unknown";
}

std::string ofLogFormatLine(ofLogLevel level, const std::string& module,
                            const std::string& message) {
    std::string line = "[" + ofGetLogLevelName(level) + "] ";
    if (!module.empty()) line += module + ": ";
    line += message;
    line += '\n';
    return line;
}

void ofSetLogToStandardError(bool allLines) {
    gAllToErr.store(allLines, std::memory_order_relaxed);
}

bool ofGetLogToStandardError() {
    return gAllToErr.load(std::memory_order_relaxed);
}

void ofSetLogStreams(std::ostream* out, std::ostream* err) {
    std::lock_guard<std::mutex> lock(gWriteMutex);
    gOut = out;
    gErr = err;
}

// OF_LOG_SILENT is excluded by name, since it would pass the comparison when the threshold is
// itself silent.
ofLog::ofLog(ofLogLevel level, const std::string& module)
    : level_(level), module_(module), enabled_(level != OF_LOG_SILENT && level >= ofGetLogLevel()) {
}

ofLog::ofLog(ofLogLevel level, const std::string& module, const std::string& message)
    : ofLog(level, module) {
    *this << message;
}

ofLog::~ofLog() {
    if (!enabled_) return;
    // Formatted before locking, so other threads wait only for the write.
    const std::string line = ofLogFormatLine(level_, module_, message_.str());
    const bool toErr = level_ >= OF_LOG_ERROR || ofGetLogToStandardError();
    std::lock_guard<std::mutex> lock(gWriteMutex);
    std::ostream* sink = toErr ? gErr : gOut;
    if (sink) {
        *sink << line << std::flush;
        return;
    }
    std::FILE* f = toErr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
}
