/*
 * Turns the command line into an AppOptions value, or into a refusal or a text to print. One
 * table, kOptions, drives the parse, the usage text and optionTable, so an option's name, help and
 * check stay in one row. parseOptions derives getopt_long's table from it, maps each returned code
 * back to a row and calls that row's apply function, which stores a value once it has passed its
 * checks. The first error ends the parse through failure. Nothing is printed here: the caller gets
 * the text in the result. getopt's place is global state, so two parses must not run at once.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "keyMap.h"
#include "recording.h"

#ifndef KF_VERSION
#error "KF_VERSION must name the program's version"
#endif

namespace {

const char* const kProgram = "kinectFaces";

// The rows of kOptions fill these fields by position, so a field moved or inserted here shifts the
// meaning of every row.
struct OptionRow {
    const char* name;    // the long name, without the dashes
    char shortName;      // 0: long form only
    const char* argName; // nullptr: takes no value
    const char* help;
    // Checks and stores the value (nullptr for an option without one). Returns an error
    // text for the user, empty when the value was taken.
    std::string (*apply)(AppOptions& options, const char* value);
};

// These are indexes into kOptions: the help and version rows must stay first and in this order.
// Their apply is null, and parseOptions would call it if another row took their place.
enum Special { kHelp, kVersion };

// A whole decimal number from first to last, nothing before or after it.
bool parseInt(const char* text, long first, long last, long& value) {
    // strtol itself would skip a leading space and accept a plus sign, so both are refused before
    // it runs. A minus sign gets through and is left to the range check.
    if (text == nullptr || *text == '\0' || *text == ' ' || *text == '+') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would fail a good number.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // The end test refuses "80x", where end stops at the x. The value is written even when the
    // answer is false, so callers may use it only after true.
    return errno == 0 && *end == '\0' && value >= first && value <= last;
}

// A plain decimal number (metres, seconds, a score).
bool parseMetres(const std::string& text, double& value) {
    // Empty text has to be caught here: strtod would leave end on the terminator, and the text
    // would pass as 0.
    if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan"; isfinite keeps them out, so callers can compare the
    // number without thinking of either.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

std::string applyDevice(AppOptions& options, const char* value) {
    const std::string serial = value;
    if (serial.empty()) return "the serial is empty";
    // The test takes printable ASCII without the space, which is wider than the letters and digits
    // of the message. Bytes above 127 are refused whether char is signed (they are negative, so
    // below the space) or unsigned (they are above '~').
    for (const char c : serial)
        if (c <= ' ' || c > '~') return "'" + serial + "' is no serial (letters and digits)";
    options.deviceSerial = serial;
    return "";
}

// The name is kept as typed and the disk is not looked at, so a missing file passes the parse.
std::string applyCascade(AppOptions& options, const char* value) {
    if (*value == '\0') return "the file name is empty";
    options.cascadeFile = value;
    return "";
}

// The comparison is exact, so "Haar" is refused. An unknown name leaves the detector as it was.
std::string applyDetector(AppOptions& options, const char* value) {
    const std::string name = value;
    if (name == "haar") {
        options.detector = AppOptions::Detector::haar;
    } else if (name == "blazeface") {
        options.detector = AppOptions::Detector::blazeface;
    } else {
        return "'" + name + "' is no detector (haar or blazeface)";
    }
    return "";
}

std::string applyDetectorModel(AppOptions& options, const char* value) {
    if (*value == '\0') return "the file name is empty";
    options.detectorModel = value;
    return "";
}

std::string applyDetectorThreshold(AppOptions& options, const char* value) {
    double threshold = 0;
    // Both ends are excluded: 0 and 1 are refused, 0.75 passes.
    if (!parseMetres(value, threshold) || !(threshold > 0) || !(threshold < 1))
        return "'" + std::string(value) + "' is not a score between 0 and 1, such as 0.75";
    options.detectorThreshold = threshold;
    return "";
}

// The sensor reads 1 to 9,999 mm; whether the depth image tells a value apart is for the
// program to judge, with the sensor connection's table.
std::string applyMillimetres(int& field, const char* value) {
    long mm = 0;
    // Each end of the band is checked alone, 0 and 10000 being refused. Near and far are not
    // compared here, since either option may come first or be left out.
    if (!parseInt(value, 1, 9999, mm))
        return "'" + std::string(value) + "' is not a distance of 1 to 9999 mm";
    field = static_cast<int>(mm);
    return "";
}

std::string applyNear(AppOptions& options, const char* value) {
    return applyMillimetres(options.nearMm, value);
}

std::string applyFar(AppOptions& options, const char* value) {
    return applyMillimetres(options.farMm, value);
}

std::string applyFaceSize(AppOptions& options, const char* value) {
    const std::string text = value;
    // The first colon splits the text. In "0.1:0.5:1" the second part is "0.5:1", which
    // parseMetres refuses because text follows the number.
    const std::size_t colon = text.find(':');
    double min = 0, max = 0;
    if (colon == std::string::npos || !parseMetres(text.substr(0, colon), min) ||
        !parseMetres(text.substr(colon + 1), max))
        return "'" + text + "' is not MIN:MAX in metres, such as 0.1:0.5";
    if (!(min > 0) || !(min < max)) return "'" + text + "' needs 0 < MIN < MAX";
    // The fields are set only after both numbers passed, so faceSize switched on here comes with 0
    // < min < max.
    options.faceSize = true;
    options.minFaceMetres = min;
    options.maxFaceMetres = max;
    return "";
}

std::string applyHeadless(AppOptions& options, const char*) {
    options.headless = true;
    return "";
}

std::string applyJson(AppOptions& options, const char*) {
    options.json = true;
    return "";
}

// HOST:PORT; an IPv6 address goes in brackets, [::1]:9000.
std::string applyOsc(AppOptions& options, const char* value) {
    const std::string text = value;
    // The last colon separates the port, so the colons inside a bracketed address stay with the
    // host: "[::1]:9000" gives "[::1]" and "9000".
    const std::size_t colon = text.rfind(':');
    const std::string bad = "'" + text + "' is not HOST:PORT";
    if (colon == std::string::npos || colon == 0) return bad;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // Fewer than three characters means nothing between the brackets. An address without a
        // port ends here too: "[::1]" splits at its own last colon, leaving "[:", which has no
        // closing bracket.
        if (host.size() < 3 || host.back() != ']') return bad;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return bad + " (an IPv6 address goes in brackets: [::1]:9000)";
    }
    long port = 0;
    // Unlike for --serve, port 0 is refused: a sender needs a real destination. An empty port, as
    // in "host:", fails in parseInt.
    if (!parseInt(text.c_str() + colon + 1, 1, 65535, port))
        return "'" + text.substr(colon + 1) + "' is no UDP port (1 to 65535)";
    options.oscHost = host;
    options.oscPort = static_cast<int>(port);
    return "";
}

std::string applyTrack(AppOptions& options, const char*) {
    options.track = true;
    return "";
}

// Up to a minute: a person gone longer than that has left, whatever they do next.
std::string applyTrackGrace(AppOptions& options, const char* value) {
    double seconds = 0;
    // Zero is refused and exactly 60 is taken. The sign needs no test of its own, as negative
    // numbers fail the first comparison.
    if (!parseMetres(value, seconds) || !(seconds > 0) || seconds > 60)
        return "'" + std::string(value) + "' is not a time of more than 0 and at most 60 s";
    options.trackGraceSeconds = seconds;
    return "";
}

// [HOST:]PORT; PORT alone is the loopback address. An IPv6 address goes in brackets.
std::string applyServe(AppOptions& options, const char* value) {
    const std::string text = value;
    const std::size_t colon = text.rfind(':');
    std::string host;
    // Without a colon the whole text is the port and the host stays empty.
    std::string port = text;
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            return "'" + text +
                   "' is not [HOST:]PORT (an IPv6 address goes in brackets: [::1]:8080)";
        }
        // Tested after the brackets are gone, so ":8080" and "[]:8080" are both refused. An empty
        // serveHost stored below therefore means that PORT was given alone.
        if (host.empty()) return "'" + text + "' names no host before the colon";
    }
    long number = 0;
    if (!parseInt(port.c_str(), 0, 65535, number))
        return "'" + port + "' is no TCP port (0 to 65535, 0: a free one)";
    options.serveHost = host;
    options.servePort = static_cast<int>(number);
    return "";
}

// mqtt://[USER@]HOST[:PORT] or mqtts://...; the password never comes this way, since others
// may read a command line.
std::string applyMqtt(AppOptions& options, const char* value) {
    std::string rest = value;
    // Built before rest is cut down piece by piece, so the message quotes the whole value.
    const std::string bad = "'" + rest + "' is not mqtt://[USER@]HOST[:PORT] or mqtts://...";
    bool tls = false;
    if (rest.compare(0, 7, "mqtt://") == 0) {
        rest = rest.substr(7);
    } else if (rest.compare(0, 8, "mqtts://") == 0) {
        rest = rest.substr(8);
        tls = true;
    } else {
        return bad;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string user;
    // The last '@' ends the user, so a user name may hold one itself: "a@b@host" gives user "a@b"
    // and host "host".
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // A colon in the user part is taken as the start of a password, so a user name containing
        // one cannot be given.
        if (user.find(':') != std::string::npos)
            return "a password does not go on the command line: use --mqtt-password-file or "
                   "KINECTFACES_MQTT_PASSWORD";
        if (user.empty()) return "the user before '@' is empty";
    }
    std::string host = rest;
    // The usual MQTT ports, with and without TLS. parseInt replaces the number only when the URL
    // names a port.
    long port = tls ? 8883 : 1883;
    std::string portText;
    // For "[::1]:1884" close is 4, the host becomes "::1" and the port text "1884". After the
    // bracket only a colon may follow; with nothing there the default port stays.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return bad;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return bad;
            portText = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (portText.find(':') != std::string::npos)
            return bad + " (an IPv6 address goes in brackets)";
    }
    if (host.empty() || host.find('/') != std::string::npos) return bad;
    if (!portText.empty() && !parseInt(portText.c_str(), 1, 65535, port))
        return "'" + portText + "' is no TCP port (1 to 65535)";
    // All four fields are written together, so a second --mqtt replaces the first completely; a
    // user from the earlier one does not linger.
    options.mqttHost = host;
    options.mqttPort = static_cast<int>(port);
    options.mqttUser = user;
    options.mqttTls = tls;
    return "";
}

// A topic level of its own: MQTT's wildcards and separators would change what it names.
std::string applyMqttPrefix(AppOptions& options, const char* value) {
    const std::string prefix = value;
    if (prefix.empty()) return "the prefix is empty";
    // The empty case has returned already, which front and back rely on. A slash inside the prefix
    // is allowed: "home/hall" passes and makes two levels.
    if (prefix.find_first_of("+#") != std::string::npos || prefix.front() == '/' ||
        prefix.back() == '/')
        return "'" + prefix + "' is no topic prefix (no '+' or '#', no '/' at either end)";
    options.mqttPrefix = prefix;
    return "";
}

// Shared by the options that name a file. The name is made absolute during the parse, while the
// starting directory is still the current one.
std::string applyFileName(std::string& field, const char* value) {
    if (*value == '\0') return "the file name is empty";
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(value, ec);
    if (ec) return "cannot resolve '" + std::string(value) + "': " + ec.message();
    // The normal form is worked out on the text alone: "." and ".." are folded without following
    // links, and the file need not exist.
    field = file.lexically_normal().string();
    return "";
}

std::string applyServeTokenFile(AppOptions& options, const char* value) {
    return applyFileName(options.serveTokenFile, value);
}

std::string applyMqttCa(AppOptions& options, const char* value) {
    return applyFileName(options.mqttCaFile, value);
}

std::string applyMqttPasswordFile(AppOptions& options, const char* value) {
    return applyFileName(options.mqttPasswordFile, value);
}

// Options are not checked against one another in the parse: this one is accepted without --mqtt,
// and in any order with it.
std::string applyMqttRequired(AppOptions& options, const char*) {
    options.mqttRequired = true;
    return "";
}

std::string applyQuiet(AppOptions& options, const char*) {
    options.quiet = true;
    return "";
}

std::string applySamples(AppOptions& options, const char* value) {
    long samples = 0;
    if (!parseInt(value, 0, 32, samples))
        return "'" + std::string(value) + "' is not a sample count of 0 to 32";
    options.samples = static_cast<int>(samples);
    return "";
}

std::string applyReconnect(AppOptions& options, const char*) {
    options.reconnect = true;
    return "";
}

std::string applyTitle(AppOptions& options, const char* value) {
    options.title = value;
    return "";
}

// The recording is checked whole here, as the replay driver will read it, so that a bad one
// is refused before the program restarts itself on that driver.
std::string applyReplay(AppOptions& options, const char* value) {
    recording::Reader reader;
    std::string error;
    if (!reader.open(value, error)) return error;
    std::filesystem::path dir = std::filesystem::path(reader.dir()).lexically_normal();
    // A path such as "a/b/" has an empty last part, and its parent is "a/b". For the root folder
    // the parent is the root itself, so it comes through unchanged.
    if (!dir.has_filename()) dir = dir.parent_path(); // no trailing slash
    options.replayDir = dir.string();
    return "";
}

std::string applySaveDir(AppOptions& options, const char* value) {
    if (value == nullptr || *value == '\0') return "needs a folder";
    // The program works from its own directory once it runs; a relative name means one
    // relative to where it was started.
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(value, ec);
    if (ec) return "cannot resolve '" + std::string(value) + "': " + ec.message();
    options.saveDir = dir.lexically_normal().string();
    return "";
}

// --help and --version end the parse as soon as they are met, like in other command-line
// tools; their apply is never called.
const OptionRow kOptions[] = {
    {"help", 'h', nullptr, "print this help and exit", nullptr},
    {"version", 0, nullptr, "print the version and exit", nullptr},
    {"device", 0, "SERIAL", "open the sensor whose camera has this serial", applyDevice},
    {"cascade", 0, "FILE", "the face cascade to use instead of the data folder's", applyCascade},
    {"detector", 0, "NAME", "haar (the default) or blazeface: finds turned faces too",
     applyDetector},
    {"detector-model", 0, "FILE", "BlazeFace's model instead of the data folder's",
     applyDetectorModel},
    {"detector-threshold", 0, "T", "BlazeFace's score threshold (default 0.75)",
     applyDetectorThreshold},
    {"near", 0, "MM", "near end of the tracked band in mm (default 830)", applyNear},
    {"far", 0, "MM", "far end of the tracked band in mm (default 2888)", applyFar},
    {"face-size", 0, "MIN:MAX", "drop faces narrower than MIN or wider than MAX metres",
     applyFaceSize},
    {"headless", 0, nullptr, "no window: run on a machine without a display", applyHeadless},
    {"json", 0, nullptr, "a JSON line per frame on standard output; logs to stderr", applyJson},
    {"osc", 0, "HOST:PORT", "send each frame's blobs and faces as OSC over UDP", applyOsc},
    {"track", 0, nullptr, "follow people across frames: ids, metres, events", applyTrack},
    {"track-grace", 0, "SECONDS", "how long someone unseen keeps their id (default 0.5)",
     applyTrackGrace},
    {"serve", 0, "[HOST:]PORT", "a live view for browsers (PORT alone: this machine only)",
     applyServe},
    {"serve-token-file", 0, "FILE", "keep the view's token in FILE", applyServeTokenFile},
    {"mqtt", 0, "URL", "publish to an MQTT broker: mqtt[s]://[USER@]HOST[:PORT]", applyMqtt},
    {"mqtt-prefix", 0, "PREFIX", "the topics' first level (default kinectfaces)", applyMqttPrefix},
    {"mqtt-ca", 0, "FILE", "check an mqtts broker against this CA", applyMqttCa},
    {"mqtt-password-file", 0, "FILE", "the MQTT user's password, on the file's first line",
     applyMqttPasswordFile},
    {"mqtt-required", 0, nullptr, "end with status 2 when the broker cannot be reached",
     applyMqttRequired},
    {"quiet", 'q', nullptr, "log warnings and errors only", applyQuiet},
    {"reconnect", 0, nullptr, "reopen a sensor that stops delivering, with no limit",
     applyReconnect},
    {"replay", 0, "DIR", "play the recording in DIR instead of opening a sensor", applyReplay},
    {"title", 0, "TEXT", "show TEXT as the window's title (default: none)", applyTitle},
    {"save-dir", 0, "DIR", "put screenshots and recordings into DIR", applySaveDir},
    {"samples", 0, "N", "samples per pixel of the window (default 4, 0: none)", applySamples},
};
// Counted from the table, so a new row needs no second edit. parseOptions uses it as the limit of
// the codes it accepts.
constexpr int kOptionCount = static_cast<int>(sizeof(kOptions) / sizeof(kOptions[0]));

// getopt_long hands back this plus the row's index for a long option.
constexpr int kLongBase = 256;

std::string optionLabel(const OptionRow& row) {
    return std::string("--") + row.name;
}

// Starts from a fresh ParsedOptions, so the options taken before the error are dropped. Status 2
// and the hint are the same for each refusal of the parse.
ParsedOptions failure(const std::string& message) {
    ParsedOptions parsed;
    parsed.run = false;
    parsed.exitStatus = 2;
    // One line, and where to read more: the whole usage would bury it, as GNU programs know.
    parsed.err = std::string(kProgram) + ": " + message + "\nTry '" + kProgram +
                 " --help' for more information.\n";
    return parsed;
}

} // namespace

// Gives a check made outside the parse the same wording and status as an apply function's refusal.
// The name comes without its dashes.
ParsedOptions refuseOption(const std::string& longName, const std::string& reason) {
    return failure("option '--" + longName + "': " + reason);
}

std::string usageText() {
    std::string text = std::string("Usage: ") + kProgram + " [OPTION]...\n" +
                       "Watches a room through a Kinect depth sensor and finds the faces of the "
                       "people\n"
                       "standing in a band of distance in front of it. With no option it opens "
                       "the first\n"
                       "free sensor and shows what it finds in a window.\n\n";
    for (const OptionRow& row : kOptions) {
        // Six blanks stand in for "  -h, ", so the long names line up whether or not a row has a
        // short form.
        std::string left = row.shortName ? std::string("  -") + row.shortName + ", " : "      ";
        left += optionLabel(row);
        if (row.argName) left += std::string(" ") + row.argName;
        const std::size_t column = 24;
        // At least two blanks must separate the option from its help at column 24. "  -h, --help"
        // has 12 characters and gets 12 blanks; "      --detector-threshold T" has 28, so its help
        // starts on a new line, indented by 24.
        left += left.size() + 2 <= column ? std::string(column - left.size(), ' ')
                                          : "\n" + std::string(column, ' ');
        text += left + row.help + "\n";
    }
    text += "\nBlazeFace's boxes sit about 15 % lower and are 5 % smaller than the Haar\n"
            "cascade's on the same face; the faces' distances and widths are those of its\n"
            "boxes.\n";
    text += "\nKeys:\n" + keyHelpText(2) + "\n" + saveRuleText();
    return text;
}

std::vector<OptionInfo> optionTable() {
    std::vector<OptionInfo> rows;
    // A row without an argument gives an empty text instead of a null pointer, so users of the
    // table need not test for null.
    for (const OptionRow& row : kOptions)
        rows.push_back({row.name, row.shortName, row.argName ? row.argName : "", row.help});
    return rows;
}

std::string saveRuleText() {
    return "Screenshots go into screenshots/ and recordings into recordings/ beside the\n"
           "data folder; where that cannot be written, into the same folders in\n"
           "$XDG_DATA_HOME/kinectFaces (~/.local/share/kinectFaces). --save-dir names one\n"
           "folder for both. No file is ever written over.\n";
}

std::string versionText() {
    return std::string(kProgram) + " " + KF_VERSION + "\n";
}

// Options are taken from left to right: a repeated one overwrites the earlier value, and an error
// before --help wins over it, while one after it is not reached.
ParsedOptions parseOptions(int argc, char* const argv[]) {
    std::vector<option> longOptions;
    std::string shortOptions = "+:"; // stop at the first operand; report missing values
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionRow& row = kOptions[i];
        // With a null flag getopt_long returns the last field, here 256 plus the row, so --device
        // (row 2) comes back as 258. The offset keeps rows apart from characters: without it, row
        // 58 would look like ':' and row 63 like '?'.
        longOptions.push_back(
            {row.name, row.argName ? required_argument : no_argument, nullptr, kLongBase + i});
        if (row.shortName) {
            shortOptions += row.shortName;
            if (row.argName) shortOptions += ':';
        }
    }
    // getopt_long is given no length; it stops at this row of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt keeps its place in globals; optind 0 makes it start afresh on every parse. It
    // may reorder the array it is given, so it gets a copy.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    optind = 0;
    // Stops getopt from printing messages of its own; failure words them instead.
    opterr = 0;

    ParsedOptions parsed;
    for (;;) {
        // optind is the next argument to read, noted before the call moves it on. After the reset
        // it is 0 although reading starts at 1. Within a cluster such as "-qx" it does not move
        // until the last letter, so seen stays the whole cluster.
        const int previous = optind == 0 ? 1 : optind;
        const int c =
            getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        // The end comes when the arguments run out, at "--", or at the first operand.
        if (c == -1) break;
        // The argument that getopt just read, for messages.
        const std::string seen = previous < argc ? args[static_cast<std::size_t>(previous)] : "";

        // A long option's row follows from the code by subtraction; a short one is looked up by
        // its letter, 'q' finding the quiet row. The codes '?' and ':' match no row and leave -1.
        int index = -1;
        if (c >= kLongBase && c < kLongBase + kOptionCount) index = c - kLongBase;
        for (int i = 0; index < 0 && i < kOptionCount; ++i)
            if (kOptions[i].shortName != 0 && kOptions[i].shortName == c) index = i;

        if (c == '?') {
            // A value given to an option that takes none: getopt puts that option's code in
            // optopt. For "--json=1" it is 267, which is row 11.
            if (optopt >= kLongBase && optopt < kLongBase + kOptionCount)
                return failure("option '" + optionLabel(kOptions[optopt - kLongBase]) +
                               "' takes no value");
            if (optopt != 0)
                return failure(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            // getopt says '?' both for a name it does not know and for a prefix of several.
            const std::string given = seen.substr(0, seen.find('='));
            std::string possible;
            int matches = 0;
            // Needs at least one letter after the dashes. For "--=x" the name is empty, and an
            // empty prefix would match every row.
            const bool longForm = given.size() > 2 && given.compare(0, 2, "--") == 0;
            for (const OptionRow& row : kOptions)
                if (longForm && std::string(row.name).compare(0, given.size() - 2, given, 2) == 0) {
                    // Only the letters typed are compared: "--mqtt-p" matches mqtt-prefix and
                    // mqtt-password-file, so both are listed and the option is called ambiguous.
                    possible += std::string(" '--") + row.name + "'";
                    ++matches;
                }
            if (matches > 1)
                return failure("option '" + given + "' is ambiguous; possibilities:" + possible);
            return failure("unknown option '" + given + "'");
        }
        if (c == ':') {
            std::string name = seen.substr(0, seen.find('='));
            // The label from the table replaces what was typed, so the shortened "--dev" is
            // reported as "--device".
            if (optopt >= kLongBase && optopt < kLongBase + kOptionCount)
                name = optionLabel(kOptions[optopt - kLongBase]);
            return failure("option '" + name + "' needs a value");
        }
        // Keeps a code without a row from reaching kOptions with index -1 below.
        if (index < 0) return failure("unknown option '" + seen + "'");

        // This must come before the call of apply, which is null for these two rows. The result is
        // a fresh one, without the options read so far.
        if (index == kHelp || index == kVersion) {
            ParsedOptions done;
            done.run = false;
            done.out = index == kHelp ? usageText() : versionText();
            return done;
        }
        const OptionRow& row = kOptions[index];
        // optarg is null for an option without a value; the apply functions of those rows ignore
        // it.
        const std::string error = row.apply(parsed.options, optarg);
        if (!error.empty()) return failure("option '" + optionLabel(row) + "': " + error);
    }
    // The program takes no operands, so whatever getopt stopped in front of is an error, including
    // words after "--".
    if (optind < argc)
        return failure("unexpected argument '" +
                       std::string(args[static_cast<std::size_t>(optind)]) + "'");
    return parsed;
}
