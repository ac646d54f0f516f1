// The Haar finder on its own: cascade loading and its failures, the search on real photos,
// result order, the private equalised copy and its reuse.
#include "cv_images.h"
#include "log_capture.h"
#include "ofxCvHaarFinder.h"
#include "ofxCvHaarSchedule.h"
#include "photos.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kCascade = KF_CASCADE_FILE;

std::string loadErrorLine(const std::string& path) {
    return "[ error ] ofxCvHaarFinder: setup(): couldn't load Haar cascade file: \"" + path +
           "\"\n";
}

// The line after it: the absolute path tried, then the reason (up to its start).
std::string hintStart(const fs::path& absolute, const std::string& reason) {
    return "[ error ] ofxCvHaarFinder: hint: tried \"" + absolute.string() + "\": " + reason;
}

// The load error and its hint, two lines, the hint starting as given.
void expectLoadError(const std::string& err, const std::string& path, const std::string& hint) {
    const std::string first = loadErrorLine(path);
    ASSERT_EQ(err.substr(0, first.size()), first) << err;
    const std::string rest = err.substr(first.size());
    EXPECT_EQ(rest.substr(0, hint.size()), hint) << rest;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
}

std::vector<cv::Rect> rectsOf(const ofxCvHaarFinder& finder) {
    std::vector<cv::Rect> rects;
    for (const ofxCvBlob& b : finder.blobs)
        rects.push_back(toCvRect(b.boundingRect));
    return rects;
}

ofxCvBlob sentinelBlob() {
    ofxCvBlob b;
    b.boundingRect = ofRectangle(1, 2, 3, 4);
    return b;
}

} // namespace

TEST(HaarFinderSetup, MissingFileLogsTheRelativeDataPathAndKeepsNoCascade) {
    LogCapture log;
    ofxCvHaarFinder finder;
    finder.setup("no-such-cascade.xml");
    expectLoadError(
        log.err(), "../../../data/no-such-cascade.xml",
        hintStart((fs::current_path() / "../../../data/no-such-cascade.xml").lexically_normal(),
                  "there is no such file\n"));
    EXPECT_EQ(log.out(), "");
    EXPECT_FALSE(finder.hasCascade());

    // Without a cascade a search finds nothing and leaves the list as it was.
    finder.blobs = {sentinelBlob()};
    cv::Mat gray(100, 100, CV_8UC1, cv::Scalar(128));
    ofxCvGrayscaleImage image = toImage(gray);
    EXPECT_EQ(finder.findHaarObjects(image), 0);
    ASSERT_EQ(finder.blobs.size(), 1u);
    EXPECT_EQ(finder.blobs[0].boundingRect.width, 3);
}

struct BadCascade {
    const char* name;
    std::string content;
};

void PrintTo(const BadCascade& c, std::ostream* os) {
    *os << c.name;
}

class HaarFinderUnreadable : public ::testing::TestWithParam<BadCascade> {};

TEST_P(HaarFinderUnreadable, LogsTheLoadErrorAndRunsOnWithoutCascade) {
    TempDir dir;
    const std::string path = dir.write(GetParam().name, GetParam().content);
    LogCapture log;
    ofxCvHaarFinder finder;
    EXPECT_NO_THROW(finder.setup(path));
    expectLoadError(log.err(), path, hintStart(path, "it is not a usable cascade: "));
    EXPECT_FALSE(finder.hasCascade());
    cv::Mat gray(64, 64, CV_8UC1, cv::Scalar(90));
    ofxCvGrayscaleImage image = toImage(gray);
    EXPECT_EQ(finder.findHaarObjects(image), 0);
    EXPECT_TRUE(finder.blobs.empty());
}

