// The command line: what each argument list leads to, and what is printed where.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "recording.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

ParsedOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kinectFaces");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool run;
    int status;
    std::string outStart; // what standard output starts with ("" for nothing)
    std::string errStart; // what standard error starts with ("" for nothing)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, LeadsToItsOutcome) {
    const Case& c = GetParam();
    const ParsedOptions parsed = parse(c.args);
    EXPECT_EQ(parsed.run, c.run);
    EXPECT_EQ(parsed.exitStatus, c.status);
    EXPECT_EQ(parsed.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(parsed.out.empty(), c.outStart.empty()) << parsed.out;
    EXPECT_EQ(parsed.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(parsed.err.empty(), c.errStart.empty()) << parsed.err;
    // A refused command line says where to read more after its one error line.
    if (c.status == 2) {
        const std::size_t firstLineEnd = parsed.err.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos);
        EXPECT_EQ(parsed.err.substr(firstLineEnd + 1),
                  "Try 'kinectFaces --help' for more information.\n");
    }
}

const std::string kUsage = "Usage: kinectFaces [OPTION]...\n";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        Case{"no arguments", {}, true, 0, "", ""}, Case{"help", {"--help"}, false, 0, kUsage, ""},
        Case{"short help", {"-h"}, false, 0, kUsage, ""},
        Case{"help by a unique prefix", {"--hel"}, false, 0, kUsage, ""},
        Case{"an ambiguous prefix",
             {"--he"},
             false,
             2,
             "",
             "kinectFaces: option '--he' is ambiguous; possibilities: '--help' '--headless'\n"},
        Case{"version", {"--version"}, false, 0, "kinectFaces ", ""},
        Case{"help ends the parse", {"--help", "--no-such"}, false, 0, kUsage, ""},
        Case{"unknown long option",
             {"--no-such"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"unknown long option with a value",
             {"--no-such=3"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"unknown short option", {"-x"}, false, 2, "", "kinectFaces: unknown option '-x'\n"},
        Case{"a value for an option without one",
             {"--version=2"},
             false,
             2,
             "",
             "kinectFaces: option '--version' takes no value\n"},
        Case{"an error before help",
             {"--no-such", "--help"},
             false,
             2,
             "",
             "kinectFaces: unknown option '--no-such'\n"},
        Case{"replay without a recording",
             {"--replay"},
             false,
             2,
             "",
             "kinectFaces: option '--replay' needs a value\n"},
        Case{"replay of a folder that does not exist",
             {"--replay", "/no/such/recording"},
             false,
             2,
             "",
             "kinectFaces: option '--replay': recording directory \"/no/such/recording\" does "
             "not exist\n"},
        Case{"title without a text",
             {"--title"},
             false,
             2,
             "",
             "kinectFaces: option '--title' needs a value\n"},
        Case{"an operand", {"scene"}, false, 2, "", "kinectFaces: unexpected argument 'scene'\n"},
        Case{"samples out of range",
             {"--samples", "33"},
             false,
             2,
             "",
             "kinectFaces: option '--samples': '33' is not a sample count of 0 to 32\n"},
        Case{"samples not a number",
             {"--samples=4x"},
             false,
             2,
             "",
             "kinectFaces: option '--samples': '4x' is not a sample count of 0 to 32\n"},
        Case{"samples without a value",
             {"--samples"},
             false,
             2,
             "",
             "kinectFaces: option '--samples' needs a value\n"},
        Case{"save folder without a value",
             {"--save-dir"},
             false,
             2,
             "",
             "kinectFaces: option '--save-dir' needs a value\n"},
        Case{"empty save folder",
             {"--save-dir="},
             false,
             2,
             "",
             "kinectFaces: option '--save-dir': needs a folder\n"},
        Case{"an operand after the options",
             {"--", "--help"},
             false,
             2,
             "",
             "kinectFaces: unexpected argument '--help'\n"},
        // Each option's bad values: one line naming the option and what is wrong.
        Case{"device without a value",
             {"--device"},
             false,
             2,
             "",
             "kinectFaces: option '--device' needs a value\n"},
        Case{"empty device",
             {"--device="},
             false,
             2,
             "",
             "kinectFaces: option '--device': the serial is empty\n"},
        Case{"device with a blank",
             {"--device", "A 1"},
             false,
             2,
             "",
             "kinectFaces: option '--device': 'A 1' is no serial (letters and digits)\n"},
        Case{"empty cascade",
             {"--cascade="},
             false,
             2,
             "",
             "kinectFaces: option '--cascade': the file name is empty\n"},
        Case{"unknown detector",
             {"--detector", "dnn"},
             false,
             2,
             "",
             "kinectFaces: option '--detector': 'dnn' is no detector (haar or blazeface)\n"},
        Case{"empty detector model",
             {"--detector-model="},
             false,
             2,
             "",
             "kinectFaces: option '--detector-model': the file name is empty\n"},
        Case{"detector threshold of one",
             {"--detector-threshold", "1"},
             false,
             2,
             "",
             "kinectFaces: option '--detector-threshold': '1' is not a score between 0 and 1, "
             "such as 0.75\n"},
        Case{"detector threshold not a number",
             {"--detector-threshold=high"},
             false,
             2,
             "",
             "kinectFaces: option '--detector-threshold': 'high' is not a score between 0 and "
             "1, such as 0.75\n"},
        Case{"near not a number",
             {"--near", "1m"},
             false,
             2,
             "",
             "kinectFaces: option '--near': '1m' is not a distance of 1 to 9999 mm\n"},
        Case{"near zero",
             {"--near=0"},
             false,
             2,
             "",
             "kinectFaces: option '--near': '0' is not a distance of 1 to 9999 mm\n"},
        Case{"far beyond the sensor",
             {"--far", "10000"},
             false,
             2,
             "",
             "kinectFaces: option '--far': '10000' is not a distance of 1 to 9999 mm\n"},
        Case{"far negative",
             {"--far", "-5"},
             false,
             2,
             "",
             "kinectFaces: option '--far': '-5' is not a distance of 1 to 9999 mm\n"},
        Case{"face size without a colon",
             {"--face-size", "0.2"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0.2' is not MIN:MAX in metres, such as "
             "0.1:0.5\n"},
        Case{"face size with a word",
             {"--face-size", "0.1:big"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0.1:big' is not MIN:MAX in metres, such as "
             "0.1:0.5\n"},
        Case{"face size not finite",
             {"--face-size", "0.1:inf"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0.1:inf' is not MIN:MAX in metres, such as "
             "0.1:0.5\n"},
        Case{"face size reversed",
             {"--face-size", "0.5:0.1"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0.5:0.1' needs 0 < MIN < MAX\n"},
        Case{"face size from zero",
             {"--face-size", "0:0.3"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0:0.3' needs 0 < MIN < MAX\n"},
        Case{"face size of one width",
             {"--face-size", "0.2:0.2"},
             false,
             2,
             "",
             "kinectFaces: option '--face-size': '0.2:0.2' needs 0 < MIN < MAX\n"},
        Case{"grace period of no time",
             {"--track-grace", "0"},
             false,
             2,
             "",
             "kinectFaces: option '--track-grace': '0' is not a time of more than 0 and at most "
             "60 s\n"},
        Case{"grace period beyond a minute",
             {"--track-grace", "61"},
             false,
             2,
             "",
             "kinectFaces: option '--track-grace': '61' is not a time of more than 0 and at "
             "most 60 s\n"},
        Case{"grace period in words",
             {"--track-grace", "half"},
             false,
             2,
             "",
             "kinectFaces: option '--track-grace': 'half' is not a time of more than 0 and at "
             "most 60 s\n"},
        Case{"osc without a port",
             {"--osc", "localhost"},
             false,
             2,
             "",
             "kinectFaces: option '--osc': 'localhost' is not HOST:PORT\n"},
        Case{"osc without a host",
             {"--osc", ":9000"},
             false,
             2,
             "",
             "kinectFaces: option '--osc': ':9000' is not HOST:PORT\n"},
        Case{"osc port zero",
             {"--osc", "localhost:0"},
             false,
             2,
             "",
             "kinectFaces: option '--osc': '0' is no UDP port (1 to 65535)\n"},
        Case{"osc port too high",
             {"--osc", "localhost:65536"},
             false,
             2,
             "",
             "kinectFaces: option '--osc': '65536' is no UDP port (1 to 65535)\n"},
        Case{"osc bare IPv6",
             {"--osc", "::1:9000"},
             false,
             2,
             "",
             "kinectFaces: option '--osc': '::1:9000' is not HOST:PORT (an IPv6 address goes "
             "in brackets: [::1]:9000)\n"},
        Case{"serve on no port",
             {"--serve", "http"},
             false,
             2,
             "",
             "kinectFaces: option '--serve': 'http' is no TCP port (0 to 65535, 0: a free one)\n"},
        Case{"serve with IPv6 not in brackets",
             {"--serve", "::1:8080"},
             false,
             2,
             "",
             "kinectFaces: option '--serve': '::1:8080' is not [HOST:]PORT (an IPv6 address goes "
             "in brackets: [::1]:8080)\n"},
        Case{"serve with a colon and no host",
             {"--serve", ":8080"},
             false,
             2,
             "",
             "kinectFaces: option '--serve': ':8080' names no host before the colon\n"},
        Case{"mqtt of another scheme",
             {"--mqtt", "tcp://broker:1883"},
             false,
             2,
             "",
             "kinectFaces: option '--mqtt': 'tcp://broker:1883' is not mqtt://[USER@]HOST[:PORT] "
             "or mqtts://...\n"},
        // The password itself never comes back in the message.
        Case{"mqtt with a password",
             {"--mqtt", "mqtt://sensor:hunter2@broker"},
             false,
             2,
             "",
             "kinectFaces: option '--mqtt': a password does not go on the command line: use "
             "--mqtt-password-file or KINECTFACES_MQTT_PASSWORD\n"},
        Case{"mqtt without a host",
             {"--mqtt", "mqtt://sensor@:1883"},
             false,
             2,
             "",
             "kinectFaces: option '--mqtt': 'mqtt://sensor@:1883' is not mqtt://[USER@]HOST[:PORT] "
             "or mqtts://...\n"},
        Case{"mqtt port out of range",
             {"--mqtt", "mqtt://broker:70000"},
             false,
             2,
             "",
             "kinectFaces: option '--mqtt': '70000' is no TCP port (1 to 65535)\n"},
        Case{"mqtt prefix with a wildcard",
             {"--mqtt-prefix", "site/+"},
             false,
             2,
             "",
             "kinectFaces: option '--mqtt-prefix': 'site/+' is no topic prefix (no '+' or '#', "
             "no '/' at either end)\n"},
        Case{"a switch with a value",
             {"--headless=yes"},
             false,
             2,
             "",
             "kinectFaces: option '--headless' takes no value\n"}),
    CaseName());

// What a command line that runs leaves in the options, as one line per field that differs
// from the program without options.
std::string describe(const AppOptions& o) {
    std::ostringstream s;
    if (!o.deviceSerial.empty()) s << "device " << o.deviceSerial << "\n";
    if (!o.cascadeFile.empty()) s << "cascade " << o.cascadeFile << "\n";
    if (o.detector != AppOptions::Detector::haar) s << "detector blazeface\n";
    if (!o.detectorModel.empty()) s << "detector model " << o.detectorModel << "\n";
    if (o.detectorThreshold != 0.75) s << "detector threshold " << o.detectorThreshold << "\n";
    if (o.nearMm) s << "near " << o.nearMm << "\n";
    if (o.farMm) s << "far " << o.farMm << "\n";
    if (o.faceSize) s << "face size " << o.minFaceMetres << " to " << o.maxFaceMetres << "\n";
    if (o.headless) s << "headless\n";
    if (o.json) s << "json\n";
    if (o.oscPort) s << "osc " << o.oscHost << " port " << o.oscPort << "\n";
    if (o.track) s << "track\n";
    if (o.trackGraceSeconds != 0.5) s << "track grace " << o.trackGraceSeconds << "\n";
    if (o.quiet) s << "quiet\n";
    if (o.reconnect) s << "reconnect\n";
    if (o.samples != 4) s << "samples " << o.samples << "\n";
    if (o.servePort >= 0) s << "serve '" << o.serveHost << "' port " << o.servePort << "\n";
    if (!o.serveTokenFile.empty()) s << "token file " << o.serveTokenFile << "\n";
    if (o.mqttPort)
        s << (o.mqttTls ? "mqtts " : "mqtt ") << (o.mqttUser.empty() ? "" : o.mqttUser + " at ")
          << o.mqttHost << " port " << o.mqttPort << "\n";
    if (o.mqttPrefix != "kinectfaces") s << "prefix " << o.mqttPrefix << "\n";
    if (!o.mqttCaFile.empty()) s << "ca " << o.mqttCaFile << "\n";
    if (!o.mqttPasswordFile.empty()) s << "password file " << o.mqttPasswordFile << "\n";
    if (o.mqttRequired) s << "mqtt required\n";
    return s.str();
}

struct Accepted {
    const char* name;
    std::vector<std::string> args;
    std::string options; // describe() of the result
};

void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, SetsItsOptions) {
    const ParsedOptions parsed = parse(GetParam().args);
    ASSERT_TRUE(parsed.run) << parsed.err;
    EXPECT_EQ(describe(parsed.options), GetParam().options);
}

INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedCommandLine,
    ::testing::Values(
        Accepted{"nothing", {}, ""},
        Accepted{"device", {"--device", "A00364A11700045A"}, "device A00364A11700045A\n"},
        Accepted{"cascade", {"--cascade=faces.xml"}, "cascade faces.xml\n"},
        Accepted{
            "blazeface",
            {"--detector", "blazeface", "--detector-model=m.onnx", "--detector-threshold", "0.5"},
            "detector blazeface\ndetector model m.onnx\ndetector threshold 0.5\n"},
        Accepted{"haar, the default", {"--detector=haar"}, ""},
        Accepted{"band", {"--near", "1000", "--far=2500"}, "near 1000\nfar 2500\n"},
        Accepted{
            "band's ends of the sensor", {"--near", "1", "--far", "9999"}, "near 1\nfar 9999\n"},
        Accepted{"face size", {"--face-size", "0.1:0.5"}, "face size 0.1 to 0.5\n"},
        Accepted{"face size in other spellings", {"--face-size=.08:1e0"}, "face size 0.08 to 1\n"},
        Accepted{"stream",
                 {"--headless", "--json", "--osc", "127.0.0.1:9000"},
                 "headless\njson\nosc 127.0.0.1 port 9000\n"},
        Accepted{"osc to IPv6", {"--osc=[::1]:57120"}, "osc ::1 port 57120\n"},
        Accepted{"people", {"--track"}, "track\n"},
        Accepted{"people with a grace period",
                 {"--track", "--track-grace", "1.5"},
                 "track\ntrack grace 1.5\n"},
        Accepted{"the longest grace period", {"--track-grace=60"}, "track grace 60\n"},
        Accepted{"quiet and reconnect", {"-q", "--reconnect"}, "quiet\nreconnect\n"},
        Accepted{"the last value wins", {"--near", "900", "--near", "1000"}, "near 1000\n"},
        Accepted{"no multisampling", {"--samples", "0"}, "samples 0\n"},
        Accepted{"most samples", {"--samples=32"}, "samples 32\n"},
        Accepted{"the kit's own sample count", {"--samples", "4"}, ""},
        Accepted{"serve on the loopback address", {"--serve", "8080"}, "serve '' port 8080\n"},
        Accepted{"serve on a free port", {"--serve=0"}, "serve '' port 0\n"},
        Accepted{"serve everywhere with a token file",
                 {"--serve", "0.0.0.0:80", "--serve-token-file", "/etc/kf/token"},
                 "serve '0.0.0.0' port 80\ntoken file /etc/kf/token\n"},
        Accepted{"serve on IPv6", {"--serve", "[::]:8080"}, "serve '::' port 8080\n"},
        Accepted{"mqtt with its default port", {"--mqtt", "mqtt://broker.local"},
                 "mqtt broker.local port 1883\n"},
        Accepted{"mqtts with a user, a CA and the rest",
                 {"--mqtt=mqtts://sensor@10.0.0.5/", "--mqtt-ca", "/etc/ca.pem",
                  "--mqtt-password-file", "/run/pw", "--mqtt-prefix", "site/hall",
                  "--mqtt-required"},
                 "mqtts sensor at 10.0.0.5 port 8883\nprefix site/hall\nca /etc/ca.pem\n"
                 "password file /run/pw\nmqtt required\n"},
        Accepted{"mqtt to IPv6 with a port", {"--mqtt", "mqtt://[::1]:1884"},
                 "mqtt ::1 port 1884\n"}),
    CaseName());

TEST(CommandLineHelp, ListsEveryOptionOnceWithItsHelp) {
    const std::string usage = usageText();
    for (const char* option :
         {"  -h, --help ", "      --version ", "      --device SERIAL ", "      --cascade FILE ",
          "      --detector NAME ", "      --detector-model FILE\n",
          "      --detector-threshold T\n", "      --near MM ", "      --far MM ",
          "      --face-size MIN:MAX\n", "      --headless ", "      --json ",
          "      --osc HOST:PORT ", "      --track ", "      --track-grace SECONDS\n",
          "  -q, --quiet ", "      --reconnect ", "      --replay DIR ", "      --title TEXT ",
          "      --save-dir DIR ", "      --samples N ",
          "      --serve [HOST:]PORT\n", "      --serve-token-file FILE\n", "      --mqtt URL ",
          "      --mqtt-prefix PREFIX\n", "      --mqtt-ca FILE ", "      --mqtt-password-file FILE\n",
          "      --mqtt-required "})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    for (std::size_t start = 0, end; start < usage.size(); start = end + 1) {
        end = usage.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the usage ends with a newline";
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
}

TEST(CommandLineVersion, IsOneLineWithTheVersion) {
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("kinectFaces ", 0), 0u);
    EXPECT_EQ(version.find('\n'), version.size() - 1);
    EXPECT_GT(version.size(), std::string("kinectFaces \n").size());
}

// The values the program runs with: the title as given, the recording as an absolute folder
// (the program changes its working directory before it opens the sensor).
TEST(CommandLineValues, TitleAndRecordingAreKept) {
    const TempDir dir;
    {
        recording::Writer writer;
        std::string error;
        ASSERT_TRUE(writer.open((dir.path() / "scene").string(), recording::DeviceInfo(), error))
            << error;
        const std::vector<std::uint16_t> depth(recording::kPixels, 1000);
        const std::vector<std::uint8_t> colour(recording::kColourBytes, 128);
        ASSERT_TRUE(writer.writeDepth(0.0, depth.data(), error)) << error;
        ASSERT_TRUE(writer.writeColour(0.0, colour.data(), error)) << error;
    }
    const ParsedOptions parsed =
        parse({"--title", "Room 3", "--replay", (dir.path() / "scene" / ".").string() + "/"});
    ASSERT_TRUE(parsed.run) << parsed.err;
    EXPECT_EQ(parsed.options.title, "Room 3");
    EXPECT_EQ(parsed.options.replayDir, (dir.path() / "scene").string());

    const AppOptions none = parse({}).options;
    EXPECT_EQ(none.title, "");
    EXPECT_EQ(none.replayDir, "");
}

// A folder named relative to where the program was started stays that folder once the program
// works from its own directory.
TEST(CommandLineSaveDir, IsMadeAbsoluteAgainstTheStartingDirectory) {
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::vector<std::string> args;
        std::string saveDir;
    };
    const Case cases[] = {
        {{}, ""},
        {{"--save-dir", "/srv/shots"}, "/srv/shots"},
        {{"--save-dir=shots"}, here + "/shots"},
        {{"--save-dir", "a/../b/"}, here + "/b/"},
    };
    for (const Case& c : cases) {
        const ParsedOptions parsed = parse(c.args);
        ASSERT_TRUE(parsed.run) << parsed.err;
        EXPECT_EQ(parsed.options.saveDir, c.saveDir);
    }
}

// The parser keeps getopt's state in globals; a second parse must start afresh.
TEST(CommandLineParse, ASecondParseStartsAfresh) {
    EXPECT_FALSE(parse({"--no-such"}).run);
    EXPECT_TRUE(parse({}).run);
    EXPECT_EQ(parse({"--version"}).out, versionText());
}

} // namespace
