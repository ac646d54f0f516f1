// The scenario parser: what a good file gives, and the one error line a bad one gives.
#include <gtest/gtest.h>

#include <string>

#include "usb_kinect.h"

namespace {

using usbkinect::Scenario;

TEST(Scenario, EveryKeyAndTheSensorsInTheirOrder) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(usbkinect::parseScenario(
        "# two sensors\n\n"
        "sensor model=1414 serial=A00364A11700045A recording=/r zero-plane=7.3,2.3,121.5,0.1052 "
        "const-shift=210 lose=7 appear=1.5 unplug=4 unplug-after=30   # trailing comment\n"
        "  sensor model=k4w audio=bootloader access=denied busy=camera,audio fail=registration "
        "fail-count=2 audio-serial=none deliver=no\n",
        s, error))
        << error;
    ASSERT_EQ(s.sensors.size(), 2u);
    const auto& a = s.sensors[0];
    EXPECT_EQ(a.line, 3);
    EXPECT_EQ(a.model, usbkinect::Model::K1414);
    EXPECT_EQ(a.serial, "A00364A11700045A");
    EXPECT_EQ(a.recording, "/r");
    EXPECT_TRUE(a.hasZeroPlane);
    EXPECT_FLOAT_EQ(a.zeroPlane.emitterDistCm, 7.3f);
    EXPECT_FLOAT_EQ(a.zeroPlane.rcmosDistCm, 2.3f);
    EXPECT_FLOAT_EQ(a.zeroPlane.referenceDistMm, 121.5f);
    EXPECT_FLOAT_EQ(a.zeroPlane.referencePixelSizeMm, 0.1052f);
    EXPECT_EQ(a.constShift, 210);
    EXPECT_EQ(a.loseEvery, 7);
    EXPECT_DOUBLE_EQ(a.appearAt, 1.5);
    EXPECT_DOUBLE_EQ(a.unplugAt, 4);
    EXPECT_EQ(a.unplugAfterFrames, 30);
    EXPECT_TRUE(a.deliver);
    const auto& b = s.sensors[1];
    EXPECT_EQ(b.model, usbkinect::Model::K4W);
    EXPECT_EQ(b.audio, usbkinect::AudioState::Bootloader);
    EXPECT_TRUE(b.accessDenied);
    EXPECT_TRUE(b.busyCamera);
    EXPECT_FALSE(b.busyMotor);
    EXPECT_TRUE(b.busyAudio);
    EXPECT_TRUE(b.failRegistration);
    EXPECT_EQ(b.failCount, 2);
    EXPECT_FALSE(b.audioSerial);
    EXPECT_FALSE(b.deliver);
    EXPECT_FALSE(b.hasZeroPlane);
    EXPECT_EQ(b.unplugAt, -1);
}

struct Bad {
    const char* text;
    const char* error;
};

void PrintTo(const Bad& b, std::ostream* os) {
    *os << b.error;
}

class BadScenario : public ::testing::TestWithParam<Bad> {};

TEST_P(BadScenario, GivesItsLineAndWhy) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(usbkinect::parseScenario(GetParam().text, s, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadScenario,
    ::testing::Values(
        Bad{"sensor model=1414\ndevice model=1414\n", "2: unknown directive 'device'"},
        Bad{"sensor serial=A1\n", "1: sensor without model"},
        Bad{"sensor model=1415\n", "1: model must be 1414, 1473 or k4w, not '1415'"},
        Bad{"sensor model=1414 model=1473\n", "1: repeated key 'model'"},
        Bad{"sensor model=1414 colour=red\n", "1: unknown key 'colour'"},
        Bad{"sensor model=1414 deliver\n", "1: expected KEY=VALUE, got 'deliver'"},
        Bad{"sensor model=1414 serial=A-1\n", "1: bad serial 'A-1'"},
        Bad{"sensor model=1414 zero-plane=7.5,2.3,120\n",
            "1: zero-plane needs four positive numbers E,C,D,P"},
        Bad{"sensor model=1414 zero-plane=7.5,2.3,120,-1\n",
            "1: zero-plane needs four positive numbers E,C,D,P"},
        Bad{"sensor model=1414 const-shift=500\n",
            "1: const-shift must be a whole number from 100 to 440"},
        Bad{"sensor model=1414 lose=1\n", "1: lose must be a whole number of at least 2"},
        Bad{"sensor model=1414 appear=soon\n", "1: appear must be a number of seconds >= 0"},
        Bad{"sensor model=1414 unplug-after=-3\n",
            "1: unplug-after must be a whole number of frames >= 0"},
        Bad{"sensor model=1414 busy=camera,hub\n",
            "1: busy takes camera, motor or audio, not 'hub'"},
        Bad{"sensor model=1414 audio=bootloader\n", "1: audio=bootloader needs model 1473 or k4w"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
