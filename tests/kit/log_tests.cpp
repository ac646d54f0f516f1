// The console line format, the split between standard output and standard error, the level
// threshold and number formatting.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ofLog.h"

namespace {

// Checks the text that the log calls produce by pointing both log streams at string buffers owned
// by the fixture. SetUp installs the buffers before a test body runs, and the tests compare their
// whole contents, so a stray character or a line on the wrong stream fails. The stream pointers
// and the level outlive a single test, so TearDown resets both.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ofSetLogStreams(&out, &err); }
    void TearDown() override {
        // The buffers are destroyed with the fixture, so the log must let go of them first.
        ofSetLogStreams(nullptr, nullptr);
        ofSetLogLevel(OF_LOG_NOTICE);
    }
    std::ostringstream out, err;
};

struct LineCase {
    ofLogLevel level;
    const char* module;
    const char* message;
    const char* line;
    bool toStderr;
};

// Level tags are padded to seven characters inside the brackets, and an empty module leaves out
// the "module: " part.
const LineCase kLines[] = {
    {OF_LOG_VERBOSE, "ofAppRunner", "sighandler caught: 2",
     "[verbose] ofAppRunner: sighandler caught: 2\n", false},
    {OF_LOG_NOTICE, "", "sensor-emitter dist: 7.5cm", "[notice ] sensor-emitter dist: 7.5cm\n",
     false},
    {OF_LOG_WARNING, "ofxKinect", "no available devices found",
     "[warning] ofxKinect: no available devices found\n", false},
    {OF_LOG_ERROR, "ofAppGLFWWindow", "couldn't init GLFW",
     "[ error ] ofAppGLFWWindow: couldn't init GLFW\n", true},
    {OF_LOG_FATAL_ERROR, "m", "x", "[ fatal ] m: x\n", true},
};

TEST_F(LogTest, EachLevelWritesItsLineToItsStream) {
    // The default threshold would drop the verbose row.
    ofSetLogLevel(OF_LOG_VERBOSE);
    for (const LineCase& c : kLines) {
        // The buffers accumulate, so each row starts from empty ones.
        out.str("");
        err.str("");
        ofLog(c.level, c.module) << c.message;
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.toStderr ? err.str() : out.str(), c.line);
        EXPECT_EQ(c.toStderr ? out.str() : err.str(), "");
    }
}

TEST_F(LogTest, DefaultThresholdIsNoticeAndDropsVerbose) {
    // Holds after other tests in the same process only because TearDown puts the level back.
    EXPECT_EQ(ofGetLogLevel(), OF_LOG_NOTICE);
    ofLogVerbose("ofAppGLFWWindow") << "GL_VERSION: 4.5";
    ofLogNotice() << "shown";
    EXPECT_EQ(out.str(), "[notice ] shown\n");
}

TEST_F(LogTest, ThresholdDropsLowerLevelsOnly) {
    ofSetLogLevel(OF_LOG_ERROR);
    ofLogWarning("m") << "dropped";
    ofLogError("m") << "kept";
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "[ error ] m: kept\n");
    ofSetLogLevel(OF_LOG_SILENT);
    ofLogFatalError("m") << "dropped too";
    // err is not cleared in between, so unchanged text proves that even a fatal error is dropped
    // at the silent level.
    EXPECT_EQ(err.str(), "[ error ] m: kept\n");
}

TEST_F(LogTest, ItemsAreJoinedWithNothingBetween) {
    ofLogNotice() << "zero plane dist: " << 120.0f << "mm";
    ofLogWarning("ofxKinect") << "update(): device " << -1
                              << " isn't delivering data, reconnecting tries: " << 1;
    EXPECT_EQ(out.str(), "[notice ] zero plane dist: 120mm\n"
                         "[warning] ofxKinect: update(): device -1 isn't delivering data, "
                         "reconnecting tries: 1\n");
}

struct NumberCase {
    float value;
    const char* text;
};

// The default stream format: 6 significant digits, no trailing zeros, no point when
// integral, exponent form below 1e-4 and from 1e6 on.
const NumberCase kNumbers[] = {
    {7.5f, "7.5"},         {120.0f, "120"},
    {1.25e6f, "1.25e+06"}, {2.4f, "2.4"},
    {0.1042f, "0.1042"},   {0.0001f, "0.0001"},
    {0.00001f, "1e-05"},   {123456.7f, "123457"},
    {999999.0f, "999999"}, {1234567.0f, "1.23457e+06"},
    {-3.25f, "-3.25"},     {0.0f, "0"},
};

TEST_F(LogTest, FloatsFormatLikeADefaultStream) {
    for (const NumberCase& c : kNumbers) {
        out.str("");
        ofLogNotice() << c.value;
        // For example, 123456.7f is rounded to six digits and must read "[notice ] 123457".
        EXPECT_EQ(out.str(), std::string("[notice ] ") + c.text + "\n") << c.text;
    }
}

} // namespace
