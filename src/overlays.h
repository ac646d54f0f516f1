#pragma once
// What the keys lay over the window: the help, the information overlay (pane labels, colour
// legend and a panel of figures), faces on the camera view with their distance and width,
// and the recording dot. The texts and places are plain code; the draw functions use only
// the kit's drawing functions and put the drawing style back as they found it.
#include <cstdint>
#include <string>
#include <vector>

#include "ofTypes.h"

namespace overlay {

// Where the described picture puts its parts (window pixels).
constexpr float kViewWidth = 400, kViewHeight = 300;
constexpr float kCameraViewX = 400;
constexpr float kViewScale = kViewWidth / 640; // sensor pixels to view pixels
constexpr float kGalleryY = 300;
constexpr float kStripX = 800; // the background strip right of the views, above the gallery

// Colours of the overlays; the described ones are the blob overlay's and the face boxes'.
constexpr int kBlobBoxColour = 0xDD00CC;
constexpr int kBlobOutlineColour = 0x00FFFF;
constexpr int kFaceColour = 0xFFFFFF;
constexpr int kCameraFaceColour = 0xFFFF00;
constexpr int kRecordingColour = 0xFF2020;

// --- help ---
// The key list and where files go, as the help overlay shows it.
std::vector<std::string> helpLines();
void drawHelp(const std::vector<std::string>& lines, int windowWidth, int windowHeight);

// --- information ---
struct Info {
    std::string band;                 // "0.83-2.89 m"
    std::string sensor;               // "streaming", ...
    double sensorRate = -1;           // frames a second from the sensor; negative: not known yet
    double drawRate = 0;              // the frame loop's estimate
    bool cascade = false;             // the detector is loaded
    std::string detector = "cascade"; // what it is
    int blobs = 0, faces = 0;
    std::string tilt; // "0 degrees", "no motor"
};
std::vector<std::string> infoLines(const Info& info); // the panel's figures
std::string depthPaneLabel(const Info& info);         // "depth band 0.83-2.89 m"
void drawInfo(const Info& info);

// --- faces on the camera view ---
struct CameraFace {
    ofRectangle box;         // in camera image pixels
    uint16_t distanceMm = 0; // median registered depth inside the box; 0: no reading
    double widthMetres = 0;  // 0: not known (no distance, or no calibration)
};
// Each face of the gallery, moved from its crop into the camera image: crop i starts at
// cropOrigins[i]; faceCounts and faceRects as the tracker keeps them. Distances from depthMm
// (640 x 480 registered millimetres; null: none), widths with focalPixels (0: none).
std::vector<CameraFace> cameraFaces(const std::vector<ofRectangle>& cropOrigins,
                                    const std::vector<int>& faceCounts,
                                    const std::vector<ofRectangle>& faceRects,
                                    const uint16_t* depthMm, double focalPixels,
                                    std::vector<uint16_t>& scratch);
std::string distanceLabel(const CameraFace& face); // "1.42 m", "no depth"
std::string widthLabel(const CameraFace& face);    // "16 cm wide", "" when not known
void drawCameraFaces(const std::vector<CameraFace>& faces);

// --- recording ---
void drawRecordingDot(int windowWidth);

} // namespace overlay
