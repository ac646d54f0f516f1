#pragma once
// The face search's detector stage: what finds faces in the crops of a frame. The Haar finder
// and BlazeFace both implement it, so that the frame's results, the stream and the window use
// either without knowing which.
#include "ofxCvBlob.h"
#include "ofxCvGrayscaleImage.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

// One crop of a frame's search: the gray crop (no image: nothing to search, nothing found),
// the window sizes to search within (0 x 0: no limit; detectors without windows ignore them)
// and, for a detector that reads colour, the same box of the RGB camera image.
struct ofxCvFaceSearch {
    ofxCvFaceSearch(ofxCvGrayscaleImage* image_ = nullptr, cv::Size minSize_ = cv::Size(),
                    cv::Size maxSize_ = cv::Size(), cv::Mat color_ = cv::Mat())
        : image(image_), minSize(minSize_), maxSize(maxSize_), color(std::move(color_)) {}
    ofxCvGrayscaleImage* image;
    cv::Size minSize, maxSize;
    cv::Mat color;
};

class ofxCvFaceDetector {
public:
    virtual ~ofxCvFaceDetector() = default;

    // Whether a search can find anything: a cascade or a model is loaded.
    virtual bool isReady() const = 0;
    // Whether the searches need their colour crops.
    virtual bool usesColor() const = 0;
    // The smallest face the search's windows find, from which limits are worked out; 0 x 0
    // for a detector that searches no window sizes.
    virtual cv::Size getWindowSize() const = 0;
    // Searches every crop; found[i] receives crop i's faces, largest area first (equal areas
    // top to bottom, then left to right), the same on any number of threads.
    virtual void findFaces(const std::vector<ofxCvFaceSearch>& searches,
                           std::vector<std::vector<ofxCvBlob>>& found) = 0;
};
