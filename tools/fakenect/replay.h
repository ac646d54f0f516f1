#pragma once
// Replay mode of our driver: frames from a recording directory (see recording.h), at the
// times their file names carry, looping at the end.
#include <memory>
#include <string>

#include "fakenect.h"
#include "recording.h"

namespace fakenect {

// A frame source that plays the recording's depth and colour frames with their original
// spacing, measured from the start of each stream; after the last frame it starts over,
// one mean frame interval later. Frames that fall behind their time are delivered late, in
// order, none dropped; more than a second behind, the timeline restarts from the late frame.
// A frame file that can no longer be read is skipped with one error line on standard error.
std::unique_ptr<FrameSource> makeReplaySource(recording::Reader reader);

// Device description for a recording: its serial and zero-plane values, frames from it.
DeviceSpec replayDevice(recording::Reader reader);

// What the shared library does when it is loaded, from the environment:
//   FAKENECT_PATH=DIR   one device replaying the recording in DIR
//   FAKENECT_SIM=MODE   none          no device at all
//                       nodata        one device that opens but never delivers a frame
//                       unplug:N      the device is unplugged after N frames (both streams
//                                     counted); frames from FAKENECT_PATH, else synthetic
//                       paced         synthetic frames at 30 a second (no recording needed)
// A bad recording or mode gives one "fakenect: ..." error line on standard error and no
// device. Returns the number of devices added.
int configureFromEnvironment(const char* path, const char* sim);

} // namespace fakenect
