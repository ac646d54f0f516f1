#include "ofxCvBlazeFace.h"

#include "ofxCvFileCheck.h"

#include "ofLog.h"
#include "ofUtils.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {
const char* const kModule = "ofxCvBlazeFace";
constexpr int kInputSizes[] = {128, 256};
// The four outputs by shape, in decode's order: the 16 x 16 grid's scores (2 anchors a cell),
// the 8 x 8 grid's (6 a cell), then their regressors.
constexpr int kOutputShapes[4][3] = {{1, 512, 1}, {1, 384, 1}, {1, 512, 16}, {1, 384, 16}};
constexpr int kRegressors = 16;

// OpenCV logs its own lines about a model it cannot import or run; the caller says why in
// one line instead.
class QuietOpenCv {
public:
    QuietOpenCv() : level_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~QuietOpenCv() { cv::utils::logging::setLogLevel(level_); }
    QuietOpenCv(const QuietOpenCv&) = delete;
    QuietOpenCv& operator=(const QuietOpenCv&) = delete;

private:
    cv::utils::logging::LogLevel level_;
};

bool readFile(const std::string& path, std::vector<char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

cv::dnn::Net netOf(const std::vector<char>& model) {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.data(), model.size());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

bool hasShape(const cv::Mat& m, const int (&shape)[3]) {
    if (m.dims != 3 || m.type() != CV_32F) return false;
    for (int d = 0; d < 3; ++d)
        if (m.size[d] != shape[d]) return false;
    return true;
}

// Runs the net once on a blank picture of side size: the names of its outputs in decode's
// order when it takes that picture and gives the four outputs, else none.
std::vector<std::string> outputsAt(cv::dnn::Net& net, int size) {
    const int dims[] = {1, size, size, 3};
    const cv::Mat blank(4, dims, CV_32F, cv::Scalar(0));
    std::vector<std::string> names = net.getUnconnectedOutLayersNames();
    std::vector<cv::Mat> outputs;
    try {
        net.setInput(blank);
        net.forward(outputs, names);
    } catch (const cv::Exception&) {
        return {};
    }
    if (outputs.size() != 4) return {};
    std::vector<std::string> ordered;
    for (const auto& shape : kOutputShapes) {
        int which = -1;
        for (size_t i = 0; i < outputs.size(); ++i)
            if (hasShape(outputs[i], shape)) which = which < 0 ? static_cast<int>(i) : -2;
        if (which < 0) return {}; // missing, or two of one shape: no telling them apart
        ordered.push_back(names[static_cast<size_t>(which)]);
    }
    return ordered;
}

// The model in path read and tried: "" with its bytes, its input size and its outputs'
// names, or the reason it cannot be used.
std::string examine(const std::string& path, std::vector<char>& bytes, int& inputSize,
                    std::vector<std::string>& names) {
    if (const std::string reason = ofxCvUnloadableFile(path); !reason.empty()) return reason;
    if (!readFile(path, bytes)) return "it cannot be read";
    const QuietOpenCv quiet;
    cv::dnn::Net net;
    try {
        net = netOf(bytes);
    } catch (const cv::Exception& e) {
        return "it is not a model OpenCV reads: " + e.err;
    }
    if (net.empty()) return "it is not a model OpenCV reads";
    for (int size : kInputSizes) {
        names = outputsAt(net, size);
        if (!names.empty()) {
            inputSize = size;
            return "";
        }
    }
    return "it is not a BlazeFace model: it takes no 1 x 128 x 128 x 3 or 1 x 256 x 256 x 3 "
           "picture, or gives no scores and boxes of 896 anchors";
}

float overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float common = (a & b).area();
    const float both = a.area() + b.area() - common;
    return both > 0 ? common / both : 0;
}

// As the Haar finder orders its objects: largest area first, equal areas top to bottom, then
// left to right.
void toBlobs(const std::vector<cv::Rect>& rects, std::vector<ofxCvBlob>& out) {
    out.clear();
    for (const cv::Rect& r : rects) {
        ofxCvBlob blob;
        const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
        const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
        blob.area = w * h;
        blob.length = 2 * (w + h);
        blob.boundingRect = ofRectangle(x, y, w, h);
        blob.centroid = ofPoint(x + w / 2, y + h / 2);
        blob.pts = {ofPoint(x, y), ofPoint(x + w, y), ofPoint(x + w, y + h), ofPoint(x, y + h)};
        blob.nPts = 4;
        out.push_back(std::move(blob));
    }
    std::sort(out.begin(), out.end(), [](const ofxCvBlob& a, const ofxCvBlob& b) {
        const ofRectangle &p = a.boundingRect, &q = b.boundingRect;
        const float pa = p.width * p.height, qa = q.width * q.height;
        if (pa != qa) return pa > qa;
        return std::tie(p.y, p.x, p.width) < std::tie(q.y, q.x, q.width);
    });
}
} // namespace

