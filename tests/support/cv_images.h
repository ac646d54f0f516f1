#pragma once
// Plain copies of an add-on image's pixels and rectangles, to compare with OpenCV's own.
#include "ofxOpenCv.h"

#include <opencv2/core.hpp>

#include <vector>

// The pixels row after row without the rows' padding.
inline std::vector<unsigned char> tightPixels(ofxCvImage& image) {
    const unsigned char* p = image.getPixels();
    return std::vector<unsigned char>(p, p + static_cast<size_t>(image.width) * image.height *
                                                 image.getChannels());
}

inline cv::Rect toCvRect(const ofRectangle& r) {
    return cv::Rect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                    static_cast<int>(r.height));
}
