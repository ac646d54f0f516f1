#pragma once
// What stands in the way of loading a file the add-on reads (a cascade, a model), by looking
// at it only: a FIFO in its place would block the first read for good.
#include <filesystem>
#include <string>

// "" for a readable regular file, else the reason in words ("there is no such file", "it is
// not a regular file but a directory", ...).
std::string ofxCvUnloadableFile(const std::filesystem::path& path);
