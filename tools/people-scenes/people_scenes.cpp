#include "people_scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace peopleScenes {

namespace {

constexpr double kCameraHeight = 1.2;
constexpr double kWallMetres = 3.3;
constexpr double kHeadTop = 1.75, kShoulders = 1.45, kNeck = 1.5;
constexpr double kHalfWidth = 0.225, kHeadHalfWidth = 0.09;
constexpr double kBulge = 0.08; // the middle of a body is this much nearer than its sides
// Emitter to camera times the focal length: a surface at z is seen shifted by this / z pixels
// from where the emitter lights it, so each nearer edge casts a shadow to its left.
constexpr double kShadowPixelMetres = 0.075 * 575.816;

double focal() {
    return 120.0 / (2 * 0.1042);
}

// Where a walker is at t, and whether they are in the room then.
bool placeAt(const Walker& w, double t, double& x, double& z) {
    if (w.keys.empty() || t < w.keys.front().t || t > w.keys.back().t) return false;
    for (std::size_t k = 1; k < w.keys.size(); ++k) {
        const Key &a = w.keys[k - 1], &b = w.keys[k];
        if (t > b.t) continue;
        const double s = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1;
        x = a.x + s * (b.x - a.x);
        z = a.z + s * (b.z - a.z);
        return true;
    }
    x = w.keys.back().x, z = w.keys.back().z;
    return true;
}

// Half the body's width at a height above the floor; 0 above the head.
double halfWidthAt(double height) {
    if (height > kHeadTop || height < 0) return 0;
    if (height > kNeck) { // the head, an ellipse
        const double c = (kHeadTop + kNeck) / 2, r = (kHeadTop - kNeck) / 2;
        const double s = (height - c) / r;
        return kHeadHalfWidth * std::sqrt(std::max(0.0, 1 - s * s));
    }
    if (height > kShoulders) return kHeadHalfWidth * 0.7; // the neck
    return kHalfWidth;
}

} // namespace

double focalPixels() {
    return focal();
}

std::vector<Scene> allScenes() {
    std::vector<Scene> s;
    s.push_back({"walk",
                 "one person walking across the band at 2 m, 1 m/s",
                 {{1, {{0, -1.7, 2.0}, {3.4, 1.7, 2.0}}}},
                 4.4,
                 1,
                 0});
    s.push_back({"cross",
                 "two crossing, at 1.4 m and 2.4 m: the front one hides the back one",
                 {{1, {{0, -1.2, 1.4}, {3.0, 1.2, 1.4}}}, {2, {{0, 1.8, 2.4}, {3.0, -1.8, 2.4}}}},
                 3.8,
                 1,
                 1.0});
    s.push_back({"meet",
                 "two walking into each other (1.6 m and 2.1 m) and apart again",
                 {{1, {{0, -1.2, 1.6}, {1.5, -0.25, 1.6}, {2.0, -0.25, 1.6}, {3.5, -1.3, 1.6}}},
                  {2, {{0, 1.4, 2.1}, {1.5, 0.1, 2.1}, {2.0, 0.1, 2.1}, {3.5, 1.7, 2.1}}}},
                 4.3,
                 1,
                 0.5});
    s.push_back({"replace",
                 "one leaves backwards out of the band, a new one comes to the same place",
                 {{1, {{0, 0, 2.0}, {2.0, 0, 2.0}, {3.0, 0, 3.2}}},
                  {2, {{4.0, 0.05, 3.2}, {5.0, 0.05, 2.0}, {7.0, 0.05, 2.0}}}},
                 7.0,
                 1,
                 0});
    // Image columns 110, 520, 300, 415 and 600: the last four touch in the image, at depths
    // 0.4 m apart.
    const auto standing = [](int id, double u, double z, double seconds) {
        const double x = (u - 320) * z / focal();
        return Walker{id, {{0, x, z}, {seconds, x, z}}};
    };
    s.push_back(
        {"five",
         "five standing at 1.2 to 2.8 m, four of them touching in the image",
         {standing(1, 110, 1.2, 2.0), standing(2, 520, 1.6, 2.0), standing(3, 300, 2.0, 2.0),
          standing(4, 415, 2.4, 2.0), standing(5, 600, 2.8, 2.0)},
         2.0,
         1,
         0.4});
    s.push_back({"still",
                 "one standing still for a minute: a second's recording looped 60 times",
                 {standing(1, 340, 1.8, 60.0)},
                 1.0,
                 60,
                 0});
    return s;
}

