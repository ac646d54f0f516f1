#include "ofxCvHaarFinder.h"

#include "ofxCvCascadeCheck.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kModule = "ofxCvHaarFinder";

// What stands in the way of loading the file, by looking at it only: a FIFO in the cascade's
// place would block the first read for good. "" for a readable regular file.
std::string unloadableFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return "there is no such file";
    if (ec) return "it cannot be looked at: " + ec.message();
    switch (status.type()) {
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        return "it is not a regular file but a directory";
    case fs::file_type::fifo:
        return "it is not a regular file but a FIFO";
    case fs::file_type::socket:
        return "it is not a regular file but a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "it is not a regular file but a device";
    default:
        return "it is not a regular file";
    }
    if (access(path.c_str(), R_OK) != 0)
        return std::string("it is not readable: ") + std::strerror(errno);
    return "";
}

// The load-error line with the path as resolved, then the absolute path tried and why.
void logLoadError(const std::string& path, const fs::path& absolute, const std::string& reason) {
    ofLogError(kModule) << "setup(): couldn't load Haar cascade file: \"" << path << "\"";
    // OpenCV's messages may span lines; the hint stays one.
    std::string text = reason;
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    ofLogError(kModule) << "hint: tried \"" << absolute.string() << "\": " << text;
}
} // namespace

void ofxCvHaarFinder::setup(const std::string& haarFile) {
    cascade_.reset();
    const std::string path = ofToDataPath(haarFile);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    absolute = (ec ? fs::path(path) : absolute).lexically_normal();

    // OpenCV writes its own complaint about a file it cannot open, and blocks on a FIFO: the
    // file is looked at first.
    if (const std::string reason = unloadableFile(absolute); !reason.empty()) {
        logLoadError(path, absolute, reason);
        return;
    }
    // OpenCV trusts the file's indices and rectangles; one that exceeds its own tables or
    // window would have it read outside them.
    if (const std::string reason = ofxCvCheckCascadeFile(path); !reason.empty()) {
        logLoadError(path, absolute, "it is not a usable cascade: " + reason);
        return;
    }
    auto cascade = std::make_unique<cv::CascadeClassifier>();
    try {
        if (!cascade->load(path) || cascade->empty()) {
            logLoadError(path, absolute, "it is not a usable cascade: OpenCV loads nothing");
            return;
        }
    } catch (const cv::Exception& e) {
        // A file that is not a cascade makes OpenCV's parser throw; the program runs on
        // without one, as after a missing file.
        logLoadError(path, absolute, "it is not a usable cascade: " + e.msg);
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
    roi_ = region;

    // Equalised straight into the working image: one pass instead of a copy and a pass.
    cv::Mat view = working_.getCvImage()(roi_);
    cv::equalizeHist(input.getCvImage()(roi_), view);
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
