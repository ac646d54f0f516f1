// The Haar finder's search of several crops at once against one OpenCV search per crop, on any
// number of threads. Crops whose bottom edge runs through or just under a face are where a
// search cut into shares could differ: whether the last row of windows of a level is tried
// depends on how OpenCV stripes that search, and a face there has its neighbours or not.
#include "cv_images.h"
#include "log_capture.h"
#include "ofxCvHaarFinder.h"
#include "ofxCvHaarSchedule.h"
#include "photos.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kCascade = KF_CASCADE_FILE;

struct EdgeCrop {
    cv::Mat gray;
    cv::Size minSize, maxSize; // the depth-guided search's limits, or none
    std::string name;
};

// The faces of the test photos, at their own size and resized, so that the crops' working
// sizes at each level take many values.
struct Face {
    const photos::FacePhoto* photo;
    double scale;
};

// Crops around each face: two left and two right margins, two top margins, and the bottom
// edge moved in steps of a twentieth of the face from just over half way down to just under
// the chin. Every second crop also searches within limits around the face's size.
std::vector<EdgeCrop> edgeCrops() {
    std::vector<EdgeCrop> crops;
    const Face faces[] = {{&photos::astronaut, 1.0},
                          {&photos::astronaut, 0.55},
                          {&photos::messi, 1.0},
                          {&photos::messi, 1.35}};
    for (const Face& f : faces) {
        cv::Mat photo = photos::loadGray(f.photo->file);
        if (photo.empty()) return {};
        if (f.scale != 1.0) cv::resize(photo, photo, cv::Size(), f.scale, f.scale, cv::INTER_AREA);
        const cv::Rect face(cvRound(f.photo->face.x * f.scale), cvRound(f.photo->face.y * f.scale),
                            cvRound(f.photo->face.width * f.scale),
                            cvRound(f.photo->face.height * f.scale));
        const cv::Rect inside(0, 0, photo.cols, photo.rows);
        for (double left : {0.2, 0.45})
            for (double right : {0.15, 0.5})
                for (double top : {0.3, 0.65})
                    for (int step = 11; step <= 23; ++step) {
                        const int x0 = face.x - cvRound(left * face.width);
                        const int x1 = face.x + face.width + cvRound(right * face.width);
                        const int y0 = face.y - cvRound(top * face.height);
                        const int y1 = face.y + cvRound(step * face.height / 20.0);
                        const cv::Rect r = cv::Rect(x0, y0, x1 - x0, y1 - y0) & inside;
                        EdgeCrop c;
                        c.gray = photo(r).clone();
                        if (crops.size() % 2) {
                            c.minSize = cv::Size(face.width / 2, face.width / 2);
                            c.maxSize = cv::Size(face.width * 3 / 2, face.width * 3 / 2);
                        }
                        c.name = std::string(f.photo->file) + " x" + std::to_string(f.scale) +
                                 " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                                 std::to_string(r.width) + "x" + std::to_string(r.height) +
                                 (c.minSize.empty() ? "" : " limited");
                        crops.push_back(std::move(c));
                    }
    }
    // A crop where sharing by pyramid level once found a face that its own search does not.
    const cv::Rect messi(195, 44, 105, 86);
    crops.push_back({photos::loadGray(photos::messi.file)(messi).clone(),
                     {},
                     {},
                     "messi5.jpg at 195,44 105x86"});
    return crops;
}

} // namespace

// Crops searched three at a time, as a frame with three people is, give face for face and
// pixel for pixel what one plain OpenCV search of each equalised crop gives, at every thread
// count.
TEST(HaarFinderThreads, SharedSearchIsEachCropsOwnSearchOnAnyNumberOfThreads) {
    const std::vector<EdgeCrop> crops = edgeCrops();
    if (crops.empty()) GTEST_SKIP() << photos::missingMessage();

    const int threads = cv::getNumThreads();
    std::vector<std::vector<cv::Rect>> expected;
    {
        cv::CascadeClassifier cascade(kCascade);
        ASSERT_FALSE(cascade.empty());
        for (const EdgeCrop& c : crops) {
            cv::Mat equalised;
            cv::equalizeHist(c.gray, equalised);
            std::vector<cv::Rect> found;
            cascade.detectMultiScale(equalised, found, ofxCvHaarFinder::kScaleHaar,
                                     ofxCvHaarFinder::kNeighbors, ofxCvHaarFinder::kFlags,
                                     c.minSize, c.maxSize);
            expected.push_back(found);
        }
    }
    // The crops are worth comparing: many show the face, many have lost it.
    size_t withFaces = 0;
    for (const auto& e : expected)
        withFaces += e.empty() ? 0 : 1;
    EXPECT_GT(withFaces, crops.size() / 3);
    EXPECT_LT(withFaces, crops.size() * 2 / 3);

    std::vector<ofxCvGrayscaleImage> images;
    for (const EdgeCrop& c : crops)
        images.push_back(toImage(c.gray));
    ofxCvHaarFinder finder;
    LogCapture log;
    finder.setup(kCascade);
    ASSERT_TRUE(finder.hasCascade());
    for (int t : {1, 2, 3, 4, 6, 8, 10, 16}) {
        cv::setNumThreads(t);
        int differing = 0, shared = 0;
        for (size_t first = 0; first < crops.size(); first += 3) {
            std::vector<ofxCvHaarFinder::Search> searches;
            std::vector<ofxCvHaarSchedule::Job> jobs;
            for (size_t i = first; i < std::min(first + 3, crops.size()); ++i) {
                searches.push_back({&images[i], crops[i].minSize, crops[i].maxSize});
                jobs.push_back({crops[i].gray.size(), crops[i].minSize, crops[i].maxSize});
            }
            shared += ofxCvHaarSchedule::planSearches(jobs, finder.getWindowSize(),
                                                      ofxCvHaarFinder::kScaleHaar, t)
                              .empty()
                          ? 0
                          : 1;
            std::vector<std::vector<ofxCvBlob>> found;
            finder.findHaarObjects(searches, found);
            ASSERT_EQ(found.size(), searches.size());
            for (size_t k = 0; k < found.size(); ++k) {
                std::vector<cv::Rect> rects;
                for (const ofxCvBlob& b : found[k])
                    rects.push_back(toCvRect(b.boundingRect));
                if (!sameRectangles(rects, expected[first + k])) {
                    ++differing;
                    ADD_FAILURE() << t << " threads: " << crops[first + k].name << ": "
                                  << rects.size() << " found, " << expected[first + k].size()
                                  << " by its own search";
                }
            }
        }
        EXPECT_EQ(differing, 0) << "of " << crops.size() << " crops at " << t << " threads";
        // From four threads on, most frames of three such crops are shared out by level.
        if (t >= 4) {
            EXPECT_GT(shared, static_cast<int>(crops.size() / 6)) << t << " threads";
        }
    }
    cv::setNumThreads(threads);
    EXPECT_EQ(log.err(), "");
}
