#pragma once
// The libfreenect context shared by every sensor object of the process: start-up, the device
// list sorted by camera serial, the choice of a free device and the map of open devices.
//
// Who writes what. The context is a friend of ofxKinect for one step: open() opens the device
// for a sensor and sets that sensor's device handle, device id and serial; getKinect() and
// close() read them back. Every other field of a sensor, and the clearing of those three (close()
// and the end of the capture loop), is the sensor's own. The context's fields are its own: the
// sensor reaches them only through the public operations (init() and open() from its own,
// buildDeviceList() from its open by serial, getContext() for libfreenect calls on the context,
// removeKinect() at the end of its capture loop).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <libfreenect.h>

#include "ofxKinectDeviceList.h"

class ofxKinect;

class ofxKinectContext {
public:
    ofxKinectContext() = default;
    ~ofxKinectContext(); // closes every open sensor, then shuts libfreenect down
    ofxKinectContext(const ofxKinectContext&) = delete;
    ofxKinectContext& operator=(const ofxKinectContext&) = delete;

    bool init();  // starts libfreenect once; true when it runs
    void clear(); // shuts libfreenect down when no sensor is open
    bool isInited() const { return inited_; }

    // Chooses a device (id < 0: the first free one in serial order), opens it for the sensor.
    bool open(ofxKinect& kinect, int id = -1);
    void close(ofxKinect& kinect); // closes the sensor's device if it has one open
    void closeAll();               // closes every sensor in the open-device map

    void buildDeviceList(); // asks libfreenect for the attached cameras, sorted by serial
    void listDevices();     // logs the count and the list

    int numTotal();           // attached cameras as libfreenect counts them
    int numConnected();       // sensors open through this context
    int numAvailable();       // attached cameras not open yet
    bool isConnected(int id); // id is in the open-device map
    const std::vector<KinectPair>& getDeviceList() const { return deviceList_; }
    int getDeviceIndex(const std::string& serial) const; // id of that serial, -1 if not listed
    std::string getSerial(int id) const;                 // serial of that id, empty if not listed

    // The open sensor object whose device handle is dev; nullptr otherwise. The frame
    // callbacks find their sensor here rather than through libfreenect's user pointer: the
    // lookup runs under the map's lock, so a callback never reaches a sensor that is closing
    // or gone, and with several sensors any capture thread may run any sensor's callbacks.
    ofxKinect* getKinect(freenect_device* dev);
    // Removed by the capture thread once its streams are stopped.
    void removeKinect(int id);

    freenect_context* getContext() { return freenectContext_; }

private:
    bool inited_ = false;
    freenect_context* freenectContext_ = nullptr;
    std::vector<KinectPair> deviceList_;    // main thread only
    std::mutex openDevicesMutex_;           // the map is read by every capture thread's callbacks
    std::map<int, ofxKinect*> openDevices_; // the open-device map: id to sensor
};
