#include "ofxKinect.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ofLog.h"
#include "ofUtils.h"

namespace {
const char* const kModule = "ofxKinect";
const char* const kNoCameraSerial = "0000000000000000"; // model 1473 and K4W cameras
constexpr float kWatchdogSeconds = 2.0f;
constexpr int kWatchdogTries = 5;

template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}
} // namespace

ofxKinectContext ofxKinect::kinectContext;

ofxKinect::ofxKinect() {
    ofLogVerbose(kModule) << " creating ofxKinect";
    setDepthClipping(500, 4000);
}

ofxKinect::~ofxKinect() {
    close();
    clear();
}

void ofxKinect::setRegistration(bool useRegistration) {
    bUseRegistration.store(useRegistration, std::memory_order_release);
}

bool ofxKinect::init(bool infrared, bool video, bool texture) {
    if (isThreadRunning()) {
        ofLogWarning(kModule) << "init(): do not call init while ofxKinect is running!";
        return false;
    }
    clear();
    bInfrared = infrared;
    bGrabVideo = video;
    bytespp = infrared ? 1 : 3;
    bUseTexture = texture;

    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t videoBytes = static_cast<size_t>(width) * (infrared ? infraredHeight : height) *
                              static_cast<size_t>(bytespp);
    depthPixelsBack.assign(pixels, 0);
    depthPixelsIntra.assign(pixels, 0);
    depthPixelsFront.assign(pixels, 0);
    videoPixelsBack.assign(videoBytes, 0);
    videoPixelsIntra.assign(videoBytes, 0);
    videoPixelsFront.assign(pixels * static_cast<size_t>(bytespp), 0);
    depthPixels.assign(pixels, 0);
    distancePixels.assign(pixels, 0.0f);

    if (bUseTexture) {
        depthTex.allocate(width, height, GL_LUMINANCE);
        videoTex.allocate(width, height, infrared ? GL_LUMINANCE : GL_RGB);
    }
    if (!kinectContext.isInited() && !kinectContext.init()) return false;
    bReady = true;
    return true;
}

void ofxKinect::clear() {
    if (isThreadRunning()) {
        ofLogWarning(kModule) << "clear(): do not call clear while ofxKinect is running!";
        return;
    }
    waitForThread(false); // reap a capture loop that ended by itself
    release(depthPixelsBack);
    release(depthPixelsIntra);
    release(depthPixelsFront);
    release(videoPixelsBack);
    release(videoPixelsIntra);
    release(videoPixelsFront);
    release(depthPixels);
    release(distancePixels);
    depthTex.clear();
    videoTex.clear();
    bReady = false;
}

bool ofxKinect::open(int id) {
    if (!bReady) {
        ofLogWarning(kModule) << "open(): cannot open, init not called";
        return false;
    }
    if (isThreadRunning()) {
        // One object captures one device; a second open would orphan the running loop.
        ofLogWarning(kModule) << "device " << deviceId << " already connected";
        return false;
    }
    waitForThread(false); // reap a capture loop that ended by itself
    if (!kinectContext.open(*this, id)) return false;
    freenect_device* dev = kinectDevice.load(std::memory_order_acquire);

    if (serial == kNoCameraSerial) {
        // On these models libfreenect drives the motor through the audio interface. When it
        // cannot (no audio interface claimed, or firmware not loaded), it reports the motor
        // subdevice as not enabled once the device is open, so that bit decides.
        bHasMotorControl =
            (freenect_enabled_subdevices(kinectContext.getContext()) & FREENECT_DEVICE_MOTOR) != 0;
        if (!bHasMotorControl) {
            ofLogVerbose(kModule) << "open(): device " << deviceId
                                  << " does not have motor control";
        }
    } else {
        bHasMotorControl = true;
    }

    // libfreenect read the registration data while opening; keep only the zero plane.
    freenect_registration registration = freenect_copy_registration(dev);
    zeroPlane = registration.zero_plane_info;
    freenect_destroy_registration(&registration);

    lastDeviceId = deviceId;
    timeSinceOpen = ofGetElapsedTimef();
    bGotData = false;

    freenect_set_user(dev, this);
    freenect_set_depth_buffer(dev, depthPixelsBack.data());
    freenect_set_video_buffer(dev, videoPixelsBack.data());
    freenect_set_depth_callback(dev, &grabDepthFrame);
    freenect_set_video_callback(dev, &grabVideoFrame);

    startThread(true);
    return true;
}

bool ofxKinect::isConnected() {
    return isThreadRunning();
}

void ofxKinect::close() {
    if (isThreadRunning()) {
        stopThread();
        ofSleepMillis(10);
    }
    waitForThread(false); // also reaps a loop that ended by itself
    deviceId = -1;
    serial.clear();
    bIsFrameNewVideo = false;
    bIsFrameNewDepth = false;
    bNeedsUpdateVideo.store(false, std::memory_order_release);
    bNeedsUpdateDepth.store(false, std::memory_order_release);
}

