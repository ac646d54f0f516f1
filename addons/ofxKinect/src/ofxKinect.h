#pragma once
// One Kinect sensor over libfreenect: registered depth and colour streams captured on a
// thread of its own, handed to the main thread through triple buffers (the newest frame
// wins), depth converted from millimetres to 8-bit gray, tilt and LED requests sent from the
// capture thread, and a watchdog that reopens a sensor that never delivers.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <libfreenect.h>
#include <libfreenect_registration.h>

#include "ofTexture.h"
#include "ofThread.h"
#include "ofxBase3DVideo.h"
#include "ofxKinectContext.h"
#include "ofxKinectDepthTable.h"

// One stream's frames on their way from libfreenect to the main thread, in three buffers:
// libfreenect writes the back one, the frame callback exchanges back and middle, update
// exchanges middle and front. Exchanging vectors swaps storage only. The time stamps travel
// with their buffers; the middle buffer and its stamp are the sensor's lock's.
template <class Pixel> struct ofxKinectStream {
    std::vector<Pixel> back, middle, front;
    uint32_t middleTimestamp = 0, frontTimestamp = 0;
    std::atomic<bool> pending{false};  // the middle buffer holds a new frame
    std::atomic<uint64_t> received{0}; // frames libfreenect completed, taken in or not
    bool isNew = false;                // the latest update took a frame in
    bool textureStale = false;         // the texture still to be loaded from the front buffer

    // back and middle with room for what libfreenect writes, front for what is kept; all 0.
    void allocate(size_t delivered, size_t kept) {
        back.assign(delivered, 0);
        middle.assign(delivered, 0);
        front.assign(kept, 0);
        textureStale = false;
    }
    void release() {
        std::vector<Pixel>().swap(back);
        std::vector<Pixel>().swap(middle);
        std::vector<Pixel>().swap(front);
        textureStale = false;
    }
    // The frame callback's part, under the lock: the frame moves to the middle; libfreenect
    // writes the next into the buffer returned.
    Pixel* deliver(uint32_t timestamp) {
        std::swap(back, middle);
        middleTimestamp = timestamp;
        pending.store(true, std::memory_order_release);
        return back.data();
    }
    // update's part, under the lock. A front buffer smaller than the frames (the infrared
    // mode's 488 rows, of which 480 are kept) is copied into, as much as it holds.
    void takeIn() {
        if (front.size() == middle.size()) {
            std::swap(front, middle);
        } else {
            std::copy_n(middle.begin(), std::min(front.size(), middle.size()), front.begin());
        }
        frontTimestamp = middleTimestamp;
        pending.store(false, std::memory_order_release);
    }
};

class ofxKinect : public ofxBase3DVideo, protected ofThread {
public:
    static constexpr int width = 640;
    static constexpr int height = 480;
    static constexpr int infraredHeight = 488; // the 8-bit infrared mode's frame height

    // What init sets up, by name: the program's choice is these defaults.
    struct Setup {
        bool infrared = false; // video as 8-bit infrared instead of RGB
        bool video = true;     // the colour (or infrared) stream at all
        bool texture = true;   // textures for drawing the frames
    };

    ofxKinect();
    ~ofxKinect() override; // close, then release buffers and textures
    ofxKinect(const ofxKinect&) = delete;
    ofxKinect& operator=(const ofxKinect&) = delete;

    // --- set-up ---
    void setRegistration(bool useRegistration); // depth aligned to colour; from the next open
    bool init(const Setup& setup);
    bool init(bool infrared = false, bool video = true, bool texture = true) {
        return init(Setup{infrared, video, texture});
    }
    void clear();           // releases buffers and textures; refused while capturing
    bool open(int id = -1); // id -1: the first free sensor in serial order
    // The sensor whose camera has that serial; the watchdog then reopens it by its serial.
    bool open(const std::string& serial);
    bool isConnected(); // the capture thread runs

