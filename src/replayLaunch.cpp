#include "replayLaunch.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "ofAppRunner.h"

namespace fs = std::filesystem;

namespace {
const char* const kLibrary = "libfreenect.so.0.5";
// Set for the second start: if the loader still took another libfreenect, the program says so
// instead of starting itself again and again.
const char* const kRestarted = "KINECTFACES_REPLAY_RESTARTED";

// The folder of the library that defines freenect_init in this process; "" if unknown.
fs::path driverDir() {
    void* symbol = dlsym(RTLD_DEFAULT, "freenect_init");
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path library = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path() : library.parent_path();
}
} // namespace

std::string replayLibraryDir(const std::string& exe) {
    return (fs::path(exe).parent_path() / "../../../replay/lib").lexically_normal().string();
}

std::string startOnReplayDriver(char* const argv[], const std::string& recordingDir) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "--replay: cannot find the program's own file: " + ec.message();
    const fs::path libDir = replayLibraryDir(exe.string());
    const fs::path library = libDir / kLibrary;
    if (!fs::is_regular_file(library, ec))
        return "--replay: no replay library " + library.string() +
               " (build the freenect_replay target, or install the program)";
    const fs::path canonicalLibDir = fs::canonical(libDir, ec);

    const bool restarted = std::getenv(kRestarted) != nullptr;
    unsetenv(kRestarted); // not for anything this program starts
    if (!ec && driverDir() == canonicalLibDir) return "";
    if (restarted)
        return "--replay: the program did not load " + library.string() +
               " although LD_LIBRARY_PATH names it first";

    const char* oldPath = std::getenv("LD_LIBRARY_PATH");
    std::string path = libDir.string();
    if (oldPath != nullptr && *oldPath != '\0') path += std::string(":") + oldPath;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("FAKENECT_PATH", recordingDir.c_str(), 1);
    unsetenv("FAKENECT_SIM"); // the driver's test modes would replace the recording
    setenv(kRestarted, "1", 1);
    // A signal from here on stays pending over the exec, until the restarted program has its
    // handler and lets it through; one caught already is raised again for it.
    const sigset_t caught = ofCaughtSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &caught, &previous);
    if (const int sig = ofCaughtSignal(); sig != 0) raise(sig);
    execv(exe.c_str(), argv);
    const int execError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return "--replay: cannot restart " + exe.string() + ": " + std::strerror(execError);
}
