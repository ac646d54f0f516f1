#include "options.h"

#include <getopt.h>

#include <cstddef>
#include <string>
#include <vector>

#ifndef KF_VERSION
#error "KF_VERSION must name the program's version"
#endif

namespace {

const char* const kProgram = "kinectFaces";

struct OptionRow {
    const char* name;    // the long name, without the dashes
    char shortName;      // 0: long form only
    const char* argName; // nullptr: takes no value
    const char* help;
    // Checks and stores the value (nullptr for an option without one). Returns an error
    // text for the user, empty when the value was taken.
    std::string (*apply)(AppOptions& options, const char* value);
};

enum Special { kHelp, kVersion };

// --help and --version end the parse as soon as they are met, like in other command-line
// tools; their apply is never called.
const OptionRow kOptions[] = {
    {"help", 'h', nullptr, "print this help and exit", nullptr},
    {"version", 0, nullptr, "print the version and exit", nullptr},
};
constexpr int kOptionCount = static_cast<int>(sizeof(kOptions) / sizeof(kOptions[0]));

// getopt_long hands back this plus the row's index for a long option.
constexpr int kLongBase = 256;

std::string optionLabel(const OptionRow& row) {
    return std::string("--") + row.name;
}

ParsedOptions failure(const std::string& message) {
    ParsedOptions parsed;
    parsed.run = false;
    parsed.exitStatus = 2;
    parsed.err = std::string(kProgram) + ": " + message + "\n" + usageText();
    return parsed;
}

} // namespace

std::string usageText() {
    std::string text = std::string("Usage: ") + kProgram + " [OPTION]...\n" +
                       "Watches a room through a Kinect depth sensor and finds the faces of the "
                       "people\n"
                       "standing in a band of distance in front of it. With no option it opens "
                       "the first\n"
                       "free sensor and shows what it finds in a window.\n\n";
    for (const OptionRow& row : kOptions) {
        std::string left = row.shortName ? std::string("  -") + row.shortName + ", " : "      ";
        left += optionLabel(row);
        if (row.argName) left += std::string(" ") + row.argName;
        const std::size_t column = 24;
        left += left.size() + 2 <= column ? std::string(column - left.size(), ' ')
                                          : "\n" + std::string(column, ' ');
        text += left + row.help + "\n";
    }
    return text;
}

std::string versionText() {
    return std::string(kProgram) + " " + KF_VERSION + "\n";
}

ParsedOptions parseOptions(int argc, char* const argv[]) {
    std::vector<option> longOptions;
    std::string shortOptions = "+:"; // stop at the first operand; report missing values
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionRow& row = kOptions[i];
        longOptions.push_back(
            {row.name, row.argName ? required_argument : no_argument, nullptr, kLongBase + i});
        if (row.shortName) {
            shortOptions += row.shortName;
            if (row.argName) shortOptions += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt keeps its place in globals; optind 0 makes it start afresh on every parse. It
    // may reorder the array it is given, so it gets a copy.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    optind = 0;
    opterr = 0;

    ParsedOptions parsed;
    for (;;) {
        const int previous = optind == 0 ? 1 : optind;
        const int c =
            getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        // The argument that getopt just read, for messages.
        const std::string seen = previous < argc ? args[static_cast<std::size_t>(previous)] : "";

        int index = -1;
        if (c >= kLongBase && c < kLongBase + kOptionCount) index = c - kLongBase;
        for (int i = 0; index < 0 && i < kOptionCount; ++i)
            if (kOptions[i].shortName != 0 && kOptions[i].shortName == c) index = i;

        if (c == '?') {
            if (optopt >= kLongBase && optopt < kLongBase + kOptionCount)
                return failure("option '" + optionLabel(kOptions[optopt - kLongBase]) +
                               "' takes no value");
            if (optopt != 0)
                return failure(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return failure("unknown option '" + seen.substr(0, seen.find('=')) + "'");
        }
        if (c == ':') {
            std::string name = seen.substr(0, seen.find('='));
            if (optopt >= kLongBase && optopt < kLongBase + kOptionCount)
                name = optionLabel(kOptions[optopt - kLongBase]);
            return failure("option '" + name + "' needs a value");
        }
        if (index < 0) return failure("unknown option '" + seen + "'");

        if (index == kHelp || index == kVersion) {
            ParsedOptions done;
            done.run = false;
            done.out = index == kHelp ? usageText() : versionText();
            return done;
        }
        const OptionRow& row = kOptions[index];
        const std::string error = row.apply(parsed.options, optarg);
        if (!error.empty()) return failure("option '" + optionLabel(row) + "': " + error);
    }
    if (optind < argc)
        return failure("unexpected argument '" +
                       std::string(args[static_cast<std::size_t>(optind)]) + "'");
    return parsed;
}
