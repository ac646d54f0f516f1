#pragma once
// The image add-on: OpenCV-backed images, contour finder and their drawing.
#include "ofxCvBlob.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"
#include "ofxCvImage.h"
#if __has_include("ofxCvHaarFinder.h")
#include "ofxCvHaarFinder.h"
#endif
