#pragma once
// Runs a program as a child process for tests: its own working directory and environment,
// standard output and error captured in files, signals, and a bounded wait for its end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    struct Options {
        std::string cwd = "/";
        std::vector<std::string> unsetEnv; // names removed from the inherited environment
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options) {
        char dirTemplate[] = "/tmp/kf-child-XXXXXX";
        const char* dir = mkdtemp(dirTemplate);
        dir_ = dir ? dir : "/tmp";
        outPath_ = dir_ + "/stdout";
        errPath_ = dir_ + "/stderr";

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const std::string& name : options.unsetEnv)
                if (entry.compare(0, name.size() + 1, name + "=") == 0) drop = true;
            if (!drop) env.push_back(entry);
        }
        std::vector<char*> argvPtrs, envPtrs;
        for (const std::string& a : argv)
            argvPtrs.push_back(const_cast<char*>(a.c_str()));
        argvPtrs.push_back(nullptr);
        for (const std::string& e : env)
            envPtrs.push_back(const_cast<char*>(e.c_str()));
        envPtrs.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (chdir(options.cwd.c_str()) != 0) _exit(126);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0) _exit(126);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
            _exit(127);
        }
    }

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
        rmdir(dir_.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void sendSignal(int sig) const {
        if (pid_ > 0 && !reaped_) kill(pid_, sig);
    }

    std::string out() const { return slurp(outPath_); }
    std::string err() const { return slurp(errPath_); }

    // Waits until standard output holds text (true) or the limit passes or the child ends
    // without writing it (false). The limit only bounds a failing test.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos) return true;
            if (exited()) return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits for the end; false if the child still runs at the limit.
    bool waitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool exitedNormally() const { return reaped_ && WIFEXITED(status_); }
    int exitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    int termSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

private:
    bool exited() {
        if (reaped_) return true;
        if (pid_ <= 0) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Lines of text, without their newlines.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
