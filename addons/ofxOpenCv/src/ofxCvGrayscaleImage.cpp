/*
 * Fills a one-channel image by copying, by taking over another image's pixels or by converting
 * RGB, and thresholds it in place. Assignments and the RGB fill go on only if the base class has
 * prepared the destination. Where OpenCV writes into cvImage_ directly, flagImageChanged() follows
 * to report the new pixels.
 */
#include "ofxCvGrayscaleImage.h"

#include "ofLog.h"
#include "ofxCvColorImage.h"

#include <opencv2/imgproc.hpp>

ofxCvGrayscaleImage& ofxCvGrayscaleImage::operator=(const ofxCvGrayscaleImage& other) {
    if (this == &other) return *this;
    if (prepareAssignmentFrom(other)) copyPixelsFrom(other);
    return *this;
}

ofxCvGrayscaleImage& ofxCvGrayscaleImage::operator=(ofxCvGrayscaleImage&& other) {
    if (this == &other) return *this;
    if (!prepareAssignmentFrom(other)) return *this;
    // If the pixels cannot be taken over they are copied, so the destination is filled either way.
    if (!takePixelsFrom(other)) copyPixelsFrom(other);
    return *this;
}

ofxCvGrayscaleImage& ofxCvGrayscaleImage::operator=(const ofxCvColorImage& other) {
    if (!prepareAssignmentFrom(other)) return *this;
    // Our colour images hold red first, hence RGB (not OpenCV's usual BGR) to gray.
    cv::cvtColor(other.getCvImage(), cvImage_, cv::COLOR_RGB2GRAY);
    flagImageChanged();
    return *this;
}

void ofxCvGrayscaleImage::setFromPixels(const unsigned char* pixels, int w, int h) {
    setFromPixelsImpl(pixels, w, h);
}

void ofxCvGrayscaleImage::setFromPixels(const unsigned char* pixels, int w, int h,
                                        size_t rowBytes) {
    setFromPixelsImpl(pixels, w, h, rowBytes);
}

void ofxCvGrayscaleImage::setFromRgbPixels(const unsigned char* rgb, int w, int h) {
    if (!prepareFill(rgb, w, h)) return;
    // Only a header over the caller's bytes, with no copy; the const_cast holds because cvtColor
    // just reads its source.
    const cv::Mat source(h, w, CV_8UC3, const_cast<unsigned char*>(rgb));
    cv::cvtColor(source, cvImage_, cv::COLOR_RGB2GRAY);
    flagImageChanged();
}

void ofxCvGrayscaleImage::threshold(int value, bool invert) {
    if (!bAllocated) {
        ofLogError(className()) << "threshold(): image not allocated";
        return;
    }
    rebindIfDetached();
    // With value 100, a pixel of 100 becomes 0 and one of 101 becomes 255; inverted, 255 and 0.
    cv::threshold(cvImage_, cvImage_, value, 255,
                  invert ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
    flagImageChanged();
}
