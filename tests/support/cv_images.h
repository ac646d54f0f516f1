#pragma once
// Plain copies of an add-on image's pixels and rectangles, to compare with OpenCV's own.
#include "ofxOpenCv.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <tuple>
#include <vector>

// The pixels row after row without the rows' padding.
inline std::vector<unsigned char> tightPixels(ofxCvImage& image) {
    const unsigned char* p = image.getPixels();
    return std::vector<unsigned char>(p, p + static_cast<size_t>(image.width) * image.height *
                                                 image.getChannels());
}

// A gray OpenCV picture as an add-on image without a texture (for searches, not drawing).
inline ofxCvGrayscaleImage toImage(const cv::Mat& gray) {
    cv::Mat tight = gray.isContinuous() ? gray : gray.clone();
    ofxCvGrayscaleImage image;
    image.setUseTexture(false);
    image.setFromPixels(tight.data, tight.cols, tight.rows);
    return image;
}

inline cv::Rect toCvRect(const ofRectangle& r) {
    return cv::Rect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                    static_cast<int>(r.height));
}

// The same rectangles in any order: OpenCV's worker threads hand a search's finds back in any
// order, and sorting by area leaves equal areas as they came.
inline bool sameRectangles(std::vector<cv::Rect> a, std::vector<cv::Rect> b) {
    const auto byPlace = [](const cv::Rect& p, const cv::Rect& q) {
        return std::tie(p.x, p.y, p.width, p.height) < std::tie(q.x, q.y, q.width, q.height);
    };
    std::sort(a.begin(), a.end(), byPlace);
    std::sort(b.begin(), b.end(), byPlace);
    return a == b;
}
