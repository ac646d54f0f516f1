#pragma once
// The depth band mask: 255 where far < v <= near, else 0, written over `depth`.
#include "ofxCvGrayscaleImage.h"

// Copies `depth` into both masks, thresholds them (near inverted), ANDs them back into
// `depth` and marks it changed. All three images must be allocated at one size.
void ofxCvBandMask(ofxCvGrayscaleImage& depth, ofxCvGrayscaleImage& nearMask,
                   ofxCvGrayscaleImage& farMask, int nearThreshold, int farThreshold);
