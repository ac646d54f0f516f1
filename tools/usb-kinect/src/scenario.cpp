// The scenario parser: text in, sensor list or one error out (format in docs/usb-kinect.md).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "usb_kinect.h"

namespace usbkinect {
namespace {

// Accepts a value only if all of it is one finite number. strtod reports overflow only through
// errno, hence the reset before the call; the end check refuses trailing text such as "1.5x", and
// isfinite refuses "inf" and "nan", which strtod reads happily. A failed call may still have
// written to out.
bool parseDouble(const std::string& s, double& out) {
    // Without this check an empty string would pass as 0: strtod reads nothing, and end then
    // equals both the start and the end of the string.
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

// Base 10 is fixed, so "010" is 10, and "0x10" is refused because reading stops at the x. A number
// too large for long sets errno and is refused too.
bool parseLong(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
}

// Keeps empty parts, so that callers can refuse them: "a,,b" gives three parts. An empty string
// gives no parts at all.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline reports no empty part after a final separator. Adding it here makes "1,2,3,4," five
    // parts, which the zero-plane check then refuses.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// One to 32 ASCII letters or digits. Plain character ranges keep the answer independent of the
// locale.
bool validSerial(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Each key's check: stores a good value in the sensor, or gives the message for a bad one.
using Apply = std::string (*)(SensorSpec& s, const std::string& value);

// Joins what scenarioKeys() tells callers about a key with the check that parseScenario runs on
// its value, so both work from the same table.
struct KeyRow {
    ScenarioKey key;
    Apply apply;
};

// A key whose one value switches a behaviour of the sensor.
std::string onlyValue(const std::string& value, const char* word, bool& field, bool to,
                      const char* message) {
    // The field changes only on a match. The target value is a parameter because some keys switch
    // a field on (access, fail, deadline) and others switch it off (audio-serial, deliver).
    if (value != word) return message;
    field = to;
    return "";
}

// Checks the lower bound only; callers with an upper bound test n themselves afterwards. n may be
// overwritten even when the result is false, so callers pass a local and copy it to the sensor
// once it is accepted.
bool atLeast(const std::string& value, long first, long& n) {
    return parseLong(value, n) && n >= first;
}

// A time on the scenario's timeline: seconds from time 0.
bool seconds(const std::string& value, double& d) {
    return parseDouble(value, d) && d >= 0;
}

std::string applyModel(SensorSpec& s, const std::string& value) {
    if (value == "1414")
        s.model = Model::K1414;
    else if (value == "1473")
        s.model = Model::K1473;
    else if (value == "k4w")
        s.model = Model::K4W;
    else
        return "model must be 1414, 1473 or k4w, not '" + value + "'";
    return "";
}

std::string applySerial(SensorSpec& s, const std::string& value) {
    if (!validSerial(value)) return "bad serial '" + value + "'";
    s.serial = value;
    return "";
}

std::string applyRecording(SensorSpec& s, const std::string& value) {
    if (value.empty()) return "empty recording";
    s.recording = value;
    return "";
}

// Sets hasZeroPlane along with the four numbers, which is how makeSensor knows to prefer them to
// the recording's.
std::string applyZeroPlane(SensorSpec& s, const std::string& value) {
    const auto parts = split(value, ',');
    double v[4];
    // The count is tested before the loop so that parts[i] stays in range. The loop stops at the
    // first bad number, and v is read only if all four were filled.
    bool ok = parts.size() == 4;
    for (size_t i = 0; ok && i < 4; ++i)
        ok = parseDouble(parts[i], v[i]) && v[i] > 0;
    if (!ok) return "zero-plane needs four positive numbers E,C,D,P";
    s.hasZeroPlane = true;
    s.zeroPlane = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    return "";
}

std::string applyConstShift(SensorSpec& s, const std::string& value) {
    long n = 0;
    // atLeast comes first in the condition, so n is compared with 440 only after it has been
    // parsed.
    if (!atLeast(value, 100, n) || n > 440)
        return "const-shift must be a whole number from 100 to 440";
    s.constShift = int(n);
    return "";
}

std::string applyAudio(SensorSpec& s, const std::string& value) {
    if (value == "firmware")
        s.audio = AudioState::Firmware;
    else if (value == "bootloader")
        s.audio = AudioState::Bootloader;
    else
        return "audio must be firmware or bootloader";
    return "";
}

std::string applyReenumerate(SensorSpec& s, const std::string& value) {
    double d = 0;
    // The shared seconds() check refuses negatives; the cap of 10 belongs to this key alone.
    if (!seconds(value, d) || d > 10) return "reenumerate must be a number of seconds from 0 to 10";
    s.reenumerateSeconds = d;
    return "";
}

std::string applyFloor(SensorSpec& s, const std::string& value) {
    double d = 0;
    // Parsed directly instead of through seconds(), because negative angles are valid here.
    if (!parseDouble(value, d) || d < -30 || d > 30)
        return "floor must be a number of degrees from -30 to 30";
    s.floorDegrees = d;
    return "";
}

std::string applyAccess(SensorSpec& s, const std::string& value) {
    return onlyValue(value, "denied", s.accessDenied, true, "access must be denied");
}

std::string applyBusy(SensorSpec& s, const std::string& value) {
    // Flags add up over the list: "camera,audio" sets two of them and leaves busyMotor alone. A
    // name given twice does no harm, while "camera," fails on its empty last part.
    for (const std::string& part : split(value, ',')) {
        if (part == "camera")
            s.busyCamera = true;
        else if (part == "motor")
            s.busyMotor = true;
        else if (part == "audio")
            s.busyAudio = true;
        else
            return "busy takes camera, motor or audio, not '" + part + "'";
    }
    return "";
}

std::string applyFail(SensorSpec& s, const std::string& value) {
    return onlyValue(value, "registration", s.failRegistration, true, "fail must be registration");
}

std::string applyFailCount(SensorSpec& s, const std::string& value) {
    long n = 0;
    if (!atLeast(value, 0, n)) return "fail-count must be a whole number >= 0";
    s.failCount = n;
    return "";
}

std::string applyAudioSerial(SensorSpec& s, const std::string& value) {
    return onlyValue(value, "none", s.audioSerial, false, "audio-serial must be none");
}

std::string applyDeliver(SensorSpec& s, const std::string& value) {
    return onlyValue(value, "no", s.deliver, false, "deliver must be no");
}

// A chance: a number in (0, 1].
bool fraction(const std::string& value, double& p) {
    return parseDouble(value, p) && p > 0 && p <= 1;
}

// Each of the three forms fills a field of its own. A key can appear only once on a line, so two
// forms never meet in one sensor.
std::string applyLose(SensorSpec& s, const std::string& value) {
    const char* why = "lose must be a whole number of at least 2, random:P (0 < P <= 1) or total";
    if (value == "total") {
        s.loseTotal = true;
        return "";
    }
    // rfind with start position 0 looks only at the beginning of the string, which makes this a
    // prefix test.
    if (value.rfind("random:", 0) == 0) {
        // Skips the seven characters of "random:", so "random:0.25" stores 0.25. A refused number
        // may already be in loseChance, but parseScenario drops the whole spec on an error.
        if (!fraction(value.substr(7), s.loseChance)) return why;
        return "";
    }
    long n = 0;
    if (!atLeast(value, 2, n)) return why;
    s.loseEvery = int(n);
    return "";
}

// Checks only the number itself. That burst also needs lose=random:P is tested in parseScenario
// once the line is complete, since keys may come in any order.
std::string applyBurst(SensorSpec& s, const std::string& value) {
    long n = 0;
    if (!atLeast(value, 1, n) || n > 1000) return "burst must be a whole number from 1 to 1000";
    s.burst = int(n);
    return "";
}

// Parses straight into the sensor's field. The key is passed in only to name it in the message.
std::string applyChance(const std::string& value, double& field, const char* key) {
    if (!fraction(value, field)) return std::string(key) + " must be a number, 0 < P <= 1";
    return "";
}

std::string applyPacketErrors(SensorSpec& s, const std::string& value) {
    return applyChance(value, s.packetErrors, "packet-errors");
}

std::string applyGarble(SensorSpec& s, const std::string& value) {
    return applyChance(value, s.garbled, "garble");
}

std::string applyTransferErrors(SensorSpec& s, const std::string& value) {
    return applyChance(value, s.transferErrors, "transfer-errors");
}

// Stores -1 for "all", which cannot collide with a count because counts start at 1.
std::string applySubmitFail(SensorSpec& s, const std::string& value) {
    long n = 0;
    if (value == "all")
        s.submitFail = -1;
    else if (atLeast(value, 1, n) && n <= 1000)
        s.submitFail = int(n);
    else
        return "submit-fail must be all or a whole number from 1 to 1000";
    return "";
}

std::string applyDieAfter(SensorSpec& s, const std::string& value) {
    long n = 0;
    // Zero is accepted, unlike in burst or submit-fail, whose counts start at 1.
    if (!atLeast(value, 0, n)) return "die-after must be a whole number of frames >= 0";
    s.dieAfterFrames = n;
    return "";
}

std::string applyDeadline(SensorSpec& s, const std::string& value) {
    return onlyValue(value, "on", s.deadline, true, "deadline must be on");
}

std::string applyBus(SensorSpec& s, const std::string& value) {
    long n = 0;
    if (!atLeast(value, 1, n) || n > 127) return "bus must be a whole number from 1 to 127";
    s.bus = int(n);
    return "";
}

std::string applySeed(SensorSpec& s, const std::string& value) {
    long n = 0;
    // Negative numbers must be refused before the cast below, which would turn -1 into the largest
    // uint64_t.
    if (!atLeast(value, 0, n)) return "seed must be a whole number >= 0";
    s.seed = uint64_t(n);
    return "";
}

std::string applyAppear(SensorSpec& s, const std::string& value) {
    double d = 0;
    // No upper limit, and no comparison with unplug: each key is checked without regard to the
    // other.
    if (!seconds(value, d)) return "appear must be a number of seconds >= 0";
    s.appearAt = d;
    return "";
}

std::string applyUnplug(SensorSpec& s, const std::string& value) {
    double d = 0;
    if (!seconds(value, d)) return "unplug must be a number of seconds >= 0";
    s.unplugAt = d;
    return "";
}

std::string applyUnplugAfter(SensorSpec& s, const std::string& value) {
    long n = 0;
    if (!atLeast(value, 0, n)) return "unplug-after must be a whole number of frames >= 0";
    s.unplugAfterFrames = n;
    return "";
}

// The keys of a sensor line, in the order docs/usb-kinect.md lists them. A new key is a row
// here, a field in SensorSpec, and its entry on that page.
const KeyRow kKeys[] = {
    {{"model", "1414|1473|k4w", true}, applyModel},
    {{"serial", "TEXT", false}, applySerial},
    {{"recording", "DIR", false}, applyRecording},
    {{"zero-plane", "E,C,D,P", false}, applyZeroPlane},
    {{"const-shift", "N", false}, applyConstShift},
    {{"audio", "firmware|bootloader", false}, applyAudio},
    {{"reenumerate", "SECONDS", false}, applyReenumerate},
    {{"access", "denied", false}, applyAccess},
    {{"busy", "camera|motor|audio[,...]", false}, applyBusy},
    {{"fail", "registration", false}, applyFail},
    {{"fail-count", "N", false}, applyFailCount},
    {{"audio-serial", "none", false}, applyAudioSerial},
    {{"deliver", "no", false}, applyDeliver},
    {{"lose", "N|random:P|total", false}, applyLose},
    {{"burst", "N", false}, applyBurst},
    {{"packet-errors", "P", false}, applyPacketErrors},
    {{"garble", "P", false}, applyGarble},
    {{"transfer-errors", "P", false}, applyTransferErrors},
    {{"submit-fail", "N|all", false}, applySubmitFail},
    {{"die-after", "N", false}, applyDieAfter},
    {{"deadline", "on", false}, applyDeadline},
    {{"bus", "N", false}, applyBus},
    {{"seed", "N", false}, applySeed},
    {{"appear", "SECONDS", false}, applyAppear},
    {{"unplug", "SECONDS", false}, applyUnplug},
    {{"unplug-after", "N", false}, applyUnplugAfter},
    {{"floor", "DEGREES", false}, applyFloor},
};

// Returns a pointer into the static table, valid for the whole run, or null for an unknown key.
// Names must match exactly, including case.
const KeyRow* findKey(const std::string& name) {
    for (const KeyRow& row : kKeys)
        if (name == row.key.name) return &row;
    return nullptr;
}

} // namespace

// Copies the public half of each row, in table order, and leaves the check functions private to
// this file.
std::vector<ScenarioKey> scenarioKeys() {
    std::vector<ScenarioKey> keys;
    for (const KeyRow& row : kKeys)
        keys.push_back(row.key);
    return keys;
}

// Stops at the first error, with error set to "LINE: message"; loadScenario puts the file name in
// front. On failure, out still holds the sensors of the lines before the bad one, so callers must
// go by the result. Text without sensor lines succeeds with an empty list.
bool parseScenario(const std::string& text, Scenario& out, std::string& error) {
    out.sensors.clear();
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // The first # ends the line wherever it stands, even inside a value, so no value can
        // contain one.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string directive;
        // Skips blank and comment-only lines. The loop still counts them, so reported numbers
        // match the file.
        if (!(words >> directive)) continue;
        const std::string at = std::to_string(number) + ": ";
        if (directive != "sensor") {
            error = at + "unknown directive '" + directive + "'";
            return false;
        }
        SensorSpec spec;
        // Kept so that makeSensor can name this line when the recording fails to open later.
        spec.line = number;
        std::set<std::string> seen;
        for (std::string word; words >> word;) {
            // Splits at the first equals sign; later ones belong to the value, so "recording=a=b"
            // gives the value "a=b". A word that starts with the sign has no key and is refused.
            const auto eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = at + "expected KEY=VALUE, got '" + word + "'";
                return false;
            }
            const std::string key = word.substr(0, eq);
            // insert reports false for a key already in the set. Testing this before the check
            // function runs means a second value never replaces the first.
            if (!seen.insert(key).second) {
                error = at + "repeated key '" + key + "'";
                return false;
            }
            const KeyRow* row = findKey(key);
            // For "serial=" the value is an empty string, and refusing it is left to the key's own
            // check. An empty why means the value was accepted.
            const std::string why =
                row ? row->apply(spec, word.substr(eq + 1)) : "unknown key '" + key + "'";
            if (!why.empty()) {
                error = at + why;
                return false;
            }
        }
        // Can run only after the last word, because a required key may stand anywhere on the line.
        for (const KeyRow& row : kKeys)
            if (row.key.required && !seen.count(row.key.name)) {
                error = at + "sensor without " + row.key.name;
                return false;
            }
        // An accepted random:P is above 0, so a chance of 0 means the line has no such loss.
        // "lose=5 burst=3" is therefore refused.
        if (seen.count("burst") && spec.loseChance == 0) {
            error = at + "burst needs lose=random:P";
            return false;
        }
        out.sensors.push_back(spec);
    }
    return true;
}

} // namespace usbkinect
