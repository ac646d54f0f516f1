/*
 * Owns the one libfreenect context that the sensor objects share and keeps a map from device id to
 * the sensor that has it open. An open re-lists the attached cameras, picks or checks an id, opens
 * the device and enters the sensor in the map; the sensor's capture thread takes the entry out
 * again when its loop ends. Because main and capture threads both reach the map, each access holds
 * openDevicesMutex_. The device list has no lock, and the capture thread's calls leave it alone.
 */
#include "ofxKinectContext.h"

#include <algorithm>

#include "ofLog.h"
#include "ofxKinect.h"
#include "ofxKinectOpenHint.h"

namespace {
const char* const kModule = "ofxKinect";

} // namespace

// The order matters: clear() refuses to shut the context down while a sensor is still in the map.
ofxKinectContext::~ofxKinectContext() {
    closeAll();
    clear();
}

bool ofxKinectContext::init() {
    if (inited_) return true;
    if (freenect_init(&freenectContext_, nullptr) < 0) {
        freenectContext_ = nullptr;
        ofLogError(kModule) << "init(): freenect_init failed";
        return false;
    }
    // No audio-interface firmware is registered (freenect_set_fw_address_*): the images are
    // the maker's, not ours to ship, so libfreenect loads its own firmware file (audios.bin)
    // when a model 1473 or K4W sensor's audio interface is still in its boot-loader.
    freenect_set_log_level(freenectContext_, FREENECT_LOG_WARNING);
    freenect_set_log_callback(freenectContext_, ofxKinectDriverLog);
    // The selection applies to devices opened from here on, so it has to come before the first
    // open.
    freenect_select_subdevices(
        freenectContext_,
        static_cast<freenect_device_flags>(FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA));
    // Set before the listing, since buildDeviceList() leaves the list empty while this is false.
    inited_ = true;
    ofLogVerbose(kModule) << "context inited";
    buildDeviceList();
    listDevices();
    return true;
}

void ofxKinectContext::clear() {
    if (!inited_ || numConnected() > 0) return;
    freenect_shutdown(freenectContext_);
    freenectContext_ = nullptr;
    inited_ = false;
    deviceList_.clear();
    ofLogVerbose(kModule) << "context cleared";
}

bool ofxKinectContext::open(ofxKinect& kinect, int id) {
    buildDeviceList();
    // Counts what libfreenect sees, listed or not: with two sensors attached and two in the map, a
    // third open stops here.
    if (numConnected() >= numTotal()) {
        ofLogWarning(kModule) << "no available devices found";
        return false;
    }
    if (id < 0) {
        id = -1;
        // Takes the first listed id that is not in the map: with ids 0 and 1 listed and 0 open, it
        // picks 1.
        for (const KinectPair& pair : deviceList_) {
            if (!isConnected(pair.id)) {
                id = pair.id;
                break;
            }
        }
    }
    if (isConnected(id)) {
        ofLogWarning(kModule) << "device " << id << " already connected";
        return false;
    }
    freenect_device* dev = nullptr;
    // Must exist before the open call, so that the driver's messages from a failed open are there
    // for the hint.
    const ofxKinectDriverLines driverLines;
    if (freenect_open_device(freenectContext_, &dev, id) < 0) {
        // When the camera's set-up fails after its interfaces were claimed, libfreenect still
        // hands out the device, open and linked into the context: close it, or the camera
        // stays claimed and every later try fails as busy.
        if (dev != nullptr) freenect_close_device(dev);
        ofLogError(kModule) << "could not open device " << id;
        const std::string hint = ofxKinectOpenHint(numTotal(), static_cast<int>(deviceList_.size()),
                                                   driverLines.lines());
        if (!hint.empty()) ofLogError(kModule) << hint;
        return false;
    }
    // Stored before the map entry is made, because getKinect() finds a sensor by comparing this
    // handle.
    kinect.device_.store(dev, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(openDevicesMutex_);
        openDevices_[id] = &kinect;
    }
    kinect.deviceId_ = id;
    kinect.serial_ = getSerial(id);
    return true;
}

void ofxKinectContext::close(ofxKinect& kinect) {
    if (kinect.deviceId_ >= 0 && isConnected(kinect.deviceId_)) kinect.close();
}

void ofxKinectContext::closeAll() {
    // close() removes the entry through the capture thread, so take a snapshot first.
    std::vector<ofxKinect*> open;
    {
        std::lock_guard<std::mutex> lock(openDevicesMutex_);
        for (auto& entry : openDevices_)
            open.push_back(entry.second);
    }
    // The mutex is free again here: close() waits for the capture thread, whose removeKinect()
    // takes the same mutex, so holding it would deadlock.
    for (ofxKinect* kinect : open)
        kinect->close();
}

void ofxKinectContext::buildDeviceList() {
    deviceList_.clear();
    if (!inited_) return;
    deviceList_ = listKinectsBySerial(freenectContext_);
}

void ofxKinectContext::listDevices() {
    const int total = numTotal();
    if (total == 0) {
        ofLogVerbose(kModule) << "no devices found";
        return;
    } else if (total == 1) {
        ofLogVerbose(kModule) << 1 << " device found";
    } else {
        ofLogVerbose(kModule) << deviceList_.size() << " devices found";
    }
    for (const KinectPair& pair : deviceList_) {
        ofLogVerbose(kModule) << "    id: " << pair.id << " serial: " << pair.serial;
    }
}

int ofxKinectContext::numTotal() {
    if (!inited_) return 0;
    // libfreenect reports an error as a negative count, which is treated as no devices.
    return std::max(freenect_num_devices(freenectContext_), 0);
}

int ofxKinectContext::numConnected() {
    std::lock_guard<std::mutex> lock(openDevicesMutex_);
    return static_cast<int>(openDevices_.size());
}

int ofxKinectContext::numAvailable() {
    // An unplugged sensor can still be in the map, so the difference may fall below zero: 0
    // attached and 1 connected gives 0.
    return std::max(numTotal() - numConnected(), 0);
}

bool ofxKinectContext::isConnected(int id) {
    std::lock_guard<std::mutex> lock(openDevicesMutex_);
    return openDevices_.find(id) != openDevices_.end();
}

// Searches the list as last built, so callers rebuild it first; if serials repeat, the first
// listed wins.
int ofxKinectContext::getDeviceIndex(const std::string& serial) const {
    for (const KinectPair& pair : deviceList_)
        if (pair.serial == serial) return pair.id;
    return -1;
}

std::string ofxKinectContext::getSerial(int id) const {
    for (const KinectPair& pair : deviceList_)
        if (pair.id == id) return pair.serial;
    return "";
}

// Runs on the capture thread for each frame callback; null tells the callback to drop the frame.
ofxKinect* ofxKinectContext::getKinect(freenect_device* dev) {
    std::lock_guard<std::mutex> lock(openDevicesMutex_);
    for (auto& entry : openDevices_) {
        if (entry.second->device_.load(std::memory_order_acquire) == dev) return entry.second;
    }
    return nullptr;
}

// The capture loop calls this before it closes the device, so no lookup returns a sensor whose
// handle is already closed.
void ofxKinectContext::removeKinect(int id) {
    std::lock_guard<std::mutex> lock(openDevicesMutex_);
    openDevices_.erase(id);
}
