#pragma once
// The real photos the face tests and benchmarks use (brought by scripts/fetch-photos.sh) and
// where their faces lie, judged by eye, in each photo's own pixel coordinates.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

namespace photos {

inline std::string dir() {
    return KF_PHOTO_DIR;
}
inline std::string path(const std::string& name) {
    return dir() + "/" + name;
}

// RGB, as the sensor delivers colour; empty when the photo is not there.
inline cv::Mat loadRgb(const std::string& name) {
    cv::Mat bgr = cv::imread(path(name), cv::IMREAD_COLOR);
    if (bgr.empty()) return bgr;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

inline cv::Mat loadGray(const std::string& name) {
    cv::Mat rgb = loadRgb(name);
    if (rgb.empty()) return rgb;
    cv::Mat gray;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    return gray;
}

inline const char* missingMessage() {
    return "face photos missing in " KF_PHOTO_DIR ": run scripts/fetch-photos.sh";
}

struct FacePhoto {
    const char* file;
    cv::Rect face;   // the face, forehead to chin, by eye
    cv::Rect person; // a person-sized box around her or him, as a depth blob would give it
};

// Eileen Collins, NASA portrait (public domain), 512 x 512. The person box keeps the blob
// under the tracker's largest blob area.
inline const FacePhoto astronaut{"astronaut.png", {175, 70, 100, 105}, {30, 10, 330, 460}};
// Lionel Messi kicking, 548 x 342 (the face is small and tilted).
inline const FacePhoto messi{"messi5.jpg", {215, 80, 50, 50}, {60, 50, 400, 290}};

// A found rectangle is that face when its centre lies inside the face box and its width is
// between half and twice the box's.
inline bool isFace(const cv::Rect& found, const cv::Rect& face) {
    const cv::Point centre(found.x + found.width / 2, found.y + found.height / 2);
    return face.contains(centre) && found.width * 2 >= face.width && found.width <= face.width * 2;
}

} // namespace photos
