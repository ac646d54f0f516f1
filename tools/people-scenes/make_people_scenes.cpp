// Writes the people scenes as recordings, each with its truth, for watching them with
// `kinectFaces --replay DIR --track` or replaying them elsewhere:
//
//   make_people_scenes --out DIR [SCENE...]
//
// DIR/<scene>/ holds the recording and truth.txt: per frame, everyone in the room with where
// they stand and how many of their pixels the sensor sees. The tests make the same frames in
// memory; nothing of this is committed.
#include "people_scenes.h"
#include "recording.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string out;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else
            wanted.push_back(a);
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: make_people_scenes --out DIR [SCENE...]\n");
        return 2;
    }
    for (const peopleScenes::Scene& scene : peopleScenes::allScenes()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), scene.name) == wanted.end())
            continue;
        const std::filesystem::path dir = std::filesystem::path(out) / scene.name;
        recording::Writer writer;
        std::string error;
        recording::DeviceInfo info;
        info.serial = "PEOPLE0000000001";
        if (!writer.open(dir.string(), info, error)) {
            std::fprintf(stderr, "make_people_scenes: %s\n", error.c_str());
            return 1;
        }
        std::ofstream truth(dir / "truth.txt");
        truth << "# " << scene.description << "\n# frame time id x_m z_m visible_pixels\n";
        const peopleScenes::Renderer frames(scene);
        for (int k = 0; k < frames.frames(); ++k) {
            const peopleScenes::Frame f = frames.frame(k);
            for (const peopleScenes::TruthPerson& p : f.truth)
                truth << k << ' ' << f.time << ' ' << p.id << ' ' << p.x << ' ' << p.z << ' '
                      << p.visiblePixels << '\n';
            // The recording's clock starts at 1000 s, as the demo's.
            const double t = 1000 + f.time;
            if (!writer.writeDepth(t, f.depth.data(), error) ||
                !writer.writeColour(t + 0.004, f.rgb.data(), error)) {
                std::fprintf(stderr, "make_people_scenes: %s\n", error.c_str());
                return 1;
            }
        }
        if (!truth) {
            std::fprintf(stderr, "make_people_scenes: cannot write %s\n",
                         (dir / "truth.txt").string().c_str());
            return 1;
        }
        std::printf("%s: %d frames in %s\n", scene.name.c_str(), frames.frames(),
                    dir.string().c_str());
    }
    return 0;
}
