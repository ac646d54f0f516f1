#pragma once
// Finds objects (here: frontal faces) in a gray image with an OpenCV Haar cascade. The search
// equalises a private copy of the image, so the caller's image stays as it was.
#include "ofxCvBlob.h"
#include "ofxCvGrayscaleImage.h"

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <memory>
#include <string>
#include <vector>

class ofxCvHaarFinder {
public:
    ofxCvHaarFinder() = default;
    virtual ~ofxCvHaarFinder() = default;

    // Loads the cascade file, resolved through the data-folder rule. On failure (missing,
    // not readable, not a regular file, or not a cascade OpenCV can use) logs the load error
    // and a hint with the absolute path tried and the reason, and keeps no cascade, so every
    // later search finds nothing. A file that is not a regular one is never opened.
    void setup(const std::string& haarFile);
    bool hasCascade() const { return cascade_ != nullptr; }

    // Searches the whole image for objects of at least minWidth x minHeight (0: the
    // cascade's own window) up to the image's size. Fills blobs, largest area first, and
    // returns their number; without a cascade returns 0 and leaves blobs as they are.
    int findHaarObjects(ofxCvGrayscaleImage& input, int minWidth = 0, int minHeight = 0);

    // How often the working image was (re)allocated: crops of the same size as the
    // previous search reuse it.
    int getWorkingAllocations() const { return workingAllocations_; }
    // The equalised copy the last search ran on.
    const ofxCvGrayscaleImage& getWorkingImage() const { return working_; }

    // Fixed detector settings: scale step between window sizes, how many overlapping raw
    // hits make one object, and Canny pruning. Tools that search as the finder does take
    // them from here.
    static constexpr float kScaleHaar = 1.08f;
    static constexpr int kNeighbors = 2;
    static constexpr int kFlags = cv::CASCADE_DO_CANNY_PRUNING;
    float getScaleHaar() const { return scaleHaar_; }
    int getNeighbors() const { return neighbors_; }

    std::vector<ofxCvBlob> blobs;

private:
    float scaleHaar_ = kScaleHaar;
    int neighbors_ = kNeighbors;
    std::unique_ptr<cv::CascadeClassifier> cascade_;
    ofxCvGrayscaleImage working_;
    cv::Rect roi_; // region of interest of working_; empty: none set
    int workingAllocations_ = 0;
    std::vector<cv::Rect> found_; // reused between searches
};
