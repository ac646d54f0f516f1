/*
 * Carries out the user's key commands and keeps the state behind them: what is shown, the depth
 * band, the tilt, recordings and screenshots. keyPressed changes flags or acts at once, update
 * feeds new sensor frames to a running recording, and draw lays the overlays over the picture and
 * then takes a requested screenshot. A recording lives in recorder_ while frames are added and in
 * finishing_ while it completes, until reapRecordings logs its result. exit has to run at the end,
 * as it waits for recordings still being completed.
 */
#include "appControls.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "frameResults.h"
#include "keyMap.h"
#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxKinect.h"
#include "options.h"
#include "overlays.h"
#include "saveFolder.h"
#include "screenshot.h"

namespace {

// One clock serves the recorded frame times, the sensor rate and lastFrameTime_, so these can be
// compared with each other.
double nowSeconds() {
    return static_cast<double>(ofGetElapsedTimeMicros()) / 1e6;
}

} // namespace

void AppControls::keyPressed(const AppView& app, int key) {
    switch (commandForKey(key)) {
    case KeyCommand::Help:
        showHelp = !showHelp;
        break;
    case KeyCommand::Info:
        showInfo = !showInfo;
        break;
    case KeyCommand::Faces:
        showFaces = !showFaces;
        break;
    case KeyCommand::People:
        // The flag flips only with tracking on; otherwise the log explains why the key had no
        // effect.
        if (app.options.track)
            showPeople = !showPeople;
        else
            ofLogNotice() << "p: showing people needs --track";
        break;
    case KeyCommand::NearCloser:
        moveBand(app, true, -1);
        break;
    case KeyCommand::NearFarther:
        moveBand(app, true, 1);
        break;
    case KeyCommand::FarCloser:
        moveBand(app, false, -1);
        break;
    case KeyCommand::FarFarther:
        moveBand(app, false, 1);
        break;
    case KeyCommand::BandReset:
        resetBand(app);
        break;
    case KeyCommand::TiltUp:
        // Steps from the requested angle rather than a measured one, so quick presses add up while
        // the motor is still moving.
        tilt(app, app.sensor.getTargetCameraTiltAngle() + kTiltStepDegrees);
        break;
    case KeyCommand::TiltDown:
        tilt(app, app.sensor.getTargetCameraTiltAngle() - kTiltStepDegrees);
        break;
    case KeyCommand::Level:
        tilt(app, 0);
        break;
    case KeyCommand::Screenshot:
        screenshotPending_ = true; // taken from the next picture drawn
        break;
    case KeyCommand::Record:
        toggleRecording(app);
        break;
    case KeyCommand::Quit:
    case KeyCommand::None:
        break;
    }
}

// Takes the time once, so a depth and a colour frame that arrive in the same update are recorded
// with equal times.
void AppControls::update(const AppView& app) {
    const double now = nowSeconds();
    if (app.sensor.isFrameNew()) lastFrameTime_ = now;
    sensorRate_.sample(now, app.sensor.getDepthFramesReceived());
    if (recorder_) {
        if (app.sensor.isFrameNewDepth()) recorder_->addDepth(now, app.sensor.getRawDepthPixels());
        if (app.sensor.isFrameNewVideo()) recorder_->addColour(now, app.sensor.getPixels());
        // A failed recorder is retired at once; its error is logged by reapRecordings as soon as
        // it reports being done.
        if (recorder_->hasFailed()) finishRecording();
    }
    // Passing false keeps the frame loop from blocking on recordings that are still finishing.
    reapRecordings(false);
}

