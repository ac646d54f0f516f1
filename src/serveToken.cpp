/*
 * Keeps a secret token in a file of the user's own, so that later starts get the same one.
 * loadOrMakeToken reads and checks the file if it exists and makes a random token only if it does
 * not; defaultTokenPath offers a place for it. Failures give an empty string with the reason in
 * error.
 */
#include "serveToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr std::size_t kTokenBytes = 32;

// Reads errno, so it must be called before anything else can change it.
std::string reasonOf(const std::string& path, const char* what) {
    return "cannot " + std::string(what) + " '" + path + "': " + std::strerror(errno);
}

bool isTokenText(const std::string& text) {
    if (text.size() < 32) return false; // too short to be a secret
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string readToken(int fd, const std::string& path, std::string& error) {
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = reasonOf(path, "read");
        return "";
    }
    if (!S_ISREG(st.st_mode)) {
        error = "'" + path + "' is not a file";
        return "";
    }
    // 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
        error = "'" + path + "' may be read by others: it must be yours with mode 0600";
        return "";
    }
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
        error = reasonOf(path, "read");
        return "";
    }
    std::string text(buffer, static_cast<std::size_t>(n));
    // The file is written with a line end, which isTokenText would refuse.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!isTokenText(text)) {
        error = "'" + path + "' holds no token (32 or more hexadecimal digits)";
        return "";
    }
    return text;
}

} // namespace

std::string defaultTokenPath() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is passed over; without an absolute one in either variable the result is
    // empty.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return "";
    }
    return (base / "kinectFaces" / "serve-token").string();
}

std::string loadOrMakeToken(const std::string& path, std::string& error) {
    error.clear();
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        // Only the last folder is ours to make; the ones above belong to the user already.
        const std::string dir = file.parent_path().string();
        // mkdir makes one level only, so a missing parent above it is an error; EEXIST is the
        // usual case after the first start.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = reasonOf(dir, "make the folder");
            return "";
        }
    }
    // O_NOFOLLOW: a link planted in its place does not send the secret elsewhere.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        const std::string token = readToken(fd, path, error);
        close(fd);
        return token;
    }
    // Only a missing file leads on to a new token. One that is there but cannot be opened is
    // reported, never replaced.
    if (errno != ENOENT) {
        error = reasonOf(path, "read");
        return "";
    }
    unsigned char bytes[kTokenBytes];
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        error = std::string("cannot make a random token: ") + std::strerror(errno);
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7", and 32 bytes become 64 digits.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    // O_EXCL fails if another process made the file since the first open, so its token is not
    // overwritten. The mode is one readToken accepts next time.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = reasonOf(path, "create");
        return "";
    }
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved because close may change errno.
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
        errno = written ? errno : writeErrno;
        error = reasonOf(path, "write");
        // A partial file left here would be read, not remade, at the next start.
        unlink(path.c_str());
        return "";
    }
    return token;
}
