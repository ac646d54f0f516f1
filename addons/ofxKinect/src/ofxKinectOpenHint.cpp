/*
 * Turns a failed open into one line of advice. While an ofxKinectDriverLines object lives, a
 * thread-local pointer leads the log callback to its vector; those lines, passed to
 * ofxKinectOpenHint(), are searched for libusb errors before the camera counts are considered.
 */
#include "ofxKinectOpenHint.h"

#include <cstdio>

namespace {

// What libfreenect printed on this thread while lines are collected; nullptr: none.
thread_local std::vector<std::string>* tDriverLines = nullptr;

// libusb's error as libfreenect 0.5.3 prints it: by name ("Failed to claim camera interface:
// LIBUSB_ERROR_BUSY") or by number at the end ("Could not claim interface on motor: -6").
bool names(const std::string& line, const std::string& name, const std::string& code) {
    if (line.find(name) != std::string::npos) return true;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // The colon and space keep a longer number from matching: a line ending in ": -16" does not
    // end in ": -6".
    const std::string tail = ": " + code;
    // The size test comes first because the subtraction would wrap on a shorter line and compare()
    // would throw.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool anyNames(const std::vector<std::string>& lines, const char* name, const char* code) {
    for (const std::string& line : lines)
        if (names(line, name, code)) return true;
    return false;
}

} // namespace

std::string ofxKinectOpenHint(int counted, int listed,
                              const std::vector<std::string>& driverLines) {
    // Denied access is looked for before busy, so it decides the hint when the lines hold both.
    if (anyNames(driverLines, "LIBUSB_ERROR_ACCESS", "-3"))
        return "hint: access to the sensor's USB devices was denied: join the plugdev group "
               "and replug the sensor (or run 'sudo udevadm trigger') so that libfreenect's "
               "udev rule applies";
    if (anyNames(driverLines, "LIBUSB_ERROR_BUSY", "-6"))
        return "hint: the sensor is busy: another program (perhaps another kinectFaces) holds it; "
               "end that program and try again";
    // Reached only when no line named either error: 2 counted and 1 listed gives this hint, equal
    // numbers give an empty string.
    if (counted > listed)
        return "hint: a Kinect is attached but cannot be opened: check the USB permissions "
               "(libfreenect's udev rule and the plugdev group; replug after a change) or "
               "whether another program holds it";
    return "";
}

void ofxKinectDriverLog(freenect_context*, freenect_loglevel, const char* message) {
    std::string line = message != nullptr ? message : "";
    // Collected before the line break is added, so the vector holds the message as it came.
    if (tDriverLines != nullptr) tDriverLines->push_back(line);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
}

ofxKinectDriverLines::ofxKinectDriverLines() {
    tDriverLines = &lines_;
}

ofxKinectDriverLines::~ofxKinectDriverLines() {
    // Sets null rather than an earlier collector, hence one at a time on a thread.
    tDriverLines = nullptr;
}
