#include "ofxKinect.h"

#include <GL/gl.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ofAppRunner.h"
#include "ofGLReady.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxKinectOpenHint.h"

namespace {
const char* const kModule = "ofxKinect";
const char* const kNoCameraSerial = "0000000000000000"; // model 1473 and K4W cameras
constexpr float kWatchdogSeconds = 2.0f;
constexpr int kWatchdogTries = 5;
constexpr int kEventWaitMicros = 200000; // longest wait of one event-processing call
// After the watchdog closed a sensor whose streams had started but brought no frame.
const char* const kLossHint =
    "hint: the sensor's streams started but no frame came: its USB isochronous packets are "
    "being lost, usually on a USB 3.0 port or hub, through a virtual machine's USB "
    "pass-through or on a busy bus; try a USB 2.0 port, the host instead of the virtual "
    "machine, one Kinect per USB controller";

template <class T> void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

} // namespace

ofxKinectContext ofxKinect::kinectContext;

ofxKinect::ofxKinect() {
    ofLogVerbose(kModule) << " creating ofxKinect";
    setDepthClipping(ofxKinectDepthTable::defaultNearClipping,
                     ofxKinectDepthTable::defaultFarClipping);
}

ofxKinect::~ofxKinect() {
    close();
    clear();
}

void ofxKinect::setRegistration(bool useRegistration) {
    useRegistration_.store(useRegistration, std::memory_order_release);
}

bool ofxKinect::init(const Setup& setup) {
    if (isThreadRunning()) {
        ofLogWarning(kModule) << "init(): do not call init while ofxKinect is running!";
        return false;
    }
    clear();
    infrared_ = setup.infrared;
    grabVideo_ = setup.video;
    bytesPerVideoPixel_ = infrared_ ? 1 : 3;
    useTexture_ = setup.texture;

    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t videoBytes = static_cast<size_t>(width) * (infrared_ ? infraredHeight : height) *
                              static_cast<size_t>(bytesPerVideoPixel_);
    depth_.allocate(pixels, pixels);
    video_.allocate(videoBytes, pixels * static_cast<size_t>(bytesPerVideoPixel_));
    depthPixels_.assign(pixels, 0);
    distancePixels_.assign(pixels, 0.0f);
    depthPixelsStale_ = distanceStale_ = false;

    if (useTexture_) {
        depthTex_.allocate(width, height, GL_LUMINANCE);
        videoTex_.allocate(width, height, infrared_ ? GL_LUMINANCE : GL_RGB);
    }
    if (!kinectContext.isInited() && !kinectContext.init()) return false;
    ready_ = true;
    return true;
}

void ofxKinect::clear() {
    if (isThreadRunning()) {
        ofLogWarning(kModule) << "clear(): do not call clear while ofxKinect is running!";
        return;
    }
    waitForThread(false); // reap a capture loop that ended by itself
    depth_.release();
    video_.release();
    release(depthPixels_);
    release(distancePixels_);
    depthPixelsStale_ = distanceStale_ = false;
    depthTex_.clear();
    videoTex_.clear();
    ready_ = false;
}

