#include "recorder.h"

#include <chrono>
#include <libfreenect.h>
#include <libfreenect_registration.h>
#include <vector>

#include "recording.h"

namespace recorder {
namespace {

// What the frame callbacks need; reached through the device's user pointer.
struct Session {
    recording::Writer writer;
    std::vector<std::uint16_t> depthBuffer = std::vector<std::uint16_t>(recording::kPixels);
    std::vector<std::uint8_t> videoBuffer = std::vector<std::uint8_t>(recording::kColourBytes);
    std::uint64_t limit = 0;
    std::string error;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    double now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bool done() const {
        return !error.empty() ||
               (limit > 0 && writer.depthCount() >= limit && writer.colourCount() >= limit);
    }
};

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

} // namespace

Result record(const Options& options, const std::atomic<bool>& stop) {
    Result r;
    Session s; // outlives the connection, whose callbacks and buffers it holds
    Connection c;
    if (freenect_init(&c.ctx_, nullptr) < 0) {
        r.error = "freenect_init failed";
        return r;
    }
    freenect_select_subdevices(c.ctx_, FREENECT_DEVICE_CAMERA);

    recording::DeviceInfo info;
    freenect_device_attributes* list = nullptr;
    const int count = freenect_list_device_attributes(c.ctx_, &list);
    int i = 0;
    for (freenect_device_attributes* a = list; a; a = a->next, ++i)
        if (i == options.deviceIndex && a->camera_serial) info.serial = a->camera_serial;
    freenect_free_device_attributes(list);
    if (options.deviceIndex < 0 || options.deviceIndex >= count) {
        r.error = count <= 0 ? "no Kinect found"
                             : "no device " + std::to_string(options.deviceIndex) + " (" +
                                   std::to_string(count) + " found)";
        return r;
    }
    if (freenect_open_device(c.ctx_, &c.dev_, options.deviceIndex) < 0) {
        c.dev_ = nullptr;
        r.error = "could not open device " + std::to_string(options.deviceIndex);
        return r;
    }
    freenect_registration reg = freenect_copy_registration(c.dev_);
    const freenect_zero_plane_info& z = reg.zero_plane_info;
    // A device that reports nothing keeps the typical values.
    if (z.dcmos_emitter_dist > 0) info.emitterDistCm = z.dcmos_emitter_dist;
    if (z.dcmos_rcmos_dist > 0) info.cameraDistCm = z.dcmos_rcmos_dist;
    if (z.reference_pixel_size > 0) info.zeroPlanePixelSizeMm = z.reference_pixel_size;
    if (z.reference_distance > 0) info.zeroPlaneDistMm = z.reference_distance;
    freenect_destroy_registration(&reg);

    s.limit = options.frames;
    if (!s.writer.open(options.outDir, info, r.error)) return r;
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
    r.depthFrames = s.writer.depthCount();
    r.colourFrames = s.writer.colourCount();
    r.error = s.error;
    r.ok = s.error.empty();
    return r;
}

} // namespace recorder
