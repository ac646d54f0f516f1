#pragma once
// The tuning numbers the tracker is set up with, named once, for the application and for the
// programs that must agree with it without being it (the demo generator's face check).
namespace appConstants {

// The sensor's registered frames.
constexpr int kImageWidth = 640;
constexpr int kImageHeight = 480;
constexpr int kFrameRate = 20;
// The band mask keeps the depth gray levels v with farThreshold < v <= nearThreshold.
constexpr int kNearThreshold = 230;
constexpr int kFarThreshold = 80;
// Blobs have areas strictly between these; at most kMaxBlobs of them, largest first.
constexpr int kMinBlobArea = 1000;
constexpr int kMaxBlobArea = 153600;
constexpr int kMaxBlobs = 20;
// The face cascade in the data folder.
constexpr const char* kCascadeName = "haarcascade_frontalface_alt3.xml";

} // namespace appConstants
