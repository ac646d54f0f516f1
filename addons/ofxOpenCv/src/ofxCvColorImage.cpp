/*
 * Pixels are copied only once the base class has accepted the source, and self-assignment changes
 * nothing.
 */
#include "ofxCvColorImage.h"

ofxCvColorImage& ofxCvColorImage::operator=(const ofxCvColorImage& other) {
    if (this == &other) return *this;
    if (prepareAssignmentFrom(other)) copyPixelsFrom(other);
    return *this;
}

void ofxCvColorImage::setFromPixels(const unsigned char* pixels, int w, int h) {
    setFromPixelsImpl(pixels, w, h);
}
