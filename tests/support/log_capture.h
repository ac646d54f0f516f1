#pragma once
// Captures the kit's log lines for the lifetime of the object, from any thread: standard
// output's and standard error's text apart, and the lines of both in the order written.
#include "ofLog.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class LogCapture {
public:
    // Sets the log level for its lifetime (verbose: every line) and restores the one before.
    explicit LogCapture(ofLogLevel level = OF_LOG_VERBOSE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string out() const;
    std::string err() const;
    // Lines of both streams, in the order written.
    std::vector<std::string> lines() const;
    // Lines written since the last call.
    std::vector<std::string> take();
    // Forgets everything written so far.
    void clear();

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
    ofLogLevel previous_;
    size_t seen_ = 0;
};
