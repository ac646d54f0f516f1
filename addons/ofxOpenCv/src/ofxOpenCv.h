#pragma once
// The image add-on: OpenCV-backed images, contour finder, Haar finder and their drawing.
#include "ofxCvBlob.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"
#include "ofxCvHaarFinder.h"
#include "ofxCvImage.h"
