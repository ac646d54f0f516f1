// The hint after "could not open device N": which of libfreenect 0.5.3's lines and counts
// lead to which reason, and which lead to none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofxKinectOpenHint.h"
#include "test_names.h"

namespace {

const char* const kRunOn = "Failed to open camera subdevice or it is not disabled.";

struct Case {
    const char* name;
    int counted, listed;
    std::vector<std::string> lines;
    std::string hintStart; // "" for no hint
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OpenHint : public ::testing::TestWithParam<Case> {};

TEST_P(OpenHint, NamesTheReasonThatLibfreenectReported) {
    const Case& c = GetParam();
    const std::string hint = ofxKinectOpenHint(c.counted, c.listed, c.lines);
    EXPECT_EQ(hint.substr(0, c.hintStart.size()), c.hintStart);
    EXPECT_EQ(hint.empty(), c.hintStart.empty()) << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos);
}

const std::string kDenied = "hint: access to the sensor's USB devices was denied";
const std::string kBusy = "hint: the sensor is busy";
const std::string kUnlisted = "hint: a Kinect is attached but cannot be opened";

INSTANTIATE_TEST_SUITE_P(
    Reports, OpenHint,
    ::testing::Values(
        Case{"camera denied by number", 2, 1, {"Could not open camera: -3\n", kRunOn}, kDenied},
        Case{"motor denied by number", 1, 1, {"Could not open motor: -3\n"}, kDenied},
        Case{"kernel driver not detached, by name",
             1,
             1,
             {"Failed to detach camera kernel driver: LIBUSB_ERROR_ACCESS\n"},
             kDenied},
        Case{"camera busy by name",
             1,
             1,
             {"Failed to claim camera interface: LIBUSB_ERROR_BUSY\n", kRunOn},
             kBusy},
        Case{"motor busy by number", 1, 1, {"Could not claim interface on motor: -6\n"}, kBusy},
        // Access denied to the only sensor: libfreenect cannot read its serial, so it is
        // counted but not listed, and the open of id -1 prints only the run-on lines.
        Case{"counted but not listed", 1, 0, {kRunOn}, kUnlisted},
        Case{"registration read failing",
             1,
             1,
             {"freenect_fetch_zero_plane_info: send_cmd read 16 bytes (expected 322)\n",
              "freenect_camera_init(): Failed to fetch zero plane info for device\n"},
             ""},
        Case{"other error numbers", 1, 1, {"upload_firmware failed: -2\n", "Error: -36\n"}, ""},
        Case{"nothing printed", 1, 1, {}, ""}),
    CaseName());

} // namespace
