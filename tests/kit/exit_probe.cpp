// A kit application that reports its life cycle on standard output, for the runner tests.
// The mode (first argument) says how it ends:
//   close        sets the window's close flag in the third update
//   signal       raises SIGINT in the third update
//   signal-twice raises SIGINT twice in the third update
//   abort        raises SIGABRT in the third update
//   pipe-twice   raises SIGPIPE twice in the third update, as writes to a closed pipe do
//   quiet        like signal, but keeps the default log level
//   late-signal  like close, and raises SIGTERM inside exit()
//   setup-twice  like close, after a second ofSetupOpenGL, which must leave the window alone
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofLog.h"

namespace {

void say(const std::string& text) {
    const std::string line = "probe: " + text + "\n";
    ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

// Made at program start like the sensor's shared driver context; must outlive the app.
struct ProgramStartStatic {
    ~ProgramStartStatic() { say("program-start static destroyed"); }
} programStartStatic;

class ProbeApp : public ofBaseApp {
public:
    explicit ProbeApp(std::string mode) : mode_(std::move(mode)) {}
    ~ProbeApp() override { say("app destroyed"); }

    void setup() override {
        say("setup");
        if (mode_ != "quiet") ofSetLogLevel(OF_LOG_VERBOSE);
        ofSetFrameRate(20);
    }
    void update() override {
        ++updates_;
        say("update " + std::to_string(updates_));
        if (updates_ == 1)
            say("first rate " + std::to_string(static_cast<int>(ofGetFrameRate())) + " size " +
                std::to_string(ofGetWidth()) + "x" + std::to_string(ofGetHeight()));
        if (updates_ != 3) return;
        if (mode_ == "close" || mode_ == "late-signal" || mode_ == "setup-twice")
            ofGetWindowPtr()->setShouldClose(true);
        if (mode_ == "signal" || mode_ == "quiet" || mode_ == "signal-twice") std::raise(SIGINT);
        if (mode_ == "signal-twice") std::raise(SIGINT);
        if (mode_ == "abort") std::raise(SIGABRT);
        if (mode_ == "pipe-twice") std::raise(SIGPIPE), std::raise(SIGPIPE);
    }
    void draw() override { say("draw " + std::to_string(ofGetFrameNum())); }
    void exit() override {
        say("exit");
        if (mode_ == "late-signal") std::raise(SIGTERM);
    }

private:
    std::string mode_;
    int updates_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "close";
    ofSetupOpenGL(1024, 768, 0);
    if (mode == "setup-twice") ofSetupOpenGL(1024, 768, 0);
    ofRunApp(new ProbeApp(mode));
    say("ofRunApp returned");
    return 0;
}
