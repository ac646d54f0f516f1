#pragma once
// Synthetic sensor frames for the tracker's mask and blob step: a far wall and floor out of
// band, a few people in band, a too-near object, per-pixel sensor noise and patches without a
// reading (gray 0), like the depth images of a room with people in it.
#include "ofApp.h"
#include "ofxOpenCv.h"

#include <opencv2/imgproc.hpp>

#include <vector>

struct SceneFrame {
    std::vector<unsigned char> depth;  // 640 x 480 gray, near is white
    std::vector<uint16_t> millimetres; // the same as the sensor's registered millimetres
    std::vector<unsigned char> rgb;    // 640 x 480 x 3
};

// Millimetres that the sensor connection's lookup table turns into exactly these gray levels
// (the nearest reading of each level; gray 0 becomes "no reading").
inline std::vector<uint16_t> millimetresForGray(const std::vector<unsigned char>& gray) {
    static const std::vector<uint16_t> nearest = [] {
        const ofxKinectDepthTable table; // only its lookup table
        std::vector<uint16_t> n(256, 0);
        for (int d = ofxKinectDepthTable::maxMillimetres; d >= 1; --d)
            n[table.gray(static_cast<uint16_t>(d))] = static_cast<uint16_t>(d);
        n[0] = 0;
        return n;
    }();
    std::vector<uint16_t> mm(gray.size());
    for (size_t i = 0; i < gray.size(); ++i)
        mm[i] = nearest[gray[i]];
    return mm;
}

inline SceneFrame makeSceneFrame(int index) {
    constexpr int w = 640, h = 480;
    cv::Mat depth(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) // wall at 40, floor rising towards the sensor (out of band)
        depth.row(y).setTo(y < 300 ? 40 : 40 + (y - 300) / 5);
    const int shift = (index % 8) * 3;
    struct Person {
        int x, y, gray;
    };
    const Person people[] = {{150 + shift, 240, 120}, {330 - shift, 220, 170}, {500, 260, 210}};
    for (const Person& p : people) {
        cv::ellipse(depth, {p.x, p.y}, {45, 110}, 0, 0, 360, p.gray, cv::FILLED); // body
        cv::circle(depth, {p.x, p.y - 132}, 28, p.gray + 8, cv::FILLED);          // head
        cv::rectangle(depth, {p.x - 70, p.y - 60}, {p.x + 70, p.y - 40}, p.gray - 5,
                      cv::FILLED); // arms
    }
    cv::rectangle(depth, {20, 20}, {90, 120}, 245, cv::FILLED); // too near
    cv::RNG rng(static_cast<uint64_t>(1234 + index));
    cv::Mat noise(h, w, CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, 2.5);
    cv::Mat noisy;
    depth.convertTo(noisy, CV_16SC1);
    noisy += noise;
    noisy.convertTo(depth, CV_8UC1); // saturating
    for (int i = 0; i < 60; ++i) {   // shadows and speckle without a reading
        const int x = rng.uniform(0, w), y = rng.uniform(0, h);
        cv::circle(depth, {x, y}, rng.uniform(1, 6), 0, cv::FILLED);
    }
    for (const Person& p : people) // shadow beside each person
        cv::rectangle(depth, {p.x + 46, p.y - 80}, {p.x + 52, p.y + 100}, 0, cv::FILLED);

    SceneFrame f;
    f.depth.assign(depth.data, depth.data + w * h);
    f.millimetres = millimetresForGray(f.depth);
    cv::Mat rgb(h, w, CV_8UC3);
    rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
    f.rgb.assign(rgb.data, rgb.data + w * h * 3);
    return f;
}

// The application's tracker without a sensor: the images and numbers as its setup leaves
// them, each frame handed straight to its mask and blob step.
struct SceneTracker {
    ofApp app{};

    SceneTracker() {
        constexpr int w = ofApp::kImageWidth, h = ofApp::kImageHeight;
        app.cameraGray.allocate(w, h);
        app.cameraImage.allocate(w, h);
        app.depthImage.allocate(w, h);
        app.nearMask.allocate(w, h);
        app.farMask.allocate(w, h);
        app.nearThreshold = ofApp::kNearThreshold;
        app.farThreshold = ofApp::kFarThreshold;
        app.minBlobArea = ofApp::kMinBlobArea;
        app.maxBlobArea = ofApp::kMaxBlobArea;
        app.maxBlobs = ofApp::kMaxBlobs;
    }

    int step(const SceneFrame& f) {
        app.findBlobs(f.millimetres.data(), f.rgb.data());
        return app.blobFinder.nBlobs;
    }
    ofxCvGrayscaleImage& mask() { return app.depthImage; }
};
