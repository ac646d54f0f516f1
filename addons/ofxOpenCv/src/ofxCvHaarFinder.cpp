#include "ofxCvHaarFinder.h"

#include "ofxCvCascadeCheck.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>

namespace {
const char* const kModule = "ofxCvHaarFinder";

void logLoadError(const std::string& path) {
    ofLogError(kModule) << "setup(): couldn't load Haar cascade file: \"" << path << "\"";
}
} // namespace

void ofxCvHaarFinder::setup(const std::string& haarFile) {
    cascade_.reset();
    const std::string path = ofToDataPath(haarFile);

    // OpenCV writes its own complaint about a file it cannot open; ours is the one line.
    if (!std::ifstream(path).good()) {
        logLoadError(path);
        return;
    }
    // OpenCV trusts the file's indices and rectangles; one that exceeds its own tables or
    // window would have it read outside them. Refused with the one load-error line (the
    // command line's --cascade check reports the reason).
    if (!ofxCvCheckCascadeFile(path).empty()) {
        logLoadError(path);
        return;
    }
    auto cascade = std::make_unique<cv::CascadeClassifier>();
    try {
        if (!cascade->load(path) || cascade->empty()) {
            logLoadError(path);
            return;
        }
    } catch (const cv::Exception&) {
        // A file that is not a cascade makes OpenCV's parser throw; the program runs on
        // without one, as after a missing file.
        logLoadError(path);
        return;
    }
    cascade_ = std::move(cascade);
}

int ofxCvHaarFinder::findHaarObjects(ofxCvGrayscaleImage& input, int minWidth, int minHeight) {
    const cv::Rect region(0, 0, input.width, input.height);
    if (!cascade_) return 0;
    blobs.clear();
    if (!input.bAllocated) return 0;

    if (working_.bAllocated && working_.width == input.width && working_.height == input.height) {
        roi_ = cv::Rect();
    } else {
        // clear() first, so the re-allocation is quiet: only the caller's images log it.
        working_.clear();
        working_.setUseTexture(false);
        working_.allocate(input.width, input.height);
        roi_ = cv::Rect();
        ++workingAllocations_;
    }
    working_ = input;
    roi_ = region;

    cv::Mat view = working_.getCvImage()(roi_);
    cv::equalizeHist(view, view);
    working_.flagImageChanged();

    found_.clear();
    try {
        cascade_->detectMultiScale(view, found_, static_cast<double>(scaleHaar_), neighbors_,
                                   kFlags, cv::Size(minWidth, minHeight), cv::Size(0, 0));
    } catch (const cv::Exception& e) {
        // A cascade OpenCV loaded but cannot evaluate: say so once and search no more.
        ofLogError(kModule) << "findHaarObjects(): cascade unusable, dropped: " << e.what();
        cascade_.reset();
        return 0;
    }

    blobs.reserve(found_.size());
    for (const cv::Rect& r : found_) {
        ofxCvBlob blob;
        const float x = static_cast<float>(r.x + roi_.x);
        const float y = static_cast<float>(r.y + roi_.y);
        const float w = static_cast<float>(r.width);
        const float h = static_cast<float>(r.height);
        blob.area = w * h;
        blob.length = 2 * (w + h);
        blob.boundingRect = ofRectangle(x, y, w, h);
        blob.centroid = ofPoint(x + w / 2, y + h / 2);
        blob.hole = false;
        blob.pts = {ofPoint(x, y), ofPoint(x + w, y), ofPoint(x + w, y + h), ofPoint(x, y + h)};
        blob.nPts = 4;
        blobs.push_back(std::move(blob));
    }
    if (blobs.size() > 1) {
        std::sort(blobs.begin(), blobs.end(), [](const ofxCvBlob& a, const ofxCvBlob& b) {
            return a.boundingRect.width * a.boundingRect.height >
                   b.boundingRect.width * b.boundingRect.height;
        });
    }
    return static_cast<int>(blobs.size());
}
