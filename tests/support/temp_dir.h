#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it at the end of its scope unless kept (to look at after a failure); and reading a file whole.
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes the file name in the folder with that content; returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
