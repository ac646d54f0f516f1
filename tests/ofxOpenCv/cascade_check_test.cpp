// The content check of cascade files: every cascade OpenCV ships passes and works; crafted
// cascades whose indices or rectangles exceed OpenCV's own tables or window are refused with
// their reason; and seeded random mutations of a small cascade either are refused or load and
// run in OpenCV without error (the AddressSanitizer build catches any read outside).
#include <gtest/gtest.h>

#include <opencv2/objdetect.hpp>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ofxCvCascadeCheck.h"
#include "ofxCvHaarFinder.h"
#include "temp_dir.h"
#include "test_names.h"

namespace {

namespace fs = std::filesystem;

// A small Haar cascade in the current format: a 20 x 20 window, three features (the last
// tilted), one stage of a stump and a tree of two nodes. Each field can be replaced.
struct Haar {
    std::string featureType = "HAAR", width = "20", height = "20", categories = "0";
    std::string stump = "0 -1 0 0.5", stumpLeaves = "-1. 1.";
    std::string tree = "1 -1 1 0.2 -1 -2 2 0.1", treeLeaves = "0.3 -0.7 0.9";
    std::string rect0 = "2 4 16 6 -1.", rect1 = "2 7 16 3 2.", rect2 = "0 0 20 20 1.";
    std::string extraRect;                                // a further rectangle of feature 1
    std::string tiltedRect = "10 2 6 6 1.", tilted = "1"; // feature 2
    std::string text() const {
        return "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
               "<cascade type_id=\"opencv-cascade-classifier\"><stageType>BOOST</stageType>"
               "<featureType>" +
               featureType + "</featureType><height>" + height + "</height><width>" + width +
               "</width><stageParams><maxWeakCount>2</maxWeakCount></stageParams>"
               "<featureParams><maxCatCount>" +
               categories +
               "</maxCatCount></featureParams><stageNum>1</stageNum><stages><_>"
               "<maxWeakCount>2</maxWeakCount><stageThreshold>-1.</stageThreshold>"
               "<weakClassifiers><_><internalNodes>" +
               stump + "</internalNodes><leafValues>" + stumpLeaves +
               "</leafValues></_><_><internalNodes>" + tree + "</internalNodes><leafValues>" +
               treeLeaves +
               "</leafValues></_></weakClassifiers></_></stages><features>"
               "<_><rects><_>" +
               rect0 + "</_><_>" + rect1 + "</_></rects></_><_><rects><_>" + rect2 + "</_>" +
               (extraRect.empty()
                    ? ""
                    : "<_>" + rect0 + "</_><_>" + rect1 + "</_><_>" + extraRect + "</_>") +
               "</rects></_><_><rects><_>" + tiltedRect + "</_></rects><tilted>" + tilted +
               "</tilted></_></features></cascade>\n</opencv_storage>\n";
    }
};

// The same detector in OpenCV 1's format, which OpenCV converts when it loads it.
struct OldHaar {
    std::string size = "20 20", rects = "<_>2 4 16 6 -1.</_><_>2 7 16 3 2.</_>";
    std::string left = "<left_val>-1.</left_val>", right = "<right_node>1</right_node>";
    std::string text() const {
        return "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
               "<old type_id=\"opencv-haar-classifier\"><size>" +
               size +
               "</size><stages><_><trees><_>"
               "<_><feature><rects>" +
               rects + "</rects><tilted>0</tilted></feature><threshold>0.5</threshold>" + left +
               right +
               "</_><_><feature><rects><_>0 0 20 20 1.</_></rects><tilted>0</tilted></feature>"
               "<threshold>0.1</threshold><left_val>0.3</left_val><right_val>0.9</right_val>"
               "</_></_></trees><stage_threshold>-1.</stage_threshold><parent>-1</parent>"
               "<next>-1</next></_></stages></old>\n</opencv_storage>\n";
    }
};

// Loads the file into OpenCV and searches a textured image with it; false when OpenCV
// refuses or throws.
bool loadsAndRuns(const std::string& path) {
    try {
        cv::CascadeClassifier cascade;
        if (!cascade.load(path) || cascade.empty()) return false;
        cv::Mat image(48, 48, CV_8UC1);
        cv::randu(image, 0, 255);
        std::vector<cv::Rect> found;
        cascade.detectMultiScale(image, found, ofxCvHaarFinder::kScaleHaar,
                                 ofxCvHaarFinder::kNeighbors, ofxCvHaarFinder::kFlags);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

TEST(CascadeCheck, EveryCascadeOpenCvShipsPassesAndRuns) {
    std::vector<fs::path> files;
    for (const char* dir : {"/usr/share/opencv4/haarcascades", "/usr/share/opencv4/lbpcascades"})
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".xml") files.push_back(entry.path());
    ASSERT_GE(files.size(), 20u);
    for (const fs::path& f : files) {
        EXPECT_EQ(ofxCvCheckCascadeFile(f.string()), "") << f;
        EXPECT_TRUE(loadsAndRuns(f.string())) << f;
    }
}

TEST(CascadeCheck, SmallCascadesOfBothFormatsPassAndRun) {
    TempDir dir;
    for (const auto& [name, text] :
         {std::pair{"current.xml", Haar{}.text()}, std::pair{"old.xml", OldHaar{}.text()}}) {
        const std::string path = dir.write(name, text);
        EXPECT_EQ(ofxCvCheckCascadeFile(path), "") << name;
        EXPECT_TRUE(loadsAndRuns(path)) << name;
    }
}

struct Crafted {
    const char* name;
    std::string text;
    std::string reason; // what the check says
};

void PrintTo(const Crafted& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Crafted> crafted() {
    auto haar = [](auto change) {
        Haar h;
        change(h);
        return h.text();
    };
    auto old = [](auto change) {
        OldHaar h;
        change(h);
        return h.text();
    };
    return {
        {"feature index beyond the list", haar([](Haar& h) { h.stump = "0 -1 3 0.5"; }),
         "stage 0, tree 0, node 0 names feature 3 of 3"},
        {"negative feature index", haar([](Haar& h) { h.tree = "1 -1 -1 0.2 -1 -2 2 0.1"; }),
         "stage 0, tree 1, node 0 names feature -1 of 3"},
        {"rectangle beyond the window", haar([](Haar& h) { h.rect1 = "2 7 19 3 2."; }),
         "feature 0's rectangle 1 (2, 7, 19, 3) reaches outside the 20x20 window"},
        {"negative width", haar([](Haar& h) { h.rect0 = "4 4 -4 6 -1."; }),
         "feature 0's rectangle 0 (4, 4, -4, 6) reaches outside the 20x20 window"},
        {"four rectangles", haar([](Haar& h) { h.extraRect = "1 1 2 2 1."; }),
         "feature 1 has 4 rectangles (one to three)"},
        {"tilted rectangle beyond the window", haar([](Haar& h) { h.tiltedRect = "4 2 6 6 1."; }),
         "feature 2's rectangle 0 (4, 2, 6, 6), tilted, reaches outside the 20x20 window"},
        {"tilted rectangle below the window", haar([](Haar& h) { h.tiltedRect = "10 9 6 6 1."; }),
         "feature 2's rectangle 0 (10, 9, 6, 6), tilted, reaches outside the 20x20 window"},
        {"child node beyond the tree", haar([](Haar& h) { h.tree = "2 -1 1 0.2 -1 -2 2 0.1"; }),
         "stage 0, tree 1, node 0 leads to node 2, outside its tree"},
        {"child node looping back", haar([](Haar& h) { h.tree = "1 -1 1 0.2 -1 1 2 0.1"; }),
         "stage 0, tree 1, node 1 leads to node 1, outside its tree"},
        {"leaf beyond the tree", haar([](Haar& h) { h.tree = "1 -1 1 0.2 -1 -3 2 0.1"; }),
         "stage 0, tree 1, node 1 leads to leaf 3, outside its tree"},
        {"too few leaves", haar([](Haar& h) { h.stumpLeaves = "-1."; }),
         "stage 0, tree 0 has 1 leaves for 1 nodes (one more than its nodes)"},
        {"nodes cut short", haar([](Haar& h) { h.tree = "1 -1 1 0.2 -1 -2 2"; }),
         "stage 0, tree 1: its nodes are not 4 numbers each"},
        {"categories for Haar", haar([](Haar& h) { h.categories = "2"; }),
         "its Haar features are split by categories, which the detector reads as codes beyond "
         "its subsets"},
        {"window of no size", haar([](Haar& h) { h.width = "0"; }),
         "its window 0x20 is not a size"},
        {"index not a number", haar([](Haar& h) { h.stump = "0 -1 x 0.5"; }),
         "stage 0, tree 0: a node's indices are not whole numbers"},
        {"HOG", haar([](Haar& h) { h.featureType = "HOG"; }),
         "its feature type 'HOG' is neither HAAR nor LBP"},
        {"old format: four rectangles",
         old([](OldHaar& h) { h.rects += "<_>0 0 1 1 1.</_><_>0 0 1 1 1.</_>"; }),
         "feature 0 has 4 rectangles (one to three)"},
        {"old format: rectangle beyond", old([](OldHaar& h) { h.size = "16 20"; }),
         "feature 0's rectangle 0 (2, 4, 16, 6) reaches outside the 16x20 window"},
        {"old format: child node beyond",
         old([](OldHaar& h) { h.right = "<right_node>5</right_node>"; }),
         "stage 0, tree 0, node 0 leads to node 5, outside its tree"},
        {"old format: side missing", old([](OldHaar& h) { h.left = ""; }),
         "stage 0, tree 0, node 0 has no left side"},
        {"no cascade", "<?xml version=\"1.0\"?>\n<opencv_storage><a>1</a></opencv_storage>\n",
         "it is no cascade (its first node is not a map)"},
    };
}

class CascadeCheckRefuses : public ::testing::TestWithParam<Crafted> {};

TEST_P(CascadeCheckRefuses, TheCraftedFileWithItsReason) {
    TempDir dir;
    const std::string path = dir.write("cascade.xml", GetParam().text);
    EXPECT_EQ(ofxCvCheckCascadeFile(path), GetParam().reason);

    // The Haar finder refuses it too, with its load-error line and the reason after it, and
    // runs on without it.
    LogCapture log;
    ofxCvHaarFinder finder;
    finder.setup(path);
    EXPECT_FALSE(finder.hasCascade());
    EXPECT_EQ(log.err(), "[ error ] ofxCvHaarFinder: setup(): couldn't load Haar cascade file: \"" +
                             path + "\"\n[ error ] ofxCvHaarFinder: hint: tried \"" + path +
                             "\": it is not a usable cascade: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Crafted, CascadeCheckRefuses, ::testing::ValuesIn(crafted()), CaseName());

// Seeded mutations of the small cascade's numbers to values that sit on or across the limits
// OpenCV trusts. A mutation the check lets through must load and run; under AddressSanitizer
// a read outside OpenCV's tables would end the test.
TEST(CascadeCheck, MutatedCascadesAreRefusedOrRunCleanly) {
    const std::string base = Haar{}.text();
    const std::regex number(R"(-?[0-9]+\.?[0-9]*(e-?[0-9]+)?)");
    std::vector<std::pair<std::size_t, std::size_t>> spans; // numbers inside the cascade
    const std::size_t start = base.find("<cascade");
    for (auto it = std::sregex_iterator(base.begin() + long(start), base.end(), number);
         it != std::sregex_iterator(); ++it)
        spans.emplace_back(start + std::size_t(it->position()), std::size_t(it->length()));
    ASSERT_GT(spans.size(), 40u);

    const std::vector<std::string> values = {
        "-2147483648", "-21", "-3", "-2", "-1", "0",   "1",   "2",          "3",  "4",
        "7",           "19",  "20", "21", "40", "255", "256", "2147483647", "1e9"};
    std::mt19937 rng(12);
    TempDir dir;
    int refused = 0, ran = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = base;
        const int changes = 1 + int(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            // Replaced from the back, so the earlier spans stay where they were.
            const auto& span = spans[rng() % spans.size()];
            if (text.compare(span.first, span.second, base, span.first, span.second) != 0) continue;
            text.replace(span.first, span.second, values[rng() % values.size()]);
        }
        const std::string path = dir.write("mutated.xml", text);
        if (!ofxCvCheckCascadeFile(path).empty()) {
            ++refused;
            continue;
        }
        ++ran;
        loadsAndRuns(path); // OpenCV may still refuse it; it must not read outside
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(ran, 50);
}

} // namespace
