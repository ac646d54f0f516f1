#pragma once
// A screenshot of the window: the picture drawn so far into its back buffer (read through
// the kit), encoded as a PNG by libpng and written to its file.
#include <opencv2/core.hpp>

#include <string>

// Writes the width x height picture to path (an existing file is replaced: callers claim a
// new name first). False, with the reason in error, when nothing could be read or written;
// a file cut short (a full disk) is removed.
bool saveWindowPng(const std::string& path, int width, int height, std::string& error);

// Writes a BGR picture to path as a PNG, with the same rules.
bool writePng(const std::string& path, const cv::Mat& bgr, std::string& error);
