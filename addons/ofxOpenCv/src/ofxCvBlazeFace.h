#pragma once
// MediaPipe's BlazeFace face detector, run through OpenCV's dnn module on the colour crops.
// It finds turned, tilted and dim faces that the Haar cascade misses, in a few milliseconds
// per crop whatever its size. Its boxes sit about 15 % lower and 5 % smaller than the
// cascade's on the same face.
//
// The model reads a square RGB picture of S x S (128 for the short-range model, 256 for the
// full-range one), NHWC, scaled to -1..1, and gives for 896 anchors (a 16 x 16 grid with 2
// anchors a cell, then an 8 x 8 grid with 6) a score and 16 regressors: the box's centre and
// size, then six key points.
#include "ofxCvFaceDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <string>
#include <vector>

class ofxCvBlazeFace : public ofxCvFaceDetector {
public:
    static constexpr float kDefaultThreshold = 0.75f;
    // The short-range model in the data folder, as scripts/fetch-blazeface.sh puts it there.
    static constexpr const char* kDefaultModel =
        "blazeface/face_detection_front_128x128_barracuda.onnx";
    // Boxes overlapping the best by more than this are averaged into it, weighted by score.
    static constexpr float kSuppressionOverlap = 0.3f;
    // A crop wider than this many times its height is searched in square windows of its
    // height, spread evenly from edge to edge at most half a side apart: one picture of the
    // whole would shrink a far face below what the model finds. Measured on far faces in wide
    // crops (bench/faces/wide_crop_bench): the squares find them all and take less time than
    // the full-range model on the whole crop, which finds them too, and they share out among
    // the workers.
    static constexpr double kWideCrop = 1.5;

    // What the program can use of a model file: "" for a BlazeFace model (it reads, takes a
    // 1 x S x S x 3 input with S 128 or 256 and gives the four outputs of 896 anchors), else
    // the reason in words. inputSize receives S.
    static std::string checkModel(const std::string& path, int* inputSize = nullptr);

    // Loads the model, resolved through the data-folder rule, with the score threshold. On
    // failure logs the reason and keeps no model, so every search finds nothing.
    bool setup(const std::string& modelFile, float threshold = kDefaultThreshold);
    bool isReady() const override { return inputSize_ > 0; }
    bool usesColor() const override { return true; }
    cv::Size getWindowSize() const override { return cv::Size(); }
    int getInputSize() const { return inputSize_; }
    float getThreshold() const { return threshold_; }

    // Each search's colour crop (its gray image only says whether to search it: none, no
    // search); the window limits are not used. The pictures the model reads of all crops
    // are shared among OpenCV's threads, one net per worker, each net run by its worker alone:
    // every picture gives the same faces on any number of threads.
    void findFaces(const std::vector<ofxCvFaceSearch>& searches,
                   std::vector<std::vector<ofxCvBlob>>& found) override;

    // One box the model gives: in the picture's unit square, and its score (0..1).
    struct Detection {
        cv::Rect2f box;
        float score;
    };
    // The boxes scoring at least threshold, of the model's four outputs (the 16 x 16 grid's
    // scores and regressors, then the 8 x 8 grid's) for an input of side inputSize.
    static void decode(const cv::Mat& scores16, const cv::Mat& scores8, const cv::Mat& boxes16,
                       const cv::Mat& boxes8, int inputSize, float threshold,
                       std::vector<Detection>& out);
    // Weighted non-maximum suppression as MediaPipe does it: from the best score down, the
    // boxes overlapping it by more than kSuppressionOverlap (intersection over union) become
    // one, their coordinates averaged by score, with the best's score.
    static std::vector<Detection> suppress(std::vector<Detection> detections);
    // The square windows a crop of this size is searched in: the whole crop (padded to a
    // square), or, wider than kWideCrop times its height, windows of its height.
    static std::vector<cv::Rect> windowsOf(cv::Size crop);

private:
    struct Worker {
        cv::dnn::Net net;
        cv::Mat picture, input; // the S x S RGB picture, then as floats
        std::vector<cv::Mat> outputs;
    };
    // One window of one crop, and the boxes found in it, in the crop's pixels.
    struct Piece {
        size_t search;
        cv::Rect window;
        std::vector<Detection> found;
    };
    // Runs the model on one window of a crop; false (with OpenCV's reason) when it throws.
    bool run(Worker& worker, const cv::Mat& crop, Piece& piece, std::string& error);
    bool makeWorker(Worker& worker) const;

    int inputSize_ = 0;
    float threshold_ = kDefaultThreshold;
    std::vector<char> model_;              // the file, for each worker's own net
    std::vector<std::string> outputNames_; // in decode's order
    std::vector<Worker> workers_;
    std::vector<Piece> pieces_;
};
