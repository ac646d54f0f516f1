// libfreenect's C interface over the simulation. Only the translation lives here, so the
// same simulation can be built into a library with libfreenect's own soname.
#include <libfreenect.h>
#include <libfreenect_registration.h>

#include <cmath>
#include <cstring>

#include "fakenect_sim.h"

namespace sim = fakenect::sim;

namespace {
// Turns each libfreenect C call into a call of the simulation, or answers it from the constant
// mode tables and the tilt struct passed in. It keeps no mutable state here: devices, contexts and
// streams live behind the sim functions. Modes handed out or passed on come from modeAt, so the
// simulation receives either a full table row or a zeroed mode with is_valid 0. A client sets a
// mode before starting the stream, because a running stream refuses a change. Tilt data needs
// freenect_update_tilt_state first; the getters only convert what that call stored.
constexpr int64_t kEventWaitMicros = 60 * 1000000; // libfreenect's own: libusb's 60 s

// bytes is the size of a whole frame, so packed formats need less than two bytes a pixel: 640 *
// 480 * 11 / 8 = 422,400. For the unpacked 10 and 11 bit formats, bits and padding add up to 16.
struct ModeRow {
    freenect_resolution resolution;
    int format;
    int bytes, width, height, bits, padding, framerate;
};
// libfreenect's own mode tables, in its order, so mode numbers, counts and look-ups agree.
constexpr freenect_resolution kHigh = FREENECT_RESOLUTION_HIGH;
constexpr freenect_resolution kMedium = FREENECT_RESOLUTION_MEDIUM;
// The row position is the mode number that clients pass to freenect_get_video_mode, so inserting
// or moving a row renumbers modes. The medium infrared rows are 488 lines high, not 480, which
// makes an 8 bit frame 640 * 488 = 312,320 bytes.
const ModeRow kVideoModes[] = {
    {kHigh, FREENECT_VIDEO_RGB, 1280 * 1024 * 3, 1280, 1024, 24, 0, 10},
    {kMedium, FREENECT_VIDEO_RGB, 640 * 480 * 3, 640, 480, 24, 0, 30},
    {kHigh, FREENECT_VIDEO_BAYER, 1280 * 1024, 1280, 1024, 8, 0, 10},
    {kMedium, FREENECT_VIDEO_BAYER, 640 * 480, 640, 480, 8, 0, 30},
    {kHigh, FREENECT_VIDEO_IR_8BIT, 1280 * 1024, 1280, 1024, 8, 0, 10},
    {kMedium, FREENECT_VIDEO_IR_8BIT, 640 * 488, 640, 488, 8, 0, 30},
    {kHigh, FREENECT_VIDEO_IR_10BIT, 1280 * 1024 * 2, 1280, 1024, 10, 6, 10},
    {kMedium, FREENECT_VIDEO_IR_10BIT, 640 * 488 * 2, 640, 488, 10, 6, 30},
    {kHigh, FREENECT_VIDEO_IR_10BIT_PACKED, 1280 * 1024 * 10 / 8, 1280, 1024, 10, 0, 10},
    {kMedium, FREENECT_VIDEO_IR_10BIT_PACKED, 640 * 488 * 10 / 8, 640, 488, 10, 0, 30},
    {kMedium, FREENECT_VIDEO_YUV_RGB, 640 * 480 * 3, 640, 480, 24, 0, 15},
    {kMedium, FREENECT_VIDEO_YUV_RAW, 640 * 480 * 2, 640, 480, 16, 0, 15},
};
// Every depth row has medium resolution, so a search for a high resolution depth mode ends with an
// invalid mode.
const ModeRow kDepthModes[] = {
    {kMedium, FREENECT_DEPTH_11BIT, 640 * 480 * 2, 640, 480, 11, 5, 30},
    {kMedium, FREENECT_DEPTH_10BIT, 640 * 480 * 2, 640, 480, 10, 6, 30},
    {kMedium, FREENECT_DEPTH_11BIT_PACKED, 640 * 480 * 11 / 8, 640, 480, 11, 0, 30},
    {kMedium, FREENECT_DEPTH_10BIT_PACKED, 640 * 480 * 10 / 8, 640, 480, 10, 0, 30},
    {kMedium, FREENECT_DEPTH_REGISTERED, 640 * 480 * 2, 640, 480, 16, 0, 30},
    {kMedium, FREENECT_DEPTH_MM, 640 * 480 * 2, 640, 480, 16, 0, 30},
};

// The mode's identity as libfreenect encodes it; set_*_mode recognises its modes by it.
uint32_t reservedOf(freenect_resolution res, int fmt) {
    // The format sits in the low 8 bits and the resolution above them: medium (1) with 8 bit
    // infrared (2) gives 258. Depth and video formats both count from 0, so medium RGB and medium
    // 11 bit depth both give 256, and a value identifies a mode only within its own table.
    return static_cast<uint32_t>(res) << 8 | static_cast<uint32_t>(fmt);
}

// N is deduced from the array, so the bounds check follows the table when rows are added.
template <size_t N> freenect_frame_mode modeAt(const ModeRow (&rows)[N], int i) {
    freenect_frame_mode m{};
    // m is still all zero here, so a number outside the table comes back with is_valid 0. The
    // video table has 12 rows, which makes 11 its last valid number.
    if (i < 0 || static_cast<size_t>(i) >= N) return m;
    const ModeRow& r = rows[i];
    m.reserved = reservedOf(r.resolution, r.format);
    m.resolution = r.resolution;
    // dummy shares a union with the depth and video format fields, so this one assignment serves
    // both tables.
    m.dummy = r.format;
    m.bytes = r.bytes;
    // The client's struct has narrower fields than the table; the largest width, 1280, fits 16
    // bits, and the largest depth, 24, fits 8.
    m.width = static_cast<int16_t>(r.width);
    m.height = static_cast<int16_t>(r.height);
    m.data_bits_per_pixel = static_cast<int8_t>(r.bits);
    m.padding_bits_per_pixel = static_cast<int8_t>(r.padding);
    m.framerate = static_cast<int8_t>(r.framerate);
    m.is_valid = 1;
    return m;
}

template <size_t N>
freenect_frame_mode findMode(const ModeRow (&rows)[N], freenect_resolution res, int fmt) {
    // A linear search is enough for tables this short, and it goes through modeAt so that a found
    // mode equals the one fetched by number.
    for (size_t i = 0; i < N; ++i)
        if (rows[i].resolution == res && rows[i].format == fmt)
            return modeAt(rows, static_cast<int>(i));
    // No row matched: is_valid is 0, which the set functions refuse.
    return freenect_frame_mode{};
}

// The table's own copy of a mode the client passes in; an invalid mode when it is none of
// them (a hand-made or altered mode is refused, as libfreenect refuses it).
template <size_t N> freenect_frame_mode tableMode(const ModeRow (&rows)[N], freenect_frame_mode m) {
    // Only is_valid and reserved are compared. The other fields are taken from the row, so a byte
    // count changed by the client never reaches the buffer sizing in the simulation.
    for (size_t i = 0; i < N; ++i)
        if (m.is_valid && m.reserved == reservedOf(rows[i].resolution, rows[i].format))
            return modeAt(rows, static_cast<int>(i));
    return freenect_frame_mode{};
}
} // namespace

