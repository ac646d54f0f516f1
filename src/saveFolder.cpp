/*
 * Finds a writable folder for saved files and reserves a fresh, time-stamped name in a folder.
 * choose tests its candidates in order, and testing one also makes it; claim takes a folder that
 * exists already, such as the one choose returned, and builds its names from stamp. Nothing is
 * kept between calls: a failure comes back as an empty string with the reason in error.
 */
#include "saveFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace saveFolder {
namespace fs = std::filesystem;

namespace {

// Makes the folder if missing; true when it is a folder this process may write into.
bool usable(const fs::path& dir, std::string& why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories also returns false for a folder that was there already, so ec decides,
    // not the result.
    if (ec) {
        why = "cannot make " + dir.string() + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        why = dir.string() + " is not a folder";
        return false;
    }
    // Making an entry in a folder needs search permission as well as write permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write into " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::string choose(const std::string& named, const std::string& beside, const std::string& kind,
                   const char* xdgDataHome, const char* home, std::string& error) {
    error.clear();
    // A named folder that cannot be used is an error at once; the other places are not tried.
    if (!named.empty()) return usable(named, error) ? fs::path(named).string() : "";

    std::string why;
    const fs::path local = fs::path(beside) / kind;
    if (!beside.empty() && usable(local, why)) return local.lexically_normal().string();

    fs::path base;
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/')
        base = xdgDataHome; // a relative one is to be ignored, as the XDG rules say
    else if (home != nullptr && home[0] != '\0')
        base = fs::path(home) / ".local" / "share";
    if (base.empty()) {
        error = why + "; and neither XDG_DATA_HOME nor HOME is set";
        return "";
    }
    const fs::path user = base / "kinectFaces" / kind;
    std::string whyUser;
    if (usable(user, whyUser)) return user.lexically_normal().string();
    error = (why.empty() ? "" : why + "; ") + whyUser;
    return "";
}

std::string stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    std::strftime(text, sizeof text, "kinectFaces-%Y%m%d-%H%M%S", &local);
    return text;
}

std::string claim(const std::string& folder, std::time_t when, const std::string& extension,
                  std::string& error) {
    error.clear();
    const std::string base = stamp(when);
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        const fs::path path = fs::path(folder) / name;
        if (extension.empty()) {
            std::error_code ec;
            // A folder that exists already gives false with ec clear, which leads to the next
            // number.
            if (fs::create_directory(path, ec)) return path.string();
            if (ec && ec != std::errc::file_exists) {
                error = "cannot make " + path.string() + ": " + ec.message();
                return "";
            }
            continue; // there already
        }
        // O_EXCL makes the test and the creation one step, so of two programs after the same name
        // one gets EEXIST and moves on. A second ".png" claim at 14:30:05 ends in "-143005-2.png".
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return path.string();
        }
        if (errno != EEXIST) {
            error = "cannot make " + path.string() + ": " + std::strerror(errno);
            return "";
        }
    }
    error = "a thousand names taken in " + folder;
    return "";
}

} // namespace saveFolder
