#pragma once
// A screenshot of the window: the picture drawn so far into its back buffer (read through
// the kit), written as a PNG by OpenCV's image writer.
#include <string>

// Writes the width x height picture to path (an existing file is replaced: callers claim a
// new name first). False, with the reason in error, when nothing could be read or written.
bool saveWindowPng(const std::string& path, int width, int height, std::string& error);