bool ofxKinect::open(int id) {
    if (!ready_) {
        ofLogWarning(kModule) << "open(): cannot open, init not called";
        lastOpenResult_ = OpenResult::Failed;
        return false;
    }
    if (isThreadRunning()) {
        // One object captures one device; a second open would orphan the running loop.
        ofLogWarning(kModule) << "device " << deviceId_ << " already connected";
        return false;
    }
    waitForThread(false); // reap a capture loop that ended by itself
    if (!kinectContext.open(*this, id)) {
        lastOpenResult_ =
            kinectContext.getDeviceList().empty() ? OpenResult::NoDevice : OpenResult::Failed;
        return false;
    }
    lastOpenResult_ = OpenResult::Opened;
    freenect_device* dev = device_.load(std::memory_order_acquire);

    if (serial_ == kNoCameraSerial) {
        // On these models libfreenect clears the motor subdevice whenever it opens the camera,
        // so that bit says nothing. It drives the motor through the audio interface when it
        // could claim it with its firmware running; then a tilt-state read reports the
        // accelerometer (gravity), while without it the state stays all zeros.
        freenect_update_tilt_state(dev);
        const freenect_raw_tilt_state* state = freenect_get_tilt_state(dev);
        hasMotorControl_ =
            state != nullptr && (state->accelerometer_x != 0 || state->accelerometer_y != 0 ||
                                 state->accelerometer_z != 0);
        if (!hasMotorControl_) {
            ofLogVerbose(kModule) << "open(): device " << deviceId_
                                  << " does not have motor control";
        }
    } else {
        hasMotorControl_ = true;
    }

    // libfreenect read the registration data while opening; keep only the zero plane.
    freenect_registration registration = freenect_copy_registration(dev);
    zeroPlane_ = registration.zero_plane_info;
    freenect_destroy_registration(&registration);

    lastDeviceId_ = deviceId_;
    lastOpenTime_ = ofGetElapsedTimef();
    gotData_ = false;

    // The user pointer is set as libfreenect clients set it; the callbacks find the sensor
    // through the open-device map instead (ofxKinectContext::getKinect says why).
    freenect_set_user(dev, this);
    freenect_set_depth_buffer(dev, depth_.back.data());
    freenect_set_video_buffer(dev, video_.back.data());
    freenect_set_depth_callback(dev, &grabDepthFrame);
    freenect_set_video_callback(dev, &grabVideoFrame);
    {
        const std::lock_guard<std::mutex> told(tellMutex_);
        openToTell_ = true;
    }

    {
        // The signals the program catches must land on the main thread: on the capture
        // thread one would cut libusb's event wait short and end the capture loop.
        const ofCaughtSignalsBlocked blocked;
        startThread(true);
    }
    return true;
}

bool ofxKinect::open(const std::string& serial) {
    if (!ready_) {
        ofLogWarning(kModule) << "open(): cannot open, init not called";
        return false;
    }
    wantedSerial_ = serial;
    kinectContext.buildDeviceList();
    const int id = kinectContext.getDeviceIndex(serial);
    if (id < 0) {
        ofLogWarning(kModule) << "open(): no device with serial " << serial << " found";
        // A sensor libfreenect counts but could not list (its serial unread: access denied,
        // held by another program) may be the one asked for: the same hint as an open by id.
        const std::string hint = ofxKinectOpenHint(
            kinectContext.numTotal(), static_cast<int>(kinectContext.getDeviceList().size()), {});
        if (!hint.empty()) ofLogError(kModule) << hint;
        return false;
    }
    return open(id);
}

bool ofxKinect::isConnected() {
    return isThreadRunning();
}

void ofxKinect::close() {
    tellOpened(); // an open never updated since is still told before its close
    if (isThreadRunning()) {
        stopThread();
        ofSleepMillis(10);
    }
    waitForThread(false); // also reaps a loop that ended by itself
    deviceId_ = -1;
    serial_.clear();
    video_.isNew = depth_.isNew = false;
    video_.pending.store(false, std::memory_order_release);
    depth_.pending.store(false, std::memory_order_release);
}

bool ofxKinect::runWatchdog() {
    if (depth_.pending.load(std::memory_order_acquire) ||
        video_.pending.load(std::memory_order_acquire))
        return false;
    if (reconnect_) {
        // Silence since the later of the last open and the last frame, whatever came before.
        if (ofGetElapsedTimef() - std::max(lastOpenTime_, lastFrameTime_) <= kWatchdogSeconds)
            return false;
    } else {
        if (gotData_ || tryCount_ >= kWatchdogTries) return false;
        if (ofGetElapsedTimef() - lastOpenTime_ <= kWatchdogSeconds) return false;
    }
    close();
    const bool started = streamsStarted_.exchange(false, std::memory_order_acq_rel);
    ofLogWarning(kModule) << "update(): device " << lastDeviceId_
                          << " isn't delivering data, reconnecting tries: " << tryCount_ + 1;
    if (started && !gotData_ && lossHintDue_) {
        lossHintDue_ = false;
        ofLogWarning(kModule) << kLossHint;
    }
    // Both opens list the attached cameras afresh.
    if (wantedSerial_.empty()) {
        open(lastDeviceId_);
    } else {
        open(wantedSerial_); // its id changes when sensors come and go
    }
    ++tryCount_;
    lastOpenTime_ = ofGetElapsedTimef();
    return true;
}

