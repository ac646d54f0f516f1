// Prints the first line of ofToDataPath("probe.txt") after making the executable's
// directory the working directory, as the runner does before setup.
#include <fstream>
#include <iostream>
#include <string>

#include "ofAppRunner.h"
#include "ofUtils.h"

int main() {
    if (!ofSetWorkingDirectoryToDefault()) return 2;
    std::ifstream in(ofToDataPath("probe.txt"));
    std::string line;
    if (!std::getline(in, line)) line = "missing";
    std::cout << line << std::endl;
    return 0;
}