void AppControls::draw(const AppView& app) {
    if (showFaces) overlay::drawCameraFaces(app.results.faces);
    if (showPeople) overlay::drawPeople(app.results.people);
    if (showInfo) {
        overlay::Info info;
        info.band = bandText(app.sensor.getDepthTable(), app.nearThreshold, app.farThreshold);
        info.sensor = sensorState(app);
        info.sensorRate = sensorRate_.rate();
        info.drawRate = ofGetFrameRate();
        info.cascade = app.detectorReady;
        if (app.options.detector == AppOptions::Detector::blazeface) info.detector = "BlazeFace";
        info.blobs = static_cast<int>(app.results.blobs.size());
        info.faces = static_cast<int>(app.results.faces.size());
        if (app.sensor.hasCamTiltControl()) {
            std::ostringstream tilt;
            tilt << app.sensor.getTargetCameraTiltAngle() << " degrees";
            info.tilt = tilt.str();
        } else {
            info.tilt = "no motor";
        }
        overlay::drawInfo(info);
    }
    if (showHelp)
        overlay::drawHelp(overlay::helpLines(), ofGetViewportWidth(), ofGetViewportHeight());
    // The dot follows recorder_ alone, so it disappears when recording stops, even if finishing_
    // still holds that recording.
    if (recorder_) overlay::drawRecordingDot(ofGetViewportWidth());
    // Comes after all overlays so that the saved picture includes them. The flag is cleared before
    // saving, so a failure is logged once and not retried on every frame.
    if (screenshotPending_) {
        screenshotPending_ = false;
        saveScreenshot(app);
    }
}

std::string AppControls::sensorState(const AppView& app) const {
    SensorFacts facts;
    facts.connected = app.sensor.isConnected();
    facts.captureEnded = app.sensor.hasCaptureEnded();
    facts.lastOpen = app.sensor.getLastOpenResult();
    facts.now = nowSeconds();
    facts.lastOpenTime = app.sensor.getLastOpenTime();
    facts.lastFrameTime = lastFrameTime_;
    return sensorStateText(facts);
}

// The order matters: finishRecording moves the running recording into finishing_, and only there
// does the waiting reap find it.
void AppControls::exit() {
    if (recorder_) finishRecording();
    reapRecordings(true);
}

// For a data path of "/opt/app/data/" the file name is empty, so the first parent_path only drops
// the slash and the second gives "/opt/app". Without the first step the result would be the data
// folder itself.
std::string AppControls::besideDataFolder() {
    std::filesystem::path data = std::filesystem::path(ofToDataPath("", true)).lexically_normal();
    if (data.filename().empty()) data = data.parent_path(); // the root's trailing slash
    return data.parent_path().string();
}

// Moves one limit of the band by steps, where -1 is closer and 1 farther, and nearEnd picks the
// limit. band_ does the stepping against the sensor's depth table, and the resulting thresholds
// are copied back to the application.
void AppControls::moveBand(const AppView& app, bool nearEnd, int steps) {
    // Done on the first move only, so the start values remain those from before any key press, and
    // resetBand can return to them however many moves follow.
    if (!bandTouched_) {
        bandTouched_ = true;
        startNearThreshold_ = app.nearThreshold;
        startFarThreshold_ = app.farThreshold;
        band_.reset(app.sensor.getDepthTable(), app.nearThreshold, app.farThreshold);
    }
    const bool moved = nearEnd ? band_.moveNear(app.sensor.getDepthTable(), steps)
                               : band_.moveFar(app.sensor.getDepthTable(), steps);
    app.nearThreshold = band_.nearThreshold();
    app.farThreshold = band_.farThreshold();
    ofLogNotice() << "depth band "
                  << bandText(app.sensor.getDepthTable(), app.nearThreshold, app.farThreshold)
                  << (moved ? ""
                            : (nearEnd ? " (the near limit is at its end)"
                                       : " (the far limit is at its end)"));
}

// Before the first move there is nothing to restore, so the key just logs the current band.
// bandTouched_ stays set afterwards, which preserves the start values for the next reset.
void AppControls::resetBand(const AppView& app) {
    if (bandTouched_) {
        app.nearThreshold = startNearThreshold_;
        app.farThreshold = startFarThreshold_;
        band_.reset(app.sensor.getDepthTable(), app.nearThreshold, app.farThreshold);
    }
    ofLogNotice() << "depth band "
                  << bandText(app.sensor.getDepthTable(), app.nearThreshold, app.farThreshold);
}

void AppControls::tilt(const AppView& app, float degrees) {
    // At the end of the range, further presses ask for the same limit again instead of an angle
    // beyond it.
    const float wanted = ofClamp(degrees, ofxKinect::minTiltDegrees, ofxKinect::maxTiltDegrees);
    // The same request the setup's levelling makes: refused without a motor to drive.
    if (app.sensor.setCameraTiltAngle(wanted))
        ofLogNotice() << "tilt " << wanted << " degrees";
    else
        ofLogNotice() << "tilt: no sensor with a motor to tilt";
}

