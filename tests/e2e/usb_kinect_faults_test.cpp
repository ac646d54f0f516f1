// The unchanged program over emulated sensors whose isochronous streams fail the ways Kinect
// owners report: what the console shows (the watchdog's hint, libfreenect's own lines at the
// program's log level, and none of its packet-loss messages, which are below it).
#include <sstream>

#include "usb_kinect_fixture.h"

namespace {

using namespace usb_kinect_e2e;

const std::string kHint =
    "[warning] ofxKinect: hint: the sensor's streams started but no frame came: its USB "
    "isochronous packets are being lost, usually on a USB 3.0 port or hub, through a virtual "
    "machine's USB pass-through or on a busy bus; try a USB 2.0 port, the host instead of the "
    "virtual machine, one Kinect per USB controller";

// libfreenect's messages about lost packets and resyncs (info and notice): never shown.
void expectNoLossMessages(const std::string& text) {
    for (const char* m : {"Lost ", "resync", "Invalid magic", "Inconsistent flag"})
        EXPECT_EQ(text.find(m), std::string::npos) << m << " in:\n" << text;
}

// Each line of text is `line`, or text is empty.
bool onlyLines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l != line) return false;
    return true;
}

struct Fault {
    const char* name;
    const char* keys;
    const char* errLine; // libfreenect's line that each line of standard error is; "": none
};

// No frame ever comes: the watchdog closes the sensor, says what is wrong once, and reopens.
TEST_F(UsbKinect, StreamsThatNeverDeliverGetTheWatchdogsHintOnce) {
    const Fault faults[] = {
        {"total loss", "lose=total", ""},
        {"every header garbled", "garble=1", ""},
        {"every packet an error", "packet-errors=1", ""},
        {"every submit failing", "submit-fail=all", ""},
        {"every transfer an error", "transfer-errors=1", "Isochronous transfer error: 1"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        scenario(std::string("sensor model=1414 serial=A00364A11700045A recording=DEMO ") + f.keys +
                 "\n");
        start("connection opened\n");
        ASSERT_TRUE(app->waitForOutput("[warning] ofxKinect: update(): device 0 isn't delivering "
                                       "data, reconnecting tries: 1\n" +
                                           kHint +
                                           "\n[verbose] ofxKinect: device 0 "
                                           "A00364A11700045A connection opened\n",
                                       seconds(30)))
            << app->out();
        ASSERT_TRUE(app->waitForOutput("reconnecting tries: 2\n", seconds(30))) << app->out();
        app->sendSignal(SIGINT);
        finish();
        EXPECT_EQ(countOccurrences(app->out(), kHint), 1u) << app->out();
        EXPECT_EQ(countOccurrences(app->out(), kFrames), 0u);
        expectNoLossMessages(app->out() + app->err());
        if (std::string(f.name) == "every submit failing") {
            // All 16 transfers of each stream, at each open (two at least).
            EXPECT_GE(
                countOccurrences(app->err(), "Failed to submit isochronous transfer 15: -1\n"), 4u)
                << app->err();
            for (int i = 0; i < 16; ++i)
                EXPECT_NE(app->err().find("Failed to submit isochronous transfer " +
                                          std::to_string(i) + ": -1\n"),
                          std::string::npos);
        } else {
            EXPECT_TRUE(onlyLines(app->err(), f.errLine)) << app->err();
        }
        expectOrderlyEnd();
        app.reset();
    }
}

// Some packets lost, some in error, some garbled: frames still come, the program says nothing
// of it, and libfreenect's loss messages stay off the console.
TEST_F(UsbKinect, StreamsThatLoseSomePacketsStillDeliverQuietly) {
    const Fault faults[] = {
        {"random bursts", "lose=random:0.02 burst=8 seed=3", ""},
        {"some headers garbled", "garble=0.002", ""},
        {"some packets errors", "packet-errors=0.01", ""},
        {"some transfers errors", "transfer-errors=0.01", "Isochronous transfer error: 1"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        scenario(std::string("sensor model=1414 serial=A00364A11700045A recording=DEMO ") + f.keys +
                 "\n");
        runUntilFrames("connection opened\n");
        EXPECT_EQ(countOccurrences(app->out(), "hint:"), 0u) << app->out();
        EXPECT_EQ(countOccurrences(app->out(), "isn't delivering"), 0u) << app->out();
        expectNoLossMessages(app->out() + app->err());
        EXPECT_TRUE(onlyLines(app->err(), f.errLine)) << app->err();
        expectOrderlyEnd();
        app.reset();
    }
}

// A camera that dies mid-stream cancels its own transfers: libfreenect marks it dead, the
// capture ends; data had flowed, so the watchdog leaves it, and there is no hint.
TEST_F(UsbKinect, CameraThatDiesMidStreamEndsCapture) {
    scenario("sensor model=1414 serial=A00364A11700045A recording=DEMO die-after=30\n");
    start("connection opened\n");
    ASSERT_TRUE(
        app->waitForOutput("[verbose] ofxKinect: device 0 connection closed\n", seconds(60)))
        << app->out() << app->err();
    runFor(seconds(3));
    EXPECT_NE(app->err().find("Got cancelled transfer, but we didn't request it - device "
                              "disconnected?\n"),
              std::string::npos)
        << app->err();
    EXPECT_NE(app->err().find("USB camera marked dead, stopping streams\n"), std::string::npos)
        << app->err();
    EXPECT_GT(countOccurrences(app->out(), kFrames), 0u);
    EXPECT_EQ(countOccurrences(app->out(), "reconnecting"), 0u) << app->out();
    EXPECT_EQ(countOccurrences(app->out(), "hint:"), 0u) << app->out();
    EXPECT_EQ(events("A00364A11700045A", {"camera dies"}).size(), 1u);
    expectOrderlyEnd();
}

} // namespace
