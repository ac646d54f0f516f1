// Where screenshots and recordings go, and names that never take an existing file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "saveFolder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs saveFolder::choose over a table of candidate places, then saveFolder::claim against names
// already taken, with real files and folders in a TempDir. choose gets the environment values as
// arguments, so its test leaves the process environment alone. Both functions report failure as an
// empty string with the reason in error.
TEST(SaveFolder, NamedFolderThenBesideTheDataThenTheUsersDataFolder) {
    TempDir tmp;
    const std::string beside = (tmp.path() / "build").string();
    // A regular file as the parent makes folder creation fail for root too, which permission bits
    // would not.
    const std::string blocked = tmp.write("a-file", "not a folder"); // nothing can be made in it
    const std::string xdg = (tmp.path() / "xdg").string();
    const std::string home = (tmp.path() / "home").string();
    struct Case {
        const char* name;
        std::string named, beside;
        const char* xdg;
        const char* home;
        std::string expected; // empty: an error
    };
    // The last row shows that a named folder that fails is an error and not a reason to fall back:
    // beside and xdg would both have worked there.
    const Case cases[] = {
        {"named", (tmp.path() / "mine").string(), beside, xdg.c_str(), home.c_str(),
         (tmp.path() / "mine").string()},
        {"beside the data folder", "", beside, xdg.c_str(), home.c_str(), beside + "/shots"},
        {"not writable there", "", blocked, xdg.c_str(), home.c_str(), xdg + "/kinectFaces/shots"},
        {"no XDG_DATA_HOME", "", blocked, nullptr, home.c_str(),
         home + "/.local/share/kinectFaces/shots"},
        {"a relative XDG_DATA_HOME is ignored", "", blocked, "rel", home.c_str(),
         home + "/.local/share/kinectFaces/shots"},
        {"nowhere", "", blocked, nullptr, nullptr, ""},
        {"a named folder that cannot be made", blocked + "/x", beside, xdg.c_str(), home.c_str(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string dir =
            saveFolder::choose(c.named, c.beside, "shots", c.xdg, c.home, error);
        EXPECT_EQ(dir, c.expected);
        if (c.expected.empty()) {
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_TRUE(fs::is_directory(dir));
            EXPECT_EQ(error, "");
        }
    }
}

TEST(SaveFolder, NamesCarryLocalTimeAndNeverTakeAnExistingOne) {
    // The stamp is in local time, so the zone must be fixed before stamp is called for the
    // expected text to hold on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t when = 1700000000; // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(saveFolder::stamp(when), "kinectFaces-20231114-221320");

    TempDir tmp;
    const std::string dir = tmp.path().string();
    tmp.write("kinectFaces-20231114-221320.png", "someone else's");
    std::string error;
    // Stamps have whole seconds, so two saves in one second collide; a number from 2 up goes
    // before the extension.
    const std::string second = saveFolder::claim(dir, when, ".png", error);
    EXPECT_EQ(second, dir + "/kinectFaces-20231114-221320-2.png") << error;
    // The same arguments give -3 only because the call before left its file on disk.
    EXPECT_EQ(saveFolder::claim(dir, when, ".png", error),
              dir + "/kinectFaces-20231114-221320-3.png");
    EXPECT_EQ(readFile(dir + "/kinectFaces-20231114-221320.png"), "someone else's");
    EXPECT_TRUE(fs::is_regular_file(second)); // claimed at once

    // Folders: a file of the same name is no folder and is left alone.
    tmp.write("kinectFaces-20231114-221320", "a file");
    // An empty extension asks for a folder instead of a file.
    const std::string folder = saveFolder::claim(dir, when, "", error);
    EXPECT_EQ(folder, dir + "/kinectFaces-20231114-221320-2") << error;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(saveFolder::claim(dir, when, "", error), dir + "/kinectFaces-20231114-221320-3");

    // claim does not make the parent folder.
    EXPECT_EQ(saveFolder::claim(dir + "/missing", when, ".png", error), "");
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

} // namespace
