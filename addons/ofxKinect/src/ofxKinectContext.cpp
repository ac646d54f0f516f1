#include "ofxKinectContext.h"

#include <algorithm>

#include "ofLog.h"
#include "ofxKinect.h"
#include "ofxKinectExtras.h"

namespace {
const char* const kModule = "ofxKinect";
} // namespace

bool sortKinectPairs(const KinectPair& a, const KinectPair& b) {
    return a.serial < b.serial;
}

ofxKinectContext::~ofxKinectContext() {
    closeAll();
    clear();
}

bool ofxKinectContext::init() {
    if (bInited) return true;
    if (freenect_init(&kinectContext, nullptr) < 0) {
        kinectContext = nullptr;
        ofLogError(kModule) << "init(): freenect_init failed";
        return false;
    }
    // libfreenect takes non-const pointers but only reads the images. Registering only
    // images that are present lets libfreenect fall back to its own firmware file.
    if (const unsigned char* fw = getFWData1473(); fw != nullptr && getFWSize1473() > 0) {
        freenect_set_fw_address_nui(kinectContext, const_cast<unsigned char*>(fw), getFWSize1473());
    }
    if (const unsigned char* fw = getFWDatak4w(); fw != nullptr && getFWSizek4w() > 0) {
        freenect_set_fw_address_k4w(kinectContext, const_cast<unsigned char*>(fw), getFWSizek4w());
    }
    freenect_set_log_level(kinectContext, FREENECT_LOG_WARNING);
    freenect_select_subdevices(kinectContext, static_cast<freenect_device_flags>(
                                                  FREENECT_DEVICE_MOTOR | FREENECT_DEVICE_CAMERA));
    bInited = true;
    ofLogVerbose(kModule) << "context inited";
    buildDeviceList();
    listDevices();
    return true;
}

void ofxKinectContext::clear() {
    if (!bInited || numConnected() > 0) return;
    freenect_shutdown(kinectContext);
    kinectContext = nullptr;
    bInited = false;
    deviceList.clear();
    ofLogVerbose(kModule) << "context cleared";
}

bool ofxKinectContext::open(ofxKinect& kinect, int id) {
    buildDeviceList();
    if (numConnected() >= numTotal()) {
        ofLogWarning(kModule) << "no available devices found";
        return false;
    }
    if (id < 0) {
        id = -1;
        for (const KinectPair& pair : deviceList) {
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
    if (freenect_open_device(kinectContext, &dev, id) < 0) {
        ofLogError(kModule) << "could not open device " << id;
        return false;
    }
    kinect.kinectDevice.store(dev, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(kinectsMutex);
        kinects[id] = &kinect;
    }
    kinect.deviceId = id;
    kinect.serial = getSerial(id);
    return true;
}

void ofxKinectContext::close(ofxKinect& kinect) {
    if (kinect.deviceId >= 0 && isConnected(kinect.deviceId)) kinect.close();
}

void ofxKinectContext::closeAll() {
    // close() removes the entry through the capture thread, so take a snapshot first.
    std::vector<ofxKinect*> open;
    {
        std::lock_guard<std::mutex> lock(kinectsMutex);
        for (auto& entry : kinects)
            open.push_back(entry.second);
    }
    for (ofxKinect* kinect : open)
        kinect->close();
}

void ofxKinectContext::buildDeviceList() {
    deviceList.clear();
    if (!bInited) return;
    freenect_device_attributes* attributes = nullptr;
    const int count = freenect_list_device_attributes(kinectContext, &attributes);
    int i = 0;
    for (freenect_device_attributes* a = attributes; a != nullptr && i < std::max(count, 0);
         a = a->next, ++i) {
        deviceList.push_back({a->camera_serial ? a->camera_serial : "", i});
    }
    freenect_free_device_attributes(attributes);
    std::sort(deviceList.begin(), deviceList.end(), sortKinectPairs);
}

void ofxKinectContext::listDevices() {
    const int total = numTotal();
    if (total == 0) {
        ofLogVerbose(kModule) << "no devices found";
        return;
    } else if (total == 1) {
        ofLogVerbose(kModule) << 1 << " device found";
    } else {
        ofLogVerbose(kModule) << deviceList.size() << " devices found";
    }
    for (const KinectPair& pair : deviceList) {
        ofLogVerbose(kModule) << "    id: " << pair.id << " serial: " << pair.serial;
    }
}

int ofxKinectContext::numTotal() {
    if (!bInited) return 0;
    return std::max(freenect_num_devices(kinectContext), 0);
}

int ofxKinectContext::numConnected() {
    std::lock_guard<std::mutex> lock(kinectsMutex);
    return static_cast<int>(kinects.size());
}

int ofxKinectContext::numAvailable() {
    return std::max(numTotal() - numConnected(), 0);
}

bool ofxKinectContext::isConnected(int id) {
    std::lock_guard<std::mutex> lock(kinectsMutex);
    return kinects.find(id) != kinects.end();
}

int ofxKinectContext::getDeviceIndex(const std::string& serial) const {
    for (const KinectPair& pair : deviceList)
        if (pair.serial == serial) return pair.id;
    return -1;
}

std::string ofxKinectContext::getSerial(int id) const {
    for (const KinectPair& pair : deviceList)
        if (pair.id == id) return pair.serial;
    return "";
}

ofxKinect* ofxKinectContext::getKinect(freenect_device* dev) {
    std::lock_guard<std::mutex> lock(kinectsMutex);
    for (auto& entry : kinects) {
        if (entry.second->kinectDevice.load(std::memory_order_acquire) == dev) return entry.second;
    }
    return nullptr;
}

void ofxKinectContext::removeKinect(int id) {
    std::lock_guard<std::mutex> lock(kinectsMutex);
    kinects.erase(id);
}
