#include "ofxCvHaarFinder.h"

#include "ofxCvCascadeCheck.h"
#include "ofxCvFileCheck.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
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

void ofxCvHaarFinder::findHaarObjects(const std::vector<Search>& searches,
                                      std::vector<std::vector<ofxCvBlob>>& found) {
    found.resize(searches.size());
    for (std::vector<ofxCvBlob>& f : found)
        f.clear();
    if (!hasCascade() || searches.empty()) return;
    const auto usable = [](const Search& s) { return s.image != nullptr && s.image->bAllocated; };

    std::vector<std::vector<Piece>> plan;
    if (!copiesFailed_) {
        std::vector<Job> jobs;
        for (const Search& s : searches)
            jobs.push_back({usable(s) ? cv::Size(s.image->width, s.image->height) : cv::Size(),
                            s.minSize, s.maxSize});
        plan = planSearches(jobs, getWindowSize(), static_cast<double>(scaleHaar_),
                            cv::getNumThreads());
    }

    std::string error;
    std::vector<char> shared(searches.size(), 0); // held by the plan's workers
    for (const std::vector<Piece>& worker : plan)
        for (const Piece& p : worker)
            shared[static_cast<size_t>(p.search)] = 1;
    // The searches no worker holds: one after the other, each with OpenCV's own parallel
    // loop. The same call as the single-image search, so they find what it finds.
    const auto searchAlone = [&](bool ofPlan) {
        for (size_t i = 0; i < searches.size() && error.empty(); ++i) {
            const Search& s = searches[i];
            if (usable(s) && (shared[i] != 0) == ofPlan)
                search(slots_[0], *s.image, s.minSize, s.maxSize, found[i], error);
        }
    };
    searchAlone(false);
    if (!plan.empty() && error.empty()) {
        // Each shared image equalised once; the workers only read it.
        equalised_.resize(searches.size());
        for (size_t i = 0; i < searches.size(); ++i)
            if (shared[i] && usable(searches[i]))
                cv::equalizeHist(searches[i].image->getCvImage(), equalised_[i]);
        std::vector<size_t> firstRun(plan.size() + 1, 0); // where each worker's runs start
        for (size_t w = 0; w < plan.size(); ++w)
            firstRun[w + 1] = firstRun[w] + plan[w].size();
        raw_.resize(firstRun.back());
        if (slots_.size() < plan.size()) slots_.resize(plan.size());
        std::vector<std::string> errors(plan.size());
        std::vector<char> noCopy(plan.size(), 0);
        // Each worker uses only its own slot and its own runs' detection lists. Inside this
        // loop OpenCV runs each search's own parallel loop serially.
        cv::parallel_for_(cv::Range(0, static_cast<int>(plan.size())), [&](const cv::Range& r) {
            for (int w = r.start; w < r.end; ++w) {
                const size_t wi = static_cast<size_t>(w);
                Slot& slot = slots_[wi];
                if (!slot.cascade) slot.cascade = cascadeFromText(cascadeText_);
                if (!slot.cascade) {
                    noCopy[wi] = 1;
                    continue;
                }
                for (size_t k = 0; k < plan[wi].size(); ++k) {
                    const Piece& p = plan[wi][k];
                    std::vector<cv::Rect>& out = raw_[firstRun[wi] + k];
                    out.clear();
                    try {
                        // No neighbours asked for: every raw detection comes back ungrouped,
                        // and, from the classifier itself, not yet clipped to the image.
                        slot.cascade->cc->detectMultiScale(
                            equalised_[static_cast<size_t>(p.search)], out,
                            static_cast<double>(scaleHaar_), 0, kFlags, p.lowest, p.highest);
                    } catch (const cv::Exception& e) {
                        errors[wi] = e.what();
                        break;
                    }
                }
            }
        });
        for (size_t w = 0; w < plan.size() && error.empty(); ++w)
            error = errors[w];
        if (std::find(noCopy.begin(), noCopy.end(), 1) != noCopy.end()) {
            // The cascade does not load from memory (an old-format file): one search after
            // the other from now on, and now.
            copiesFailed_ = true;
            slots_.resize(1);
            plan.clear();
            searchAlone(true);
        }
        // Each image's detections grouped together, as its own whole search groups them.
        std::vector<std::vector<cv::Rect>> perSearch(plan.empty() ? 0 : searches.size());
        for (size_t w = 0; w < plan.size(); ++w)
            for (size_t k = 0; k < plan[w].size(); ++k) {
                const std::vector<cv::Rect>& r = raw_[firstRun[w] + k];
                std::vector<cv::Rect>& to = perSearch[static_cast<size_t>(plan[w][k].search)];
                to.insert(to.end(), r.begin(), r.end());
            }
        for (size_t i = 0; i < perSearch.size() && error.empty(); ++i) {
            if (!shared[i] || !usable(searches[i])) continue;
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
    if (!error.empty()) {
        dropCascade(error);
        for (std::vector<ofxCvBlob>& f : found)
            f.clear();
    }
    blobs = found.back();
}

std::vector<ofxCvHaarFinder::Level> ofxCvHaarFinder::levelsOf(cv::Size image, cv::Size window,
                                                              double scaleFactor, cv::Size minSize,
                                                              cv::Size maxSize) {
    std::vector<Level> levels;
    if (window.width <= 0 || window.height <= 0 || !(scaleFactor > 1)) return levels;
    if (image.width < window.width || image.height < window.height) return levels;
    const cv::Size most(maxSize.width > 0 && maxSize.height > 0 ? maxSize : image);
    // OpenCV's own arithmetic, types included: every factor whose window fits the image, kept
    // as a float, then the windows of those floats held against the limits.
    std::vector<float> all;
    for (double factor = 1;; factor *= scaleFactor) {
        if (cvRound(window.width * factor) > image.width ||
            cvRound(window.height * factor) > image.height)
            break;
        all.push_back(static_cast<float>(factor));
    }
    const auto windowOf = [&](float f) {
        return cv::Size(cvRound(static_cast<float>(window.width) * f),
                        cvRound(static_cast<float>(window.height) * f));
    };
    const auto make = [&](float f) {
        Level l;
        l.factor = f;
        l.window = windowOf(f);
        // The scaled image is one pixel larger than the image divided by the factor; the
        // cascade's own window slides over it every ystep pixels in both directions.
        const cv::Size scaled(cvRound(static_cast<float>(image.width) / f) + 1,
                              cvRound(static_cast<float>(image.height) / f) + 1);
        l.working = cv::Size(std::max(scaled.width - window.width, 0),
                             std::max(scaled.height - window.height, 0));
        l.ystep = f >= 2 ? 1 : 2;
        // The windows tried, and the pixels scaled and summed, which cost about a twentieth
        // of a window each (measured: a window about 0.5 us, any level).
        const int sx = scaled.width - 1, sy = scaled.height - 1;
        const int wx = std::max(sx + 1 - l.window.width, 0),
                  wy = std::max(sy + 1 - l.window.height, 0);
        const double windows = std::ceil(double(wx) / l.ystep) * std::ceil(double(wy) / l.ystep);
        l.work = windows + 0.05 * double(sx) * double(sy);
        return l;
    };
    for (float f : all) {
        const cv::Size w = windowOf(f);
        if (w.width > most.width || w.height > most.height) break;
        if (w.width < minSize.width || w.height < minSize.height) continue;
        levels.push_back(make(f));
    }
    if (levels.empty() && !all.empty()) {
        // None within the limits: the one whose window is nearest to the minimum, the first
        // of equals.
        size_t nearest = 0;
        double best = -1;
        for (size_t i = 0; i < all.size(); ++i) {
            const cv::Size w = windowOf(all[i]);
            const double dx = minSize.width - w.width, dy = minSize.height - w.height;
            if (best < 0 || dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                nearest = i;
            }
        }
        levels.push_back(make(all[nearest]));
    }
    return levels;
}

int ofxCvHaarFinder::stripesOf(const Level& first) {
    return cvCeil(first.working.width / 32.);
}

int ofxCvHaarFinder::rowsTried(const Level& level, int stripes) {
    // Each stripe covers stripeSize rows of every level, the last stripe cut at the level's
    // height: where the stripes' rows add up to no more than the height, a level of odd
    // height loses its last row of windows.
    if (stripes <= 0) return 0;
    const int height = level.working.height, step = level.ystep;
    const int stripeSize = std::max((height / step + stripes - 1) / stripes, 1) * step;
    const int end = std::min(stripes * stripeSize, height);
    return (end + step - 1) / step;
}

namespace {

// One way of cutting the searches' levels into stretches for the workers: the levels of the
// searches in `order`, one line, cut where `cut` allows, nearest to equal shares of work.
std::vector<std::vector<ofxCvHaarFinder::Piece>>
cutLine(const std::vector<std::vector<ofxCvHaarFinder::Level>>& levels,
        const std::vector<std::vector<bool>>& cuts, const std::vector<size_t>& order, int threads) {
    using Piece = ofxCvHaarFinder::Piece;
    struct Place {
        size_t search;
        int level; // the level after this place
        double before;
        bool cut;
    };
    std::vector<Place> places;
    double done = 0;
    for (size_t j : order)
        for (size_t k = 0; k < levels[j].size(); ++k) {
            places.push_back({j, static_cast<int>(k), done, cuts[j][k]});
            done += levels[j][k].work;
        }
    places.push_back({levels.size(), 0, done, true}); // the end
    const double share = done / threads;

    // Each worker's stretch ends at the possible cut nearest to its share of the whole.
    std::vector<size_t> ends;
    size_t from = 0;
    for (int w = 1; w < threads; ++w) {
        const double target = share * w;
        size_t best = from;
        for (size_t p = from; p < places.size(); ++p) {
            if (!places[p].cut) continue;
            if (std::fabs(places[p].before - target) < std::fabs(places[best].before - target))
                best = p;
            if (places[p].before > target) break;
        }
        ends.push_back(best);
        from = best;
    }
    ends.push_back(places.size() - 1);

    // A worker's stretch is one run of levels from each search it covers.
    std::vector<std::vector<Piece>> plan(static_cast<size_t>(threads));
    size_t start = 0;
    for (size_t w = 0; w < ends.size(); ++w) {
        for (size_t p = start; p < ends[w];) {
            size_t q = p;
            while (q < ends[w] && places[q].search == places[p].search)
                ++q;
            const std::vector<ofxCvHaarFinder::Level>& run = levels[places[p].search];
            const int last = q < places.size() && places[q].search == places[p].search
                                 ? places[q].level
                                 : static_cast<int>(run.size());
            plan[w].push_back({static_cast<int>(places[p].search), places[p].level, last,
                               run[static_cast<size_t>(places[p].level)].window,
                               run[static_cast<size_t>(last - 1)].window});
            p = q;
        }
        start = ends[w];
    }
    plan.erase(std::remove_if(plan.begin(), plan.end(),
                              [](const std::vector<Piece>& p) { return p.empty(); }),
               plan.end());
    return plan;
}

} // namespace

std::vector<std::vector<ofxCvHaarFinder::Piece>>
ofxCvHaarFinder::planSearches(const std::vector<Job>& jobs, cv::Size window, double scaleFactor,
                              int threads) {
    if (threads < 2) return {};
    std::vector<std::vector<Level>> levels;
    std::vector<double> searchWork(jobs.size(), 0); // each search's levels together
    for (size_t j = 0; j < jobs.size(); ++j) {
        levels.push_back(
            levelsOf(jobs[j].image, window, scaleFactor, jobs[j].minSize, jobs[j].maxSize));
        for (const Level& l : levels.back())
            searchWork[j] += l.work;
    }

    // Where each search may be cut: before a larger window (a cut between two levels of one
    // size would search that size twice), and only where the levels from there on, searched
    // alone and so striped by that level's width, try the rows that striping by the first
    // level's width tries.
    std::vector<std::vector<bool>> cuts;
    for (const std::vector<Level>& l : levels) {
        std::vector<bool> c(l.size(), true);
        for (size_t k = 1; k < l.size(); ++k) {
            c[k] = l[k].window.width > l[k - 1].window.width &&
                   l[k].window.height > l[k - 1].window.height;
            const int alone = stripesOf(l[k]), whole = stripesOf(l.front());
            for (size_t m = k; m < l.size() && c[k]; ++m)
                c[k] = rowsTried(l[m], alone) == rowsTried(l[m], whole);
        }
        cuts.push_back(std::move(c));
    }

    // A search alone takes its work over the threads its parallel loop can keep busy, one
    // per stripe, plus the tenth that loop does not spread (the pyramid). Shared out, the
    // work takes what the busiest worker holds, and half as much again: the run is static,
    // and a search on one worker among busy others is slower than the same search alone.
    // Measured on 1, 3 and 5 people at 2 and 4 threads.
    constexpr double kEstimateSlack = 1.5, kSerialPart = 0.1;
    std::vector<double> alone(jobs.size(), 0);
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (levels[j].empty()) continue;
        const int stripes = std::max(1, stripesOf(levels[j].front()));
        alone[j] = searchWork[j] * (kSerialPart + (1 - kSerialPart) / std::min(stripes, threads));
    }

    // The searches that gain most from their own parallel loop run alone first, the rest
    // shared out: of every such split the one expected to end first; all alone unless a
    // split is quicker.
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return searchWork[a] - alone[a] > searchWork[b] - alone[b];
    });
    double best = 0;
    for (double a : alone)
        best += a;
    std::vector<std::vector<Piece>> plan;
    double first = 0; // the searches run alone before the shared ones
    for (size_t k = 0; k < order.size(); first += alone[order[k]], ++k) {
        std::vector<size_t> shared(order.begin() + static_cast<long>(k), order.end());
        std::sort(shared.begin(), shared.end());
        double rest = 0;
        for (size_t j : shared)
            rest += searchWork[j];
        if (!(rest > 0) || first + rest / threads * kEstimateSlack >= best) continue;
        std::vector<std::vector<Piece>> candidate = cutLine(levels, cuts, shared, threads);
        if (candidate.size() < 2) continue;
        double busiest = 0;
        for (const std::vector<Piece>& worker : candidate) {
            double load = 0;
            for (const Piece& p : worker)
                for (int l = p.first; l < p.last; ++l)
                    load += levels[static_cast<size_t>(p.search)][static_cast<size_t>(l)].work;
            busiest = std::max(busiest, load);
        }
        if (first + busiest * kEstimateSlack < best) {
            best = first + busiest * kEstimateSlack;
            plan = std::move(candidate);
        }
    }
    return plan;
}
