// Composes the bundled demo recording: a room with three people (the public-domain NASA
// portrait of Eileen Collins at three distances) standing in the tracked band, a desk nearer
// than it, a wall beyond it, sensor noise and holes. Depth is registered: each person's depth
// region is exactly where they appear in the colour image.
//
//   make_demo_scene --photo astronaut.png --out DIR [--frames 60] [--cascade FILE]
//
// With --cascade, every frame is checked the way the program looks for faces (band mask,
// blobs, crop of the gray image, equalised Haar search), with the program's own band, blob
// limits and detector settings: each person's blob must hold a face, or nothing is written
// and the exit status is 1.
//
// Next to the frames it writes faces.txt, where the scene puts each person in each frame:
// the person's bounding box in the colour image, the face's square in it and the face's
// distance.
#include "appConstants.h"
#include "ofxCvHaarFinder.h"
#include "ofxKinectDepthTable.h"
#include "recording.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int W = recording::kWidth;
constexpr int H = recording::kHeight;
constexpr double kPi = 3.14159265358979323846;
constexpr int kWallMm = 3300;
constexpr int kDeskMm = 650;
constexpr int kDeskTop = 412; // first row of the desk edge in front of everyone
// The face in the 512 x 512 portrait: the square a frontal-face detector reports on it.
const cv::Rect kPortraitFace(175, 64, 99, 99);

// Where the scene put one person in one frame (colour image pixels).
struct Placement {
    cv::Rect box;   // the silhouette's bounding box above the desk
    cv::Rect face;  // the face's square
    int faceMm = 0; // the face's distance at the square's centre, before sensor noise
};

struct Person {
    double distanceMm; // mean distance
    int centreX;       // mean centre column of the silhouette
    int bottomY;       // row of the silhouette's lowest point
    bool mirrored;
    cv::Scalar tint; // per-channel gain (B, G, R) for some variety between copies
    double swayPx, swayPeriod, swayPhase;
    double nodPx;
    double depthSwayMm;
};

// Rough outline of the portrait (512 x 512 photo coordinates): head, helmet ring, shoulders,
// leaving out the helmet held in front at the lower right.
cv::Mat roughOutline() {
    cv::Mat m(512, 512, CV_8U, cv::Scalar(0));
    cv::ellipse(m, {226, 100}, {78, 92}, 0, 0, 360, 255, cv::FILLED);
    cv::ellipse(m, {208, 222}, {102, 76}, -8, 0, 360, 255, cv::FILLED);
    std::vector<cv::Point> torso{{108, 250}, {300, 250}, {350, 300}, {360, 345},
                                 {285, 350}, {280, 512}, {18, 512},  {28, 300}};
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{torso}, 255);
    return m;
}

// The person's silhouette in the portrait: GrabCut seeded with the rough outline (outside it
// is background, its core is surely the person).
cv::Mat portraitMask(const cv::Mat& photo) {
    const cv::Mat rough = roughOutline();
    cv::Mat core;
    cv::erode(rough, core, cv::getStructuringElement(cv::MORPH_ELLIPSE, {41, 41}));
    cv::Mat mask(photo.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    mask.setTo(cv::GC_PR_FGD, rough);
    mask.setTo(cv::GC_FGD, core);
    cv::Mat bgModel, fgModel;
    cv::grabCut(photo, mask, cv::Rect(), bgModel, fgModel, 5, cv::GC_INIT_WITH_MASK);
    cv::Mat sil = ((mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD)) & rough;
    // Keep the largest piece and close small gaps.
    cv::morphologyEx(sil, sil, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9}));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(sil.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::size_t best = 0;
    for (std::size_t i = 1; i < contours.size(); ++i)
        if (cv::contourArea(contours[i]) > cv::contourArea(contours[best])) best = i;
    cv::Mat out(photo.size(), CV_8U, cv::Scalar(0));
    if (!contours.empty()) cv::drawContours(out, contours, int(best), 255, cv::FILLED);
    return out;
}

