#pragma once
// The window's keys: which command each one gives, and the list of keys with what they do, as
// the help overlay and --help show it. Plain data, no window.
#include <string>
#include <vector>

enum class KeyCommand {
    None, // a key without a use
    Help,
    Info,
    Faces,
    People,
    NearCloser,
    NearFarther,
    FarCloser,
    FarFarther,
    BandReset,
    TiltUp,
    TiltDown,
    Level,
    Screenshot,
    Record,
    Quit, // the kit ends the loop itself
};

// The command of a kit key code. Letters work in either case, so that Caps Lock does not
// silence them.
KeyCommand commandForKey(int key);

// One line of the key list: the key or keys, and what they do.
struct KeyHelp {
    std::string keys;
    std::string text;
};
const std::vector<KeyHelp>& keyHelp();

// The list as text, one key per line: the keys indented by `indent` blanks, the texts
// starting in one column.
std::string keyHelpText(int indent);

// The key codes of one line of the list (for tests and for the list's own check).
std::vector<int> keysOfHelpLine(std::size_t line);
