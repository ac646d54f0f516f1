#include "screenshot.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
    // A fast compression level: the picture is taken on the frame loop's thread.
    const std::vector<int> params = {cv::IMWRITE_PNG_COMPRESSION, 1};
    bool written = false;
    try {
        written = cv::imwrite(path, bgr, params);
    } catch (const cv::Exception& e) {
        error = "cannot write " + path + ": " + e.what();
        return false;
    }
    if (!written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