cv::Mat makeWall(std::mt19937& rng) {
    cv::Mat wall(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double shade = 0.85 + 0.15 * (1.0 - std::hypot(x - 320.0, y - 120.0) / 500.0);
            wall.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(150 * shade),
                                                 cv::saturate_cast<uchar>(180 * shade),
                                                 cv::saturate_cast<uchar>(196 * shade));
        }
    cv::Mat grain(H, W, CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::add(wall, grain, wall);
    // A window (the glass gives no depth reading) and a picture frame.
    cv::rectangle(wall, cv::Rect(250, 30, 120, 90), cv::Scalar(235, 225, 205), cv::FILLED);
    cv::rectangle(wall, cv::Rect(250, 30, 120, 90), cv::Scalar(90, 90, 90), 4);
    cv::line(wall, {310, 30}, {310, 120}, cv::Scalar(90, 90, 90), 3);
    cv::rectangle(wall, cv::Rect(470, 60, 90, 60), cv::Scalar(60, 110, 150), cv::FILLED);
    cv::rectangle(wall, cv::Rect(470, 60, 90, 60), cv::Scalar(40, 50, 60), 3);
    (void)rng;
    return wall;
}

struct Scene {
    cv::Mat portrait;    // BGR 512 x 512
    cv::Mat portraitSil; // 8-bit mask
    cv::Mat wallColour;  // BGR
    std::vector<Person> people;
};

