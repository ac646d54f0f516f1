#pragma once
// Finds objects (here: frontal faces) in a gray image with an OpenCV Haar cascade. The search
// equalises a private copy of the image, so the caller's image stays as it was.
#include "ofxCvBlob.h"
#include "ofxCvFaceDetector.h"
#include "ofxCvGrayscaleImage.h"

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <memory>
#include <string>
#include <vector>

class ofxCvHaarFinder : public ofxCvFaceDetector {
public:
    ofxCvHaarFinder() = default;
    ~ofxCvHaarFinder() override = default;

    // Loads the cascade file, resolved through the data-folder rule. On failure (missing,
    // not readable, not a regular file, or not a cascade OpenCV can use) logs the load error
    // and a hint with the absolute path tried and the reason, and keeps no cascade, so every
    // later search finds nothing. A file that is not a regular one is never opened.
    void setup(const std::string& haarFile);
    bool hasCascade() const { return !slots_.empty() && slots_[0].cascade != nullptr; }
    bool isReady() const override { return hasCascade(); }
    bool usesColor() const override { return false; }
    // The cascade's own window: the smallest object it finds; 0 x 0 without a cascade.
    cv::Size getWindowSize() const override {
        return hasCascade() ? slots_[0].cascade->getOriginalWindowSize() : cv::Size();
    }

    // Searches the whole image for objects of at least minWidth x minHeight (0: the
    // cascade's own window) up to maxWidth x maxHeight (0: the image's size). Fills blobs,
    // largest area first (equal areas top to bottom, then left to right), and returns their
    // number; without a cascade returns 0 and leaves
    // blobs as they are.
    int findHaarObjects(ofxCvGrayscaleImage& input, int minWidth = 0, int minHeight = 0,
                        int maxWidth = 0, int maxHeight = 0);

    // One image of a search of several, with its size limits as above; no image: nothing to
    // search, nothing found. Its colour crop is not read.
    using Search = ofxCvFaceSearch;
    // Searches each image as findHaarObjects would; the objects found are the same, on any
    // number of threads. With more than one of OpenCV's threads the work may be shared out
    // (ofxCvHaarSchedule.h): the searches the plan holds are cut by pyramid level, each worker
    // searches its share of levels of its images serially and keeps every raw detection, and
    // each image's detections are then grouped into objects together, as one search of all
    // its levels groups them; the others run first, one after the other, each with OpenCV's
    // own parallel loop. found[i] receives image i's objects, in findHaarObjects' order;
    // blobs ends as the last image's. Without a cascade every found[i] is empty and blobs
    // stays as it is.
    void findHaarObjects(const std::vector<Search>& searches,
                         std::vector<std::vector<ofxCvBlob>>& found);
    // The detector stage's search: the one above.
    void findFaces(const std::vector<Search>& searches,
                   std::vector<std::vector<ofxCvBlob>>& found) override;

    // How often the working image of the single-image search was (re)allocated: crops of
    // the same size as the previous search reuse it.
    int getWorkingAllocations() const { return workingAllocations_; }
    // The equalised copy the last single-image search ran on.
    const ofxCvGrayscaleImage& getWorkingImage() const;

    // Fixed detector settings: scale step between window sizes, how many overlapping raw
    // hits make one object, and Canny pruning. Tools that search as the finder does take
    // them from here.
    static constexpr float kScaleHaar = 1.08f;
    static constexpr int kNeighbors = 2;
    static constexpr int kFlags = cv::CASCADE_DO_CANNY_PRUNING;
    // How close detections must lie to make one object: OpenCV's own grouping in its search.
    static constexpr double kGroupEps = 0.2;
    float getScaleHaar() const { return scaleHaar_; }
    int getNeighbors() const { return neighbors_; }

    std::vector<ofxCvBlob> blobs;

private:
    // What one search at a time needs of its own: the cascade (OpenCV's is not safe to use
    // from two threads at once), the working image, the raw detections.
    struct Slot {
        std::unique_ptr<cv::CascadeClassifier> cascade;
        ofxCvGrayscaleImage working;
        std::vector<cv::Rect> found;
    };
    // Turns detections into the result list, largest area first, equal areas top to bottom,
    // then left to right.
    static void toBlobs(const std::vector<cv::Rect>& rects, std::vector<ofxCvBlob>& out);
    // The search of one image in one slot; false (with OpenCV's reason) when the cascade
    // cannot be evaluated.
    bool search(Slot& slot, ofxCvGrayscaleImage& input, cv::Size minSize, cv::Size maxSize,
                std::vector<ofxCvBlob>& out, std::string& error);
    void dropCascade(const std::string& reason);
    // The search of several images in three steps. Plan: which searches the workers share and
    // how. Run: the others one after the other, then the workers' shares, each keeping its raw
    // detections. Group: each shared image's raw detections into its objects. A step that
    // meets a cascade OpenCV cannot evaluate leaves its reason in error.
    struct Plan; // defined in the .cpp, so the schedule's types stay out of this header
    void planShared(const std::vector<Search>& searches, Plan& plan) const;
    void runSearches(const std::vector<Search>& searches, Plan& plan,
                     std::vector<std::vector<ofxCvBlob>>& found, std::string& error);
    void groupShared(const std::vector<Search>& searches, const Plan& plan,
                     std::vector<std::vector<ofxCvBlob>>& found);

    float scaleHaar_ = kScaleHaar;
    int neighbors_ = kNeighbors;
    std::vector<Slot> slots_; // slot 0 holds the cascade loaded at setup
    // Shared searches: each image equalised once, each run's raw detections.
    std::vector<cv::Mat> equalised_;
    std::vector<std::vector<cv::Rect>> raw_;
    std::string cascadeText_;   // the cascade file, for the other slots' copies
    bool copiesFailed_ = false; // the file did not load from memory: no side by side
    int workingAllocations_ = 0;
};
