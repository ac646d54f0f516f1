#pragma once
// The simulation behind the libfreenect functions. fakenect_api.cpp translates each C call
// into one of these; everything here takes the driver's lock itself. The twin depth and video
// calls of libfreenect meet in one function over the stream.
#include <cstdint>

#include <libfreenect.h>
#include <libfreenect_registration.h>

#include "fakenect.h"

namespace fakenect::sim {

int init(freenect_context** ctx);
int shutdown(freenect_context* ctx);
void setLogLevel(freenect_context* ctx, freenect_loglevel level);
void setLogCallback(freenect_context* ctx, freenect_log_cb cb);
void setFirmware(freenect_context* ctx, bool k4w, unsigned int bytes);
void selectSubdevices(freenect_context* ctx, int subdevs);
int enabledSubdevices(freenect_context* ctx);
int supportedSubdevices();

int numDevices(freenect_context* ctx);
int listDevices(freenect_context* ctx, freenect_device_attributes** list);
void freeDeviceList(freenect_device_attributes* list);

int openDevice(freenect_context* ctx, freenect_device** dev, int index);
int openDeviceBySerial(freenect_context* ctx, freenect_device** dev, const char* serial);
int closeDevice(freenect_device* dev);
void setUser(freenect_device* dev, void* user);
void* getUser(freenect_device* dev);

void setCallback(freenect_device* dev, Stream stream, freenect_depth_cb cb); // either type
int setBuffer(freenect_device* dev, Stream stream, void* buf);
int setMode(freenect_device* dev, Stream stream, freenect_frame_mode mode);
freenect_frame_mode currentMode(freenect_device* dev, Stream stream);
int setStreamOn(freenect_device* dev, Stream stream, bool on); // start or stop

// Waits at most timeoutMicros for a frame, delivers what is due; negative when a device of
// the context was marked dead.
int processEvents(freenect_context* ctx, int64_t timeoutMicros);

int setLed(freenect_device* dev, int option);
int setTilt(freenect_device* dev, double degrees);
int updateTiltState(freenect_device* dev);
freenect_raw_tilt_state* tiltState(freenect_device* dev);

freenect_zero_plane_info zeroPlane(freenect_device* dev);
void recordRegistration(freenect_device* dev, bool destroyed);

} // namespace fakenect::sim