bool ofxKinect::runWatchdog() {
    if (bNeedsUpdateDepth.load(std::memory_order_acquire) ||
        bNeedsUpdateVideo.load(std::memory_order_acquire) || bGotData || tryCount >= kWatchdogTries)
        return false;
    if (ofGetElapsedTimef() - timeSinceOpen <= kWatchdogSeconds) return false;
    close();
    ofLogWarning(kModule) << "update(): device " << lastDeviceId
                          << " isn't delivering data, reconnecting tries: " << tryCount + 1;
    kinectContext.buildDeviceList();
    open(lastDeviceId);
    ++tryCount;
    timeSinceOpen = ofGetElapsedTimef();
    return true;
}

void ofxKinect::update() {
    if (!bReady) return;
    if (runWatchdog()) return;

    if (bNeedsUpdateVideo.load(std::memory_order_acquire)) {
        bIsFrameNewVideo = true;
        bGotData = true;
        tryCount = 0;
        lock();
        if (videoPixelsFront.size() == videoPixelsIntra.size()) {
            std::swap(videoPixelsFront, videoPixelsIntra);
        } else {
            // Infrared: 488 rows arrive, 480 are kept.
            std::memcpy(videoPixelsFront.data(), videoPixelsIntra.data(),
                        std::min(videoPixelsFront.size(), videoPixelsIntra.size()));
        }
        bNeedsUpdateVideo.store(false, std::memory_order_release);
        unlock();
        if (bUseTexture) {
            videoTex.loadData(videoPixelsFront.data(), width, height,
                              bInfrared ? GL_LUMINANCE : GL_RGB);
        }
    } else {
        bIsFrameNewVideo = false;
    }

    if (bNeedsUpdateDepth.load(std::memory_order_acquire)) {
        bIsFrameNewDepth = true;
        bGotData = true;
        tryCount = 0;
        lock();
        std::swap(depthPixelsFront, depthPixelsIntra);
        bNeedsUpdateDepth.store(false, std::memory_order_release);
        unlock();
        updateDepthPixels();
        if (bUseTexture) depthTex.loadData(depthPixels.data(), width, height, GL_LUMINANCE);
    } else {
        bIsFrameNewDepth = false;
    }
}

bool ofxKinect::isFrameNew() {
    return bIsFrameNewVideo || bIsFrameNewDepth;
}

unsigned char* ofxKinect::getDepthPixels() {
    return depthPixels.data();
}

float* ofxKinect::getDistancePixels() {
    return distancePixels.data();
}

ofTexture& ofxKinect::getDepthTextureReference() {
    if (!depthTex.isAllocated()) {
        ofLogWarning(kModule) << "getDepthTextureReference(): device " << deviceId
                              << " depth texture not allocated";
    }
    return depthTex;
}

unsigned char* ofxKinect::getPixels() {
    return videoPixelsFront.data();
}

bool ofxKinect::setCameraTiltAngle(float angleInDegrees) {
    // NaN has no place in the motor's range and would reach it unclamped.
    if (!bReady || !bHasMotorControl || std::isnan(angleInDegrees)) return false;
    targetTiltAngleDeg.store(ofClamp(angleInDegrees, -30, 30), std::memory_order_relaxed);
    bTiltNeedsApplying.store(true, std::memory_order_release);
    return true;
}

void ofxKinect::setLed(int ledChoice) {
    currentLed.store(ledChoice, std::memory_order_relaxed);
    bLedNeedsApplying.store(true, std::memory_order_release);
}

ofPoint ofxKinect::getRawAccel() const {
    return {rawAccel[0].load(std::memory_order_acquire),
            rawAccel[1].load(std::memory_order_acquire),
            rawAccel[2].load(std::memory_order_acquire)};
}

ofPoint ofxKinect::getMksAccel() const {
    return {mksAccel[0].load(std::memory_order_acquire),
            mksAccel[1].load(std::memory_order_acquire),
            mksAccel[2].load(std::memory_order_acquire)};
}

void ofxKinect::setDepthClipping(float nearClip, float farClip) {
    nearClipping = nearClip;
    farClipping = farClip;
    updateDepthLookupTable();
}

void ofxKinect::updateDepthLookupTable() {
    const float nearGray = bNearWhite ? 255.0f : 0.0f;
    const float farGray = bNearWhite ? 0.0f : 255.0f;
    depthLookupTable[0] = 0; // no reading
    for (int d = 1; d <= maxDepthMillimetres; ++d) {
        float v = ofMap(static_cast<float>(d), nearClipping, farClipping, nearGray, farGray);
        v = ofClamp(v, nearGray, farGray);
        depthLookupTable[static_cast<size_t>(d)] = static_cast<unsigned char>(v);
    }
}

