#pragma once
// Scenes of people walking and standing in front of the sensor, with what is really there in
// every frame: who is in the room, where, and how much of them the sensor sees. For judging
// the people tracker: its ids and events against the truth. Each frame is a registered depth
// frame in millimetres (with the sensor's noise, holes and the emitter's shadow beside
// everyone) and a plain gray colour frame; no faces.
//
// The camera stands 1.2 m above the floor, level, with a typical Kinect's focal length; a
// wall 3.3 m away lies beyond the tracked band. People are 1.75 m tall and 0.45 m wide.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace peopleScenes {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kFramesPerSecond = 20; // the program's own pace: one frame a pass

// Where someone is at a moment (metres: x to the right of the camera, z away from it).
struct Key {
    double t, x, z;
};

// One person: where they are, straight from key to key; in the room from the first key's
// time to the last one's.
struct Walker {
    int id;
    std::vector<Key> keys;
};

struct Scene {
    std::string name;
    std::string description;
    std::vector<Walker> people;
    double seconds = 0;     // length of the recording
    int loops = 1;          // played this many times over, as the replay loops a recording
    double minDepthGap = 0; // the least depth difference of people who touch in the image
};

// For test names and messages.
inline void PrintTo(const Scene& scene, std::ostream* os) {
    *os << scene.name;
}

// The scenes: walking across; two crossing at different depths, the front one hiding the
// back one; two walking into each other and apart; one leaving and a new one entering where
// the first stood; five standing; one standing still for a minute (a second, looped).
std::vector<Scene> allScenes();

// What is there in one frame, person by person.
struct TruthPerson {
    int id = 0;
    double x = 0, z = 0;   // where they stand
    int visiblePixels = 0; // their pixels with a reading, not hidden by anyone nearer
    int bandPixels = 0;    // of those, the ones whose reading lies in the band asked for
};

struct Frame {
    double time = 0;
    std::vector<uint16_t> depth;    // kWidth x kHeight millimetres, 0: no reading
    std::vector<uint8_t> rgb;       // kWidth x kHeight x 3
    std::vector<TruthPerson> truth; // everyone in the room at this time (also those hidden)
};

// The frames of one pass of the scene, at kFramesPerSecond from time 0, one at a time. The
// noise is the same for the same scene and frame. bandPixels counts readings from nearMm to
// farMm.
class Renderer {
public:
    Renderer(const Scene& scene, int nearMm = 1, int farMm = 9999);
    int frames() const { return frames_; }
    Frame frame(int k) const;

private:
    Scene scene_;
    int frames_ = 0, nearMm_, farMm_;
};

// The focal length in pixels of the frames (that of the zero-plane values 120 mm and
// 0.1042 mm, as a typical Kinect and the simulated sensor report).
double focalPixels();

} // namespace peopleScenes
