// Writes the frame benchmark's rooms with 0, 1, 3 and 5 people as recordings that the replay
// library plays, so that the real program's frame rate can be measured on them:
//   make_scene_recordings DIR     (makes DIR/people0, DIR/people1, ...)
// Each recording holds the same frame six times at 30 frames a second per stream; the replay
// library loops it.
#include "recording.h"
#include "scene_frames.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_scene_recordings DIR\n");
        return 2;
    }
    for (int people : {0, 1, 3, 5}) {
        faces::Scene scene;
        if (!scenes::peopleScene(people, scene)) {
            std::fprintf(stderr, "make_scene_recordings: %s\n", photos::missingMessage());
            return 1;
        }
        const scenes::SensorFrame f = scenes::sensorFrame(scene);
        const std::string dir = std::string(argv[1]) + "/people" + std::to_string(people);
        recording::Writer writer;
        std::string error;
        if (!writer.open(dir, recording::DeviceInfo{}, error)) {
            std::fprintf(stderr, "make_scene_recordings: %s\n", error.c_str());
            return 1;
        }
        for (int k = 0; k < 6; ++k) {
            const double t = 1000.0 + k / 30.0;
            if (!writer.writeDepth(t, f.depth.data(), error) ||
                !writer.writeColour(t + 0.004, f.rgb.data(), error)) {
                std::fprintf(stderr, "make_scene_recordings: %s\n", error.c_str());
                return 1;
            }
        }
        std::printf("%s\n", dir.c_str());
    }
    return 0;
}
