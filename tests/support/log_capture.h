#pragma once
// Captures the kit's log lines for the lifetime of the object, at the verbose level.
#include "ofLog.h"

#include <sstream>
#include <string>

class LogCapture {
public:
    LogCapture() : previous_(ofGetLogLevel()) {
        ofSetLogLevel(OF_LOG_VERBOSE);
        ofSetLogStreams(&out_, &err_);
    }
    ~LogCapture() {
        ofSetLogStreams(nullptr, nullptr);
        ofSetLogLevel(previous_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    ofLogLevel previous_;
    std::ostringstream out_;
    std::ostringstream err_;
};