std::vector<BadCascade> badCascades() {
    const std::string real = readFile(KF_CASCADE_FILE);
    return {
        {"text.xml", "this is not a cascade\n"},
        {"empty.xml", ""},
        {"binary.xml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"other.xml",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<foo>1</foo>\n</opencv_storage>\n"},
        {"nostages.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade "
                         "type_id=\"opencv-cascade-classifier\"><stageType>BOOST</stageType>"
                         "<featureType>HAAR</featureType><height>20</height><width>20</width>"
                         "<stageNum>0</stageNum></cascade></opencv_storage>\n"},
        {"truncated.xml", real.substr(0, real.size() / 3)},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, HaarFinderUnreadable, ::testing::ValuesIn(badCascades()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

// What is in the cascade's place is looked at before anything reads it: a FIFO would block
// the read until something wrote to it.
TEST(HaarFinderSetup, WhatIsNotARegularReadableFileIsNamedAndNeverOpened) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        const char* reason;
    };
    const Case cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); },
         "it is not a regular file but a directory\n"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file but a FIFO\n"},
        {"unreadable",
         [](const fs::path& p) {
             fs::copy_file(KF_CASCADE_FILE, p);
             fs::permissions(p, fs::perms::none);
         },
         "it is not readable: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) {
            std::cout << "[ SKIPPED  ] unreadable: root reads any file\n";
            continue;
        }
        TempDir dir;
        const fs::path path = dir.path() / "cascade.xml";
        c.make(path);
        LogCapture log;
        ofxCvHaarFinder finder;
        EXPECT_NO_THROW(finder.setup(path.string()));
        expectLoadError(log.err(), path.string(), hintStart(path, c.reason));
        EXPECT_FALSE(finder.hasCascade());
    }
}

TEST(HaarFinderSetup, SetupAgainReleasesTheCascadeItHeld) {
    ofxCvHaarFinder finder;
    finder.setup(kCascade);
    ASSERT_TRUE(finder.hasCascade()) << "cascade missing: run scripts/setup-data.sh";
    LogCapture log;
    finder.setup("/nonexistent/cascade.xml");
    EXPECT_FALSE(finder.hasCascade());
    expectLoadError(log.err(), "/nonexistent/cascade.xml",
                    hintStart("/nonexistent/cascade.xml", "there is no such file\n"));
}

class HaarFinderPhotos : public ::testing::Test {
protected:
    void SetUp() override {
        if (photos::loadGray(photos::astronaut.file).empty() ||
            photos::loadGray(photos::messi.file).empty())
            GTEST_SKIP() << photos::missingMessage();
        LogCapture log;
        finder.setup(kCascade);
        ASSERT_TRUE(finder.hasCascade()) << "cascade missing: run scripts/setup-data.sh";
        ASSERT_EQ(log.err(), "");
        ASSERT_EQ(finder.getScaleHaar(), 1.08f);
        ASSERT_EQ(finder.getNeighbors(), 2);
    }

    static cv::Mat personCrop(const photos::FacePhoto& p) {
        return photos::loadGray(p.file)(p.person).clone();
    }

    // What OpenCV itself finds with the same settings on a plain continuous copy, or with
    // another number of neighbours.
    static std::vector<cv::Rect> reference(const cv::Mat& gray, int neighbours = 2) {
        cv::CascadeClassifier cascade(kCascade);
        cv::Mat equalised;
        cv::equalizeHist(gray, equalised);
        std::vector<cv::Rect> found;
        cascade.detectMultiScale(equalised, found, 1.08f, neighbours, cv::CASCADE_DO_CANNY_PRUNING);
        return found;
    }

    ofxCvHaarFinder finder;
};

TEST_F(HaarFinderPhotos, FindsTheFaceInEachPersonCropWhereItLies) {
    // 330 wide: rows padded in memory; 400 wide: not.
    for (const photos::FacePhoto* p : {&photos::astronaut, &photos::messi}) {
        SCOPED_TRACE(p->file);
        cv::Mat crop = personCrop(*p);
        ofxCvGrayscaleImage image = toImage(crop);
        const int n = finder.findHaarObjects(image, 0, 0);
        ASSERT_EQ(n, static_cast<int>(finder.blobs.size()));
        // The same search as OpenCV's own on a plain copy, in our order.
        std::vector<cv::Rect> expected = reference(crop);
        std::sort(expected.begin(), expected.end(), [](const cv::Rect& a, const cv::Rect& b) {
            if (a.area() != b.area()) return a.area() > b.area();
            return std::tie(a.y, a.x, a.width) < std::tie(b.y, b.x, b.width);
        });
        EXPECT_EQ(rectsOf(finder), expected);

        // Exactly one of the finds is the face, in crop coordinates.
        int faces = 0;
        for (const cv::Rect& r : rectsOf(finder))
            faces += photos::isFace(r + p->person.tl(), p->face) ? 1 : 0;
        EXPECT_EQ(faces, 1) << n << " found";

        for (const ofxCvBlob& face : finder.blobs) {
            EXPECT_EQ(face.area, face.boundingRect.width * face.boundingRect.height);
            EXPECT_EQ(face.centroid.x, face.boundingRect.x + face.boundingRect.width / 2);
            EXPECT_EQ(face.centroid.y, face.boundingRect.y + face.boundingRect.height / 2);
            ASSERT_EQ(face.nPts, 4);
            EXPECT_EQ(face.pts[2].x, face.boundingRect.x + face.boundingRect.width);
            EXPECT_EQ(face.pts[2].y, face.boundingRect.y + face.boundingRect.height);
        }
    }
}

