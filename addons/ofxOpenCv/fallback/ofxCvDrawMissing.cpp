// Built only while the add-on's drawing (src/ofxCvDraw.cpp) is absent, so that programs
// without a display still link. Drawing then reports itself unavailable.
#include "ofLog.h"
#include "ofxCvContourFinder.h"
#include "ofxCvImage.h"

void ofxCvImage::draw(float, float, float, float) {
    ofLogError("ofxCvImage") << "draw(): drawing is not built into this add-on";
}

void ofxCvContourFinder::draw(float, float, float, float) {
    ofLogError("ofxCvContourFinder") << "draw(): drawing is not built into this add-on";
}
