#pragma once
// 8-bit three-channel image, channels red, green, blue.
#include "ofxCvImage.h"

class ofxCvColorImage : public ofxCvImage {
public:
    ofxCvColorImage() : ofxCvImage(3) {}
    ofxCvColorImage(const ofxCvColorImage& other) = default;
    ofxCvColorImage(ofxCvColorImage&& other) noexcept = default;
    ~ofxCvColorImage() override = default;

    // Pixel copy between images of equal size, as for gray images.
    ofxCvColorImage& operator=(const ofxCvColorImage& other);

    // Tight rows of w * 3 bytes, red, green, blue interleaved; (re)allocates when needed.
    void setFromPixels(const unsigned char* pixels, int w, int h);

protected:
    const char* className() const override { return "ofxCvColorImage"; }
};
