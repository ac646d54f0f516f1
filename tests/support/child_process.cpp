/*
 * Starts a program with a prepared environment and signal state, then watches it by polling. The
 * constructor builds every string and pointer array before the fork, so the child has only system
 * calls left to make. Both outputs go to files in the object's directory, which the waiting
 * methods reread. The waits learn of the child's end through exited(), which collects its status
 * once and sets reaped_; later signals and the destructor check that flag, since a collected
 * process id may be reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
    : outPath_((dir_.path() / "stdout").string()), errPath_((dir_.path() / "stderr").string()) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        // The equals sign is part of the match: unsetting HOME drops HOME=/root but keeps
        // HOMEPAGE=x.
        for (const std::string& name : options.unsetEnv)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) drop = true;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.addEnv.begin(), options.addEnv.end());
    // These pointers borrow the strings' own buffers, so argv and env must stay unchanged until
    // the exec. execve finds the end of each array by its null pointer.
    std::vector<char*> argvPtrs, envPtrs;
    for (const std::string& a : argv)
        argvPtrs.push_back(const_cast<char*>(a.c_str()));
    argvPtrs.push_back(nullptr);
    for (const std::string& e : env)
        envPtrs.push_back(const_cast<char*>(e.c_str()));
    envPtrs.push_back(nullptr);

    // Read before the fork: if the parent dies before prctl takes effect, no death signal comes,
    // and only a changed getppid() shows it.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec. A test that crashes takes its
        // child with it, instead of leaving a program running for good.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // An exec keeps ignored signals ignored, so an inherited ignore must be undone here. A
        // signal in both lists ends up ignored.
        for (int sig : options.defaultSignals)
            signal(sig, SIG_DFL);
        for (int sig : options.ignoredSignals)
            signal(sig, SIG_IGN);
        if (options.pendingSignal != 0) {
            // Raised while blocked, it stays pending over the exec, ignored or not.
            sigset_t pending;
            sigemptyset(&pending);
            sigaddset(&pending, options.pendingSignal);
            sigprocmask(SIG_BLOCK, &pending, nullptr);
            raise(options.pendingSignal);
        }
        // execve returns only on failure; 127 then tells a failed start from the 126 of a failed
        // preparation step.
        execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void ChildProcess::sendSignal(int sig) const {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string ChildProcess::out() const {
    return readFile(outPath_);
}

std::string ChildProcess::err() const {
    return readFile(errPath_);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
    return waitFor(&ChildProcess::out, text, limit);
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::seconds limit) {
    return waitFor(&ChildProcess::err, text, limit);
}

bool ChildProcess::waitFor(std::string (ChildProcess::*stream)() const, const std::string& text,
                           std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if ((this->*stream)().find(text) != std::string::npos) return true;
        // The child may write the text and end between the search above and this check, so one
        // last read decides.
        if (exited()) return (this->*stream)().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ChildProcess::waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::exitedNormally() const {
    return reaped_ && WIFEXITED(status_);
}

// Ask after waitForExit() returned true: until then status_ is 0, which reads as exit code 0.
int ChildProcess::exitStatus() const {
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int ChildProcess::termSignal() const {
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

bool ChildProcess::exited() {
    if (reaped_) return true;
    // After a failed fork there is nothing to wait for, so the waits return at once.
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}
