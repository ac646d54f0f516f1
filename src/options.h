#pragma once
// The program's command line. With no arguments the program runs as it always has; every
// option only adds to that. Parsing is plain code without I/O or exit, so that tests drive it
// with argument lists; main prints what it returns and ends with its status.
//
// Adding an option: a field in AppOptions (its default is the program without the option),
// and a row in the option table in options.cpp with its value's name, its help line and the
// function that checks and stores the value.
#include <string>

struct AppOptions {};

struct ParsedOptions {
    bool run = true;    // false: print out and err, then end with exitStatus
    int exitStatus = 0; // 0 after --help or --version, 2 after a bad command line
    std::string out;    // for standard output: the help or the version
    std::string err;    // for standard error: one error line and the usage
    AppOptions options; // what the program runs with when run is true
};

// argv[0] is the program's own name and is not read.
ParsedOptions parseOptions(int argc, char* const argv[]);

// The usage and every option with its help line, as --help prints it.
std::string usageText();

// "kinectFaces <version>", as --version prints it.
std::string versionText();
