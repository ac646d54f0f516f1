#pragma once
// The X tools the tests reach the program's window with (the window has no title, so it is
// found by the program's process id).
#include "child_process.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Runs a tool to its end and gives its standard output; a failure of the tool fails the test.
inline std::string runTool(const std::vector<std::string>& argv) {
    ChildProcess tool(argv, {});
    EXPECT_TRUE(tool.waitForExit(std::chrono::seconds(30))) << argv[0];
    EXPECT_EQ(tool.exitStatus(), 0) << argv[0] << ": " << tool.err();
    return tool.out();
}

// The id of the program's visible window, or "" when none shows within 30 s (the limit only
// bounds a failing test).
inline std::string windowOf(pid_t pid) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        ChildProcess search({XDOTOOL, "search", "--onlyvisible", "--pid", std::to_string(pid)}, {});
        if (search.waitForExit(std::chrono::seconds(10))) {
            const std::vector<std::string> ids = splitLines(search.out());
            if (!ids.empty()) return ids.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}
