#include "ofxCvHaarFinder.h"

#include "ofxCvCascadeCheck.h"
#include "ofxCvFileCheck.h"
#include "ofxCvHaarSchedule.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {
const char* const kModule = "ofxCvHaarFinder";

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

// A copy of the cascade for another thread, read from the file's text already in memory.
std::unique_ptr<cv::CascadeClassifier> cascadeFromText(const std::string& text) {
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        auto cascade = std::make_unique<cv::CascadeClassifier>();
        if (!cascade->read(storage.getFirstTopLevelNode()) || cascade->empty()) return nullptr;
        return cascade;
    } catch (const cv::Exception&) {
        return nullptr;
    }
}
} // namespace

void ofxCvHaarFinder::setup(const std::string& haarFile) {
    slots_.clear();
    cascadeText_.clear();
    copiesFailed_ = false;
    const std::string path = ofToDataPath(haarFile);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    absolute = (ec ? fs::path(path) : absolute).lexically_normal();

    // OpenCV writes its own complaint about a file it cannot open, and blocks on a FIFO: the
    // file is looked at first.
    if (const std::string reason = ofxCvUnloadableFile(absolute); !reason.empty()) {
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
    // The file's text, for the copies that searches on other threads use.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    cascadeText_ = text.str();
    slots_.resize(1);
    slots_[0].cascade = std::move(cascade);
}

const ofxCvGrayscaleImage& ofxCvHaarFinder::getWorkingImage() const {
    static const ofxCvGrayscaleImage none;
    return slots_.empty() ? none : slots_[0].working;
}

void ofxCvHaarFinder::findFaces(const std::vector<Search>& searches,
                                std::vector<std::vector<ofxCvBlob>>& found) {
    findHaarObjects(searches, found);
}

void ofxCvHaarFinder::dropCascade(const std::string& reason) {
    // A cascade OpenCV loaded but cannot evaluate: say so once and search no more.
    ofLogError(kModule) << "findHaarObjects(): cascade unusable, dropped: " << reason;
    slots_.clear();
    cascadeText_.clear();
}

bool ofxCvHaarFinder::search(Slot& slot, ofxCvGrayscaleImage& input, cv::Size minSize,
                             cv::Size maxSize, std::vector<ofxCvBlob>& out, std::string& error) {
    if (!slot.working.bAllocated || slot.working.width != input.width ||
        slot.working.height != input.height) {
        // clear() first, so the re-allocation is quiet: only the caller's images log it.
        slot.working.clear();
        slot.working.setUseTexture(false);
        slot.working.allocate(input.width, input.height);
        if (&slot == &slots_[0]) ++workingAllocations_;
    }

    // Equalised straight into the working image: one pass instead of a copy and a pass.
    const cv::Rect region(0, 0, input.width, input.height);
    cv::Mat view = slot.working.getCvImage()(region);
    cv::equalizeHist(input.getCvImage()(region), view);
    slot.working.flagImageChanged();

    slot.found.clear();
    try {
        slot.cascade->detectMultiScale(view, slot.found, static_cast<double>(scaleHaar_),
                                       neighbors_, kFlags, minSize, maxSize);
    } catch (const cv::Exception& e) {
        error = e.what();
        return false;
    }

    toBlobs(slot.found, out);
    return true;
}

void ofxCvHaarFinder::toBlobs(const std::vector<cv::Rect>& rects, std::vector<ofxCvBlob>& out) {
    out.clear();
    out.reserve(rects.size());
    for (const cv::Rect& r : rects) {
        ofxCvBlob blob;
        const float x = static_cast<float>(r.x);
        const float y = static_cast<float>(r.y);
        const float w = static_cast<float>(r.width);
        const float h = static_cast<float>(r.height);
        blob.area = w * h;
        blob.length = 2 * (w + h);
        blob.boundingRect = ofRectangle(x, y, w, h);
        blob.centroid = ofPoint(x + w / 2, y + h / 2);
        blob.hole = false;
        blob.pts = {ofPoint(x, y), ofPoint(x + w, y), ofPoint(x + w, y + h), ofPoint(x, y + h)};
        blob.nPts = 4;
        out.push_back(std::move(blob));
    }
    if (out.size() > 1) {
        // OpenCV's threads hand the detections over in any order: equal areas are ordered by
        // place, so that the list is the same on every run.
        std::sort(out.begin(), out.end(), [](const ofxCvBlob& a, const ofxCvBlob& b) {
            const ofRectangle &p = a.boundingRect, &q = b.boundingRect;
            const float pa = p.width * p.height, qa = q.width * q.height;
            if (pa != qa) return pa > qa;
            return std::tie(p.y, p.x, p.width) < std::tie(q.y, q.x, q.width);
        });
    }
}

int ofxCvHaarFinder::findHaarObjects(ofxCvGrayscaleImage& input, int minWidth, int minHeight,
                                     int maxWidth, int maxHeight) {
    if (!hasCascade()) return 0;
    blobs.clear();
    if (!input.bAllocated) return 0;
    std::string error;
    if (!search(slots_[0], input, cv::Size(minWidth, minHeight), cv::Size(maxWidth, maxHeight),
                blobs, error)) {
        dropCascade(error);
        return 0;
    }
    return static_cast<int>(blobs.size());
}

// A plan for the searches of one call: each worker's runs, which searches they hold, and
// where each worker's runs start in raw_.
struct ofxCvHaarFinder::Plan {
    std::vector<std::vector<ofxCvHaarSchedule::Piece>> workers;
    std::vector<char> shared; // held by the plan's workers
    std::vector<size_t> firstRun;
};

namespace {
bool usable(const ofxCvHaarFinder::Search& s) {
    return s.image != nullptr && s.image->bAllocated;
}
} // namespace

void ofxCvHaarFinder::findHaarObjects(const std::vector<Search>& searches,
                                      std::vector<std::vector<ofxCvBlob>>& found) {
    found.resize(searches.size());
    for (std::vector<ofxCvBlob>& f : found)
        f.clear();
    if (!hasCascade() || searches.empty()) return;

    Plan plan;
    planShared(searches, plan);
    std::string error;
    runSearches(searches, plan, found, error);
    if (error.empty()) groupShared(searches, plan, found);
    if (!error.empty()) {
        dropCascade(error);
        for (std::vector<ofxCvBlob>& f : found)
            f.clear();
    }
    blobs = found.back();
}

void ofxCvHaarFinder::planShared(const std::vector<Search>& searches, Plan& plan) const {
    if (!copiesFailed_) {
        std::vector<ofxCvHaarSchedule::Job> jobs;
        for (const Search& s : searches)
            jobs.push_back({usable(s) ? cv::Size(s.image->width, s.image->height) : cv::Size(),
                            s.minSize, s.maxSize});
        plan.workers = ofxCvHaarSchedule::planSearches(
            jobs, getWindowSize(), static_cast<double>(scaleHaar_), cv::getNumThreads());
    }
    plan.shared.assign(searches.size(), 0);
    for (const std::vector<ofxCvHaarSchedule::Piece>& worker : plan.workers)
        for (const ofxCvHaarSchedule::Piece& p : worker)
            plan.shared[static_cast<size_t>(p.search)] = 1;
    plan.firstRun.assign(plan.workers.size() + 1, 0);
    for (size_t w = 0; w < plan.workers.size(); ++w)
        plan.firstRun[w + 1] = plan.firstRun[w] + plan.workers[w].size();
}

void ofxCvHaarFinder::runSearches(const std::vector<Search>& searches, Plan& plan,
                                  std::vector<std::vector<ofxCvBlob>>& found, std::string& error) {
    // The searches no worker holds: one after the other, each with OpenCV's own parallel
    // loop. The same call as the single-image search, so they find what it finds.
    const auto searchAlone = [&](bool ofPlan) {
        for (size_t i = 0; i < searches.size() && error.empty(); ++i) {
            const Search& s = searches[i];
            if (usable(s) && (plan.shared[i] != 0) == ofPlan)
                search(slots_[0], *s.image, s.minSize, s.maxSize, found[i], error);
        }
    };
    searchAlone(false);
    if (plan.workers.empty() || !error.empty()) return;

    // Each shared image equalised once; the workers only read it.
    equalised_.resize(searches.size());
    for (size_t i = 0; i < searches.size(); ++i)
        if (plan.shared[i] && usable(searches[i]))
            cv::equalizeHist(searches[i].image->getCvImage(), equalised_[i]);
    const std::vector<std::vector<ofxCvHaarSchedule::Piece>>& workers = plan.workers;
    raw_.resize(plan.firstRun.back());
    if (slots_.size() < workers.size()) slots_.resize(workers.size());
    std::vector<std::string> errors(workers.size());
    std::vector<char> noCopy(workers.size(), 0);
    // Each worker uses only its own slot and its own runs' detection lists. Inside this
    // loop OpenCV runs each search's own parallel loop serially.
    cv::parallel_for_(cv::Range(0, static_cast<int>(workers.size())), [&](const cv::Range& r) {
        for (int w = r.start; w < r.end; ++w) {
            const size_t wi = static_cast<size_t>(w);
            Slot& slot = slots_[wi];
            if (!slot.cascade) slot.cascade = cascadeFromText(cascadeText_);
            if (!slot.cascade) {
                noCopy[wi] = 1;
                continue;
            }
            for (size_t k = 0; k < workers[wi].size(); ++k) {
                const ofxCvHaarSchedule::Piece& p = workers[wi][k];
                std::vector<cv::Rect>& out = raw_[plan.firstRun[wi] + k];
                out.clear();
                try {
                    // No neighbours asked for: every raw detection comes back ungrouped,
                    // and, from the classifier itself, not yet clipped to the image.
                    slot.cascade->cc->detectMultiScale(equalised_[static_cast<size_t>(p.search)],
                                                       out, static_cast<double>(scaleHaar_), 0,
                                                       kFlags, p.lowest, p.highest);
                } catch (const cv::Exception& e) {
                    errors[wi] = e.what();
                    break;
                }
            }
        }
    });
    for (size_t w = 0; w < workers.size() && error.empty(); ++w)
        error = errors[w];
    if (std::find(noCopy.begin(), noCopy.end(), 1) != noCopy.end()) {
        // The cascade does not load from memory (an old-format file): one search after
        // the other from now on, and now.
        copiesFailed_ = true;
        slots_.resize(1);
        plan.workers.clear();
        searchAlone(true);
    }
}

void ofxCvHaarFinder::groupShared(const std::vector<Search>& searches, const Plan& plan,
                                  std::vector<std::vector<ofxCvBlob>>& found) {
    if (plan.workers.empty()) return;
    // Each image's detections grouped together, as its own whole search groups them.
    std::vector<std::vector<cv::Rect>> perSearch(searches.size());
    for (size_t w = 0; w < plan.workers.size(); ++w)
        for (size_t k = 0; k < plan.workers[w].size(); ++k) {
            const std::vector<cv::Rect>& r = raw_[plan.firstRun[w] + k];
            std::vector<cv::Rect>& to = perSearch[static_cast<size_t>(plan.workers[w][k].search)];
            to.insert(to.end(), r.begin(), r.end());
        }
    for (size_t i = 0; i < perSearch.size(); ++i) {
        if (!plan.shared[i] || !usable(searches[i])) continue;
        std::vector<cv::Rect>& objects = perSearch[i];
        cv::groupRectangles(objects, neighbors_, kGroupEps);
        // Then clipped to the image, as OpenCV's own search does last.
        const cv::Rect whole(0, 0, searches[i].image->width, searches[i].image->height);
        size_t kept = 0;
        for (const cv::Rect& r : objects)
            if (!(r & whole).empty()) objects[kept++] = r & whole;
        objects.resize(kept);
        toBlobs(objects, found[i]);
    }
}
