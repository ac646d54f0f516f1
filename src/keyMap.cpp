/*
 * Keeps one table of keys, their help texts and their commands, and derives everything else from
 * it. Key presses are looked up in the same rows that the overlay and the help text list, so the
 * two cannot disagree. To add a key, add a row or a binding, with its letter in lower case.
 */
#include "keyMap.h"

#include <algorithm>
#include <cctype>

#include "ofAppGLFWWindow.h"

namespace {

struct Binding {
    int key;
    KeyCommand command;
};

// One help line; it may bind several keys, as "[ ]" does. Nothing ties the keys text to the
// bindings, so change both together.
struct Row {
    const char* keys;
    const char* text;
    std::vector<Binding> bindings;
};

// Built on the first call, and the same table ever after.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"h", "show or hide this list of keys", {{'h', KeyCommand::Help}}},
        {"i", "show or hide labels, colours, sensor state and rates", {{'i', KeyCommand::Info}}},
        {"f",
         "show or hide faces on the camera view, with distance and width",
         {{'f', KeyCommand::Faces}}},
        {"p",
         "with --track, show or hide each person's id and distance",
         {{'p', KeyCommand::People}}},
        {"[ ]",
         "near limit of the depth band 50 mm nearer / farther",
         {{'[', KeyCommand::NearCloser}, {']', KeyCommand::NearFarther}}},
        {"{ }",
         "far limit of the depth band 50 mm nearer / farther",
         {{'{', KeyCommand::FarCloser}, {'}', KeyCommand::FarFarther}}},
        {"0", "depth band back to where it started", {{'0', KeyCommand::BandReset}}},
        {"Up Down",
         "tilt the sensor 2 degrees up / down",
         {{OF_KEY_UP, KeyCommand::TiltUp}, {OF_KEY_DOWN, KeyCommand::TiltDown}}},
        {"l", "level the sensor (tilt 0 degrees)", {{'l', KeyCommand::Level}}},
        {"s", "save a screenshot of the window (PNG)", {{'s', KeyCommand::Screenshot}}},
        {"r", "start / stop recording the sensor streams", {{'r', KeyCommand::Record}}},
        {"Esc", "quit", {{OF_KEY_ESC, KeyCommand::Quit}}},
    };
    return table;
}

} // namespace

KeyCommand commandForKey(int key) {
    // Table letters are lower case, so 'F' (70) becomes 'f' (102) before the search. Brackets and
    // braces stay distinct keys.
    if (key >= 'A' && key <= 'Z') key = key - 'A' + 'a';
    for (const Row& row : rows())
        for (const Binding& b : row.bindings)
            if (b.key == key) return b.command;
    return KeyCommand::None;
}

// Lines keep the table's order, so a line's index here is the one keysOfHelpLine takes.
const std::vector<KeyHelp>& keyHelp() {
    static const std::vector<KeyHelp> lines = [] {
        std::vector<KeyHelp> out;
        for (const Row& row : rows())
            out.push_back({row.keys, row.text});
        return out;
    }();
    return lines;
}

// indent must not be negative, as it is cast to an unsigned length. The widest keys text, "Up
// Down", has 7 characters, so "h" is followed by 7 + 2 - 1 = 8 blanks.
std::string keyHelpText(int indent) {
    std::size_t widest = 0;
    for (const KeyHelp& line : keyHelp())
        widest = std::max(widest, line.keys.size());
    std::string text;
    for (const KeyHelp& line : keyHelp())
        text += std::string(static_cast<std::size_t>(indent), ' ') + line.keys +
                std::string(widest + 2 - line.keys.size(), ' ') + line.text + "\n";
    return text;
}

// A line past the end gives an empty list.
std::vector<int> keysOfHelpLine(std::size_t line) {
    std::vector<int> keys;
    if (line < rows().size())
        for (const Binding& b : rows()[line].bindings)
            keys.push_back(b.key);
    return keys;
}