extern "C" {

// The client's USB context is ignored, since no USB traffic takes place.
int freenect_init(freenect_context** ctx, freenect_usb_context*) {
    return sim::init(ctx);
}
int freenect_shutdown(freenect_context* ctx) {
    return sim::shutdown(ctx);
}
void freenect_set_log_level(freenect_context* ctx, freenect_loglevel level) {
    sim::setLogLevel(ctx, level);
}
void freenect_set_log_callback(freenect_context* ctx, freenect_log_cb cb) {
    sim::setLogCallback(ctx, cb);
}
int freenect_process_events(freenect_context* ctx) {
    return sim::processEvents(ctx, kEventWaitMicros);
}
int freenect_process_events_timeout(freenect_context* ctx, struct timeval* timeout) {
    int64_t micros = kEventWaitMicros;
    // A null timeout keeps the 60 s wait. The seconds are widened before the multiplication, so it
    // is done in 64 bits: 1 s and 500,000 µs become 1,500,000. A zero timeout makes one pass
    // without sleeping.
    if (timeout != nullptr)
        micros = static_cast<int64_t>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
    return sim::processEvents(ctx, micros);
}

int freenect_num_devices(freenect_context* ctx) {
    return sim::numDevices(ctx);
}
int freenect_list_device_attributes(freenect_context* ctx,
                                    struct freenect_device_attributes** attribute_list) {
    return sim::listDevices(ctx, attribute_list);
}
void freenect_free_device_attributes(struct freenect_device_attributes* attribute_list) {
    sim::freeDeviceList(attribute_list);
}
int freenect_supported_subdevices(void) {
    return sim::supportedSubdevices();
}
void freenect_select_subdevices(freenect_context* ctx, freenect_device_flags subdevs) {
    sim::selectSubdevices(ctx, subdevs);
}
freenect_device_flags freenect_enabled_subdevices(freenect_context* ctx) {
    return static_cast<freenect_device_flags>(sim::enabledSubdevices(ctx));
}

int freenect_open_device(freenect_context* ctx, freenect_device** dev, int index) {
    return sim::openDevice(ctx, dev, index);
}
int freenect_open_device_by_camera_serial(freenect_context* ctx, freenect_device** dev,
                                          const char* camera_serial) {
    return sim::openDeviceBySerial(ctx, dev, camera_serial);
}
int freenect_close_device(freenect_device* dev) {
    return sim::closeDevice(dev);
}
void freenect_set_user(freenect_device* dev, void* user) {
    sim::setUser(dev, user);
}
void* freenect_get_user(freenect_device* dev) {
    return sim::getUser(dev);
}

// Depth and video callbacks have the same signature, which lets one setCallback store either kind.
void freenect_set_depth_callback(freenect_device* dev, freenect_depth_cb cb) {
    sim::setCallback(dev, fakenect::Stream::Depth, cb);
}
void freenect_set_video_callback(freenect_device* dev, freenect_video_cb cb) {
    sim::setCallback(dev, fakenect::Stream::Video, cb);
}
int freenect_set_depth_buffer(freenect_device* dev, void* buf) {
    return sim::setBuffer(dev, fakenect::Stream::Depth, buf);
}
int freenect_set_video_buffer(freenect_device* dev, void* buf) {
    return sim::setBuffer(dev, fakenect::Stream::Video, buf);
}
int freenect_start_depth(freenect_device* dev) {
    return sim::setStreamOn(dev, fakenect::Stream::Depth, true);
}
int freenect_start_video(freenect_device* dev) {
    return sim::setStreamOn(dev, fakenect::Stream::Video, true);
}
int freenect_stop_depth(freenect_device* dev) {
    return sim::setStreamOn(dev, fakenect::Stream::Depth, false);
}
int freenect_stop_video(freenect_device* dev) {
    return sim::setStreamOn(dev, fakenect::Stream::Video, false);
}

int freenect_update_tilt_state(freenect_device* dev) {
    return sim::updateTiltState(dev);
}
freenect_raw_tilt_state* freenect_get_tilt_state(freenect_device* dev) {
    return sim::tiltState(dev);
}
double freenect_get_tilt_degs(freenect_raw_tilt_state* state) {
    // tilt_angle counts half degrees, matching the doubled value that setTilt stores: 30 reads as
    // 15.0 degrees.
    return state ? static_cast<double>(state->tilt_angle) / 2.0 : 0.0;
}
int freenect_set_tilt_degs(freenect_device* dev, double angle) {
    return sim::setTilt(dev, angle);
}
freenect_tilt_status_code freenect_get_tilt_status(freenect_raw_tilt_state* state) {
    return state ? state->tilt_status : TILT_STATUS_STOPPED;
}
int freenect_set_led(freenect_device* dev, freenect_led_options option) {
    return sim::setLed(dev, option);
}
void freenect_get_mks_accel(freenect_raw_tilt_state* state, double* x, double* y, double* z) {
    constexpr double g = 9.80665;
    // A null state leaves the outputs untouched, and each output pointer may be null on its own.
    if (state == nullptr) return;
    if (x) *x = static_cast<double>(state->accelerometer_x) / FREENECT_COUNTS_PER_G * g;
    // Raw counts are divided by the counts for 1 g and scaled to m/s². The simulated level sensor
    // reports exactly 1 g on y, so this gives 9.80665, with 0 on x and z.
    if (y) *y = static_cast<double>(state->accelerometer_y) / FREENECT_COUNTS_PER_G * g;
    if (z) *z = static_cast<double>(state->accelerometer_z) / FREENECT_COUNTS_PER_G * g;
}

int freenect_get_video_mode_count() {
    return static_cast<int>(sizeof kVideoModes / sizeof kVideoModes[0]);
}
freenect_frame_mode freenect_get_video_mode(int mode_num) {
    return modeAt(kVideoModes, mode_num);
}
freenect_frame_mode freenect_get_current_video_mode(freenect_device* dev) {
    return sim::currentMode(dev, fakenect::Stream::Video);
}
freenect_frame_mode freenect_find_video_mode(freenect_resolution res, freenect_video_format fmt) {
    return findMode(kVideoModes, res, fmt);
}
int freenect_set_video_mode(freenect_device* dev, freenect_frame_mode mode) {
    // An unknown mode is still passed on, as an invalid one, so that setMode records the attempt
    // with value -1 before refusing it.
    return sim::setMode(dev, fakenect::Stream::Video, tableMode(kVideoModes, mode));
}
int freenect_get_depth_mode_count() {
    return static_cast<int>(sizeof kDepthModes / sizeof kDepthModes[0]);
}
freenect_frame_mode freenect_get_depth_mode(int mode_num) {
    return modeAt(kDepthModes, mode_num);
}
freenect_frame_mode freenect_get_current_depth_mode(freenect_device* dev) {
    return sim::currentMode(dev, fakenect::Stream::Depth);
}
freenect_frame_mode freenect_find_depth_mode(freenect_resolution res, freenect_depth_format fmt) {
    return findMode(kDepthModes, res, fmt);
}
int freenect_set_depth_mode(freenect_device* dev, const freenect_frame_mode mode) {
    return sim::setMode(dev, fakenect::Stream::Depth, tableMode(kDepthModes, mode));
}

void freenect_set_fw_address_nui(freenect_context* ctx, unsigned char* fw_ptr,
                                 unsigned int num_bytes) {
    (void)fw_ptr;
    // Only the size is recorded; the firmware bytes are never read.
    sim::setFirmware(ctx, false, num_bytes);
}
void freenect_set_fw_address_k4w(freenect_context* ctx, unsigned char* fw_ptr,
                                 unsigned int num_bytes) {
    (void)fw_ptr;
    sim::setFirmware(ctx, true, num_bytes);
}

freenect_registration freenect_copy_registration(freenect_device* dev) {
    // Value initialisation leaves the table pointers null; the zero plane from the device's spec
    // is the only content. With a null device that is zero too.
    freenect_registration reg{};
    reg.zero_plane_info = sim::zeroPlane(dev);
    sim::recordRegistration(dev, false);
    return reg;
}
int freenect_destroy_registration(freenect_registration* reg) {
    // A null registration fails without leaving a record.
    if (reg == nullptr) return -1;
    // The simulated copy owns no tables.
    reg->raw_to_mm_shift = nullptr;
    reg->depth_to_rgb_shift = nullptr;
    reg->registration_table = nullptr;
    // The registration does not say which device it came from, so the request is recorded under
    // -1.
    sim::recordRegistration(nullptr, true);
    return 0;
}

} // extern "C"
