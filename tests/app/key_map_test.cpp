// The window's keys: every key of the list gives its command, letters in either case, and the
// list is what --help and the help overlay show.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "keyMap.h"
#include "ofAppGLFWWindow.h"
#include "options.h"

namespace {

TEST(KeyMap, EachKeyGivesItsCommand) {
    struct Case {
        int key;
        KeyCommand command;
    };
    const Case cases[] = {
        {'h', KeyCommand::Help},
        {'H', KeyCommand::Help},
        {'i', KeyCommand::Info},
        {'f', KeyCommand::Faces},
        {'[', KeyCommand::NearCloser},
        {']', KeyCommand::NearFarther},
        {'{', KeyCommand::FarCloser},
        {'}', KeyCommand::FarFarther},
        {'0', KeyCommand::BandReset},
        {OF_KEY_UP, KeyCommand::TiltUp},
        {OF_KEY_DOWN, KeyCommand::TiltDown},
        {'l', KeyCommand::Level},
        {'L', KeyCommand::Level},
        {'s', KeyCommand::Screenshot},
        {'r', KeyCommand::Record},
        {'R', KeyCommand::Record},
        {OF_KEY_ESC, KeyCommand::Quit},
        {'x', KeyCommand::None},
        {'1', KeyCommand::None},
        {OF_KEY_LEFT, KeyCommand::None},
        {-1, KeyCommand::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandForKey(c.key), c.command) << c.key;
}

// Every line of the list names keys that work, and every command has a line.
TEST(KeyMap, TheListCoversEveryCommandOnce) {
    std::set<KeyCommand> listed;
    for (std::size_t line = 0; line < keyHelp().size(); ++line) {
        const std::vector<int> keys = keysOfHelpLine(line);
        ASSERT_FALSE(keys.empty()) << keyHelp()[line].keys;
        for (int key : keys) {
            const KeyCommand command = commandForKey(key);
            EXPECT_NE(command, KeyCommand::None) << keyHelp()[line].keys;
            EXPECT_TRUE(listed.insert(command).second) << "listed twice: " << key;
        }
    }
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(KeyCommand::Quit));
}

TEST(KeyMap, HelpListsEveryKeyAndWhereFilesGo) {
    const std::string usage = usageText();
    const std::size_t keys = usage.find("\nKeys:\n");
    ASSERT_NE(keys, std::string::npos) << usage;
    EXPECT_NE(usage.find(keyHelpText(2), keys), std::string::npos) << usage;
    for (const KeyHelp& line : keyHelp())
        EXPECT_NE(usage.find("\n  " + line.keys + " ", keys), std::string::npos) << line.keys;
    EXPECT_NE(usage.find(saveRuleText()), std::string::npos);
    EXPECT_NE(saveRuleText().find("--save-dir"), std::string::npos);
}

} // namespace
