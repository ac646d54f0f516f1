/*
 * Makes a uniquely named folder and deletes its tree on destruction; file contents pass in binary,
 * unchanged.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

TempDir::TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "kf-test-XXXXXX").string();
    // mkdtemp replaces the X's inside name itself, so path_ is taken only afterwards.
    if (mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    path_ = name;
}

TempDir::~TempDir() {
    if (keep_) return;
    std::error_code ignored;
    // The overload without an error_code would throw on failure, ending the program from a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string p = (path_ / name).string();
    // The temporary stream closes with this statement, before the caller gets the path.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // With nothing to read this only sets failbit on s; str() still returns "".
    s << in.rdbuf();
    return s.str();
}