void ofxKinect::updateDepthPixels() {
    const size_t n = depthPixelsFront.size();
    const uint16_t* src = depthPixelsFront.data();
    unsigned char* gray = depthPixels.data();
    float* distance = distancePixels.data();
    for (size_t i = 0; i < n; ++i) {
        const uint16_t d = src[i];
        distance[i] = static_cast<float>(d);
        gray[i] = depthToGray(d);
    }
}

// --- capture thread ---

void ofxKinect::sendTilt() {
    if (bTiltNeedsApplying.exchange(false, std::memory_order_acq_rel)) {
        freenect_set_tilt_degs(kinectDevice.load(std::memory_order_acquire),
                               targetTiltAngleDeg.load(std::memory_order_relaxed));
    }
}

void ofxKinect::sendLed() {
    if (bLedNeedsApplying.exchange(false, std::memory_order_acq_rel)) {
        const int choice = currentLed.load(std::memory_order_relaxed);
        freenect_set_led(kinectDevice.load(std::memory_order_acquire),
                         static_cast<freenect_led_options>(choice == -1 ? LED_GREEN : choice));
    }
}

void ofxKinect::readTiltState() {
    freenect_device* dev = kinectDevice.load(std::memory_order_acquire);
    freenect_update_tilt_state(dev);
    freenect_raw_tilt_state* state = freenect_get_tilt_state(dev);
    if (state == nullptr) return;
    currentTiltAngleDeg.store(static_cast<float>(freenect_get_tilt_degs(state)),
                              std::memory_order_release);
    rawAccel[0].store(state->accelerometer_x, std::memory_order_release);
    rawAccel[1].store(state->accelerometer_y, std::memory_order_release);
    rawAccel[2].store(state->accelerometer_z, std::memory_order_release);
    double x = 0, y = 0, z = 0;
    freenect_get_mks_accel(state, &x, &y, &z);
    mksAccel[0].store(static_cast<float>(x), std::memory_order_release);
    mksAccel[1].store(static_cast<float>(y), std::memory_order_release);
    mksAccel[2].store(static_cast<float>(z), std::memory_order_release);
}

void ofxKinect::threadedFunction() {
    freenect_device* dev = kinectDevice.load(std::memory_order_acquire);
    if (currentLed.load(std::memory_order_acquire) < 0) freenect_set_led(dev, LED_GREEN);

    freenect_set_video_mode(
        dev, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM,
                                      bInfrared ? FREENECT_VIDEO_IR_8BIT : FREENECT_VIDEO_RGB));
    freenect_set_depth_mode(
        dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM,
                                      bUseRegistration.load(std::memory_order_acquire)
                                          ? FREENECT_DEPTH_REGISTERED
                                          : FREENECT_DEPTH_MM));
    ofLogVerbose(kModule) << "device " << deviceId << " " << serial << " connection opened";

    freenect_start_depth(dev);
    if (bGrabVideo) freenect_start_video(dev);

    while (isThreadRunning() && freenect_process_events(kinectContext.getContext()) >= 0) {
        sendTilt();
        sendLed();
        readTiltState();
    }

    sendTilt(); // a request made just before close still reaches the motor
    freenect_stop_depth(dev);
    freenect_stop_video(dev);
    if (currentLed.load(std::memory_order_acquire) < 0) freenect_set_led(dev, LED_RED);
    kinectContext.removeKinect(deviceId);
    kinectDevice.store(nullptr, std::memory_order_release);
    freenect_close_device(dev);
    ofLogVerbose(kModule) << "device " << deviceId << " connection closed";
}

// --- frame callbacks (capture thread, inside event processing) ---

void ofxKinect::grabDepthFrame(freenect_device* dev, void*, uint32_t) {
    ofxKinect* kinect = kinectContext.getKinect(dev);
    if (kinect == nullptr) return;
    kinect->lock();
    std::swap(kinect->depthPixelsBack, kinect->depthPixelsIntra);
    kinect->bNeedsUpdateDepth.store(true, std::memory_order_release);
    kinect->unlock();
    freenect_set_depth_buffer(dev, kinect->depthPixelsBack.data());
}

void ofxKinect::grabVideoFrame(freenect_device* dev, void*, uint32_t) {
    ofxKinect* kinect = kinectContext.getKinect(dev);
    if (kinect == nullptr) return;
    kinect->lock();
    std::swap(kinect->videoPixelsBack, kinect->videoPixelsIntra);
    kinect->bNeedsUpdateVideo.store(true, std::memory_order_release);
    kinect->unlock();
    freenect_set_video_buffer(dev, kinect->videoPixelsBack.data());
}
