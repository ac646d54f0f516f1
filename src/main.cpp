#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "depthBand.h"
#include "ofApp.h"
#include "ofxCvBlazeFace.h"
#include "ofxCvCascadeCheck.h"
#include "ofxKinectDepthTable.h"
#include "options.h"
#include "oscSender.h"
#include "replayLaunch.h"
#include "serveToken.h"

namespace {

// Signals held blocked when the program started, as over the --replay restart, arrive now that
// the handler is in place: a program that inherited them blocked could not be stopped otherwise.
void letCaughtSignalsThrough() {
    const sigset_t caught = ofCaughtSignalSet();
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

// Started with standard input, output or error closed, the program would hand that descriptor
// to the first file it opens (the X connection takes 1), and log lines would corrupt it.
void openClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// --serve's address must be one of this machine's, as a number; any but the loopback address
// needs the token, which is read (or made) here so that a bad token file refuses the start.
std::string checkServe(AppOptions& o) {
    if (o.servePort < 0) return "";
    bool loopback = o.serveHost.empty();
    if (!loopback) {
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, o.serveHost.c_str(), &v4) == 1) {
            loopback = (ntohl(v4.s_addr) >> 24) == 127;
        } else if (inet_pton(AF_INET6, o.serveHost.c_str(), &v6) == 1) {
            loopback = IN6_IS_ADDR_LOOPBACK(&v6);
        } else {
            return "'" + o.serveHost + "' is no IP address (such as 0.0.0.0, 192.168.1.20 or [::])";
        }
    }
    if (loopback && o.serveTokenFile.empty()) return "";
    const std::string path = o.serveTokenFile.empty() ? defaultTokenPath() : o.serveTokenFile;
    if (path.empty()) return "no folder for the token: set HOME or use --serve-token-file";
    std::string error;
    o.serveToken = loadOrMakeToken(path, error);
    return error;
}

// The values only the program can judge, checked before anything starts: a command line
// that names a missing file or an unreachable band is refused like any other bad value.
ParsedOptions checkAgainstTheSystem(ParsedOptions parsed) {
    AppOptions& o = parsed.options;
    if (!o.cascadeFile.empty()) {
        // The kit changes the working directory before setup.
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::absolute(o.cascadeFile, ec);
        if (ec) return refuseOption("cascade", "'" + o.cascadeFile + "': " + ec.message());
        if (!std::filesystem::is_regular_file(path, ec))
            return refuseOption("cascade", "'" + o.cascadeFile + "' is not a readable file");
        if (const std::string reason = ofxCvCheckCascadeFile(path.string()); !reason.empty())
            return refuseOption("cascade", "'" + o.cascadeFile + "': " + reason);
        o.cascadeFile = path.string();
    }
    if (o.detector == AppOptions::Detector::blazeface) {
        // The model named, or the data folder's, as the program will find it from its own
        // directory.
        const char* option = o.detectorModel.empty() ? "detector" : "detector-model";
        std::error_code ec;
        std::filesystem::path path;
        if (o.detectorModel.empty()) {
            const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
            path = exe.parent_path() / ofToDataPath(ofxCvBlazeFace::kDefaultModel);
        } else {
            path = std::filesystem::absolute(o.detectorModel, ec);
        }
        if (ec) return refuseOption(option, ec.message());
        path = path.lexically_normal();
        const std::string shown = o.detectorModel.empty() ? path.string() : o.detectorModel;
        if (const std::string reason = ofxCvBlazeFace::checkModel(path.string()); !reason.empty())
            return refuseOption(option, "'" + shown + "': " + reason +
                                            (o.detectorModel.empty()
                                                 ? " (the source tree's scripts/setup-data.sh "
                                                   "--test fetches it, or name one "
                                                   "with --detector-model)"
                                                 : ""));
        o.detectorModel = path.string();
    }
    if (o.nearMm > 0 || o.farMm > 0) {
        const ofxKinectDepthTable table; // the one the sensor connection starts with
        std::string option;
        const std::string reason = depthBand::check(table, o.nearMm, o.farMm, option);
        if (!reason.empty()) return refuseOption(option, reason);
    }
    if (o.oscPort > 0) {
        const std::string reason = OscSender::checkAddress(o.oscHost, o.oscPort);
        if (!reason.empty()) return refuseOption("osc", reason);
    }
    if (!o.serveTokenFile.empty() && o.servePort < 0)
        return refuseOption("serve-token-file", "needs --serve");
    if (const std::string reason = checkServe(o); !reason.empty())
        return refuseOption("serve", reason);
    for (const char* name : {"mqtt-prefix", "mqtt-ca", "mqtt-password-file", "mqtt-required"}) {
        const bool given = std::string(name) == "mqtt-prefix" ? o.mqttPrefix != "kinectfaces"
                           : std::string(name) == "mqtt-ca"   ? !o.mqttCaFile.empty()
                           : std::string(name) == "mqtt-password-file" ? !o.mqttPasswordFile.empty()
                                                                       : o.mqttRequired;
        if (given && o.mqttPort == 0) return refuseOption(name, "needs --mqtt");
    }
    if (!o.mqttCaFile.empty() && !o.mqttTls)
        return refuseOption("mqtt-ca", "needs an mqtts:// broker");
    if (!o.mqttCaFile.empty() && !std::ifstream(o.mqttCaFile))
        return refuseOption("mqtt-ca", "'" + o.mqttCaFile + "' is not a readable file");
    if (!o.mqttPasswordFile.empty()) {
        std::ifstream file(o.mqttPasswordFile);
        if (!file || !std::getline(file, o.mqttPassword))
            return refuseOption("mqtt-password-file",
                                "'" + o.mqttPasswordFile + "' is not a readable file");
        if (!o.mqttPassword.empty() && o.mqttPassword.back() == '\r') o.mqttPassword.pop_back();
    } else if (const char* password = std::getenv("KINECTFACES_MQTT_PASSWORD")) {
        o.mqttPassword = password;
    }
    if (!o.mqttPassword.empty() && o.mqttUser.empty())
        return refuseOption("mqtt", "a password needs a user: mqtt://USER@HOST");
    return parsed;
}

