#pragma once
// 8-bit one-channel image.
#include "ofxCvImage.h"

class ofxCvColorImage;

class ofxCvGrayscaleImage : public ofxCvImage {
public:
    ofxCvGrayscaleImage() : ofxCvImage(1) {}
    ofxCvGrayscaleImage(const ofxCvGrayscaleImage& other) = default;
    ofxCvGrayscaleImage(ofxCvGrayscaleImage&& other) noexcept = default;
    ~ofxCvGrayscaleImage() override = default;

    // Pixel copy between images of equal size; never resizes an allocated destination (a
    // mismatch is logged and leaves it unchanged); an unallocated one is allocated first.
    ofxCvGrayscaleImage& operator=(const ofxCvGrayscaleImage& other);
    // The same rules; between images of equal size the pixels are taken over, not copied.
    ofxCvGrayscaleImage& operator=(ofxCvGrayscaleImage&& other);
    // RGB to gray (red is the first channel), same size rules.
    ofxCvGrayscaleImage& operator=(const ofxCvColorImage& other);

    // Tight rows of w bytes, or rows rowBytes apart (a rectangle of a larger image);
    // (re)allocates to w x h when needed.
    void setFromPixels(const unsigned char* pixels, int w, int h);
    void setFromPixels(const unsigned char* pixels, int w, int h, size_t rowBytes);
    // RGB to gray (red first, as the assignment from a colour image) straight from tight rows
    // of w * 3 bytes; (re)allocates as setFromPixels does.
    void setFromRgbPixels(const unsigned char* rgb, int w, int h);

    // In place: 255 where v > value, else 0; inverted: 0 where v > value, else 255.
    void threshold(int value, bool invert = false);

protected:
    const char* className() const override { return "ofxCvGrayscaleImage"; }
};
