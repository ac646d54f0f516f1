#pragma once
// Lines of text and counts in them, for tests that read what a program or the log wrote.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// The lines of the text, without their newlines.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text's last line, or "" when it has none (a test compares it instead of reading past
// the end of an empty list).
inline std::string lastLine(const std::string& text) {
    const std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

// How often what stands in the text, overlaps included.
inline std::size_t countOccurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