Renderer::Renderer(const Scene& scene, int nearMm, int farMm)
    : scene_(scene), frames_(static_cast<int>(std::lround(scene.seconds * kFramesPerSecond))),
      nearMm_(nearMm), farMm_(farMm) {}

Frame Renderer::frame(int k) const {
    const Scene& scene = scene_;
    const double f = focal();
    // Seeded by the scene's name and the frame, the same on every machine.
    uint32_t seed = 2166136261u;
    for (const char c : scene.name)
        seed = (seed ^ static_cast<uint8_t>(c)) * 16777619u;
    std::minstd_rand rng(seed ^ static_cast<uint32_t>(k) * 2654435761u);
    std::normal_distribution<double> gauss(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> z(kWidth * kHeight);
    std::vector<int> who(kWidth * kHeight);
    {
        Frame fr;
        fr.time = k / kFramesPerSecond;
        std::fill(z.begin(), z.end(), kWallMetres);
        std::fill(who.begin(), who.end(), -1);
        for (std::size_t i = 0; i < scene.people.size(); ++i) {
            double px = 0, pz = 0;
            if (!placeAt(scene.people[i], fr.time, px, pz)) continue;
            fr.truth.push_back({scene.people[i].id, px, pz, 0});
            for (int v = 0; v < kHeight; ++v) {
                const double height = kCameraHeight - (v - 240.0) * pz / f;
                const double half = halfWidthAt(height);
                if (half <= 0) continue;
                const int u0 = std::max(0, static_cast<int>(std::ceil(320 + f * (px - half) / pz)));
                const int u1 =
                    std::min(kWidth - 1, static_cast<int>(std::floor(320 + f * (px + half) / pz)));
                for (int u = u0; u <= u1; ++u) {
                    const double across = ((u - 320.0) * pz / f - px) / half;
                    const double depth =
                        pz - kBulge * std::sqrt(std::max(0.0, 1 - across * across));
                    const std::size_t at = static_cast<std::size_t>(v * kWidth + u);
                    if (depth < z[at]) {
                        z[at] = depth;
                        who[at] = static_cast<int>(fr.truth.size() - 1);
                    }
                }
            }
        }
        fr.depth.assign(static_cast<std::size_t>(kWidth * kHeight), 0);
        fr.rgb.assign(static_cast<std::size_t>(kWidth * kHeight * 3), 0);
        for (int v = 0; v < kHeight; ++v) {
            // The emitter's shadow: a point is unlit when a point to its right is seen where
            // the emitter's light would reach it.
            double nearest = inf;
            for (int u = kWidth - 1; u >= 0; --u) {
                const std::size_t at = static_cast<std::size_t>(v * kWidth + u);
                const double lit = u - kShadowPixelMetres / z[at];
                const bool shadow = lit > nearest + 0.5;
                nearest = std::min(nearest, lit);
                const int id = who[at];
                const double mm = z[at] * 1000;
                // The sensor's noise grows with the square of the distance; the wall beyond
                // the band keeps its distance (nothing reads it).
                const double noisy = id < 0 ? mm : mm + gauss(rng) * 2.85e-6 * mm * mm;
                const bool hole = shadow || uniform(rng) < 0.004;
                fr.depth[at] = hole ? 0 : static_cast<uint16_t>(std::lround(noisy));
                const uint8_t gray = static_cast<uint8_t>(id < 0 ? 150 : 60 + 25 * (id % 5));
                for (int c = 0; c < 3; ++c)
                    fr.rgb[at * 3 + static_cast<std::size_t>(c)] = gray;
                if (id < 0 || hole) continue;
                TruthPerson& p = fr.truth[static_cast<std::size_t>(id)];
                ++p.visiblePixels;
                if (fr.depth[at] >= nearMm_ && fr.depth[at] <= farMm_) ++p.bandPixels;
            }
        }
        return fr;
    }
}

} // namespace peopleScenes
