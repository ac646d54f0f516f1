/*
 * Opens one sensor, points libfreenect at a session's buffers and callbacks, and pumps its events
 * until a stop request, the frame limit or an error. The callbacks run inside that event loop, on
 * the caller's thread, and hand each frame to the writer, so the session needs no lock. Failures
 * inside a callback are left in the session's error, which ends the loop. Early returns rely on
 * the connection's destructor to stop, close and shut down whatever had been opened by then.
 */
#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <libfreenect.h>
#include <libfreenect_registration.h>
#include <vector>

#include "ofxKinectDeviceList.h"
#include "ofxKinectOpenHint.h"
#include "recording.h"

namespace recorder {
namespace {

// What the frame callbacks need; reached through the device's user pointer.
struct Session {
    recording::Writer writer;
    // libfreenect fills these two buffers in place, so they must keep their size and address while
    // the streams run.
    std::vector<std::uint16_t> depthBuffer = std::vector<std::uint16_t>(recording::kPixels);
    std::vector<std::uint8_t> videoBuffer = std::vector<std::uint8_t>(recording::kColourBytes);
    std::uint64_t limit = 0;
    std::string error;
    // Taken when the session is made, before the sensor is opened, so the first frame's time
    // includes the opening. The steady clock keeps times from jumping when the system time is set.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Both streams must reach the limit: with a limit of 100, 100 depth and 97 colour frames are
    // not done. A limit of 0 leaves only an error to end it.
    bool done() const {
        return !error.empty() ||
               (limit > 0 && writer.depthCount() >= limit && writer.colourCount() >= limit);
    }
};

// Once depth has its count, further depth frames are dropped while colour catches up, so both
// streams end with the same number.
void onDepth(freenect_device* dev, void* data, uint32_t) {
    auto* s = static_cast<Session*>(freenect_get_user(dev));
    if (s->done() || (s->limit > 0 && s->writer.depthCount() >= s->limit)) return;
    std::string error;
    if (!s->writer.writeDepth(s->now(), static_cast<const std::uint16_t*>(data), error))
        s->error = error;
}

void onVideo(freenect_device* dev, void* data, uint32_t) {
    auto* s = static_cast<Session*>(freenect_get_user(dev));
    if (s->done() || (s->limit > 0 && s->writer.colourCount() >= s->limit)) return;
    std::string error;
    if (!s->writer.writeColour(s->now(), static_cast<const std::uint8_t*>(data), error))
        s->error = error;
}

// Owns the context and the device for the length of one recording.
class Connection {
public:
    // The order matters: streams stop before their device closes, and the device closes before its
    // context goes.
    ~Connection() {
        if (dev_) {
            if (depthOn_) freenect_stop_depth(dev_);
            if (videoOn_) freenect_stop_video(dev_);
            freenect_close_device(dev_);
        }
        if (ctx_) freenect_shutdown(ctx_);
    }
    freenect_context* ctx_ = nullptr;
    freenect_device* dev_ = nullptr;
    bool depthOn_ = false, videoOn_ = false;
};

// The sensor that `device` names among the listed ones, or nullptr with the error set.
const KinectPair* choose(const std::vector<KinectPair>& listed, const std::string& device,
                         std::string& error) {
    // Needs a non-empty list, which record() checks first. The pointer returned points into that
    // list and is valid only as long as it is.
    if (device.empty()) return &listed.front();
    // Serials are tried before positions, so a serial made only of digits wins over the same
    // number as an index.
    for (const KinectPair& l : listed)
        if (l.serial == device) return &l;
    // Nine digits always fit stoul, which would throw on an overflow; a longer run of digits can
    // only be a serial.
    const bool number = device.size() <= 9 && std::all_of(device.begin(), device.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
    // Positions count from 0: with two sensors listed, "1" is the second and "2" falls through to
    // the error.
    if (number && std::stoul(device) < listed.size()) return &listed[std::stoul(device)];
    std::string serials;
    for (const KinectPair& l : listed)
        serials += (serials.empty() ? "" : ", ") + l.serial;
    error = (number ? "no sensor " + device : "no sensor with serial " + device) + " (" +
            std::to_string(listed.size()) + " listed: " + serials + ")";
    return nullptr;
}

} // namespace

Result record(const Options& options, const std::atomic<bool>& stop) {
    Result r;
    Session s; // outlives the connection, whose callbacks and buffers it holds
    Connection c;
    if (freenect_init(&c.ctx_, nullptr) < 0) {
        r.error = "freenect_init failed";
        return r;
    }
    // Claims only the camera, leaving motor and audio alone; it has to be set before the device is
    // opened.
    freenect_select_subdevices(c.ctx_, FREENECT_DEVICE_CAMERA);
    freenect_set_log_callback(c.ctx_, ofxKinectDriverLog);

    // A negative count is an error code and is treated as no device.
    const int counted = std::max(freenect_num_devices(c.ctx_), 0);
    const std::vector<KinectPair> listed = listKinectsBySerial(c.ctx_);
    if (counted == 0) {
        r.error = "no Kinect found";
        return r;
    }
    // Sensors are attached but none could be listed, which gets its own message and a hint.
    if (listed.empty()) {
        r.error = "no Kinect can be opened (" + std::to_string(counted) + " attached)";
        r.hint = ofxKinectOpenHint(counted, 0, {});
        return r;
    }
    const KinectPair* chosen = choose(listed, options.device, r.error);
    if (chosen == nullptr) return r;
    recording::DeviceInfo info;
    info.serial = chosen->serial;
    {
        const ofxKinectDriverLines driverLines;
        if (freenect_open_device(c.ctx_, &c.dev_, chosen->id) < 0) {
            // Left half open when the camera's set-up failed: closed with the connection.
            r.error = "could not open sensor " + chosen->serial;
            r.hint =
                ofxKinectOpenHint(counted, static_cast<int>(listed.size()), driverLines.lines());
            return r;
        }
    }
    // The copy owns memory and z refers into it, so the values are read before it is destroyed
    // below.
    freenect_registration reg = freenect_copy_registration(c.dev_);
    const freenect_zero_plane_info& z = reg.zero_plane_info;
    // A device that reports nothing keeps the typical values.
    if (z.dcmos_emitter_dist > 0) info.emitterDistCm = z.dcmos_emitter_dist;
    if (z.dcmos_rcmos_dist > 0) info.cameraDistCm = z.dcmos_rcmos_dist;
    if (z.reference_pixel_size > 0) info.zeroPlanePixelSizeMm = z.reference_pixel_size;
    if (z.reference_distance > 0) info.zeroPlaneDistMm = z.reference_distance;
    freenect_destroy_registration(&reg);

    s.limit = options.frames;
    // Opened only after the sensor, so a sensor that fails to open leaves no recording behind.
    // Later failures still return with created set and zero frames.
    if (!s.writer.open(options.outDir, info, r.error)) return r;
    r.created = true;
    // The callbacks fetch the session through this pointer, so it is set before the streams start.
    freenect_set_user(c.dev_, &s);
    freenect_set_depth_callback(c.dev_, onDepth);
    freenect_set_video_callback(c.dev_, onVideo);
    freenect_set_depth_buffer(c.dev_, s.depthBuffer.data());
    freenect_set_video_buffer(c.dev_, s.videoBuffer.data());
    if (freenect_set_depth_mode(c.dev_, freenect_find_depth_mode(FREENECT_RESOLUTION_MEDIUM,
                                                                 FREENECT_DEPTH_REGISTERED)) < 0 ||
        freenect_set_video_mode(
            c.dev_, freenect_find_video_mode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB)) < 0) {
        r.error = "the device refuses registered depth or RGB video at 640x480";
        return r;
    }
    // Each flag records whether its stream runs, so if just one starts, the destructor stops that
    // one alone.
    c.depthOn_ = freenect_start_depth(c.dev_) >= 0;
    c.videoOn_ = freenect_start_video(c.dev_) >= 0;
    if (!c.depthOn_ || !c.videoOn_) {
        r.error = "cannot start the depth and video streams";
        return r;
    }
    while (!stop.load(std::memory_order_acquire) && !s.done()) {
        timeval tv{0, 100000}; // wake now and then to see the stop request
        if (freenect_process_events_timeout(c.ctx_, &tv) < 0) {
            s.error = "the device stopped delivering (unplugged?)";
            break;
        }
    }
    // Counts are filled in after a failure too, so frames written before an unplugging are still
    // reported. A stop request leaves the error empty and so counts as success, even short of the
    // limit.
    r.depthFrames = s.writer.depthCount();
    r.colourFrames = s.writer.colourCount();
    r.error = s.error;
    r.ok = s.error.empty();
    return r;
}

} // namespace recorder