// Runs before every library's initialiser (OpenCV's, TBB's and the GL stack's take tens of
// milliseconds, more on a busy machine): a signal in those moments is kept for the loop's first
// pass, instead of killing the program or, where the shell ignores it, being lost. Only the
// dynamic loader's own few milliseconds come before it.
__attribute__((section(".preinit_array"), used)) void (*const kCatchSignalsEarly)(int, char**,
                                                                                  char**) =
    [](int, char**, char**) { ofCatchSignalsEarly(); };

} // namespace

int main(int argc, char** argv) {
    // Before anything else: a signal in the first moments ends the program in order, at the
    // loop's first pass, instead of killing it (or being lost where the shell ignores it).
    ofInstallSignalHandlers();
    letCaughtSignalsThrough();
    openClosedStandardStreams();
    ParsedOptions parsed = parseOptions(argc, argv);
    if (parsed.run) parsed = checkAgainstTheSystem(std::move(parsed));
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitStatus;
    }
    if (!parsed.options.replayDir.empty()) {
        const std::string error = startOnReplayDriver(argv, parsed.options.replayDir);
        if (!error.empty()) {
            std::fprintf(stderr, "kinectFaces: %s\n", error.c_str());
            return 1;
        }
    }

    if (parsed.options.json) {
        // Standard output carries the JSON lines alone. A reader that goes away ends the
        // program through its orderly exit rather than by SIGPIPE.
        ofSetLogToStandardError(true);
        std::signal(SIGPIPE, SIG_IGN);
    }
    if (parsed.options.headless) {
        ofSetupNoWindow();
    } else {
        // The class the desktop file's StartupWMClass names; the title stays empty.
        ofSetupOpenGL(1024, 768, 0, parsed.options.samples, "kinectFaces");
        if (!parsed.options.title.empty()) ofGetWindowPtr()->setTitle(parsed.options.title);
    }
    // Value-initialised: every int member starts at 0. The kit takes ownership.
    ofApp* app = new ofApp();
    app->options = parsed.options;
    ofRunApp(app);
    return app->exitStatus; // the kit holds the object until the process exits
}