    // --- per frame (main thread) ---
    void update() override;
    bool isFrameNew() override; // new video or new depth in the latest update
    bool isFrameNewVideo() const { return video_.isNew; }
    bool isFrameNewDepth() const { return depth_.isNew; }
    void close() override;

    // The gray image, the distance image and the textures are made from the latest frames
    // when first asked for after a take-in, so a frame nobody reads in that form costs no
    // conversion or upload; what they hold is the same as if made at the take-in.
    unsigned char* getDepthPixels() override; // 640x480 gray, near white
    // The front depth buffer: 640x480 millimetres as libfreenect delivered them, 0 where there
    // is no reading (registered to the colour image when registration is on).
    const uint16_t* getRawDepthPixels() const { return depth_.front.data(); }
    // libfreenect's time stamps of the frames in the front buffers: the camera's own clock,
    // in its own units, as the frame callbacks receive them; 0 before the first frame.
    uint32_t getDepthTimestamp() const { return depth_.frontTimestamp; }
    uint32_t getVideoTimestamp() const { return video_.frontTimestamp; }
    float* getDistancePixels() override; // 640x480 millimetres
    ofTexture& getDepthTextureReference() override;
    unsigned char* getPixels() override; // front video buffer; changes with each video take-in
    const std::vector<unsigned char>& getPixelsRef() { return video_.front; }
    ofTexture& getTextureReference();

    // --- calibration (valid while a device is open; read once at open) ---
    float getSensorEmitterDistance() const { return zeroPlane_.dcmos_emitter_dist; }
    float getSensorCameraDistance() const { return zeroPlane_.dcmos_rcmos_dist; }
    float getZeroPlanePixelSize() const { return zeroPlane_.reference_pixel_size; }
    float getZeroPlaneDistance() const { return zeroPlane_.reference_distance; }

    // --- motor and LED ---
    // The range tilt requests are clamped to.
    static constexpr float minTiltDegrees = -30;
    static constexpr float maxTiltDegrees = 30;
    bool hasCamTiltControl() const { return hasMotorControl_; }
    bool setCameraTiltAngle(float angleInDegrees); // sent from the capture thread
    float getTargetCameraTiltAngle() const {
        return targetTiltAngleDeg_.load(std::memory_order_acquire);
    }
    float getCurrentCameraTiltAngle() const {
        return currentTiltAngleDeg_.load(std::memory_order_acquire);
    }
    // A libfreenect LED value, sent from the capture thread; the loop then no longer sets
    // green at its start and red at its end. -1 returns to those.
    void setLed(int ledChoice);

    // --- depth mapping ---
    // Rebuilds the table; a frame already taken in keeps the gray levels of the old one.
    void setDepthClipping(float nearClip = ofxKinectDepthTable::defaultNearClipping,
                          float farClip = ofxKinectDepthTable::defaultFarClipping);
    const ofxKinectDepthTable& getDepthTable() const { return depthTable_; }

    // --- delivery watchdog ---
    // Off (the default): up to five reopening tries in a row while a sensor never delivers,
    // and none once it has. On: tries without a limit whenever nothing has been taken in for
    // more than two seconds, so a sensor that was unplugged, or that stopped delivering, is
    // reopened when it is back.
    void setReconnect(bool unlimited) { reconnect_ = unlimited; }
    bool getReconnect() const { return reconnect_; }

    int getDeviceId() const { return deviceId_; }
    const std::string& getSerial() const { return serial_; }

    // --- what the connection is doing, for showing it (cheap, main thread) ---
    // How the latest open ended, also one the watchdog made: NoDevice when libfreenect listed
    // no camera at all, Failed when a camera was there but could not be had.
    enum class OpenResult { NotTried, Opened, NoDevice, Failed };
    OpenResult getLastOpenResult() const { return lastOpenResult_; }
    float getLastOpenTime() const { return lastOpenTime_; } // elapsed seconds
    // The capture loop ended by itself (the camera was unplugged or failed), and close() has
    // not run since.
    bool hasCaptureEnded() const { return deviceId_ >= 0 && !isThreadRunning(); }
    // Frames libfreenect has completed, counted by the capture thread since construction,
    // taken in or not; any thread may read them.
    uint64_t getDepthFramesReceived() const {
        return depth_.received.load(std::memory_order_relaxed);
    }
    uint64_t getVideoFramesReceived() const {
        return video_.received.load(std::memory_order_relaxed);
    }

