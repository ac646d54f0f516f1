#pragma once
// Console logger: one line per statement, "[level  ] module: message", flushed at once.
#include <iosfwd>
#include <sstream>
#include <string>

enum ofLogLevel {
    OF_LOG_VERBOSE = 0,
    OF_LOG_NOTICE,
    OF_LOG_WARNING,
    OF_LOG_ERROR,
    OF_LOG_FATAL_ERROR,
    OF_LOG_SILENT
};

void ofSetLogLevel(ofLogLevel level);            // lines below this level are dropped
ofLogLevel ofGetLogLevel();                      // current threshold (default notice)
std::string ofGetLogLevelName(ofLogLevel level); // padded to seven characters
std::string ofLogFormatLine(ofLogLevel level, const std::string& module,
                            const std::string& message); // the line as written, with newline

// Every console line to standard error, whatever its level: for a program whose standard
// output carries data. The signal handler's line follows it too.
void ofSetLogToStandardError(bool allLines);
bool ofGetLogToStandardError();

// Test seam: send lines to these streams instead of stdout/stderr; nullptr restores the console.
void ofSetLogStreams(std::ostream* out, std::ostream* err);

// One log statement; items streamed into it are joined with nothing between them and the
// line is written when the object is destroyed (end of the full expression).
class ofLog {
public:
    ofLog(ofLogLevel level, const std::string& module);
    ofLog(ofLogLevel level, const std::string& module, const std::string& message);
    ~ofLog();
    ofLog(const ofLog&) = delete;
    ofLog& operator=(const ofLog&) = delete;

    template <class T> ofLog& operator<<(const T& value) {
        if (enabled_) message_ << value;
        return *this;
    }

private:
    ofLogLevel level_;
    std::string module_;
    bool enabled_;
    std::ostringstream message_;
};

struct ofLogVerbose : ofLog {
    explicit ofLogVerbose(const std::string& module = "") : ofLog(OF_LOG_VERBOSE, module) {}
};
struct ofLogNotice : ofLog {
    explicit ofLogNotice(const std::string& module = "") : ofLog(OF_LOG_NOTICE, module) {}
};
struct ofLogWarning : ofLog {
    explicit ofLogWarning(const std::string& module = "") : ofLog(OF_LOG_WARNING, module) {}
};
struct ofLogError : ofLog {
    explicit ofLogError(const std::string& module = "") : ofLog(OF_LOG_ERROR, module) {}
};
struct ofLogFatalError : ofLog {
    explicit ofLogFatalError(const std::string& module = "") : ofLog(OF_LOG_FATAL_ERROR, module) {}
};