std::string ofxCvBlazeFace::checkModel(const std::string& path, int* inputSize) {
    std::vector<char> bytes;
    std::vector<std::string> names;
    int size = 0;
    const std::string reason = examine(path, bytes, size, names);
    if (inputSize) *inputSize = size;
    return reason;
}

bool ofxCvBlazeFace::setup(const std::string& modelFile, float threshold) {
    inputSize_ = 0;
    workers_.clear();
    model_.clear();
    threshold_ = threshold;
    const std::string path = ofToDataPath(modelFile);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    absolute = (ec ? fs::path(path) : absolute).lexically_normal();
    int size = 0;
    const std::string reason = examine(absolute.string(), model_, size, outputNames_);
    if (!reason.empty()) {
        ofLogError(kModule) << "setup(): couldn't load the face model \"" << absolute.string()
                            << "\": " << reason;
        model_.clear();
        return false;
    }
    workers_.resize(1);
    if (!makeWorker(workers_[0])) {
        workers_.clear();
        model_.clear();
        return false;
    }
    inputSize_ = size;
    return true;
}

bool ofxCvBlazeFace::makeWorker(Worker& worker) const {
    try {
        const QuietOpenCv quiet;
        worker.net = netOf(model_);
    } catch (const cv::Exception& e) {
        ofLogError(kModule) << "the face model does not load again: " << e.err;
        return false;
    }
    return !worker.net.empty();
}

std::vector<cv::Rect> ofxCvBlazeFace::windowsOf(cv::Size crop) {
    if (crop.width <= 0 || crop.height <= 0) return {};
    if (crop.width <= kWideCrop * crop.height) return {cv::Rect(cv::Point(), crop)};
    // Squares of the crop's height from edge to edge, evenly spread, at most half a side apart.
    const int side = crop.height, step = std::max(side / 2, 1);
    const int travel = crop.width - side, gaps = (travel + step - 1) / step;
    std::vector<cv::Rect> windows;
    for (int i = 0; i <= gaps; ++i)
        windows.emplace_back(cvRound(double(travel) * i / gaps), 0, side, side);
    return windows;
}

void ofxCvBlazeFace::decode(const cv::Mat& scores16, const cv::Mat& scores8, const cv::Mat& boxes16,
                            const cv::Mat& boxes8, int inputSize, float threshold,
                            std::vector<Detection>& out) {
    out.clear();
    const float side = static_cast<float>(inputSize);
    const auto grid = [&](const cv::Mat& scores, const cv::Mat& boxes, int cells, int perCell) {
        const float* s = scores.ptr<float>();
        const float* r = boxes.ptr<float>();
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int a = 0; a < perCell; ++a) {
                    const int k = (y * cells + x) * perCell + a;
                    const float raw = std::min(std::max(s[k], -100.f), 100.f);
                    const float score = 1.f / (1.f + std::exp(-raw));
                    if (!(score >= threshold)) continue;
                    const float* q = r + static_cast<ptrdiff_t>(k) * kRegressors;
                    const float cx =
                        (static_cast<float>(x) + 0.5f) / static_cast<float>(cells) + q[0] / side;
                    const float cy =
                        (static_cast<float>(y) + 0.5f) / static_cast<float>(cells) + q[1] / side;
                    const float w = q[2] / side, h = q[3] / side;
                    out.push_back({cv::Rect2f(cx - w / 2, cy - h / 2, w, h), score});
                }
    };
    grid(scores16, boxes16, 16, 2);
    grid(scores8, boxes8, 8, 6);
}

std::vector<ofxCvBlazeFace::Detection> ofxCvBlazeFace::suppress(std::vector<Detection> detections) {
    // Best first; equal scores keep the order they came in, so that the result is the same
    // on every run.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> kept;
    std::vector<Detection> rest;
    while (!detections.empty()) {
        const Detection best = detections.front();
        double weight = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        rest.clear();
        for (const Detection& d : detections) {
            if (overlap(best.box, d.box) > kSuppressionOverlap) {
                const double s = d.score;
                weight += s;
                x0 += s * d.box.x;
                y0 += s * d.box.y;
                x1 += s * (d.box.x + d.box.width);
                y1 += s * (d.box.y + d.box.height);
            } else {
                rest.push_back(d);
            }
        }
        if (weight > 0) {
            const auto f = [](double v) { return static_cast<float>(v); };
            kept.push_back({cv::Rect2f(f(x0 / weight), f(y0 / weight), f((x1 - x0) / weight),
                                       f((y1 - y0) / weight)),
                            best.score});
        } else {
            kept.push_back(best); // a box of no area overlaps nothing, not even itself
            rest.erase(rest.begin());
        }
        detections.swap(rest);
    }
    return kept;
}

