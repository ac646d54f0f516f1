#include "screenshot.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ofGraphics.h"

bool saveWindowPng(const std::string& path, int width, int height, std::string& error) {
    std::vector<unsigned char> rgb;
    if (!ofGrabScreen(width, height, rgb)) {
        error = "no picture to read (no GL context or an empty window)";
        return false;
    }
    const cv::Mat picture(height, width, CV_8UC3, rgb.data());
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
    return writePng(path, bgr, error);
}

bool writePng(const std::string& path, const cv::Mat& bgr, std::string& error) {
    // A fast compression level: the picture is taken on the frame loop's thread.
    const std::vector<int> params = {cv::IMWRITE_PNG_COMPRESSION, 1};
    // Encoded in memory and written here: libpng writing the file itself prints its own
    // "libpng error" line on a failed write, ahead of ours, and gives no reason.
    std::vector<unsigned char> png;
    try {
        if (!cv::imencode(".png", bgr, png, params)) {
            error = "cannot encode " + path + " as PNG";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = "cannot encode " + path + " as PNG: " + e.what();
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!wrote || !closed) {
        error = "cannot write " + path + ": " + std::strerror(wrote ? errno : writeError);
        // A picture cut short is no picture; only a file of our own is taken away.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}