void ofxKinect::tellOpened() {
    const std::lock_guard<std::mutex> told(tellMutex_);
    tellOpenedLocked();
}

void ofxKinect::tellOpenedLocked() {
    if (!openToTell_) return;
    openToTell_ = false;
    ofLogVerbose(kModule) << "device " << deviceId_ << " " << serial_ << " connection opened";
}

void ofxKinect::update() {
    if (!ready_) return;
    tellOpened();
    if (runWatchdog()) {
        tellOpened(); // the reopen, right after the watchdog's lines
        return;
    }

    takeIn(video_);
    if (takeIn(depth_)) depthPixelsStale_ = distanceStale_ = true;
}

template <class Pixel> bool ofxKinect::takeIn(ofxKinectStream<Pixel>& stream) {
    stream.isNew = stream.pending.load(std::memory_order_acquire);
    if (!stream.isNew) return false;
    gotData_ = true;
    lossHintDue_ = true;
    tryCount_ = 0;
    {
        const HandOver held(*this);
        stream.takeIn();
    }
    if (reconnect_) lastFrameTime_ = ofGetElapsedTimef();
    stream.textureStale = useTexture_;
    return true;
}

bool ofxKinect::isFrameNew() {
    return video_.isNew || depth_.isNew;
}

unsigned char* ofxKinect::getDepthPixels() {
    if (depthPixelsStale_) {
        depthPixelsStale_ = false;
        const size_t n = std::min(depth_.front.size(), depthPixels_.size());
        for (size_t i = 0; i < n; ++i)
            depthPixels_[i] = depthTable_.gray(depth_.front[i]);
    }
    return depthPixels_.data();
}

float* ofxKinect::getDistancePixels() {
    if (distanceStale_) {
        distanceStale_ = false;
        const size_t n = std::min(depth_.front.size(), distancePixels_.size());
        for (size_t i = 0; i < n; ++i)
            distancePixels_[i] = static_cast<float>(depth_.front[i]);
    }
    return distancePixels_.data();
}

ofTexture& ofxKinect::getDepthTextureReference() {
    if (!depthTex_.isAllocated()) {
        ofLogWarning(kModule) << "getDepthTextureReference(): device " << deviceId_
                              << " depth texture not allocated";
    }
    if (depth_.textureStale && ofIsGLReady()) {
        depth_.textureStale = false;
        depthTex_.loadData(getDepthPixels(), width, height, GL_LUMINANCE);
    }
    return depthTex_;
}

ofTexture& ofxKinect::getTextureReference() {
    if (video_.textureStale && ofIsGLReady()) {
        video_.textureStale = false;
        videoTex_.loadData(video_.front.data(), width, height, infrared_ ? GL_LUMINANCE : GL_RGB);
    }
    return videoTex_;
}

unsigned char* ofxKinect::getPixels() {
    return video_.front.data();
}

bool ofxKinect::setCameraTiltAngle(float angleInDegrees) {
    // NaN has no place in the motor's range and would reach it unclamped.
    if (!ready_ || !hasMotorControl_ || std::isnan(angleInDegrees)) return false;
    targetTiltAngleDeg_.store(ofClamp(angleInDegrees, minTiltDegrees, maxTiltDegrees),
                              std::memory_order_relaxed);
    tiltPending_.store(true, std::memory_order_release);
    return true;
}

void ofxKinect::setLed(int ledChoice) {
    ledChoice_.store(ledChoice, std::memory_order_relaxed);
    ledPending_.store(true, std::memory_order_release);
}

void ofxKinect::setDepthClipping(float nearClip, float farClip) {
    getDepthPixels(); // a frame already taken in keeps the gray levels of its own table
    depthTable_ = ofxKinectDepthTable(nearClip, farClip, nearWhite_);
}

// --- capture thread ---

void ofxKinect::sendTilt() {
    if (tiltPending_.exchange(false, std::memory_order_acq_rel)) {
        freenect_set_tilt_degs(device_.load(std::memory_order_acquire),
                               targetTiltAngleDeg_.load(std::memory_order_relaxed));
    }
}

