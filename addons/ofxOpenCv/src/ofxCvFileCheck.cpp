/*
 * Asks the file system for the path's type first and for read permission last, and returns at the
 * first obstacle.
 */
#include "ofxCvFileCheck.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

std::string ofxCvUnloadableFile(const fs::path& path) {
    std::error_code ec;
    // This follows symbolic links, so a link to a regular file passes and a dangling one counts as
    // missing.
    const fs::file_status status = fs::status(path, ec);
    // Tested before ec, which may also be set for a missing path.
    if (status.type() == fs::file_type::not_found) return "there is no such file";
    if (ec) return "it cannot be looked at: " + ec.message();
    switch (status.type()) {
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        return "it is not a regular file but a directory";
    case fs::file_type::fifo:
        return "it is not a regular file but a FIFO";
    case fs::file_type::socket:
        return "it is not a regular file but a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "it is not a regular file but a device";
    default:
        return "it is not a regular file";
    }
    if (access(path.c_str(), R_OK) != 0)
        return std::string("it is not readable: ") + std::strerror(errno);
    return "";
}
