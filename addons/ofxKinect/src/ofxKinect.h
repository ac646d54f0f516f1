#pragma once
// One Kinect sensor over libfreenect: registered depth and colour streams captured on a
// thread of its own, handed to the main thread through triple buffers (the newest frame
// wins), depth converted from millimetres to 8-bit gray, tilt and LED requests sent from the
// capture thread, and a watchdog that reopens a sensor that never delivers.
#include <array>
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
#include "ofTypes.h"
#include "ofxBase3DVideo.h"
#include "ofxKinectContext.h"

class ofxKinect : public ofxBase3DVideo, protected ofThread {
public:
    static constexpr int width = 640;
    static constexpr int height = 480;
    static constexpr int infraredHeight = 488;        // the 8-bit infrared mode's frame height
    static constexpr int maxDepthMillimetres = 10000; // last entry of the lookup table

    ofxKinect();
    ~ofxKinect() override; // close, then release buffers and textures
    ofxKinect(const ofxKinect&) = delete;
    ofxKinect& operator=(const ofxKinect&) = delete;

    // --- set-up ---
    void setRegistration(bool useRegistration); // depth aligned to colour; from the next open
    bool init(bool infrared = false, bool video = true, bool texture = true);
    void clear();           // releases buffers and textures; refused while capturing
    bool open(int id = -1); // id -1: the first free sensor in serial order
    // The sensor whose camera has that serial; the watchdog then reopens it by its serial.
    bool open(const std::string& serial);
    bool isConnected(); // the capture thread runs

    // --- per frame (main thread) ---
    void update() override;
    bool isFrameNew() override; // new video or new depth in the latest update
    bool isFrameNewVideo() const { return newVideo_; }
    bool isFrameNewDepth() const { return newDepth_; }
    void close() override;

    // The gray image, the distance image and the textures are made from the latest frames
    // when first asked for after a take-in, so a frame nobody reads in that form costs no
    // conversion or upload; what they hold is the same as if made at the take-in.
    unsigned char* getDepthPixels() override; // 640x480 gray, near white
    // The front depth buffer: 640x480 millimetres as libfreenect delivered them, 0 where there
    // is no reading (registered to the colour image when registration is on).
    const uint16_t* getRawDepthPixels() const { return depthPixelsFront_.data(); }
    // libfreenect's time stamps of the frames in the front buffers: the camera's own clock,
    // in its own units, as the frame callbacks receive them; 0 before the first frame.
    uint32_t getDepthTimestamp() const { return depthTimestampFront_; }
    uint32_t getVideoTimestamp() const { return videoTimestampFront_; }
    float* getDistancePixels() override; // 640x480 millimetres
    ofTexture& getDepthTextureReference() override;
    unsigned char* getPixels() override; // front video buffer; changes with each video take-in
    const std::vector<unsigned char>& getPixelsRef() { return videoPixelsFront_; }
    ofTexture& getTextureReference();

    // --- calibration (valid while a device is open; read once at open) ---
    float getSensorEmitterDistance() const { return zeroPlane_.dcmos_emitter_dist; }
    float getSensorCameraDistance() const { return zeroPlane_.dcmos_rcmos_dist; }
    float getZeroPlanePixelSize() const { return zeroPlane_.reference_pixel_size; }
    float getZeroPlaneDistance() const { return zeroPlane_.reference_distance; }

    // --- motor, LED, accelerometer ---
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
    void setLed(int ledChoice); // libfreenect LED value; -1 returns to the loop's green/red
    ofPoint getRawAccel() const;
    ofPoint getMksAccel() const;

    // --- depth mapping ---
    void setDepthClipping(float nearClip = 500, float farClip = 4000); // rebuilds the table
    float getNearClipping() const { return nearClipping_; }
    float getFarClipping() const { return farClipping_; }
    // Gray level of one depth value; values past the table's end read as no reading (0).
    unsigned char depthToGray(uint16_t millimetres) const {
        return millimetres <= maxDepthMillimetres ? depthLookupTable_[millimetres] : 0;
    }
    // The nearest and the farthest reading, in millimetres, whose gray level g has
    // above < g <= atMost: the band that thresholds on the depth image keep (gray never
    // rises, or never falls, with depth, so it is one range). {0, 0} when no reading has one.
    std::pair<int, int> depthBandMillimetres(int above, int atMost) const;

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
        return depthFramesReceived_.load(std::memory_order_relaxed);
    }
    uint64_t getVideoFramesReceived() const {
        return videoFramesReceived_.load(std::memory_order_relaxed);
    }

    // Shared by every sensor object of the process; outlives them all.
    static ofxKinectContext kinectContext;

protected:
    void threadedFunction() override; // the capture loop

private:
    friend class ofxKinectContext; // sets the device handle, id and serial at open

    void updateDepthLookupTable();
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
    float nearClipping_ = 500, farClipping_ = 4000;
    bool nearWhite_ = true;
    std::array<unsigned char, maxDepthMillimetres + 1> depthLookupTable_{};

    // Triple buffers: libfreenect writes the back buffer, the callbacks exchange back and
    // middle, update exchanges middle and front. Exchanging vectors swaps storage only.
    std::vector<uint16_t> depthPixelsBack_, depthPixelsMiddle_, depthPixelsFront_;
    std::vector<unsigned char> videoPixelsBack_, videoPixelsMiddle_, videoPixelsFront_;
    std::vector<unsigned char> depthPixels_; // gray, converted from the front depth buffer
    std::vector<float> distancePixels_;      // front depth buffer as floats
    // The time stamps travel with their buffers: middle ones under the lock.
    uint32_t depthTimestampMiddle_ = 0, videoTimestampMiddle_ = 0;
    uint32_t depthTimestampFront_ = 0, videoTimestampFront_ = 0;
    // Still to be made from the front buffers since their last take-in.
    bool depthPixelsStale_ = false, distanceStale_ = false;
    bool depthTexStale_ = false, videoTexStale_ = false;

    std::atomic<bool> depthPending_{false},
        videoPending_{false};                  // a middle buffer holds a new frame
    bool newDepth_ = false, newVideo_ = false; // the latest update took a frame in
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
    std::atomic<uint64_t> depthFramesReceived_{0}, videoFramesReceived_{0};

    bool hasMotorControl_ = false;
    freenect_zero_plane_info zeroPlane_{};
    std::atomic<float> targetTiltAngleDeg_{0};
    std::atomic<bool> tiltPending_{false};
    std::atomic<float> currentTiltAngleDeg_{0};
    std::array<std::atomic<float>, 3> rawAccel_{}, mksAccel_{};
    std::atomic<int> ledChoice_{-1};
    std::atomic<bool> ledPending_{false};

    std::atomic<freenect_device*> device_{nullptr};

    ofTexture depthTex_, videoTex_;
};
