#include "ofxCvHaarSchedule.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ofxCvHaarSchedule {

std::vector<Level> levelsOf(cv::Size image, cv::Size window, double scaleFactor, cv::Size minSize,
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

int stripesOf(const Level& first) {
    return cvCeil(first.working.width / 32.);
}

int rowsTried(const Level& level, int stripes) {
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
std::vector<std::vector<Piece>> cutLine(const std::vector<std::vector<Level>>& levels,
                                        const std::vector<std::vector<bool>>& cuts,
                                        const std::vector<size_t>& order, int threads) {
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
            const std::vector<Level>& run = levels[places[p].search];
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

std::vector<std::vector<Piece>> planSearches(const std::vector<Job>& jobs, cv::Size window,
                                             double scaleFactor, int threads) {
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

} // namespace ofxCvHaarSchedule
