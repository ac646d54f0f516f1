#pragma once
// Sensor frames made from real photos: the colour frame shows the photos, and the depth frame
// puts a person-sized rectangle of each into the tracker's distance band, so the band mask
// gives one blob per rectangle.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace faces {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint16_t kPersonMm = 1500; // well inside the band (gray about 182)

struct Scene {
    cv::Mat rgb{kHeight, kWidth, CV_8UC3, cv::Scalar(96, 96, 96)};
    cv::Mat depth{kHeight, kWidth, CV_16UC1, cv::Scalar(0)}; // 0: no reading, out of band

    // Shows the part src of the photo with its top-left corner at `at`.
    void paint(const cv::Mat& photoRgb, cv::Rect src, cv::Point at) {
        photoRgb(src).copyTo(rgb(cv::Rect(at, src.size())));
    }
    // Puts the rectangle into the band.
    void band(cv::Rect r, uint16_t mm = kPersonMm) { depth(r).setTo(mm); }
    // Both: a person whose look is the photo's part src, standing at `at`.
    cv::Rect person(const cv::Mat& photoRgb, cv::Rect src, cv::Point at) {
        paint(photoRgb, src, at);
        const cv::Rect r(at, src.size());
        band(r);
        return r;
    }

    std::vector<uint16_t> depthMillimetres() const {
        return std::vector<uint16_t>(depth.begin<uint16_t>(), depth.end<uint16_t>());
    }
    std::vector<uint8_t> rgbBytes() const {
        return std::vector<uint8_t>(rgb.data, rgb.data + rgb.total() * rgb.elemSize());
    }
};

} // namespace faces
