#include "ofxCvContourFinder.h"

#include "ofLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

ofxCvContourFinder::ofxCvContourFinder() = default;

void ofxCvContourFinder::resetResults() {
    // Keep the records (and their point capacity) for the next search to refill.
    for (ofxCvBlob& blob : blobs)
        spare_.push_back(std::move(blob));
    blobs.clear();
    nBlobs = 0;
}

int ofxCvContourFinder::findContours(const ofxCvGrayscaleImage& input, int minArea, int maxArea,
                                     int nConsidered, bool bFindHoles, bool bUseApproximation) {
    searchedWidth = input.width;
    searchedHeight = input.height;
    // Room for every record this search can keep, so a steady stream allocates none.
    const size_t most = static_cast<size_t>(std::max(nConsidered, 0));
    blobs.reserve(most);
    spare_.reserve(most);
    resetResults();
    if (!input.bAllocated) {
        ofLogError("ofxCvContourFinder") << "findContours(): image not allocated";
        return 0;
    }

    // The outermost rows and columns count as background (OpenCV 4 would give regions on the
    // edge outlines through edge pixels): the search runs on the rest of the image, which
    // OpenCV copies with a background border of its own and so leaves the input untouched.
    if (searchedWidth > 2 && searchedHeight > 2) {
        const cv::Mat inside =
            input.getCvImage()(cv::Rect(1, 1, searchedWidth - 2, searchedHeight - 2));
        const int mode = bFindHoles ? cv::RETR_LIST : cv::RETR_EXTERNAL;
        const int method = bUseApproximation ? cv::CHAIN_APPROX_SIMPLE : cv::CHAIN_APPROX_NONE;
        cv::findContours(inside, contours_, mode, method, cv::Point(1, 1));
    } else {
        contours_.clear(); // nothing inside the edge
    }

    kept_.clear();
    const float lower = static_cast<float>(minArea);
    const float upper = static_cast<float>(maxArea);
    for (size_t i = 0; i < contours_.size(); ++i) {
        const float area = static_cast<float>(std::fabs(cv::contourArea(contours_[i], false)));
        if (area > lower && area < upper) kept_.emplace_back(area, static_cast<int>(i));
    }
    std::sort(kept_.begin(), kept_.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });

    const size_t count = std::min(kept_.size(), most);
    for (size_t k = 0; k < count; ++k) {
        const std::vector<cv::Point>& contour = contours_[static_cast<size_t>(kept_[k].second)];
        ofxCvBlob blob;
        if (!spare_.empty()) {
            blob = std::move(spare_.back());
            spare_.pop_back();
        }
        blob.area = kept_[k].first;
        const cv::Rect box = cv::boundingRect(contour);
        blob.boundingRect =
            ofRectangle(static_cast<float>(box.x), static_cast<float>(box.y),
                        static_cast<float>(box.width), static_cast<float>(box.height));
        const cv::Moments m = cv::moments(contour, false);
        if (m.m00 != 0.0) {
            blob.centroid =
                ofPoint(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00), 0.0f);
        } else {
            // Only an outline without area (a lower bound below 0 lets one through) gets
            // here; its box centre stands in for the undefined polygon centroid.
            blob.centroid = ofPoint(static_cast<float>(box.x + (box.width - 1) * 0.5),
                                    static_cast<float>(box.y + (box.height - 1) * 0.5), 0.0f);
        }
        blob.length = static_cast<float>(cv::arcLength(contour, true));
        blob.hole = false;
        // Every record gets room for the longest outline seen so far, so that reused
        // records stop allocating once the outlines stop growing.
        mostPoints_ = std::max(mostPoints_, contour.size());
        blob.pts.reserve(mostPoints_);
        blob.pts.resize(contour.size());
        for (size_t p = 0; p < contour.size(); ++p)
            blob.pts[p] =
                ofPoint(static_cast<float>(contour[p].x), static_cast<float>(contour[p].y), 0.0f);
        blob.nPts = static_cast<int>(blob.pts.size());
        blobs.push_back(std::move(blob));
    }
    nBlobs = static_cast<int>(blobs.size());
    return nBlobs;
}
