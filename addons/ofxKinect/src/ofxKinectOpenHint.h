#pragma once
// What a user can do about a sensor that would not open, in one line. libfreenect returns -1
// for every failure of freenect_open_device; its reason is in the lines it prints on the way
// (libusb's error, as a name or a number), and in its count of cameras against its list of
// them, which leaves out those it could not open to read their serial. Used by the sensor
// connection and by the recorder.
#include <string>
#include <vector>

#include <libfreenect.h>

// counted: cameras libfreenect counts; listed: those its device list holds; driverLines:
// libfreenect's messages during the failed open. Empty when no reason is known.
std::string ofxKinectOpenHint(int counted, int listed, const std::vector<std::string>& driverLines);

// libfreenect's log callback: its lines on standard error as it writes them without one,
// except that each ends with a line break (several of its messages have none, and the next
// line would run on after them); also collected while an ofxKinectDriverLines lives on the
// thread that logs.
void ofxKinectDriverLog(freenect_context* ctx, freenect_loglevel level, const char* message);

// Collects libfreenect's lines of the calling thread for its lifetime (one at a time).
class ofxKinectDriverLines {
public:
    ofxKinectDriverLines();
    ~ofxKinectDriverLines();
    ofxKinectDriverLines(const ofxKinectDriverLines&) = delete;
    ofxKinectDriverLines& operator=(const ofxKinectDriverLines&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
