#pragma once
// Runs a program as a child process for tests: its own working directory and environment,
// standard output and error captured in files, signals, and a bounded wait for its end.
#include "temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Options {
        std::string cwd = "/";
        std::vector<std::string> unsetEnv; // names removed from the inherited environment
        std::vector<std::string> addEnv;   // "NAME=VALUE" entries added to it
        std::vector<int> ignoredSignals;   // ignored when it starts, as nohup or '&' leave them
        std::vector<int> defaultSignals;   // given their default action when it starts
        int pendingSignal = 0; // blocked and already sent when the program starts, if not 0
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    // Kills the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void sendSignal(int sig) const;

    std::string out() const;
    std::string err() const;

    // Waits until standard output holds text (true) or the limit passes or the child ends
    // without writing it (false). The limit only bounds a failing test.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit);
    // The same for standard error.
    bool waitForError(const std::string& text, std::chrono::seconds limit);
    // Waits for the end; false if the child still runs at the limit.
    bool waitForExit(std::chrono::seconds limit);
    bool exitedNormally() const;
    int exitStatus() const;
    int termSignal() const;

private:
    bool exited();
    bool waitFor(std::string (ChildProcess::*stream)() const, const std::string& text,
                 std::chrono::seconds limit);

    TempDir dir_; // holds the output files
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};
