#pragma once
// The image add-on: OpenCV-backed images, contour finder, the face detectors (Haar finder,
// BlazeFace) and their drawing.
#include "ofxCvBlazeFace.h"
#include "ofxCvBlob.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvFaceDetector.h"
#include "ofxCvGrayscaleImage.h"
#include "ofxCvHaarFinder.h"
#include "ofxCvImage.h"
