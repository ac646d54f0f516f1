#pragma once
// What the keys lay over the window: the help, the information overlay (pane labels, colour
// legend and a panel of figures), faces on the camera view with their distance and width,
// and the recording dot. The texts and places are plain code; the draw functions use only
// the kit's drawing functions and put the drawing style back as they found it.
#include <cstdint>
#include <string>
#include <vector>

#include "frameResults.h"
#include "ofTypes.h"
#include "peopleTracker.h"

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
constexpr int kPersonColour = 0x40FF40;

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
// A face's figures as the overlay writes them: "1.42 m", "no depth"; "16 cm wide", "" when
// its width is not known.
std::string distanceLabel(const FaceResult& face);
std::string widthLabel(const FaceResult& face);
// Each face of the frame's results boxed on the camera view, with its distance and width.
void drawCameraFaces(const std::vector<FaceResult>& faces);

// --- people (--track) ---
// "3  2.01 m" for a person seen, "3  hidden" for one unseen within the grace period.
std::string personLabel(const TrackedPerson& person);
// Each person's box and label on the mask view.
void drawPeople(const std::vector<TrackedPerson>& people);

// --- recording ---
void drawRecordingDot(int windowWidth);

} // namespace overlay