// Picks the folder for this kind of output and claims a name in it based on the current time. An
// empty result means failure, with the reason in error. An unset environment variable reaches
// choose as a null pointer.
std::string AppControls::claimFor(const AppView& app, const std::string& kind,
                                  const std::string& extension, std::string& error) const {
    const std::string folder =
        saveFolder::choose(app.options.saveDir, besideDataFolder(), kind,
                           std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), error);
    return folder.empty() ? "" : saveFolder::claim(folder, std::time(nullptr), extension, error);
}

void AppControls::toggleRecording(const AppView& app) {
    if (recorder_) {
        finishRecording();
        return;
    }
    if (!app.sensor.isConnected()) {
        ofLogWarning() << "recording: no sensor is streaming";
        return;
    }
    std::string error;
    const std::string dir = claimFor(app, "recordings", "", error);
    if (dir.empty()) {
        ofLogError() << "recording not started: " << error;
        return;
    }
    recording::DeviceInfo device;
    // Empty or zero values must not reach device.txt, because parseDeviceInfo refuses them and the
    // recording could not be opened again. Each one the sensor lacks therefore keeps its default.
    if (!app.sensor.getSerial().empty()) device.serial = app.sensor.getSerial();
    // A sensor that reports nothing keeps the typical values, as the recorder does.
    if (app.sensor.getSensorEmitterDistance() > 0)
        device.emitterDistCm = app.sensor.getSensorEmitterDistance();
    if (app.sensor.getSensorCameraDistance() > 0)
        device.cameraDistCm = app.sensor.getSensorCameraDistance();
    if (app.sensor.getZeroPlanePixelSize() > 0)
        device.zeroPlanePixelSizeMm = app.sensor.getZeroPlanePixelSize();
    if (app.sensor.getZeroPlaneDistance() > 0)
        device.zeroPlaneDistMm = app.sensor.getZeroPlaneDistance();
    recorder_ = StreamRecorder::create(dir, device, error);
    if (!recorder_) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec); // the folder claimed for it, still without frames
        ofLogError() << "recording not started: " << error;
        return;
    }
    // Remembered only once the recorder exists, since finishRecording pairs the two for the final
    // log line.
    recordingDir_ = dir;
    ofLogNotice() << "recording into " << dir;
}

// Needs a running recorder. Moving it into finishing_ leaves recorder_ empty, so update stops
// feeding it and a new recording can start while this one completes.
void AppControls::finishRecording() {
    recorder_->finish();
    finishing_.emplace_back(recordingDir_, std::move(recorder_));
    recordingDir_.clear();
}

// Logs and removes each recording that is done. With wait set it first blocks on each in turn;
// otherwise unfinished ones stay for a later call.
void AppControls::reapRecordings(bool wait) {
    for (auto it = finishing_.begin(); it != finishing_.end();) {
        StreamRecorder& r = *it->second;
        if (wait) r.wait();
        if (!r.isDone()) {
            ++it;
            continue;
        }
        // Copied out before the erase below, which destroys the recorder that r refers to.
        const StreamRecorder::Summary s = r.summary();
        if (s.error.empty())
            ofLogNotice() << "recording stopped: " << it->first << ": " << summaryText(s);
        else
            ofLogError() << "recording stopped: " << it->first << ": " << s.error << "; "
                         << summaryText(s);
        it = finishing_.erase(it);
    }
}

void AppControls::saveScreenshot(const AppView& app) {
    std::string error;
    const std::string path = claimFor(app, "screenshots", ".png", error);
    // An empty path means that claiming failed: saving is skipped, error already holds the reason
    // and there is no file to remove.
    if (path.empty() || !saveWindowPng(path, ofGetViewportWidth(), ofGetViewportHeight(), error)) {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec); // the name claimed for it
        ofLogError() << "screenshot not saved: " << error;
        return;
    }
    ofLogNotice() << "screenshot " << path;
}
