// The scenario parser: text in, sensor list or one error out (format in usb_kinect.h).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "usb_kinect.h"

namespace usbkinect {
namespace {

bool parseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

bool parseLong(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

bool validSerial(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// One KEY=VALUE of a sensor line; false with a message when it is bad.
bool applyKey(SensorSpec& s, const std::string& key, const std::string& value, std::string& error) {
    double d = 0;
    long n = 0;
    if (key == "model") {
        if (value == "1414")
            s.model = Model::K1414;
        else if (value == "1473")
            s.model = Model::K1473;
        else if (value == "k4w")
            s.model = Model::K4W;
        else
            return error = "model must be 1414, 1473 or k4w, not '" + value + "'", false;
    } else if (key == "serial") {
        if (!validSerial(value)) return error = "bad serial '" + value + "'", false;
        s.serial = value;
    } else if (key == "recording") {
        if (value.empty()) return error = "empty recording", false;
        s.recording = value;
    } else if (key == "zero-plane") {
        const auto parts = split(value, ',');
        double v[4];
        bool ok = parts.size() == 4;
        for (size_t i = 0; ok && i < 4; ++i)
            ok = parseDouble(parts[i], v[i]) && v[i] > 0;
        if (!ok) return error = "zero-plane needs four positive numbers E,C,D,P", false;
        s.hasZeroPlane = true;
        s.zeroPlane = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    } else if (key == "const-shift") {
        if (!parseLong(value, n) || n < 100 || n > 440)
            return error = "const-shift must be a whole number from 100 to 440", false;
        s.constShift = int(n);
    } else if (key == "audio") {
        if (value == "firmware")
            s.audio = AudioState::Firmware;
        else if (value == "bootloader")
            s.audio = AudioState::Bootloader;
        else
            return error = "audio must be firmware or bootloader", false;
    } else if (key == "access") {
        if (value != "denied") return error = "access must be denied", false;
        s.accessDenied = true;
    } else if (key == "busy") {
        for (const std::string& part : split(value, ',')) {
            if (part == "camera")
                s.busyCamera = true;
            else if (part == "motor")
                s.busyMotor = true;
            else if (part == "audio")
                s.busyAudio = true;
            else
                return error = "busy takes camera, motor or audio, not '" + part + "'", false;
        }
    } else if (key == "fail") {
        if (value != "registration") return error = "fail must be registration", false;
        s.failRegistration = true;
    } else if (key == "fail-count") {
        if (!parseLong(value, n) || n < 0)
            return error = "fail-count must be a whole number >= 0", false;
        s.failCount = n;
    } else if (key == "audio-serial") {
        if (value != "none") return error = "audio-serial must be none", false;
        s.audioSerial = false;
    } else if (key == "deliver") {
        if (value != "no") return error = "deliver must be no", false;
        s.deliver = false;
    } else if (key == "lose") {
        if (!parseLong(value, n) || n < 2)
            return error = "lose must be a whole number of at least 2", false;
        s.loseEvery = int(n);
    } else if (key == "appear") {
        if (!parseDouble(value, d) || d < 0)
            return error = "appear must be a number of seconds >= 0", false;
        s.appearAt = d;
    } else if (key == "unplug") {
        if (!parseDouble(value, d) || d < 0)
            return error = "unplug must be a number of seconds >= 0", false;
        s.unplugAt = d;
    } else if (key == "unplug-after") {
        if (!parseLong(value, n) || n < 0)
            return error = "unplug-after must be a whole number of frames >= 0", false;
        s.unplugAfterFrames = n;
    } else {
        return error = "unknown key '" + key + "'", false;
    }
    return true;
}

} // namespace

bool parseScenario(const std::string& text, Scenario& out, std::string& error) {
    out.sensors.clear();
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string directive;
        if (!(words >> directive)) continue;
        const std::string at = std::to_string(number) + ": ";
        if (directive != "sensor") {
            error = at + "unknown directive '" + directive + "'";
            return false;
        }
        SensorSpec spec;
        spec.line = number;
        std::set<std::string> seen;
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = at + "expected KEY=VALUE, got '" + word + "'";
                return false;
            }
            const std::string key = word.substr(0, eq);
            if (!seen.insert(key).second) {
                error = at + "repeated key '" + key + "'";
                return false;
            }
            std::string why;
            if (!applyKey(spec, key, word.substr(eq + 1), why)) {
                error = at + why;
                return false;
            }
        }
        if (!seen.count("model")) {
            error = at + "sensor without model";
            return false;
        }
        if (spec.audio == AudioState::Bootloader && spec.model == Model::K1414) {
            error = at + "audio=bootloader needs model 1473 or k4w";
            return false;
        }
        out.sensors.push_back(spec);
    }
    return true;
}

} // namespace usbkinect
