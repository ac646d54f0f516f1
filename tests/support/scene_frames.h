#pragma once
// Whole sensor frames (registered millimetres and RGB) for the frame benchmarks and the frame
// hashes: the demo recording (three people at 1.25, 1.95 and 2.55 m), rooms with 0, 1, 2, 3
// or 5 people, each a person box in the band showing the astronaut photo (faces from about 35
// to 100 pixels), and gray depth scenes turned into millimetres.
#include "face_scene.h"
#include "photos.h"
#include "recording.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace scenes {

struct SensorFrame {
    std::vector<uint16_t> depth; // registered millimetres
    std::vector<uint8_t> rgb;
};

// The depth and colour frames of a recording, paired in order; empty (with the reason) when
// it cannot be read.
inline std::vector<SensorFrame> recordingFrames(const std::string& dir, std::string& error) {
    recording::Reader reader;
    std::vector<SensorFrame> frames;
    if (!reader.open(dir, error)) return frames;
    std::vector<SensorFrame> depth, colour;
    for (const recording::FrameName& f : reader.frames()) {
        SensorFrame s;
        if (f.kind == recording::FrameKind::Depth) {
            if (!reader.readDepth(f, s.depth, error)) return {};
            depth.push_back(std::move(s));
        } else {
            if (!reader.readColour(f, s.rgb, error)) return {};
            colour.push_back(std::move(s));
        }
    }
    for (size_t i = 0; i < std::min(depth.size(), colour.size()); ++i)
        frames.push_back({std::move(depth[i].depth), std::move(colour[i].rgb)});
    if (frames.empty()) error = "no frame pairs in " + dir;
    return frames;
}

// people side by side in the band (1.5 m), over a wall beyond it; 0 shows the photo with
// nobody in the band. boxes, if given, receives where each person stands. False without the
// photo.
inline bool peopleScene(int people, faces::Scene& scene, std::vector<cv::Rect>* boxes = nullptr) {
    scene.depth.setTo(3300); // the wall, out of band
    static const cv::Mat astro = photos::loadRgb(photos::astronaut.file);
    if (astro.empty()) return false;
    const cv::Mat person = astro(photos::astronaut.person);
    if (people == 0) {
        scene.paint(astro, cv::Rect(0, 0, 512, 480), {64, 0});
        return true;
    }
    cv::Size size;
    int y = 0, gap = 0;
    if (people == 1) {
        size = person.size(), y = 10;
    } else if (people == 2) {
        size = cv::Size(260, 362), y = 60, gap = 40;
    } else if (people == 3) {
        size = cv::Size(200, 279), y = 100, gap = 10;
    } else {
        size = cv::Size(118, 165), y = 150, gap = 8;
    }
    int x = people == 1 ? 150 : gap;
    for (int i = 0; i < people; ++i) {
        cv::Mat look;
        cv::resize(person, look, size, 0, 0, cv::INTER_AREA);
        if (i % 2 == 1) cv::flip(look, look, 1);
        const cv::Rect box = scene.person(look, cv::Rect(cv::Point(), size), cv::Point(x, y));
        if (boxes) boxes->push_back(box);
        x += size.width + gap;
    }
    return true;
}

// Messi's photo as one person in the band (his face is small and tilted). False without the
// photo.
inline bool messiScene(faces::Scene& scene) {
    const cv::Mat messi = photos::loadRgb(photos::messi.file);
    if (messi.empty()) return false;
    const cv::Point at(46, 69);
    scene.paint(messi, cv::Rect(0, 0, messi.cols, messi.rows), at);
    scene.band(photos::messi.person + at);
    return true;
}

inline SensorFrame sensorFrame(const faces::Scene& scene) {
    return {scene.depthMillimetres(), scene.rgbBytes()};
}

} // namespace scenes