    // Shared by every sensor object of the process; outlives them all.
    static ofxKinectContext kinectContext;

protected:
    void threadedFunction() override; // the capture loop

private:
    friend class ofxKinectContext; // sets the device handle, id and serial at open

    // The sensor's lock, held for one buffer hand-over.
    class HandOver {
    public:
        explicit HandOver(ofxKinect& sensor) : sensor_(sensor) { sensor_.lock(); }
        ~HandOver() { sensor_.unlock(); }
        HandOver(const HandOver&) = delete;
        HandOver& operator=(const HandOver&) = delete;

    private:
        ofxKinect& sensor_;
    };
    // update's take-in of one stream: true when it had a new frame.
    template <class Pixel> bool takeIn(ofxKinectStream<Pixel>& stream);
    bool runWatchdog(); // true when it closed and reopened (frames are not taken in then)
    // Logs "connection opened" for an open not yet told. The main thread tells it at the
    // update or close after the open, so the line comes after what the opener logs once
    // open() returns (the program's calibration lines), every time: logged by the capture
    // thread as it started, it raced them. A capture loop that ends before either tells it
    // before its "connection closed".
    void tellOpened();
    void tellOpenedLocked(); // tellMutex_ held
    void sendTilt();
    void sendLed();
    void readTiltState();

    static void grabDepthFrame(freenect_device* dev, void* depth, uint32_t timestamp);
    static void grabVideoFrame(freenect_device* dev, void* video, uint32_t timestamp);

    int deviceId_ = -1;
    std::string serial_;
    int lastDeviceId_ = -1;
    std::string wantedSerial_; // open(serial): the watchdog reopens by it
    bool ready_ = false;
    std::atomic<bool> useRegistration_{false}; // read by the capture loop when it starts
    bool grabVideo_ = true;
    bool infrared_ = false;
    int bytesPerVideoPixel_ = 3;
    bool useTexture_ = true;
    bool nearWhite_ = true;
    ofxKinectDepthTable depthTable_;

    ofxKinectStream<uint16_t> depth_;
    ofxKinectStream<unsigned char> video_;
    std::vector<unsigned char> depthPixels_; // gray, converted from the front depth buffer
    std::vector<float> distancePixels_;      // front depth buffer as floats
    // Still to be made from the front depth buffer since its last take-in.
    bool depthPixelsStale_ = false, distanceStale_ = false;
    bool gotData_ = false;
    // The capture loop started a stream of the open (a submit that found the device gone
    // does not count); read by the watchdog once that loop has ended.
    std::atomic<bool> streamsStarted_{false};
    bool lossHintDue_ = true; // the watchdog's hint not given since the last frame
    std::mutex tellMutex_;    // the open told, and the capture loop's end after it
    bool openToTell_ = false; // opened, "connection opened" not yet logged (tellMutex_)
    int tryCount_ = 0;
    float lastOpenTime_ = 0; // elapsed seconds at the last open or reopen attempt
    bool reconnect_ = false;
    float lastFrameTime_ = 0; // elapsed seconds at the last take-in (kept with reconnect_ only)
    OpenResult lastOpenResult_ = OpenResult::NotTried;

    bool hasMotorControl_ = false;
    freenect_zero_plane_info zeroPlane_{};
    std::atomic<float> targetTiltAngleDeg_{0};
    std::atomic<bool> tiltPending_{false};
    std::atomic<float> currentTiltAngleDeg_{0};
    std::atomic<int> ledChoice_{-1};
    std::atomic<bool> ledPending_{false};

    std::atomic<freenect_device*> device_{nullptr};

    ofTexture depthTex_, videoTex_;
};
