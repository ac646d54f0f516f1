#include "ofxCvCascadeCheck.h"

#include "ofxCvCascadeScan.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A cascade as the detector uses it, from either file format.
struct Rect {
    long x = 0, y = 0, w = 0, h = 0;
};
struct Feature {
    std::vector<Rect> rects; // Haar: one to three; LBP: the block's first cell
    bool tilted = false;
};
struct Node {
    long feature = 0, left = 0, right = 0; // a child > 0 is a node, <= 0 is leaf -child
};
struct Tree {
    std::vector<Node> nodes;
    long leaves = 0;
};
struct Cascade {
    bool lbp = false;
    long width = 0, height = 0;
    long categories = 0;
    std::vector<Feature> features;
    std::vector<std::vector<Tree>> stages;
};

// The reason a check failed; empty while all is well.
struct Problem {
    std::string reason;
    explicit operator bool() const { return !reason.empty(); }
};

bool isWhole(const cv::FileNode& n, long& value) {
    if (n.isInt()) {
        value = static_cast<int>(n);
        return true;
    }
    if (n.isReal()) {
        const double d = static_cast<double>(n);
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9) {
            value = static_cast<long>(d);
            return true;
        }
    }
    return false;
}

bool isNumber(const cv::FileNode& n) {
    return (n.isInt() || n.isReal()) && std::isfinite(static_cast<double>(n));
}

// The elements of a list as OpenCV's loader walks them (with its iterator, which takes a
// single value for a list of one).
std::vector<cv::FileNode> items(const cv::FileNode& n) {
    std::vector<cv::FileNode> out;
    for (cv::FileNodeIterator it = n.begin(); it != n.end(); ++it)
        out.push_back(*it);
    return out;
}

std::string where(const char* what, std::size_t i) {
    return std::string(what) + " " + std::to_string(i);
}

// A rectangle "x y w h weight" (Haar) or "x y w h" (LBP).
bool readRect(const cv::FileNode& n, std::size_t numbers, Rect& r) {
    if (!n.isSeq() || n.size() != numbers) return false;
    long v[4];
    for (int i = 0; i < 4; ++i)
        if (!isWhole(n[i], v[i])) return false;
    if (numbers == 5 && !isNumber(n[4])) return false;
    r = {v[0], v[1], v[2], v[3]};
    return true;
}

// A Haar feature: its rectangles and, if given, its tilt. `name` says which feature in the
// reason, `noRects` how it goes on when the rectangles are missing.
Problem readHaarFeature(const cv::FileNode& f, const std::string& name, const char* noRects,
                        Feature& feature) {
    const cv::FileNode rects = f["rects"];
    if (!rects.isSeq()) return {name + noRects};
    for (std::size_t k = 0; k < rects.size(); ++k) {
        Rect r;
        if (!readRect(rects[static_cast<int>(k)], 5, r))
            return {name + "'s " + where("rectangle", k) + " is not five numbers"};
        feature.rects.push_back(r);
    }
    long tilted = 0;
    const cv::FileNode tilt = f["tilted"];
    if (!tilt.empty() && !isWhole(tilt, tilted)) return {name + "'s tilt is not a number"};
    feature.tilted = tilted != 0;
    return {};
}

