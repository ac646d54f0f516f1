#pragma once
// What a user can do about a sensor that would not open, in one line. libfreenect returns -1
// for every failure of freenect_open_device; its reason is in the lines it prints on the way
// (libusb's error, as a name or a number), and in its count of cameras against its list of
// them, which leaves out those it could not open to read their serial.
#include <string>
#include <vector>

// counted: cameras libfreenect counts; listed: those its device list holds; driverLines:
// libfreenect's messages during the failed open. Empty when no reason is known.
std::string ofxKinectOpenHint(int counted, int listed, const std::vector<std::string>& driverLines);