// One frame: colour (RGB bytes), depth (millimetres).
void renderFrame(const Scene& s, int k, int frames, std::mt19937& rng, cv::Mat& rgbOut,
                 cv::Mat& depthOut, std::vector<Placement>* placements) {
    cv::Mat colour = s.wallColour.clone();
    cv::Mat depth(H, W, CV_32F, cv::Scalar(kWallMm));
    // The wall is slightly slanted: nearer on the right.
    for (int x = 0; x < W; ++x)
        depth.col(x).setTo(kWallMm - 0.25 * x);
    cv::Mat shadowMask(H, W, CV_8U, cv::Scalar(0));
    if (placements) placements->clear();

    // Farthest first, so nearer people are drawn over them.
    std::vector<const Person*> order;
    for (const auto& p : s.people)
        order.push_back(&p);
    std::sort(order.begin(), order.end(),
              [](const Person* a, const Person* b) { return a->distanceMm > b->distanceMm; });
    std::vector<Placement> boxes(s.people.size());
    for (const Person* p : order) {
        const double t = 2 * kPi * k / frames;
        const double dist = p->distanceMm + p->depthSwayMm * std::sin(t + p->swayPhase);
        const double scale = 800.0 / dist; // portrait pixels to image pixels
        const int side = int(std::lround(512 * scale));
        cv::Mat img, sil;
        cv::resize(s.portrait, img, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        cv::resize(s.portraitSil, sil, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
        if (p->mirrored) {
            cv::flip(img, img, 1);
            cv::flip(sil, sil, 1);
        }
        cv::multiply(img, p->tint, img);
        const double dx = p->swayPx * std::sin(p->swayPeriod * t + p->swayPhase);
        const double dy = p->nodPx * std::sin(2 * t + p->swayPhase);
        const int x0 = int(std::lround(p->centreX + dx - side * (p->mirrored ? 319 : 193) / 512.0));
        const int y0 = int(std::lround(p->bottomY + dy)) - side;
        const cv::Rect dst = cv::Rect(x0, y0, side, side) & cv::Rect(0, 0, W, H);
        const cv::Rect src(dst.x - x0, dst.y - y0, dst.width, dst.height);
        cv::Mat alpha;
        sil(src).convertTo(alpha, CV_32F, 1 / 255.0);
        cv::Mat hard = sil(src) > 127;
        // Colour: soft edge; depth: the same silhouette, hard-edged.
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                const float a = alpha.at<float>(y, x);
                if (a <= 0) continue;
                cv::Vec3b& c = colour.at<cv::Vec3b>(dst.y + y, dst.x + x);
                const cv::Vec3b q = img(src).at<cv::Vec3b>(y, x);
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] = cv::saturate_cast<uchar>(a * q[ch] + (1 - a) * c[ch]);
                if (hard.at<uchar>(y, x)) {
                    // Slight roundness: the middle of the body is a little nearer.
                    const double bulge = 60.0 * std::sin(kPi * x / double(dst.width));
                    depth.at<float>(dst.y + y, dst.x + x) = float(dist - bulge);
                }
            }
        // The emitter sits beside the camera: a band left of each person gets no reading.
        cv::Mat edge;
        cv::Mat shifted = cv::Mat::zeros(hard.size(), CV_8U);
        const int shadow = std::max(2, int(9000.0 / dist));
        if (shadow < hard.cols)
            hard(cv::Rect(shadow, 0, hard.cols - shadow, hard.rows))
                .copyTo(shifted(cv::Rect(0, 0, hard.cols - shadow, hard.rows)));
        edge = shifted & ~hard;
        shadowMask(dst) |= edge;
        const std::size_t index = std::size_t(p - s.people.data());
        boxes[index].box = cv::boundingRect(hard) + dst.tl();
        const double f = side / 512.0;
        const double faceX =
            p->mirrored ? side - f * (kPortraitFace.x + kPortraitFace.width) : f * kPortraitFace.x;
        boxes[index].face = cv::Rect(
            x0 + int(std::lround(faceX)), y0 + int(std::lround(f * kPortraitFace.y)),
            int(std::lround(f * kPortraitFace.width)), int(std::lround(f * kPortraitFace.height)));
        const double faceColumn = boxes[index].face.x + boxes[index].face.width / 2.0 - dst.x;
        boxes[index].faceMm =
            int(std::lround(dist - 60.0 * std::sin(kPi * faceColumn / double(dst.width))));
    }
    // The desk edge in front of everyone, nearer than the band.
    cv::rectangle(colour, cv::Rect(0, kDeskTop, W, H - kDeskTop), cv::Scalar(40, 75, 120),
                  cv::FILLED);
    cv::line(colour, {0, kDeskTop}, {W, kDeskTop}, cv::Scalar(70, 110, 160), 3);
    cv::rectangle(colour, cv::Rect(520, kDeskTop - 38, 46, 44), cv::Scalar(200, 200, 205),
                  cv::FILLED);
    depth(cv::Rect(0, kDeskTop, W, H - kDeskTop)).setTo(kDeskMm);
    depth(cv::Rect(520, kDeskTop - 38, 46, 44)).setTo(kDeskMm - 30); // a mug on it
    for (auto& b : boxes)
        b.box &= cv::Rect(0, 0, W, kDeskTop);
    if (placements) *placements = boxes;

    // Sensor noise grows with the square of the distance; speckle and the window give holes.
    std::normal_distribution<float> gauss(0.f, 1.f);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    depthOut.create(H, W, CV_16U);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float d = depth.at<float>(y, x);
            const bool hole = shadowMask.at<uchar>(y, x) || uni(rng) < 0.004f ||
                              (x >= 254 && x < 366 && y >= 34 && y < 116 && d >= kWallMm - 200);
            d += gauss(rng) * 2.85e-6f * d * d;
            depthOut.at<std::uint16_t>(y, x) = hole ? 0 : cv::saturate_cast<std::uint16_t>(d);
        }
    cv::Mat grain(H, W, CV_16SC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(2.5));
    cv::Mat noisy;
    colour.convertTo(noisy, CV_16SC3);
    noisy += grain;
    noisy.convertTo(colour, CV_8UC3);
    cv::cvtColor(colour, rgbOut, cv::COLOR_BGR2RGB);
}

