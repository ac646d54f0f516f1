/*
 * Builds the band from two one-sided thresholds and leaves those half results in nearMask and
 * farMask. Images that fail the size check are left untouched.
 */
#include "ofxCvBandMask.h"

#include "ofLog.h"

#include <opencv2/core.hpp>

void ofxCvBandMask(ofxCvGrayscaleImage& depth, ofxCvGrayscaleImage& nearMask,
                   ofxCvGrayscaleImage& farMask, int nearThreshold, int farThreshold) {
    if (!depth.bAllocated || !nearMask.bAllocated || !farMask.bAllocated ||
        nearMask.width != depth.width || nearMask.height != depth.height ||
        farMask.width != depth.width || farMask.height != depth.height) {
        ofLogError("ofxCvBandMask") << "images must be allocated at one size";
        return;
    }
    nearMask = depth;
    farMask = depth;
    nearMask.threshold(nearThreshold, true); // 255 where v <= near
    farMask.threshold(farThreshold, false);  // 255 where v > far
    // With near 200 and far 100, 150 passes both and gives 255; 220 fails near and 100 fails far,
    // giving 0.
    cv::bitwise_and(nearMask.getCvImage(), farMask.getCvImage(), depth.getCvImage());
    depth.flagImageChanged(); // written behind the image's back
}
