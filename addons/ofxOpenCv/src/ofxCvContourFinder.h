#pragma once
// Finds the outer outlines of the non-zero regions of a gray image and keeps those of a given
// area range as blobs, largest first.
#include "ofxCvBlob.h"
#include "ofxCvGrayscaleImage.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

class ofxCvContourFinder {
public:
    ofxCvContourFinder();
    virtual ~ofxCvContourFinder() = default;

    // Areas must lie strictly between minArea and maxArea; at most nConsidered blobs are
    // kept. The input is left untouched; its outermost rows and columns count as background.
    // Returns the blob count.
    int findContours(const ofxCvGrayscaleImage& input, int minArea, int maxArea, int nConsidered,
                     bool bFindHoles, bool bUseApproximation = true);

    // Implemented with the kit's drawing (ofxCvDraw.cpp): rectangles, then outlines, scaled
    // from the searched image's size to w x h.
    virtual void draw(float x, float y, float w, float h);

    std::vector<ofxCvBlob> blobs;
    int nBlobs = 0;
    int searchedWidth = 0; // size of the image last searched
    int searchedHeight = 0;

private:
    void resetResults();

    // Reused between searches so a steady stream of frames keeps their capacity.
    std::vector<std::vector<cv::Point>> contours_;
    std::vector<std::pair<float, int>> kept_; // area, index into contours_
    std::vector<ofxCvBlob> spare_;            // records of earlier searches, for reuse
    size_t mostPoints_ = 0;                   // longest outline kept so far
};