// A detection agrees with the scene's face when its centre is within a quarter of the face's
// side of the face's centre and its side within a third of the face's.
bool onTheFace(const cv::Rect& found, const cv::Rect& face) {
    const double dx = (found.x + found.width / 2.0) - (face.x + face.width / 2.0);
    const double dy = (found.y + found.height / 2.0) - (face.y + face.height / 2.0);
    const double ratio = double(found.width) / face.width;
    return std::hypot(dx, dy) <= face.width / 4.0 && ratio >= 0.75 && ratio <= 1.33;
}

// The band the program keeps, in millimetres: the readings whose gray level the sensor
// connection's lookup table puts between the application's two thresholds.
std::pair<int, int> trackedBand() {
    return ofxKinectDepthTable().bandMillimetres(appConstants::kFarThreshold,
                                                 appConstants::kNearThreshold);
}

// The program's view of one frame: band blobs, gray crops, faces per crop.
int checkFaces(cv::CascadeClassifier& cascade, const cv::Mat& rgb, const cv::Mat& depth,
               const std::vector<Placement>& people, int frame) {
    static const std::pair<int, int> tracked = trackedBand();
    cv::Mat band = (depth >= tracked.first) & (depth <= tracked.second);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(band, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::Mat gray;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    int problems = 0;
    std::vector<bool> found(people.size(), false);
    for (const auto& c : contours) {
        const double area = std::fabs(cv::contourArea(c));
        if (area <= appConstants::kMinBlobArea || area >= appConstants::kMaxBlobArea) continue;
        const cv::Rect r = cv::boundingRect(c);
        cv::Mat crop;
        cv::equalizeHist(gray(r), crop);
        std::vector<cv::Rect> faces;
        cascade.detectMultiScale(crop, faces, ofxCvHaarFinder::kScaleHaar,
                                 ofxCvHaarFinder::kNeighbors, ofxCvHaarFinder::kFlags);
        // Which person does this blob belong to?
        int who = -1;
        for (std::size_t i = 0; i < people.size(); ++i)
            if ((r & people[i].box).area() > r.area() / 2) who = int(i);
        if (who < 0) {
            std::fprintf(stderr, "frame %d: blob %dx%d at %d,%d is no person\n", frame, r.width,
                         r.height, r.x, r.y);
            ++problems;
            continue;
        }
        // The detector's square must lie on the face the scene put there.
        const cv::Rect& truth = people[std::size_t(who)].face;
        const bool onFace = std::any_of(faces.begin(), faces.end(), [&](const cv::Rect& f) {
            return onTheFace(f + r.tl(), truth);
        });
        if (!onFace) {
            std::fprintf(stderr, "frame %d: no face in the blob of person %d at %dx%d+%d+%d\n",
                         frame, who, truth.width, truth.height, truth.x, truth.y);
            ++problems;
        }
        found[std::size_t(who)] = true;
    }
    for (std::size_t i = 0; i < people.size(); ++i)
        if (!found[i]) {
            std::fprintf(stderr, "frame %d: person %zu has no blob\n", frame, i);
            ++problems;
        }
    return problems;
}

int usage() {
    std::fprintf(stderr, "usage: make_demo_scene --photo astronaut.png --out DIR [--frames N] "
                         "[--cascade FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string photo, out, cascadePath;
    int frames = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--photo")
            photo = argv[++i];
        else if (a == "--out")
            out = argv[++i];
        else if (a == "--cascade")
            cascadePath = argv[++i];
        else if (a == "--frames")
            frames = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (photo.empty() || out.empty() || frames < 1 || frames > 1000) return usage();

    Scene s;
    s.portrait = cv::imread(photo, cv::IMREAD_COLOR);
    if (s.portrait.empty()) {
        std::fprintf(stderr, "make_demo_scene: cannot read photo %s\n", photo.c_str());
        return 1;
    }
    cv::resize(s.portrait, s.portrait, cv::Size(512, 512));
    s.portraitSil = portraitMask(s.portrait);
    cv::GaussianBlur(s.portraitSil, s.portraitSil, cv::Size(5, 5), 0);
    std::mt19937 rng(20240611);
    s.wallColour = makeWall(rng);
    // distance, centre x, bottom y, mirrored, tint, sway px, sway cycles, phase, nod, depth sway
    s.people = {
        {1250, 130, 470, false, cv::Scalar(1.0, 1.0, 1.0), 7, 1, 0.0, 2, 40},
        {1950, 338, 455, true, cv::Scalar(1.05, 0.95, 0.9), 6, 2, 1.3, 2, 60},
        {2550, 530, 430, false, cv::Scalar(0.85, 0.9, 1.0), 5, 1, 2.6, 1, 50},
    };

    cv::CascadeClassifier cascade;
    if (!cascadePath.empty() && !cascade.load(cascadePath)) {
        std::fprintf(stderr, "make_demo_scene: cannot load cascade %s\n", cascadePath.c_str());
        return 1;
    }

    // Written next to the destination, then moved into place, so a cut-short run leaves
    // no half recording behind.
    const fs::path final(out);
    const fs::path tmp = final.string() + ".tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    recording::Writer writer;
    std::string error;
    recording::DeviceInfo info; // a typical Kinect's calibration
    info.serial = "DEMO0000000000A1";
    if (!writer.open(tmp.string(), info, error)) {
        std::fprintf(stderr, "make_demo_scene: %s\n", error.c_str());
        return 1;
    }
    std::ofstream truth(tmp / "faces.txt");
    truth << "# frame person box_x box_y box_w box_h face_x face_y face_w face_h face_mm\n"
             "# colour image pixels; frame k is the k-th depth and the k-th colour frame;\n"
             "# face_mm: the face's distance at its square's centre, before sensor noise\n";
    int problems = 0;
    const double start = 1000.0;
    for (int k = 0; k < frames; ++k) {
        cv::Mat rgb, depth;
        std::vector<Placement> boxes;
        renderFrame(s, k, frames, rng, rgb, depth, &boxes);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const cv::Rect &b = boxes[i].box, &f = boxes[i].face;
            truth << k << ' ' << i << ' ' << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height
                  << ' ' << f.x << ' ' << f.y << ' ' << f.width << ' ' << f.height << ' '
                  << boxes[i].faceMm << '\n';
        }
        if (!cascade.empty()) problems += checkFaces(cascade, rgb, depth, boxes, k);
        const double t = start + k / 30.0;
        if (!writer.writeDepth(t, depth.ptr<std::uint16_t>(), error) ||
            !writer.writeColour(t + 0.004, rgb.ptr<std::uint8_t>(), error)) {
            std::fprintf(stderr, "make_demo_scene: %s\n", error.c_str());
            return 1;
        }
        if (k == 0) {
            cv::Mat bgr;
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            cv::imwrite((tmp / "preview-colour.png").string(), bgr);
            cv::Mat d8;
            depth.convertTo(d8, CV_8U, -255.0 / 3500, 255.0 * 4000 / 3500);
            cv::imwrite((tmp / "preview-depth.png").string(), d8);
            for (std::size_t i = 0; i < boxes.size(); ++i)
                std::printf("person %zu: %.0f mm, box %dx%d at %d,%d\n", i, s.people[i].distanceMm,
                            boxes[i].box.width, boxes[i].box.height, boxes[i].box.x,
                            boxes[i].box.y);
        }
    }
    truth.close();
    if (!truth) {
        std::fprintf(stderr, "make_demo_scene: cannot write %s\n",
                     (tmp / "faces.txt").string().c_str());
        return 1;
    }
    if (problems) {
        std::fprintf(stderr, "make_demo_scene: %d problems in the face check; nothing written\n",
                     problems);
        fs::remove_all(tmp, ec);
        return 1;
    }
    fs::remove_all(final, ec);
    fs::rename(tmp, final, ec);
    if (ec) {
        std::fprintf(stderr, "make_demo_scene: cannot move %s into place: %s\n",
                     tmp.string().c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("make_demo_scene: %d frames in %s%s\n", frames, final.string().c_str(),
                cascade.empty() ? "" : ", a face on every person's face in every frame");
    return 0;
}