// Messi's face in this crop is one detection with exactly two neighbours: the finder's two
// keep it, three would lose it.
TEST_F(HaarFinderPhotos, FaceWithExactlyTwoNeighboursIsFound) {
    const cv::Rect crop(200, 80, 120, 160);
    const cv::Mat gray = photos::loadGray(photos::messi.file)(crop).clone();
    ASSERT_TRUE(reference(gray, 3).empty()) << "no longer a face on the boundary";
    ofxCvGrayscaleImage image = toImage(gray);
    ASSERT_EQ(finder.findHaarObjects(image, 0, 0), 1);
    EXPECT_TRUE(photos::isFace(rectsOf(finder)[0] + crop.tl(), photos::messi.face))
        << rectsOf(finder)[0];
}

TEST_F(HaarFinderPhotos, TwoFacesComeLargestFirstWhicheverSideTheyAreOn) {
    cv::Mat big = personCrop(photos::astronaut); // face about 100 px
    const cv::Rect head(150, 40, 180, 150);      // Messi's head, face about 40 px
    cv::Mat small = photos::loadGray(photos::messi.file)(head);
    for (bool bigLeft : {true, false}) {
        SCOPED_TRACE(bigLeft ? "large face left" : "large face right");
        cv::Mat canvas(big.rows, big.cols + small.cols + 20, CV_8UC1, cv::Scalar(120));
        const int bigX = bigLeft ? 0 : small.cols + 20;
        const int smallX = bigLeft ? big.cols + 20 : 0;
        big.copyTo(canvas(cv::Rect(bigX, 0, big.cols, big.rows)));
        small.copyTo(canvas(cv::Rect(smallX, 150, small.cols, small.rows)));
        ofxCvGrayscaleImage image = toImage(canvas);
        ASSERT_EQ(finder.findHaarObjects(image), 2);
        const std::vector<cv::Rect> found = rectsOf(finder);
        EXPECT_GT(found[0].area(), found[1].area());
        EXPECT_TRUE(photos::isFace(found[0] - cv::Point(bigX, 0) + photos::astronaut.person.tl(),
                                   photos::astronaut.face))
            << found[0];
        EXPECT_TRUE(
            photos::isFace(found[1] - cv::Point(smallX, 150) + head.tl(), photos::messi.face))
            << found[1];
    }
}

TEST_F(HaarFinderPhotos, EqualisesOnlyItsOwnCopy) {
    cv::Mat crop = personCrop(photos::messi);
    ofxCvGrayscaleImage image = toImage(crop);
    const cv::Mat before = image.getCvImage().clone();
    finder.findHaarObjects(image);
    EXPECT_EQ(cv::norm(image.getCvImage(), before, cv::NORM_INF), 0);

    cv::Mat equalised;
    cv::equalizeHist(crop, equalised);
    ASSERT_GT(cv::norm(equalised, crop, cv::NORM_INF), 0); // equalising does change this crop
    EXPECT_EQ(cv::norm(finder.getWorkingImage().getCvImage(), equalised, cv::NORM_INF), 0);
}

