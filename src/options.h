#pragma once
// The program's command line. With no arguments the program runs as it always has; every
// option only adds to that. Parsing is plain code without I/O or exit, so that tests drive it
// with argument lists; main prints what it returns and ends with its status.
//
// Adding an option: a field in AppOptions (its default is the program without the option),
// a row in the option table in options.cpp with its value's name, its help line and the
// function that checks and stores the value, and its entry in the manual page.
#include <string>
#include <vector>

struct AppOptions {
    std::string deviceSerial; // --device: empty opens the first free sensor
    std::string cascadeFile;  // --cascade: empty reads the data folder's cascade
    // --detector: what finds the faces in the crops; --detector-model: BlazeFace's model
    // (empty: the data folder's), --detector-threshold: its score threshold
    enum class Detector { haar, blazeface };
    Detector detector = Detector::haar;
    std::string detectorModel;
    double detectorThreshold = 0.75;
    int nearMm = 0; // --near, --far: the band's ends; 0 keeps the default end
    int farMm = 0;
    bool faceSize = false; // --face-size: faces narrower or wider than these are dropped
    double minFaceMetres = 0;
    double maxFaceMetres = 0;
    bool headless = false;
    bool json = false;
    std::string oscHost; // --osc: empty sends nothing
    int oscPort = 0;
    bool track = false;             // --track: people across frames, in the stream and on the p key
    double trackGraceSeconds = 0.5; // --track-grace: how long someone unseen keeps their id
    // --serve: the browser view; servePort -1: none, 0: a free port. An empty host is the
    // loopback address, which alone needs no token.
    std::string serveHost;
    int servePort = -1;
    std::string serveTokenFile; // --serve-token-file: empty is the configuration folder's
    // --mqtt: the broker (mqttPort 0: none), its user, TLS; the rest of its options.
    std::string mqttHost;
    int mqttPort = 0;
    std::string mqttUser;
    bool mqttTls = false;
    std::string mqttPrefix = "kinectfaces";
    std::string mqttCaFile;
    std::string mqttPasswordFile;
    bool mqttRequired = false;
    // Not options themselves: what main read for them, the view's token (kept in a file) and
    // the broker's password (from a file or the environment).
    std::string serveToken;
    std::string mqttPassword;
    bool quiet = false; // warnings and errors only
    bool reconnect = false;
    std::string title;     // --title: the window's title; empty: untitled
    std::string replayDir; // --replay: the recording to play, absolute; empty: a real sensor
    // --save-dir: the folder for screenshots and recordings, absolute; empty: the default
    // rule (saveRuleText)
    std::string saveDir;
    // --samples: samples per pixel of the window's multisampling. The program never draws
    // with multisampling on, so 0 gives the same picture; without a GPU it saves resolving
    // the multisampled framebuffer at every buffer swap.
    int samples = 4;
};

struct ParsedOptions {
    bool run = true;    // false: print out and err, then end with exitStatus
    int exitStatus = 0; // 0 after --help or --version, 2 after a bad command line
    std::string out;    // for standard output: the help or the version
    std::string err;    // for standard error: one error line and the usage
    AppOptions options; // what the program runs with when run is true
};

// argv[0] is the program's own name and is not read.
ParsedOptions parseOptions(int argc, char* const argv[]);

// The usage and every option with its help line, as --help prints it.
std::string usageText();

// One row of the option table: --help's short form. The manual page (docs/man/kinectFaces.1.in)
// is the full reference; a test holds it against these rows.
struct OptionInfo {
    std::string longName; // without the dashes
    char shortName = 0;   // 0: long form only
    std::string argName;  // empty: takes no value
    std::string help;     // the line --help gives it
};
std::vector<OptionInfo> optionTable();

// A command line refused for a value that only the program can judge (a file's content, a
// host name, the sensor's depth range): as parseOptions refuses one, the error line naming
// the option, then the usage and status 2.
ParsedOptions refuseOption(const std::string& longName, const std::string& reason);

// Where screenshots and recordings go without --save-dir, as --help and the help overlay say.
std::string saveRuleText();

// "kinectFaces <version>", as --version prints it.
std::string versionText();
