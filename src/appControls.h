#pragma once
// What the keys add to the tracker's window: the help, information and camera-face overlays,
// the depth band keys, tilt, screenshots and recording. Nothing here shows, writes or sends
// anything before a key asks for it; the application only hands its key presses, passes and
// exit on to this, with a view of what they may reach.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bandControl.h"
#include "sensorStatus.h"
#include "streamRecorder.h"

class ofxKinect;
struct AppOptions;
struct FrameResults;

// What the keys and their overlays reach of the tracker: the sensor (tilted, recorded from,
// its state shown), the band's two thresholds (the band keys move them), and, only to read,
// the latest frame's results, the command line and whether the face cascade is loaded.
struct AppView {
    ofxKinect& sensor;
    int& nearThreshold;
    int& farThreshold;
    const FrameResults& results;
    const AppOptions& options;
    bool detectorReady; // the cascade or the model loaded
};

class AppControls {
public:
    static constexpr float kTiltStepDegrees = 2;

    void keyPressed(const AppView& app, int key);
    void update(const AppView& app); // every pass, right after the sensor's update
    void draw(const AppView& app);   // every pass, after the tracker's own picture
    void exit();                     // a recording still running is finished, its files written

    bool showHelp = false;
    bool showInfo = false;
    bool showFaces = false;
    bool showPeople = false; // only with --track
    bool isRecording() const { return recorder_ != nullptr; }
    // What the information overlay says of the sensor: its state in words, its frame rate.
    std::string sensorState(const AppView& app) const;
    double sensorRate() const { return sensorRate_.rate(); }

    // The folder that holds the data folder, as the program sees it (not through links).
    static std::string besideDataFolder();

private:
    void moveBand(const AppView& app, bool nearEnd, int steps);
    void resetBand(const AppView& app);
    void tilt(const AppView& app, float degrees);
    void toggleRecording(const AppView& app);
    void finishRecording();
    void reapRecordings(bool wait);
    void saveScreenshot(const AppView& app);
    // A new file (a new folder when the extension is empty) claimed in the save folder for
    // this kind of thing; empty, with the reason in error, when none could be.
    std::string claimFor(const AppView& app, const std::string& kind, const std::string& extension,
                         std::string& error) const;

    bool bandTouched_ = false;
    int startNearThreshold_ = 0, startFarThreshold_ = 0;
    BandControl band_;

    bool screenshotPending_ = false;

    std::unique_ptr<StreamRecorder> recorder_;
    std::string recordingDir_;
    std::vector<std::pair<std::string, std::unique_ptr<StreamRecorder>>> finishing_;

    double lastFrameTime_ = -1;
    RateMeter sensorRate_;
};