TEST_F(HaarFinderPhotos, WorkingImageIsReusedForEqualSizesWithTheSameResults) {
    // Two different crops of the same size, then one of another size, then the first again.
    cv::Mat astro = photos::loadGray(photos::astronaut.file);
    std::vector<cv::Mat> crops = {
        astro(cv::Rect(20, 10, 350, 460)).clone(), astro(cv::Rect(120, 40, 350, 460)).clone(),
        personCrop(photos::messi), astro(cv::Rect(20, 10, 350, 460)).clone()};
    const std::vector<int> allocationsAfter = {1, 1, 2, 3};
    for (size_t i = 0; i < crops.size(); ++i) {
        SCOPED_TRACE(i);
        ofxCvGrayscaleImage image = toImage(crops[i]);
        const int n = finder.findHaarObjects(image);
        EXPECT_EQ(finder.getWorkingAllocations(), allocationsAfter[i]);
        EXPECT_GE(n, 1);

        ofxCvHaarFinder fresh;
        fresh.setup(kCascade);
        ofxCvGrayscaleImage same = toImage(crops[i]);
        EXPECT_EQ(fresh.findHaarObjects(same), n);
        EXPECT_EQ(rectsOf(finder), rectsOf(fresh));
    }
}

TEST_F(HaarFinderPhotos, CropsSmallerThanTheWindowFindNothing) {
    for (cv::Size size : {cv::Size(1, 1), cv::Size(19, 40), cv::Size(40, 19), cv::Size(21, 21)}) {
        SCOPED_TRACE(size);
        cv::Mat crop = personCrop(photos::astronaut)(cv::Rect(cv::Point(160, 50), size)).clone();
        ofxCvGrayscaleImage image = toImage(crop);
        finder.blobs = {sentinelBlob()};
        EXPECT_EQ(finder.findHaarObjects(image), 0);
        EXPECT_TRUE(finder.blobs.empty());
    }
}

TEST_F(HaarFinderPhotos, MinimumSizeAboveTheFaceFindsNothing) {
    cv::Mat crop = personCrop(photos::messi);
    ofxCvGrayscaleImage image = toImage(crop);
    EXPECT_EQ(finder.findHaarObjects(image, 0, 0), 1);
    EXPECT_EQ(finder.findHaarObjects(image, 120, 120), 0);
}

// Several crops searched at once give each crop the faces its own search finds: on two and
// on eight threads (the work shared out by pyramid level, each crop's detections grouped
// together), within size limits too, and with a cascade that cannot be copied for the other
// threads (an old-format file: one search after the other); the result list ends as the last
// crop's.
TEST_F(HaarFinderPhotos, SearchesOfSeveralCropsFindWhatEachOwnSearchFinds) {
    const cv::Mat astro = photos::loadGray(photos::astronaut.file)(photos::astronaut.person);
    std::vector<ofxCvGrayscaleImage> crops;
    for (int i = 0; i < 4; ++i) {
        cv::Mat look;
        cv::resize(astro, look, cv::Size(118 + 40 * i, 165 + 56 * i), 0, 0, cv::INTER_AREA);
        if (i % 2) cv::flip(look, look, 1);
        crops.push_back(toImage(look));
    }
    crops.push_back(toImage(personCrop(photos::messi)));
    crops.push_back(toImage(astro(cv::Rect(0, 0, 15, 15)).clone())); // smaller than the window
    crops.push_back(toImage(astro(cv::Rect(0, 0, 21, 60)).clone())); // the window's size only

    const int threads = cv::getNumThreads();
    const std::string oldFormat =
        std::string(KF_OPENCV_HAARCASCADES) + "/haarcascade_licence_plate_rus_16stages.xml";
    for (const std::string& cascade : {kCascade, oldFormat}) {
        for (int t : {2, 8}) {
            for (bool limited : {false, true}) {
                SCOPED_TRACE(cascade + ", " + std::to_string(t) + " threads" +
                             (limited ? ", 40 to 90 pixels" : ""));
                cv::setNumThreads(t);
                ofxCvHaarFinder batch, single;
                LogCapture log;
                batch.setup(cascade);
                single.setup(cascade);
                ASSERT_TRUE(batch.hasCascade());
                std::vector<ofxCvHaarFinder::Search> searches;
                for (ofxCvGrayscaleImage& c : crops)
                    searches.push_back({&c, limited ? cv::Size(40, 40) : cv::Size(),
                                        limited ? cv::Size(90, 90) : cv::Size()});
                std::vector<std::vector<ofxCvBlob>> found;
                batch.findHaarObjects(searches, found);
                ASSERT_EQ(found.size(), crops.size());
                for (size_t i = 0; i < crops.size(); ++i) {
                    single.findHaarObjects(crops[i], searches[i].minSize.width,
                                           searches[i].minSize.height, searches[i].maxSize.width,
                                           searches[i].maxSize.height);
                    std::vector<cv::Rect> mine;
                    for (const ofxCvBlob& b : found[i])
                        mine.push_back(toCvRect(b.boundingRect));
                    EXPECT_TRUE(sameRectangles(mine, rectsOf(single))) << "crop " << i;
                    for (size_t k = 1; k < found[i].size(); ++k)
                        EXPECT_GE(found[i][k - 1].area, found[i][k].area);
                }
                EXPECT_TRUE(sameRectangles(rectsOf(batch), rectsOf(single))) << "the last crop's";
                EXPECT_EQ(log.err(), "");
            }
        }
    }
    cv::setNumThreads(threads);
    // The searches are worth comparing: the photo's crops show faces.
    int faces = 0;
    for (size_t i = 0; i < 5; ++i)
        faces += finder.findHaarObjects(crops[i]);
    EXPECT_GE(faces, 5);
}

