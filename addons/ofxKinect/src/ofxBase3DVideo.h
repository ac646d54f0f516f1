#pragma once
// A video source that also delivers depth.
#include "ofBaseTypes.h"

class ofTexture;

class ofxBase3DVideo : public ofBaseVideo {
public:
    ~ofxBase3DVideo() override = default;
    virtual unsigned char* getDepthPixels() = 0;       // 8-bit gray depth
    virtual float* getDistancePixels() = 0;            // depth in millimetres as floats
    virtual ofTexture& getDepthTextureReference() = 0; // gray depth on the GPU
};
