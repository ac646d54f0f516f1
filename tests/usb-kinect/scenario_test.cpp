// The scenario parser: what a good file gives, and the one error line a bad one gives.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "usb_kinect.h"

namespace {

using usbkinect::Scenario;

// Checks the parsed fields one by one, which matters most for those that differences() below does
// not print: line, recording, zero-plane, lose=N, access, fail, audio-serial and deliver. A change
// to how one of these is parsed shows up here and not in the Good cases.
TEST(Scenario, EveryKeyAndTheSensorsInTheirOrder) {
    Scenario s;
    std::string error;
    // The adjacent literals join into one text of four lines: a comment, an empty line and two
    // sensor lines. The first sensor line ends in a comment and the second begins with spaces, so
    // both have to be accepted for the call to succeed.
    ASSERT_TRUE(usbkinect::parseScenario(
        "# two sensors\n\n"
        "sensor model=1414 serial=A00364A11700045A recording=/r zero-plane=7.3,2.3,121.5,0.1052 "
        "const-shift=210 lose=7 appear=1.5 unplug=4 unplug-after=30   # trailing comment\n"
        "  sensor model=k4w audio=bootloader access=denied busy=camera,audio fail=registration "
        "fail-count=2 audio-serial=none deliver=no\n",
        s, error))
        << error;
    // Stops the test on a wrong count, since the references below index elements 0 and 1.
    ASSERT_EQ(s.sensors.size(), 2u);
    const auto& a = s.sensors[0];
    EXPECT_EQ(a.line, 3);
    EXPECT_EQ(a.model, usbkinect::Model::K1414);
    EXPECT_EQ(a.serial, "A00364A11700045A");
    EXPECT_EQ(a.recording, "/r");
    EXPECT_TRUE(a.hasZeroPlane);
    // The four zero-plane numbers are taken by position: 7.3, 2.3, 121.5 and 0.1052 go to these
    // four fields in this order. The first two are in centimetres and the last two in millimetres,
    // so swapped fields would still look plausible.
    EXPECT_FLOAT_EQ(a.zeroPlane.emitterDistCm, 7.3f);
    EXPECT_FLOAT_EQ(a.zeroPlane.rcmosDistCm, 2.3f);
    EXPECT_FLOAT_EQ(a.zeroPlane.referenceDistMm, 121.5f);
    EXPECT_FLOAT_EQ(a.zeroPlane.referencePixelSizeMm, 0.1052f);
    EXPECT_EQ(a.constShift, 210);
    EXPECT_EQ(a.loseEvery, 7);
    EXPECT_DOUBLE_EQ(a.appearAt, 1.5);
    // unplug counts seconds and unplug-after counts frames. One sensor may give both, and each
    // value is kept in its own field.
    EXPECT_DOUBLE_EQ(a.unplugAt, 4);
    EXPECT_EQ(a.unplugAfterFrames, 30);
    // Without the key, deliver is on; the second sensor's deliver=no is what turns it off.
    EXPECT_TRUE(a.deliver);
    const auto& b = s.sensors[1];
    EXPECT_EQ(b.model, usbkinect::Model::K4W);
    EXPECT_EQ(b.audio, usbkinect::AudioState::Bootloader);
    EXPECT_TRUE(b.accessDenied);
    EXPECT_TRUE(b.busyCamera);
    // busy=camera,audio sets just the parts it names, so the motor stays free between two busy
    // ones.
    EXPECT_FALSE(b.busyMotor);
    EXPECT_TRUE(b.busyAudio);
    EXPECT_TRUE(b.failRegistration);
    EXPECT_EQ(b.failCount, 2);
    EXPECT_FALSE(b.audioSerial);
    EXPECT_FALSE(b.deliver);
    EXPECT_FALSE(b.hasZeroPlane);
    // -1 stands for no unplug time, which keeps it apart from unplug=0, a valid time that one of
    // the Good cases uses.
    EXPECT_EQ(b.unplugAt, -1);
}

// The values each key takes, one sensor line at a time, against the line with no key but
// model: the fields that differ from that sensor's, one per line.
std::string differences(const usbkinect::SensorSpec& s) {
    // The baseline is a default-constructed spec and not a parsed line. The case "sensor
    // model=1414" with an empty result ties the two together: if a default changes, cases that
    // never mention its key can change as well.
    const usbkinect::SensorSpec d;
    std::ostringstream o;
    // Enums print as their integer values, so the expected texts depend on the order of the
    // enumerators: 1473 gives 1 and k4w gives 2.
    if (s.model != d.model) o << "model " << int(s.model) << "\n";
    if (s.serial != d.serial) o << "serial " << s.serial << "\n";
    if (s.constShift != d.constShift) o << "const-shift " << s.constShift << "\n";
    // Both firmware (0) and bootloader (1) print a line for a 1414, so the default is neither of
    // them.
    if (s.audio != d.audio) o << "audio " << int(s.audio) << "\n";
    // The three flags share one line in a fixed order, whatever order the file used:
    // busy=audio,camera,motor prints "busy camera motor audio".
    if (s.busyCamera || s.busyMotor || s.busyAudio)
        o << "busy" << (s.busyCamera ? " camera" : "") << (s.busyMotor ? " motor" : "")
          << (s.busyAudio ? " audio" : "") << "\n";
    if (s.failCount != d.failCount) o << "fail-count " << s.failCount << "\n";
    if (s.appearAt != d.appearAt) o << "appear " << s.appearAt << "\n";
    if (s.unplugAt != d.unplugAt) o << "unplug " << s.unplugAt << "\n";
    if (s.unplugAfterFrames != d.unplugAfterFrames)
        o << "unplug-after " << s.unplugAfterFrames << "\n";
    if (s.reenumerateSeconds != d.reenumerateSeconds)
        o << "reenumerate " << s.reenumerateSeconds << "\n";
    if (s.floorDegrees != d.floorDegrees) o << "floor " << s.floorDegrees << "\n";
    // burst is printed only together with a random loss chance. lose=random:1 without a burst key
    // gives "lose random 1 burst 1", which also pins the default burst.
    if (s.loseChance != d.loseChance)
        o << "lose random " << s.loseChance << " burst " << s.burst << "\n";
    if (s.loseTotal) o << "lose total\n";
    if (s.packetErrors != d.packetErrors) o << "packet-errors " << s.packetErrors << "\n";
    if (s.garbled != d.garbled) o << "garble " << s.garbled << "\n";
    if (s.transferErrors != d.transferErrors) o << "transfer-errors " << s.transferErrors << "\n";
    // submit-fail=all is stored as -1 and prints that way, while a count prints as itself.
    if (s.submitFail != d.submitFail) o << "submit-fail " << s.submitFail << "\n";
    if (s.dieAfterFrames != d.dieAfterFrames) o << "die-after " << s.dieAfterFrames << "\n";
    if (s.deadline) o << "deadline\n";
    if (s.bus != d.bus) o << "bus " << s.bus << "\n";
    if (s.seed != d.seed) o << "seed " << s.seed << "\n";
    // The order of the lines above is the order the expected texts must follow. A new field needs
    // its own line here before a Good case can detect it.
    return o.str();
}

// A scenario text of one sensor line and the exact output of differences() for it, each line
// ending in a newline. An empty string means that nothing differs from the defaults.
struct Good {
    const char* text;
    const char* differences;
};

// GoogleTest finds this overload by argument type and prints the scenario text when a case fails,
// instead of the struct's bytes.
void PrintTo(const Good& g, std::ostream* os) {
    *os << g.text;
}

class GoodScenario : public ::testing::TestWithParam<Good> {};

TEST_P(GoodScenario, GivesItsValues) {
    Scenario s;
    std::string error;
    // A rejected text ends the case here and shows the parser's error, before sensors[0] is read.
    ASSERT_TRUE(usbkinect::parseScenario(GetParam().text, s, error)) << error;
    ASSERT_EQ(s.sensors.size(), 1u);
    EXPECT_EQ(differences(s.sensors[0]), GetParam().differences);
}

// Several cases sit on the edge of a range: const-shift 100 and 440, a serial of 32 characters,
// zero for counts and times. Cases are named by index because test names cannot hold the spaces
// and signs of the texts, so inserting one in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Values, GoodScenario,
    ::testing::Values(
        Good{"sensor model=1414", ""}, Good{"sensor model=1473", "model 1\n"},
        Good{"sensor model=k4w audio=firmware", "model 2\naudio 0\n"},
        Good{"sensor model=1414 audio=firmware", "audio 0\n"},
        Good{"sensor model=1414 audio=bootloader", "audio 1\n"},
        Good{"sensor model=1473 audio=bootloader", "model 1\naudio 1\n"},
        Good{"sensor model=1414 busy=motor", "busy motor\n"},
        Good{"sensor model=1414 busy=audio,camera,motor", "busy camera motor audio\n"},
        Good{"sensor model=1414 serial=A", "serial A\n"},
        Good{"sensor model=1414 serial=A1234567890123456789012345678901",
             "serial A1234567890123456789012345678901\n"},
        Good{"sensor model=1414 const-shift=100", "const-shift 100\n"},
        Good{"sensor model=1414 const-shift=440", "const-shift 440\n"},
        Good{"sensor model=1414 fail-count=0", "fail-count 0\n"},
        Good{"sensor model=1414 appear=0.25 unplug=0", "appear 0.25\nunplug 0\n"},
        Good{"sensor model=1414 unplug-after=0", "unplug-after 0\n"},
        Good{"sensor serial=B2 model=1414", "serial B2\n"},
        Good{"sensor model=1473 reenumerate=0", "model 1\nreenumerate 0\n"},
        Good{"sensor model=1414 floor=-12.5", "floor -12.5\n"},
        Good{"sensor model=1414 lose=random:0.01 burst=8 seed=7",
             "lose random 0.01 burst 8\nseed 7\n"},
        Good{"sensor model=1414 lose=random:1", "lose random 1 burst 1\n"},
        Good{"sensor model=1414 lose=total", "lose total\n"},
        Good{"sensor model=1414 packet-errors=0.5 garble=0.25 transfer-errors=1",
             "packet-errors 0.5\ngarble 0.25\ntransfer-errors 1\n"},
        Good{"sensor model=1414 submit-fail=all", "submit-fail -1\n"},
        Good{"sensor model=1414 submit-fail=16 die-after=0", "submit-fail 16\ndie-after 0\n"},
        Good{"sensor model=1414 deadline=on bus=127", "deadline\nbus 127\n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The format page lists the parser's keys, each with its value's form and, for the keys every
// line needs, "(required)", in the table's order; the page's list is what users write from.
TEST(ScenarioFormatPage, ListsTheParsersKeys) {
    // The path comes from a macro and is printed if the file cannot be opened, so a wrong path is
    // not mistaken for a page without keys.
    std::ifstream in(KF_USB_KINECT_DOC);
    ASSERT_TRUE(in) << KF_USB_KINECT_DOC;
    std::vector<std::string> listed;
    // Matches a line that starts with a dash, then KEY=FORM in backquotes, an optional "
    // (required)" and a colon. Group 1 is the key with its form and group 2 the optional mark. Key
    // names may hold only lower-case letters and hyphens, and other lines of the page are skipped.
    const std::regex entry(R"(^- `([a-z-]+=[^`]+)`( \(required\))?:)");
    std::smatch m;
    // For an entry without the mark, group 2 is unmatched and gives an empty string, so joining
    // the groups works in both cases.
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, entry)) listed.push_back(m[1].str() + m[2].str());
    std::vector<std::string> keys;
    for (const usbkinect::ScenarioKey& k : usbkinect::scenarioKeys())
        keys.push_back(std::string(k.name) + "=" + k.value + (k.required ? " (required)" : ""));
    // Comparing whole vectors also catches a wrong order, a missing key and one listed twice.
    EXPECT_EQ(listed, keys);
}

// A scenario text and the complete error expected for it: the line number, a colon and the reason,
// with no newline at the end.
struct Bad {
    const char* text;
    const char* error;
};

void PrintTo(const Bad& b, std::ostream* os) {
    *os << b.error;
}

// Shared by the cases with a bad lose value. It includes the line number, so it fits only texts
// whose bad line is the first.
const char* const kLose =
    "1: lose must be a whole number of at least 2, random:P (0 < P <= 1) or total";

class BadScenario : public ::testing::TestWithParam<Bad> {};

TEST_P(BadScenario, GivesItsLineAndWhy) {
    Scenario s;
    std::string error;
    // This check does not stop the test, so the message is still compared if the parser wrongly
    // accepts the text.
    EXPECT_FALSE(usbkinect::parseScenario(GetParam().text, s, error));
    EXPECT_EQ(error, GetParam().error);
}

// Some cases fix which error is reported when several could apply. "sensor colour=red" also lacks
// a model but gives the unknown key, burst=0 gives its range and not the missing lose=random:P,
// and "=1" counts as malformed and not as an unknown key. Others sit just outside a range, such as
// const-shift 99, bus 0 and 128, or floor -31. The cases with a good first line expect the number
// 2.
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
        Bad{"sensor model=1414 lose=1\n", kLose},
        Bad{"sensor model=1414 appear=soon\n", "1: appear must be a number of seconds >= 0"},
        Bad{"sensor model=1414 unplug-after=-3\n",
            "1: unplug-after must be a whole number of frames >= 0"},
        Bad{"sensor model=1414 busy=camera,hub\n",
            "1: busy takes camera, motor or audio, not 'hub'"},
        Bad{"sensor model=1414 recording=\n", "1: empty recording"},
        Bad{"sensor model=1473 audio=running\n", "1: audio must be firmware or bootloader"},
        Bad{"sensor model=1414 access=granted\n", "1: access must be denied"},
        Bad{"sensor model=1414 fail=video\n", "1: fail must be registration"},
        Bad{"sensor model=1414 fail-count=-1\n", "1: fail-count must be a whole number >= 0"},
        Bad{"sensor model=1473 audio-serial=yes\n", "1: audio-serial must be none"},
        Bad{"sensor model=1414 deliver=yes\n", "1: deliver must be no"},
        Bad{"sensor model=1414 unplug=-1\n", "1: unplug must be a number of seconds >= 0"},
        Bad{"sensor model=1414 const-shift=99\n",
            "1: const-shift must be a whole number from 100 to 440"},
        Bad{"sensor model=1414 lose=2x\n", kLose}, Bad{"sensor model=1414 lose=random:0\n", kLose},
        Bad{"sensor model=1414 lose=random:1.5\n", kLose},
        Bad{"sensor model=1414 lose=random:\n", kLose}, Bad{"sensor model=1414 lose=all\n", kLose},
        Bad{"sensor model=1414 burst=0\n", "1: burst must be a whole number from 1 to 1000"},
        Bad{"sensor model=1414 burst=3\n", "1: burst needs lose=random:P"},
        Bad{"sensor model=1414 packet-errors=0\n", "1: packet-errors must be a number, 0 < P <= 1"},
        Bad{"sensor model=1414 garble=-0.1\n", "1: garble must be a number, 0 < P <= 1"},
        Bad{"sensor model=1414 transfer-errors=x\n",
            "1: transfer-errors must be a number, 0 < P <= 1"},
        Bad{"sensor model=1414 submit-fail=0\n",
            "1: submit-fail must be all or a whole number from 1 to 1000"},
        Bad{"sensor model=1414 die-after=-1\n",
            "1: die-after must be a whole number of frames >= 0"},
        Bad{"sensor model=1414 deadline=off\n", "1: deadline must be on"},
        Bad{"sensor model=1414 bus=0\n", "1: bus must be a whole number from 1 to 127"},
        Bad{"sensor model=1414 bus=128\n", "1: bus must be a whole number from 1 to 127"},
        Bad{"sensor model=1414 seed=-2\n", "1: seed must be a whole number >= 0"},
        Bad{"sensor model=1473 reenumerate=11\n",
            "1: reenumerate must be a number of seconds from 0 to 10"},
        Bad{"sensor model=1414 floor=-31\n", "1: floor must be a number of degrees from -30 to 30"},
        Bad{"sensor model=1414 floor=level\n",
            "1: floor must be a number of degrees from -30 to 30"},
        Bad{"sensor model=1414 =1\n", "1: expected KEY=VALUE, got '=1'"},
        Bad{"sensor colour=red\n", "1: unknown key 'colour'"},
        Bad{"sensor model=1414\nsensor model=1414 serial=\n", "2: bad serial ''"},
        Bad{"sensor model=1414 serial=A123456789012345678901234567890123\n",
            "1: bad serial 'A123456789012345678901234567890123'"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