// Without a cascade every crop's list is empty and the finder's own list stays as it was.
TEST(HaarFinderSearches, WithoutACascadeFindNothingAndKeepTheList) {
    ofxCvHaarFinder finder;
    finder.blobs = {sentinelBlob()};
    cv::Mat gray(100, 100, CV_8UC1, cv::Scalar(128));
    ofxCvGrayscaleImage a = toImage(gray), b = toImage(gray);
    std::vector<std::vector<ofxCvBlob>> found = {{sentinelBlob()}};
    finder.findHaarObjects({{&a, {}, {}}, {&b, {}, {}}}, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].empty() && found[1].empty());
    ASSERT_EQ(finder.blobs.size(), 1u);
}

// The levels a search tries are OpenCV's: windows of 20, 22, 23, 25, 27 ... up to what fits,
// within the limits, or the one nearest to the minimum when none lies within them.
TEST(HaarFinderSearches, LevelsAreTheWindowSizesOpenCvTries) {
    auto widths = [](cv::Size image, cv::Size min, cv::Size max) {
        std::vector<int> w;
        for (const ofxCvHaarSchedule::Level& l :
             ofxCvHaarSchedule::levelsOf(image, {20, 20}, 1.08, min, max))
            w.push_back(l.window.width);
        return w;
    };
    EXPECT_EQ(widths({30, 40}, {}, {}), (std::vector<int>{20, 22, 23, 25, 27, 29}));
    EXPECT_EQ(widths({100, 40}, {23, 23}, {27, 27}), (std::vector<int>{23, 25, 27}));
    EXPECT_EQ(widths({100, 40}, {24, 24}, {24, 24}), (std::vector<int>{23})); // nearest
    EXPECT_TRUE(widths({19, 40}, {}, {}).empty());
}