bool ofxCvBlazeFace::run(Worker& worker, const cv::Mat& crop, Piece& piece, std::string& error) {
    const int size = inputSize_;
    const cv::Rect& window = piece.window;
    const int side = std::max(window.width, window.height);
    // Padded with black on the bottom and the right to a square, then brought to the model's
    // side: the window shrunk (by area) or enlarged into the picture's top-left corner.
    const cv::Size scaled(std::max(1, cvRound(double(window.width) * size / side)),
                          std::max(1, cvRound(double(window.height) * size / side)));
    worker.picture.create(size, size, CV_8UC3);
    worker.picture.setTo(cv::Scalar::all(0));
    cv::Mat corner = worker.picture(cv::Rect(cv::Point(), scaled));
    cv::resize(crop(window), corner, scaled, 0, 0, side > size ? cv::INTER_AREA : cv::INTER_LINEAR);
    worker.picture.convertTo(worker.input, CV_32F, 1 / 127.5, -1);
    const int dims[] = {1, size, size, 3};
    try {
        worker.net.setInput(cv::Mat(4, dims, CV_32F, worker.input.data));
        worker.net.forward(worker.outputs, outputNames_);
    } catch (const cv::Exception& e) {
        error = e.err;
        return false;
    }
    decode(worker.outputs[0], worker.outputs[1], worker.outputs[2], worker.outputs[3], size,
           threshold_, piece.found);
    // From the picture's unit square to the crop's pixels.
    const float fx = static_cast<float>(size) * static_cast<float>(window.width) /
                     static_cast<float>(scaled.width);
    const float fy = static_cast<float>(size) * static_cast<float>(window.height) /
                     static_cast<float>(scaled.height);
    for (Detection& d : piece.found)
        d.box = cv::Rect2f(static_cast<float>(window.x) + d.box.x * fx,
                           static_cast<float>(window.y) + d.box.y * fy, d.box.width * fx,
                           d.box.height * fy);
    return true;
}

void ofxCvBlazeFace::findFaces(const std::vector<ofxCvFaceSearch>& searches,
                               std::vector<std::vector<ofxCvBlob>>& found) {
    found.resize(searches.size());
    for (std::vector<ofxCvBlob>& f : found)
        f.clear();
    if (!isReady()) return;

    pieces_.clear();
    for (size_t i = 0; i < searches.size(); ++i) {
        const ofxCvFaceSearch& s = searches[i];
        if (s.image == nullptr || !s.image->bAllocated || s.color.empty() ||
            s.color.type() != CV_8UC3)
            continue;
        for (const cv::Rect& w : windowsOf(s.color.size()))
            pieces_.push_back({i, w, {}});
    }
    if (pieces_.empty()) return;

    // One worker per thread, each with its own net (a net's forward keeps its state in the
    // net), taking every so many pictures. Inside this loop OpenCV runs each forward's own
    // parallel loops serially, so every picture is worked out the same way on any number of
    // threads.
    const size_t workers =
        std::min(static_cast<size_t>(std::max(cv::getNumThreads(), 1)), pieces_.size());
    while (workers_.size() < workers) {
        workers_.emplace_back();
        if (!makeWorker(workers_.back())) {
            workers_.pop_back();
            break;
        }
    }
    const size_t used = std::min(workers, workers_.size());
    std::vector<std::string> errors(used);
    cv::parallel_for_(cv::Range(0, static_cast<int>(used)), [&](const cv::Range& r) {
        for (int w = r.start; w < r.end; ++w) {
            const size_t wi = static_cast<size_t>(w);
            for (size_t k = wi; k < pieces_.size() && errors[wi].empty(); k += used)
                run(workers_[wi], searches[pieces_[k].search].color, pieces_[k], errors[wi]);
        }
    });
    for (const std::string& e : errors)
        if (!e.empty()) {
            ofLogError(kModule) << "findFaces(): the model failed, dropped: " << e;
            inputSize_ = 0;
            workers_.clear();
            return;
        }

    // Each crop's boxes of all its windows, as one list, suppressed together.
    std::vector<Detection> boxes;
    std::vector<cv::Rect> rects;
    for (size_t p = 0; p < pieces_.size();) {
        const size_t search = pieces_[p].search;
        boxes.clear();
        for (; p < pieces_.size() && pieces_[p].search == search; ++p)
            boxes.insert(boxes.end(), pieces_[p].found.begin(), pieces_[p].found.end());
        const cv::Rect2f whole(0, 0, static_cast<float>(searches[search].color.cols),
                               static_cast<float>(searches[search].color.rows));
        rects.clear();
        for (const Detection& d : suppress(boxes)) {
            const cv::Rect2f in = d.box & whole;
            const cv::Rect r(cvRound(in.x), cvRound(in.y), cvRound(in.width), cvRound(in.height));
            if (r.width > 0 && r.height > 0) rects.push_back(r);
        }
        toBlobs(rects, found[search]);
    }
}