void ofxKinect::sendLed() {
    if (ledPending_.exchange(false, std::memory_order_acq_rel)) {
        const int choice = ledChoice_.load(std::memory_order_relaxed);
        freenect_set_led(device_.load(std::memory_order_acquire),
                         static_cast<freenect_led_options>(choice == -1 ? LED_GREEN : choice));
    }
}

void ofxKinect::readTiltState() {
    freenect_device* dev = device_.load(std::memory_order_acquire);
    freenect_update_tilt_state(dev);
    freenect_raw_tilt_state* state = freenect_get_tilt_state(dev);
    if (state == nullptr) return;
    currentTiltAngleDeg_.store(static_cast<float>(freenect_get_tilt_degs(state)),
                               std::memory_order_release);
}

void ofxKinect::threadedFunction() {
    freenect_device* dev = device_.load(std::memory_order_acquire);
    if (ledChoice_.load(std::memory_order_acquire) < 0) freenect_set_led(dev, LED_GREEN);

    freenect_set_video_mode(
        dev, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM,
                                      infrared_ ? FREENECT_VIDEO_IR_8BIT : FREENECT_VIDEO_RGB));
    freenect_set_depth_mode(
        dev, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM,
                                      useRegistration_.load(std::memory_order_acquire)
                                          ? FREENECT_DEPTH_REGISTERED
                                          : FREENECT_DEPTH_MM));

    bool started = false;
    {
        const ofxKinectDriverLines driverLines;
        if (freenect_start_depth(dev) < 0)
            ofLogError(kModule) << "device " << deviceId_ << " depth stream did not start";
        else
            started = true;
        if (grabVideo_ && freenect_start_video(dev) < 0)
            ofLogError(kModule) << "device " << deviceId_ << " video stream did not start";
        else if (grabVideo_)
            started = true;
        // libfreenect starts a stream whose transfers found the device gone (-4,
        // LIBUSB_ERROR_NO_DEVICE): that sensor was unplugged, it did not lose its packets.
        for (const std::string& line : driverLines.lines())
            if (line.find("isochronous transfer") != std::string::npos &&
                line.find(": -4") != std::string::npos)
                started = false;
    }
    streamsStarted_.store(started, std::memory_order_release);

    // While the streams run, USB activity ends each wait many times a frame. When nothing is
    // pending (a stream that did not start, a camera gone before its transfers were in
    // flight) nothing would end a wait before its timeout, so the wait is kept short enough
    // that close() is never held up by it.
    for (;;) {
        if (!isThreadRunning()) break;
        timeval wait{0, kEventWaitMicros};
        if (freenect_process_events_timeout(kinectContext.getContext(), &wait) < 0) break;
        sendTilt();
        sendLed();
        readTiltState();
    }

    sendTilt(); // a request made just before close still reaches the motor
    freenect_stop_depth(dev);
    freenect_stop_video(dev);
    if (ledChoice_.load(std::memory_order_acquire) < 0) freenect_set_led(dev, LED_RED);
    kinectContext.removeKinect(deviceId_);
    device_.store(nullptr, std::memory_order_release);
    freenect_close_device(dev);
    // After the open's line, which this loop tells when it ended before the main thread did.
    const std::lock_guard<std::mutex> told(tellMutex_);
    tellOpenedLocked();
    ofLogVerbose(kModule) << "device " << deviceId_ << " connection closed";
}

// --- frame callbacks (capture thread, inside event processing) ---

void ofxKinect::grabDepthFrame(freenect_device* dev, void*, uint32_t timestamp) {
    ofxKinect* kinect = kinectContext.getKinect(dev);
    if (kinect == nullptr) return;
    kinect->depth_.received.fetch_add(1, std::memory_order_relaxed);
    uint16_t* next = nullptr;
    {
        const HandOver held(*kinect);
        next = kinect->depth_.deliver(timestamp);
    }
    freenect_set_depth_buffer(dev, next);
}

void ofxKinect::grabVideoFrame(freenect_device* dev, void*, uint32_t timestamp) {
    ofxKinect* kinect = kinectContext.getKinect(dev);
    if (kinect == nullptr) return;
    kinect->video_.received.fetch_add(1, std::memory_order_relaxed);
    unsigned char* next = nullptr;
    {
        const HandOver held(*kinect);
        next = kinect->video_.deliver(timestamp);
    }
    freenect_set_video_buffer(dev, next);
}