// The plan shares out every level of each search it holds once, in runs of neighbouring
// levels, so that no worker holds much more than its share; the searches it does not hold
// run alone, one after the other, with OpenCV's own parallel loop. With one thread it holds
// none; none either where OpenCV's stripes keep the threads about as busy (one person, the
// demo's three and three alike on four threads); searches with many stripes run alone
// beside smaller ones that are shared out (the demo's two nearest on fifteen threads).
TEST(HaarFinderSearches, PlanSharesEveryLevelOnceAndEvenly) {
    const cv::Size window(20, 20);
    using Jobs = std::vector<ofxCvHaarSchedule::Job>;
    struct Case {
        const char* name;
        Jobs jobs;
        int threads;
        bool shared;
        std::vector<int> alone; // with a plan: the searches it does not hold
    };
    const Jobs demo = {{{218, 260}, {}, {}}, {{135, 153}, {}, {}}, {{106, 135}, {}, {}}};
    const Case cases[] = {
        {"one person, 4 threads", Jobs{{{330, 460}, {}, {}}}, 4, false, {}},
        {"one person, 2 threads", Jobs{{{330, 460}, {}, {}}}, 2, false, {}},
        {"the demo's three, 3 threads", demo, 3, false, {}},
        {"the demo's three, 4 threads", demo, 4, false, {}},
        {"the demo's three, 15 threads", demo, 15, true, {0, 1}},
        {"three alike, 4 threads", Jobs(3, {{200, 279}, {}, {}}), 4, false, {}},
        {"five small ones, 2 threads", Jobs(5, {{118, 165}, {}, {}}), 2, false, {}},
        {"five small ones, 4 threads", Jobs(5, {{118, 165}, {}, {}}), 4, false, {}},
        {"five small ones, 15 threads", Jobs(5, {{118, 165}, {}, {}}), 15, true, {}},
        {"limited by distance, 4 threads",
         Jobs{{{218, 260}, {40, 40}, {120, 120}}, {{135, 153}, {24, 24}, {70, 70}}},
         4,
         true,
         {}},
        {"one too small, 15 threads",
         [] {
             Jobs jobs(6, {{118, 165}, {}, {}});
             jobs[0].image = {15, 15};
             return jobs;
         }(),
         15,
         true,
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ofxCvHaarSchedule::planSearches(c.jobs, window, 1.08, 1).empty());
        const auto plan = ofxCvHaarSchedule::planSearches(c.jobs, window, 1.08, c.threads);
        EXPECT_EQ(!plan.empty(), c.shared);
        if (!c.shared) continue;
        ASSERT_GE(plan.size(), 2u);
        EXPECT_LE(plan.size(), static_cast<size_t>(c.threads));
        std::vector<std::vector<int>> covered(c.jobs.size());
        double total = 0, most = 0, biggestRun = 0;
        std::vector<std::vector<ofxCvHaarSchedule::Level>> levels;
        for (const ofxCvHaarSchedule::Job& j : c.jobs)
            levels.push_back(
                ofxCvHaarSchedule::levelsOf(j.image, window, 1.08, j.minSize, j.maxSize));
        for (const auto& worker : plan) {
            double load = 0;
            for (const ofxCvHaarSchedule::Piece& p : worker) {
                ASSERT_LT(p.first, p.last);
                // A piece after the first level, searched alone, tries every row of windows
                // that the whole search tries.
                const auto& l = levels[static_cast<size_t>(p.search)];
                const int alone = ofxCvHaarSchedule::stripesOf(l[static_cast<size_t>(p.first)]);
                const int whole = ofxCvHaarSchedule::stripesOf(l.front());
                for (int k = p.first; k < p.last; ++k)
                    EXPECT_EQ(ofxCvHaarSchedule::rowsTried(l[static_cast<size_t>(k)], alone),
                              ofxCvHaarSchedule::rowsTried(l[static_cast<size_t>(k)], whole))
                        << "search " << p.search << " from level " << p.first << ", level " << k;
                for (int k = p.first; k < p.last; ++k) {
                    covered[static_cast<size_t>(p.search)].push_back(k);
                    load += levels[static_cast<size_t>(p.search)][static_cast<size_t>(k)].work;
                }
            }
            most = std::max(most, load);
        }
        std::vector<int> alone;
        for (size_t j = 0; j < c.jobs.size(); ++j)
            if (covered[j].empty()) alone.push_back(static_cast<int>(j));
        EXPECT_EQ(alone, c.alone);
        for (size_t j = 0; j < c.jobs.size(); ++j) {
            if (covered[j].empty()) continue;
            std::sort(covered[j].begin(), covered[j].end());
            std::vector<int> each(levels[j].size());
            std::iota(each.begin(), each.end(), 0);
            EXPECT_EQ(covered[j], each) << "search " << j;
            // The runs of levels between the places where the search could be cut: before
            // a larger window, and from where on every level alone tries the whole search's
            // rows.
            const auto& l = levels[j];
            double run = 0;
            for (size_t k = 0; k < l.size(); ++k) {
                bool cut = k > 0 && l[k].window.width > l[k - 1].window.width;
                for (size_t m = k; cut && m < l.size(); ++m)
                    cut = ofxCvHaarSchedule::rowsTried(l[m], ofxCvHaarSchedule::stripesOf(l[k])) ==
                          ofxCvHaarSchedule::rowsTried(l[m], ofxCvHaarSchedule::stripesOf(l[0]));
                if (cut) run = 0;
                run += l[k].work;
                total += l[k].work;
                biggestRun = std::max(biggestRun, run);
            }
        }
        // A worker holds at most its share of the shared searches and one run of up to one
        // share more; more only where a search has a run of levels larger than a share that
        // cannot be cut.
        EXPECT_LE(most, 2 * total / c.threads + biggestRun);
    }
}
