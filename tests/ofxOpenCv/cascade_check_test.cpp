// The content check of cascade files: every cascade OpenCV ships passes and works; crafted
// cascades whose indices or rectangles exceed OpenCV's own tables or window are refused with
// their reason; files nested deeper than OpenCV's parsers can recurse, in each format OpenCV
// reads, are refused before it parses them; and seeded random mutations of a small cascade
// either are refused or load and run in OpenCV without error (the AddressSanitizer build
// catches any read outside).
#include <gtest/gtest.h>
#include <zlib.h>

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
    if (path.empty()) return false;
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

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Writes the file, packed with gzip when its name ends in ".gz"; "" when that fails.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".gz") != 0)
        return dir.write(name, text);
    const std::string path = (dir.path() / name).string();
    gzFile file = gzopen(path.c_str(), "wb");
    if (!file) return "";
    const bool written = gzwrite(file, text.data(), static_cast<unsigned>(text.size())) ==
                         static_cast<int>(text.size());
    return gzclose(file) == Z_OK && written ? path : "";
}

// A node written again with OpenCV's own writer, as another format would hold it.
void copyNode(cv::FileStorage& out, const std::string& name, const cv::FileNode& n) {
    if (n.isMap() || n.isSeq()) {
        out.startWriteStruct(name, n.isMap() ? cv::FileNode::MAP : cv::FileNode::SEQ);
        for (cv::FileNodeIterator it = n.begin(); it != n.end(); ++it)
            copyNode(out, n.isMap() ? (*it).name() : std::string(), *it);
        out.endWriteStruct();
    } else if (n.isInt()) {
        out.write(name, static_cast<int>(n));
    } else if (n.isReal()) {
        out.write(name, static_cast<double>(n));
    } else {
        out.write(name, static_cast<std::string>(n));
    }
}

