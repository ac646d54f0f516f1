#pragma once
// The tracker: finds the faces of people standing within a band of distance in front of a
// Kinect. The whole state lives here by value; members are public, in the kit's manner.
#include <vector>

#include "appConstants.h"
#include "appControls.h"
#include "faceStream.h"
#include "frameResultsBuilder.h"
#include "mqttFeed.h"
#include "ofMain.h"
#include "ofxKinect.h"
#include "ofxOpenCv.h"
#include "options.h"
#include "peopleTracker.h"
#include "webView.h"

class ofApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void exit() override;

    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;
    void dragEvent(ofDragInfo dragInfo) override;
    void gotMessage(ofMessage msg) override;

    // The event-argument overloads stay the base's; keep them visible next to ours.
    using ofBaseApp::draw;
    using ofBaseApp::exit;
    using ofBaseApp::keyPressed;
    using ofBaseApp::keyReleased;
    using ofBaseApp::mouseDragged;
    using ofBaseApp::mouseMoved;
    using ofBaseApp::mousePressed;
    using ofBaseApp::mouseReleased;
    using ofBaseApp::setup;
    using ofBaseApp::update;
    using ofBaseApp::windowResized;

    // The update's mask and blob step for a new frame, from the sensor's 640 x 480 registered
    // millimetres and RGB pixels: the gray camera image, the depth band mask in depthImage
    // (the millimetres whose gray level lies in the band), the blob search.
    void findBlobs(const uint16_t* depthMillimetres, const unsigned char* colorPixels);
    // The update's crop step: one crop of cameraGray per blob of the last blob search, in
    // blobCrops; blobRect, cropX, cropY, cropWidth, cropHeight and blobCrop end as the last
    // blob's.
    void cropBlobs();

    // The frame's results from what the steps left (the blobs, each crop's faces in
    // facesPerCrop, the depth frame and the mask), once, at `time`: every face's camera box,
    // distance, width and position; the blobs' depths only for the face stream; with
    // --face-size without the faces it drops.
    void buildResults(double time);

    // With --face-size: the smallest window of blob i's face search that faces of that real
    // width can fill at the blob's distances (most of its readings: the farthest), made
    // smaller by kWindowSlackSteps of the detector's scale steps. The detections of one face
    // at neighbouring window sizes are grouped into it; cut off too close, a face just
    // narrower than the range would be grouped from its larger detections alone and come out
    // wider, inside the range. Larger windows are all searched (they cost little), so that a
    // larger detection around a face hides it as it does in the full search. False when no
    // face of that width fits the crop or reaches the detector's own window; the size is left
    // as it is (0 x 0: no limit) when the distance or the calibration is unknown.
    bool faceWindows(int blob, cv::Size& minSize);
    // With --track: each blob of the frame as a person seen, through the tracker, into the
    // results' people and events.
    void trackPeople();
    // The share of a blob's readings left out at either end of its distances.
    static constexpr double kDepthSpreadShare = 0.02;
    // Four scale steps (1.08 to the fourth: 1.36): with fewer, the face searches of the demo
    // and the test scenes keep other faces than the full search and the filter.
    static constexpr double kWindowSlackSteps = 4;

    // A w x h copy of the rectangle of image whose top-left pixel is (x, y).
    ofxCvGrayscaleImage setPixelsSubRegion(const ofxCvGrayscaleImage& image, int x, int y, int w,
                                           int h);

    // The tuning numbers (appConstants.h): setup allocates the images at the sensor's frame
    // size, asks for the frame rate and copies the rest into the members of the same names.
    static constexpr int kImageWidth = appConstants::kImageWidth;
    static constexpr int kImageHeight = appConstants::kImageHeight;
    static_assert(kImageWidth == ofxKinect::width && kImageHeight == ofxKinect::height);
    static constexpr int kFrameRate = appConstants::kFrameRate;
    // At the end, the face stream's queued lines get this long to reach a reader that falls
    // behind: with the pass that sees the signal, the end stays within a second of it.
    static constexpr uint64_t kStreamCloseMicros = 500000;
    static constexpr int kNearThreshold = appConstants::kNearThreshold;
    static constexpr int kFarThreshold = appConstants::kFarThreshold;
    static constexpr int kMinBlobArea = appConstants::kMinBlobArea;
    static constexpr int kMaxBlobArea = appConstants::kMaxBlobArea;
    static constexpr int kMaxBlobs = appConstants::kMaxBlobs;

    ofxCvHaarFinder faceFinder;
    ofxCvBlazeFace blazeFace; // with --detector blazeface
    // The detector --detector chose: the face search's stage that finds faces in the crops.
    ofxCvFaceDetector& faceDetector();
    ofxCvContourFinder blobFinder;
    ofxKinect sensor;

    ofxCvGrayscaleImage depthImage; // the depth frame as gray, then the band mask
    ofxCvGrayscaleImage nearMask;
    ofxCvGrayscaleImage farMask;
    ofxCvGrayscaleImage cameraGray;
    ofxCvColorImage cameraImage;

    ofxCvGrayscaleImage blobCrop;
    std::vector<ofxCvGrayscaleImage> blobCrops; // one per blob of the latest new frame
    std::vector<ofRectangle> faceRects;         // all blobs' faces, in crop coordinates
    std::vector<int> faceCounts;                // faces per blob
    int blobCount;

    ofRectangle blobRect;
    int cropWidth;
    int cropHeight;
    int cropX;
    int cropY;

    int nearThreshold;
    int farThreshold;
    int minBlobArea;
    int maxBlobArea;
    int maxBlobs;

    // What the command line asked for; the defaults are the program without options.
    AppOptions options;
    int exitStatus = 0; // main's status: 1 once the JSON lines could not be written

    // The latest new frame's results, read by everything added around the tracker; where
    // they go with --json or --osc.
    FrameResults results;
    FrameResultsBuilder resultsBuilder;
    FaceStream faceStream;
    uint64_t processedFrames = 0;
    double focalPixels = 0; // of the open sensor, from its zero-plane values
    // --serve and --mqtt: the browser view and the broker, fed each frame's JSON line (and the
    // view its pictures and a status line) by publishOutputs; off without the options.
    WebView webView;
    MqttFeed mqttFeed;
    std::string outputLine;
    uint64_t nextStatusMicros = 0;
    static constexpr uint64_t kStatusIntervalMicros = 500000;
    bool outputsRunning() const { return webView.isRunning() || mqttFeed.isRunning(); }
    void startOutputs();
    void publishOutputs();
    std::string statusLine();
    // What the keys add: overlays, band, tilt, screenshots, recording; and what they reach.
    AppControls controls;
    AppView controlsView();

    // With --track: people across frames, and each frame's observations of them. A blob's
    // readings with a gap of kPersonDepthGapMm between them are people at different depths,
    // each with at least kPersonMinReadings of them.
    static constexpr int kPersonDepthGapMm = 100;
    static constexpr int kPersonMinReadings = 300;
    PeopleTracker tracker;
    std::vector<PersonObservation> observations;
    ObservationScratch observationScratch;
    std::vector<double> depthCuts;
    std::vector<uint32_t> depthGroupHistogram;

    // Working storage of the face searches, kept so that frames reuse it.
    std::vector<ofxCvHaarFinder::Search> faceSearches;
    std::vector<std::vector<ofxCvBlob>> facesPerCrop;
    std::vector<uint32_t> depthHistogram;
};