Problem readCurrent(const cv::FileNode& root, Cascade& c) {
    if (static_cast<std::string>(root["stageType"]) != "BOOST")
        return {"its stage type is not BOOST"};
    const std::string type = root["featureType"];
    if (type != "HAAR" && type != "LBP")
        return {"its feature type '" + type + "' is neither HAAR nor LBP"};
    c.lbp = type == "LBP";
    if (!isWhole(root["width"], c.width) || !isWhole(root["height"], c.height))
        return {"its window size is missing"};
    const cv::FileNode params = root["featureParams"];
    if (!params.isMap() || !isWhole(params["maxCatCount"], c.categories) || c.categories < 0)
        return {"its feature parameters are missing"};

    const cv::FileNode features = root["features"];
    if (!features.isSeq()) return {"it has no feature list"};
    for (std::size_t i = 0; i < features.size(); ++i) {
        const cv::FileNode f = features[static_cast<int>(i)];
        Feature feature;
        if (c.lbp) {
            Rect r;
            if (!readRect(f["rect"], 4, r)) return {where("feature", i) + " has no rectangle"};
            feature.rects.push_back(r);
        } else if (const Problem p =
                       readHaarFeature(f, where("feature", i), " has no rectangles", feature)) {
            return p;
        }
        c.features.push_back(feature);
    }

    // A node is left, right, feature, then one threshold or, with categories, the subset's
    // 32-bit words.
    const long subsetWords = (c.categories + 31) / 32;
    const std::size_t nodeStep = static_cast<std::size_t>(3 + (c.categories > 0 ? subsetWords : 1));
    const cv::FileNode stages = root["stages"];
    if (!stages.isSeq()) return {"it has no stages"};
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const cv::FileNode stage = stages[static_cast<int>(s)];
        if (!isNumber(stage["stageThreshold"])) return {where("stage", s) + " has no threshold"};
        const cv::FileNode weak = stage["weakClassifiers"];
        if (!weak.isSeq()) return {where("stage", s) + " has no classifiers"};
        std::vector<Tree> trees;
        for (std::size_t t = 0; t < weak.size(); ++t) {
            const std::string at = where("stage", s) + ", " + where("tree", t);
            const cv::FileNode internal = weak[static_cast<int>(t)]["internalNodes"];
            const cv::FileNode leaves = weak[static_cast<int>(t)]["leafValues"];
            if (internal.empty() || leaves.empty() || internal.isMap() || leaves.isMap())
                return {at + " has no nodes or leaves"};
            const std::vector<cv::FileNode> numbers = items(internal);
            if (numbers.size() % nodeStep != 0)
                return {at + ": its nodes are not " + std::to_string(nodeStep) + " numbers each"};
            Tree tree;
            for (std::size_t k = 0; k + nodeStep <= numbers.size(); k += nodeStep) {
                Node node;
                if (!isWhole(numbers[k], node.left) || !isWhole(numbers[k + 1], node.right) ||
                    !isWhole(numbers[k + 2], node.feature))
                    return {at + ": a node's indices are not whole numbers"};
                for (std::size_t j = 3; j < nodeStep; ++j)
                    if (!isNumber(numbers[k + j]))
                        return {at + ": a node's threshold is not a number"};
                tree.nodes.push_back(node);
            }
            const std::vector<cv::FileNode> leafValues = items(leaves);
            for (const cv::FileNode& leaf : leafValues)
                if (!isNumber(leaf)) return {at + ": a leaf is not a number"};
            tree.leaves = static_cast<long>(leafValues.size());
            trees.push_back(tree);
        }
        c.stages.push_back(trees);
    }
    return {};
}

// The old format (OpenCV 1's haartraining), which OpenCV converts when it loads it: per tree
// a list of nodes, each with its feature inline and, on either side, a leaf value or the
// index of another node of the tree.
Problem readOld(const cv::FileNode& root, Cascade& c) {
    const cv::FileNode size = root["size"];
    if (!size.isSeq() || size.size() != 2 || !isWhole(size[0], c.width) ||
        !isWhole(size[1], c.height))
        return {"it is no cascade (neither a window size nor a stage type)"};
    const cv::FileNode stages = root["stages"];
    if (!stages.isSeq()) return {"it has no stages"};
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const cv::FileNode stage = stages[static_cast<int>(s)];
        if (!isNumber(stage["stage_threshold"])) return {where("stage", s) + " has no threshold"};
        const cv::FileNode trees = stage["trees"];
        if (!trees.isSeq()) return {where("stage", s) + " has no trees"};
        std::vector<Tree> converted;
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::string at = where("stage", s) + ", " + where("tree", t);
            const cv::FileNode nodes = trees[static_cast<int>(t)];
            if (!nodes.isSeq()) return {at + " has no nodes"};
            Tree tree;
            for (std::size_t n = 0; n < nodes.size(); ++n) {
                const cv::FileNode node = nodes[static_cast<int>(n)];
                Feature feature;
                if (const Problem p = readHaarFeature(node["feature"], at + ", " + where("node", n),
                                                      " has no feature", feature))
                    return p;
                if (!isNumber(node["threshold"]))
                    return {at + ", " + where("node", n) + " has no threshold"};
                Node converted_node;
                converted_node.feature = static_cast<long>(c.features.size());
                c.features.push_back(feature);
                for (const char* side : {"left", "right"}) {
                    long& child = side[0] == 'l' ? converted_node.left : converted_node.right;
                    const cv::FileNode value = node[std::string(side) + "_val"];
                    if (!value.empty()) {
                        if (!isNumber(value))
                            return {at + ", " + where("node", n) + "'s leaf is not a number"};
                        child = -tree.leaves++;
                    } else if (!isWhole(node[std::string(side) + "_node"], child)) {
                        return {at + ", " + where("node", n) + " has no " + side + " side"};
                    }
                }
                tree.nodes.push_back(converted_node);
            }
            converted.push_back(tree);
        }
        c.stages.push_back(converted);
    }
    return {};
}

std::string rectText(const Rect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + ")";
}

