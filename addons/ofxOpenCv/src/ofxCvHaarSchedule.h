#pragma once
// How the Haar finder shares a search of several images among its workers: the pyramid levels
// each search tries, where a search may be cut so that its shares find what it finds whole,
// and which searches run alone first and which are shared out. Internal to the add-on: only
// the finder and its tests use it.
#include <opencv2/core/types.hpp>

#include <vector>

namespace ofxCvHaarSchedule {

// The pyramid levels a search of an image of this size tries within its limits, as
// OpenCV picks them: window sizes from the cascade's window up by scaleFactor, those that
// fit the image and lie between minSize and maxSize (0 x 0: no limit); when none does,
// the one nearest to minSize, which OpenCV then searches alone.
struct Level {
    double factor;
    cv::Size window;
    cv::Size working; // the positions the cascade's window can take on the scaled image
    int ystep;        // every how many of them it tries, across and down
    double work;      // windows tried plus pixels scaled and summed, to share the work by
};
std::vector<Level> levelsOf(cv::Size image, cv::Size window, double scaleFactor, cv::Size minSize,
                            cv::Size maxSize);
// OpenCV cuts a search into stripes by its first level's width, one stripe per 32
// positions, and every level into as many stripes of whole rows; the rows of windows a
// level then has tried. A search that starts at a later level than another may try one
// row fewer or more of some levels, so a search is cut only where the rows stay the same.
int stripesOf(const Level& first);
int rowsTried(const Level& level, int stripes);

// A share of one search: its levels first to last (last excluded), and the windows of
// its first and last level, the limits its search runs within.
struct Piece {
    int search;
    int first, last;
    cv::Size lowest, highest;
};
// How searches of images of these sizes, with their limits, are shared among `threads`
// workers. The levels of the searches shared out stand in one line, search after
// search, cut into stretches of about equal work, one stretch per worker: a run of
// levels of each search it covers. A search is cut only before a larger window and
// before a level from which on the rest, searched alone, tries the rows of windows the
// whole search tries, so that the shares find what one search finds, raw hit for hit.
// Which searches are shared out: the searches that gain least from OpenCV's own
// parallel loop, as many as make the whole quickest by estimate, the others running
// alone one after the other. One list of runs per worker that has any; none (every
// search alone) with fewer than two threads, or where no sharing is expected to be
// quicker.
struct Job {
    cv::Size image, minSize, maxSize;
};
std::vector<std::vector<Piece>> planSearches(const std::vector<Job>& jobs, cv::Size window,
                                             double scaleFactor, int threads);

} // namespace ofxCvHaarSchedule