// The cascade in the text as OpenCV writes it in the format of the extension (".yml", ".json").
std::string inFormat(const std::string& text, const char* extension) {
    cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::FileStorage out(extension, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    const cv::FileNode root = in.getFirstTopLevelNode();
    copyNode(out, root.name(), root);
    return out.releaseAndGetString();
}

const int kLimit = kOfxCvCascadeMaxDepth;

TEST(CascadeCheck, OpenCvsFaceCascadeInEveryFormatOpenCvReadsPassesAndRuns) {
    const std::string xml = readFile(KF_OPENCV_HAARCASCADES "/haarcascade_frontalface_alt.xml");
    ASSERT_GT(xml.size(), 100000u);
    const std::string yaml = inFormat(xml, ".yml"), json = inFormat(xml, ".json");
    ASSERT_EQ(yaml.compare(0, 5, "%YAML"), 0);
    ASSERT_EQ(json.compare(0, 1, "{"), 0);
    TempDir dir;
    for (const auto& [name, text] :
         {std::pair{"face.yml", yaml}, std::pair{"face.json", json}, std::pair{"face.xml.gz", xml},
          std::pair{"face.yml.gz", yaml}, std::pair{"face.xml.gz9", xml}}) {
        const std::string path = writeFile(dir, name, text);
        EXPECT_EQ(ofxCvCheckCascadeFile(path), "") << name;
        EXPECT_TRUE(loadsAndRuns(path)) << name;
    }
}

// Brackets and tags that OpenCV's parsers do not take for nesting: in comments, strings,
// attribute values and keys. The scan must not count them.
TEST(CascadeCheck, TextThatOnlyLooksNestedPassesAndRuns) {
    const std::string xml = Haar{}.text();
    const std::string deep = repeat("<a>", kLimit + 1), brackets = repeat("[", kLimit + 1);
    std::string commented = xml, attribute = xml;
    commented.insert(commented.find("<stages>"), "<!-- " + deep + " -->");
    attribute.insert(attribute.find("\"opencv-cascade-classifier\"") + 27,
                     " note=\"" + deep + "\"");

    std::string yaml = inFormat(xml, ".yml");
    const std::size_t key = yaml.find("\n", yaml.find("cascade:")) + 1; // the cascade's first key
    const std::string indent(yaml.find_first_not_of(' ', key) - key, ' ');
    yaml.insert(key, "# " + brackets + "\n" + indent + "quoted: \"" + brackets + "\"\n" + indent +
                         "plain: x" + brackets + "\n" + indent + "keys: {a: 1, " +
                         repeat("]", kLimit + 1) + ": 2, " + brackets + ": 3}\n" + indent + "'" +
                         brackets + "': 3\n" + indent + "tagged: !" + brackets + " 4\n");

    std::string json = inFormat(xml, ".json");
    json.insert(json.find("{", 1) + 1, "/* " + brackets + " */ // " + brackets + "\n \"" +
                                           brackets + "\": \"" + brackets + "\\\" " + brackets +
                                           "\", ");

    TempDir dir;
    for (const auto& [name, text] :
         {std::pair{"xml comment", commented}, std::pair{"xml attribute", attribute},
          std::pair{"yaml", yaml}, std::pair{"json", json}}) {
        const std::string path = dir.write("cascade.xml", text);
        EXPECT_EQ(ofxCvCheckCascadeFile(path), "") << name << ":\n" << text.substr(0, 2000);
        EXPECT_TRUE(loadsAndRuns(path)) << name;
    }
}

struct Crafted {
    const char* name;
    std::string text;
    std::string reason;               // what the check says
    const char* file = "cascade.xml"; // packed with gzip when it ends in ".gz"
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
    const std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    const std::string yaml = "%YAML:1.0\n---\n";
    auto deep = [](int line) {
        return "its elements nest deeper than " + std::to_string(kLimit) + " levels (line " +
               std::to_string(line) +
               "), where OpenCV's parser, one call a level, may run out of "
               "stack";
    };
    // opencv_storage and n levels inside it
    auto xmlNest = [&](int n) {
        return xml + repeat("<a>", n) + "1" + repeat("</a>", n) + "\n</opencv_storage>\n";
    };
    std::string stairs = yaml; // a block map in each map, one column further right
    for (int i = 0; i <= kLimit; ++i)
        stairs += std::string(static_cast<std::size_t>(i), ' ') + "a:\n";
    const std::string fiftyThousand =
        haar([](Haar&) {
        }).insert(Haar{}.text().find("<stages>") + 8, repeat("<a>", 50000) + repeat("</a>", 50000));
    const std::string big = xml +
                            std::string(static_cast<std::size_t>(kOfxCvCascadeMaxBytes), ' ') +
                            "</opencv_storage>\n";
    return {
        {"XML nested one level too deep", xmlNest(kLimit), deep(3)},
        {"XML nested to the limit", xmlNest(kLimit - 1),
         "it is no cascade (neither a window size nor a stage type)"},
        {"50 000 empty elements in the stages", fiftyThousand, deep(3)},
        // OpenCV's parser ends a line at a carriage return: the closings are never read.
        {"XML closings behind carriage returns",
         xml + repeat("<a>\r</a>\n", kLimit) + "</opencv_storage>\n", deep(kLimit + 2)},
        {"gzipped XML nested too deep", xmlNest(kLimit), deep(3), "cascade.xml.gz"},
        {"YAML flow nested too deep",
         yaml + "a: " + repeat("[", kLimit) + "1" + repeat("]", kLimit), deep(3)},
        {"YAML block nested too deep", yaml + repeat("a: ", kLimit + 1) + "1\n", deep(3)},
        {"YAML block nested line by line", stairs, deep(kLimit + 3)},
        // After a comma OpenCV reads a flow map's key up to its ':', closing bracket and all.
        {"YAML flow keys that start with a closing bracket",
         yaml + "a: " + repeat("{a: 1, }: ", kLimit) + "1\n", deep(3)},
        // A tag runs up to a space, closing bracket and all.
        {"YAML tags ending in a bracket", yaml + "a: " + repeat("[!a] ", kLimit) + "1\n", deep(3)},
        {"YAML base64 data", yaml + "a: !!binary |\n  AAAA\n",
         "its YAML holds base64 data (!!binary, line 3), which OpenCV's parser reads past the end "
         "of the line"},
        // OpenCV's parser would loop for ever on the '-' after the end of its first document.
        {"YAML going on after its end", yaml + "- a\n...\n- b\n",
         "its YAML goes on after its first collection (line 5), where OpenCV's parser reads "
         "stale text or loops for ever"},
        {"YAML going on after its first collection", yaml.substr(0, 10) + "--- [1]\n----x\n",
         "its YAML goes on after its first collection (line 3), where OpenCV's parser reads "
         "stale text or loops for ever"},
        {"YAML empty key", yaml + "r:\n   a: 1\n   : 2\n",
         "its YAML has an empty key (line 5), where OpenCV's parser reads before the start of its "
         "line"},
        {"YAML empty key in a flow", yaml + "r: {a: 1, : 2}\n",
         "its YAML has an empty key (line 3), where OpenCV's parser reads before the start of its "
         "line"},
        {"JSON nested too deep",
         "{\"a\": " + repeat("[", kLimit) + "1" + repeat("]", kLimit) + "}\n", deep(1)},
        {"JSON nested to the limit",
         "{\"a\": " + repeat("[", kLimit - 1) + "1" + repeat("]", kLimit - 1) + "}\n",
         "it is no cascade (its first node is not a map)"},
        // A key ends at the next quote: its backslash escapes nothing.
        {"JSON keys ending in a backslash",
         "{" + repeat("\"a\\\": {", kLimit) + "\"b\": 1" + repeat("}", kLimit + 1) + "\n", deep(1)},
        {"JSON closings behind carriage returns", "{\"a\": " + repeat("[\r]\n", kLimit) + "1}\n",
         deep(kLimit)},
        {"NUL byte", xml + "<a>1</a>" + std::string(1, '\0') + "\n</opencv_storage>\n",
         "it holds a NUL byte (line 3), after which OpenCV's line reader drops the rest of the "
         "line"},
        // Found by the fuzz target: OpenCV's XML parser follows a null pointer on this one.
        {"NUL bytes in the header", std::string("<?xml vers\0\0\0\0\0\0\0\x1fhade type=\0\0\0", 31),
         "it holds a NUL byte (line 1), after which OpenCV's line reader drops the rest of the "
         "line"},
        {"more than 32 MiB", big,
         "it is " + std::to_string(big.size()) +
             " bytes, more than the 33554432 (32 MiB) a "
             "cascade may have"},
        {"gzipped, unpacking to more than 32 MiB", big,
         "it unpacks to more than 33554432 bytes (32 MiB), more than a cascade may have",
         "cascade.xml.gz"},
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

// A file OpenCV's parser gives up on gets OpenCV's reason, on one line (its messages end in
// a line break, which put a blank line before the command line's usage).
TEST(CascadeCheck, ParseErrorsAreOneLine) {
    TempDir dir;
    const std::string path =
        writeFile(dir, "cascade.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade><stageType>BOOST\n");
    ASSERT_NE(path, "");
    const std::string reason = ofxCvCheckCascadeFile(path);
    const std::string start = "OpenCV cannot parse it: ";
    EXPECT_EQ(reason.substr(0, start.size()), start) << reason;
    EXPECT_GT(reason.size(), start.size()) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_NE(reason.back(), ' ') << reason;
}

class CascadeCheckRefuses : public ::testing::TestWithParam<Crafted> {};

TEST_P(CascadeCheckRefuses, TheCraftedFileWithItsReason) {
    TempDir dir;
    const std::string path = writeFile(dir, GetParam().file, GetParam().text);
    ASSERT_NE(path, "");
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