// What the detector does with the values, checked against its tables and its window.
Problem validate(const Cascade& c) {
    // OpenCV's own limit on the window; above it, offsets into the integral image overflow.
    if (c.width < 1 || c.height < 1 || c.width > 1000000 || c.height > 1000000)
        return {"its window " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                " is not a size"};
    const std::string window = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.lbp) {
        // Each node tests an 8-bit code against a subset of 32-bit words: 256 codes need 8.
        if ((c.categories + 31) / 32 < 8)
            return {"its " + std::to_string(c.categories) +
                    " categories are too few for LBP's 256 codes"};
    } else if (c.categories != 0) {
        return {"its Haar features are split by categories, which the detector reads as codes "
                "beyond its subsets"};
    }
    if (c.features.empty()) return {"it has no features"};
    for (std::size_t i = 0; i < c.features.size(); ++i) {
        const Feature& f = c.features[i];
        if (!c.lbp && (f.rects.empty() || f.rects.size() > 3))
            return {where("feature", i) + " has " + std::to_string(f.rects.size()) +
                    " rectangles (one to three)"};
        for (std::size_t k = 0; k < f.rects.size(); ++k) {
            const Rect& r = f.rects[k];
            bool inside = r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0;
            if (c.lbp) {
                // A block of 3 x 3 cells of w x h from (x, y).
                inside = inside && r.x + 3 * r.w <= c.width && r.y + 3 * r.h <= c.height;
            } else if (f.tilted) {
                // Turned by 45 degrees: corners (x, y), (x + w, y + w), (x - h, y + h) and
                // (x + w - h, y + w + h).
                inside =
                    inside && r.x - r.h >= 0 && r.x + r.w <= c.width && r.y + r.w + r.h <= c.height;
            } else {
                inside = inside && r.x + r.w <= c.width && r.y + r.h <= c.height;
            }
            if (!inside)
                return {where("feature", i) + "'s " + where(c.lbp ? "block" : "rectangle", k) +
                        " " + rectText(r) + (f.tilted ? ", tilted," : "") +
                        " reaches outside the " + window + " window"};
        }
    }
    if (c.stages.empty()) return {"it has no stages"};
    const long features = static_cast<long>(c.features.size());
    for (std::size_t s = 0; s < c.stages.size(); ++s) {
        if (c.stages[s].empty()) return {where("stage", s) + " has no trees"};
        for (std::size_t t = 0; t < c.stages[s].size(); ++t) {
            const Tree& tree = c.stages[s][t];
            const std::string at = where("stage", s) + ", " + where("tree", t);
            const long nodes = static_cast<long>(tree.nodes.size());
            if (nodes == 0) return {at + " has no nodes"};
            // The detector steps through the leaves as if each tree had one more than nodes.
            if (tree.leaves != nodes + 1)
                return {at + " has " + std::to_string(tree.leaves) + " leaves for " +
                        std::to_string(nodes) + " nodes (one more than its nodes)"};
            for (long n = 0; n < nodes; ++n) {
                const Node& node = tree.nodes[static_cast<std::size_t>(n)];
                if (node.feature < 0 || node.feature >= features)
                    return {at + ", node " + std::to_string(n) + " names feature " +
                            std::to_string(node.feature) + " of " + std::to_string(features)};
                for (const long child : {node.left, node.right}) {
                    // A node further down the tree (a child at or above its parent would loop
                    // for ever), or a leaf of this tree.
                    if (child > 0 ? (child <= n || child >= nodes) : (-child >= tree.leaves))
                        return {at + ", node " + std::to_string(n) + " leads to " +
                                (child > 0 ? "node " + std::to_string(child)
                                           : "leaf " + std::to_string(-child)) +
                                ", outside its tree"};
                }
            }
        }
    }
    return {};
}

} // namespace

std::string ofxCvCheckCascadeFile(const std::string& path) {
    // Nesting that would exhaust the parser's stack is refused before the parser runs.
    if (std::string reason = ofxCvScanCascadeFile(path); !reason.empty()) return reason;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (!fs.isOpened()) return "OpenCV cannot read it as XML, YAML or JSON";
        const cv::FileNode root = fs.getFirstTopLevelNode();
        if (!root.isMap()) return "it is no cascade (its first node is not a map)";
        Cascade cascade;
        const Problem read =
            root["stageType"].empty() ? readOld(root, cascade) : readCurrent(root, cascade);
        if (read) return read.reason;
        return validate(cascade).reason;
    } catch (const cv::Exception& e) {
        // OpenCV's messages may span lines and end in one; the reason stays one line.
        std::string text = e.msg;
        std::replace(text.begin(), text.end(), '\n', ' ');
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return "OpenCV cannot parse it: " + text;
    }
}
