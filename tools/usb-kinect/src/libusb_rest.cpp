// The rest of libusb 1.0.26's API, so that any libusb client (lsusb, a user's own tool) links
// and runs over the emulated sensors: descriptors and device properties, options, logging,
// the event-lock and poll interface, and the calls no emulated device needs (USB 3.0 streams,
// BOS capabilities, hotplug, wrapped file descriptors), which answer
// LIBUSB_ERROR_NOT_SUPPORTED or the answer libusb gives on a USB 2.0 device. Semantics from
// libusb's core.c, descriptor.c, io.c and strerror.c.
#include <libusb.h>

#include <poll.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator.h"

using namespace usbkinect::emu;

namespace {

// The endpoint's descriptor in the device's configuration, or NULL.
const libusb_endpoint_descriptor* findEndpoint(const libusb_config_descriptor* c,
                                               unsigned char endpoint) {
    // Interfaces, alternate settings and endpoints are walked in descriptor order and the first
    // address match wins, so an endpoint repeated in several alternate settings reports the
    // earliest one. The result points into c and dies when c is freed.
    for (int i = 0; i < c->bNumInterfaces; ++i)
        for (int a = 0; a < c->interface[i].num_altsetting; ++a) {
            const libusb_interface_descriptor& id = c->interface[i].altsetting[a];
            for (int e = 0; e < id.bNumEndpoints; ++e)
                if (id.endpoint[e].bEndpointAddress == endpoint) return &id.endpoint[e];
        }
    return nullptr;
}

// Ports from the root hub down to the device, as libusb_get_port_numbers gives them.
std::vector<uint8_t> portPath(libusb_device* dev) {
    // The walk goes upwards from the device, so each port is put at the front: a device on port 3
    // whose parentless parent is on port 1 gives {1, 3}. The mutex is held throughout because
    // unrefDevice clears parent links.
    std::vector<uint8_t> path;
    State& s = state();
    Lock lock(s.mutex);
    // The public call's name is passed as a literal, since __func__ would put portPath in the
    // abort message. Only the starting device is checked; a child holds a reference on its parent.
    for (libusb_device* d = checkDevice(dev, "libusb_get_port_numbers"); d; d = d->parent)
        path.insert(path.begin(), d->port);
    return path;
}

} // namespace

extern "C" {

// --- descriptors and device properties ---

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    // One configuration per emulated device.
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    // The index counts from 0, while libusb_get_config_descriptor_by_value takes the
    // configuration's own number, 1; both lead to the same descriptor, which the caller frees with
    // libusb_free_config_descriptor.
    return libusb_get_active_config_descriptor(dev, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev,
                                                      uint8_t bConfigurationValue,
                                                      struct libusb_config_descriptor** config) {
    // 1 is the value libusb_get_configuration reports, so the two must change together.
    if (bConfigurationValue != 1) return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_active_config_descriptor(dev, config);
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    State& s = state();
    Lock lock(s.mutex);
    // A NULL or closed handle aborts in checkHandle, while a device that is gone is an ordinary
    // error, and *config is then left unwritten.
    if (checkHandle(dev_handle, __func__)->dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    State& s = state();
    Lock lock(s.mutex);
    libusb_device* d = checkHandle(dev_handle, __func__)->dev;
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    // -1 is libusb's request for the unconfigured state. It is accepted like 1, but neither value
    // is stored, so libusb_get_configuration still reports 1 afterwards.
    if (configuration != 1 && configuration != -1) return LIBUSB_ERROR_NOT_FOUND;
    // usbfs refuses to change the configuration while an interface is claimed.
    if (d->claimedBy[0] || d->claimedBy[1]) return LIBUSB_ERROR_BUSY;
    return 0;
}

int LIBUSB_CALL libusb_get_bos_descriptor(libusb_device_handle* dev_handle,
                                          struct libusb_bos_descriptor** bos) {
    State& s = state();
    Lock lock(s.mutex);
    if (checkHandle(dev_handle, __func__)->dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    (void)bos;
    return LIBUSB_ERROR_PIPE; // a USB 2.0 device stalls the request for a BOS descriptor
}

void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor* bos) {
    // Nothing in this interface hands out a BOS descriptor, and free accepts NULL, so a client's
    // unconditional cleanup after a failed request does no harm. The other capability free
    // functions below work the same way.
    std::free(bos);
}

int LIBUSB_CALL libusb_get_usb_2_0_extension_descriptor(
    libusb_context*, struct libusb_bos_dev_capability_descriptor*,
    struct libusb_usb_2_0_extension_descriptor**) {
    // The output pointer is left as the caller had it, so callers must go by the return code.
    return LIBUSB_ERROR_NOT_SUPPORTED; // no emulated device has a BOS descriptor
}

void LIBUSB_CALL
libusb_free_usb_2_0_extension_descriptor(struct libusb_usb_2_0_extension_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_get_ss_usb_device_capability_descriptor(
    libusb_context*, struct libusb_bos_dev_capability_descriptor*,
    struct libusb_ss_usb_device_capability_descriptor**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_free_ss_usb_device_capability_descriptor(
    struct libusb_ss_usb_device_capability_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_get_container_id_descriptor(libusb_context*,
                                                   struct libusb_bos_dev_capability_descriptor*,
                                                   struct libusb_container_id_descriptor**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_free_container_id_descriptor(struct libusb_container_id_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_get_ss_endpoint_companion_descriptor(
    libusb_context*, const struct libusb_endpoint_descriptor*,
    struct libusb_ss_endpoint_companion_descriptor**) {
    return LIBUSB_ERROR_NOT_FOUND; // high-speed endpoints carry no companion
}

void LIBUSB_CALL
libusb_free_ss_endpoint_companion_descriptor(struct libusb_ss_endpoint_companion_descriptor* d) {
    std::free(d);
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    State& s = state();
    Lock lock(s.mutex);
    // The motor has only its control endpoint: a full-speed device; the rest are high speed.
    return checkDevice(dev, __func__)->kind == Kind::Motor ? LIBUSB_SPEED_FULL : LIBUSB_SPEED_HIGH;
}

// Returns the packet size or a negative libusb error in the same int. No lock is taken here,
// because the work is done on a descriptor obtained for this call and freed before it returns.
int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    libusb_config_descriptor* c = nullptr;
    if (const int r = libusb_get_active_config_descriptor(dev, &c)) return r;
    const libusb_endpoint_descriptor* ep = findEndpoint(c, endpoint);
    // The size is read before the free because ep points into c. It is the raw wMaxPacketSize
    // field: a high-bandwidth endpoint with 0x1400 gives 5120, with the extra-transaction bits 11
    // and 12 left in rather than multiplied out.
    const int size = ep ? int(ep->wMaxPacketSize) : int(LIBUSB_ERROR_NOT_FOUND);
    libusb_free_config_descriptor(c);
    return size;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers,
                                        int port_numbers_len) {
    // The length is tested before the device, so a zero or negative length returns an error even
    // with a NULL device, which would otherwise abort.
    if (port_numbers_len <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const std::vector<uint8_t> path = portPath(dev);
    // The path is written whole or not at all: three ports with room for two give
    // LIBUSB_ERROR_OVERFLOW and an untouched buffer.
    if (int(path.size()) > port_numbers_len) return LIBUSB_ERROR_OVERFLOW;
    std::copy(path.begin(), path.end(), port_numbers);
    return int(path.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path,
                                     uint8_t path_length) {
    // Older name for the same query; the context plays no part, and a path_length of 0 ends in
    // LIBUSB_ERROR_INVALID_PARAM.
    return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    // The list ends with a NULL entry. Devices whose descriptor can't be read are passed over.
    for (libusb_device** d = list; *d; ++d) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(*d, &desc) == 0 && desc.idVendor == vendor_id &&
            desc.idProduct == product_id) {
            // Only the first match is tried. If opening it fails, the result is NULL even when a
            // second device with the same ids is further down the list.
            if (libusb_open(*d, &handle) != 0) handle = nullptr;
            break;
        }
    }
    // The 1 also drops the list's reference on each device, so this has to come after libusb_open,
    // whose handle keeps its own reference on the opened device.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
    return LIBUSB_ERROR_NOT_SUPPORTED; // emulated devices have no device node
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
    State& s = state();
    Lock lock(s.mutex);
    // The setting belongs to the handle, not the device, so two handles on one device can differ.
    // There is no test for a device that is gone.
    checkHandle(dev_handle, __func__)->autoDetach = enable != 0;
    return 0;
}

// --- transfers no emulated device needs ---

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    State& s = state();
    Lock lock(s.mutex);
    if (checkHandle(dev_handle, __func__)->dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    (void)endpoint;
    return 0; // no emulated endpoint halts
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                          unsigned char* data, int length, int* actual_length,
                                          unsigned int timeout) {
    State& s = state();
    Lock lock(s.mutex);
    // Called only for its check: a NULL or closed handle aborts here instead of getting the error
    // code below.
    checkHandle(dev_handle, __func__);
    (void)endpoint, (void)data, (void)length, (void)timeout;
    // The count is optional, and is zeroed so that a caller who reads it despite the error sees no
    // data.
    if (actual_length) *actual_length = 0;
    return LIBUSB_ERROR_NOT_SUPPORTED; // no emulated device has an interrupt endpoint
}

int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle* dev_handle, uint32_t, unsigned char*,
                                     int) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    return LIBUSB_ERROR_NOT_SUPPORTED; // bulk streams are USB 3.0
}

int LIBUSB_CALL libusb_free_streams(libusb_device_handle* dev_handle, unsigned char*, int) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer* transfer,
                                               uint32_t stream_id) {
    setStreamId(transfer, stream_id);
}

uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer* transfer) {
    return streamId(transfer);
}

unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle* dev_handle, size_t) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    // Clients of this call are expected to take NULL as the cue to use ordinary memory for their
    // buffers.
    return nullptr; // libusb's answer where the kernel has no zero-copy buffers
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle* dev_handle, unsigned char*, size_t) {
    State& s = state();
    Lock lock(s.mutex);
    checkHandle(dev_handle, __func__);
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// --- hotplug: not emulated (libusb_has_capability says so) ---

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context*, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void*,
                                                 libusb_hotplug_callback_handle*) {
    // No callback handle is written, so after this error the caller has none to deregister.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context*,
                                                    libusb_hotplug_callback_handle) {}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context*, libusb_hotplug_callback_handle) {
    return nullptr;
}

// --- library, options and logging ---

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    // Any other capability, hotplug included, gets 0; the answer must stay in step with what
    // libusb_hotplug_register_callback returns.
    return capability == LIBUSB_CAP_HAS_CAPABILITY ||
                   capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER
               ? 1
               : 0;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // Static storage keeps the pointer valid for the life of the program; the caller must not free
    // it.
    static const libusb_version version = {1, 0, 26, 11724, "", "https://libusb.info"};
    return &version;
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int level) {
    State& s = state();
    Lock lock(s.mutex);
    // Out-of-range levels are clamped, so 9 becomes LIBUSB_LOG_LEVEL_DEBUG (4) and -1 becomes 0,
    // whereas libusb_set_option rejects them.
    s.logLevel = std::clamp(level, 0, int(LIBUSB_LOG_LEVEL_DEBUG));
}

void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb cb, int mode) {
    State& s = state();
    Lock lock(s.mutex);
    // There is one callback for the whole emulator, so both mode bits set the same one whatever
    // the context, and a mode with neither bit changes nothing. A NULL cb sends usbLog back to
    // stderr.
    if (mode & (LIBUSB_LOG_CB_GLOBAL | LIBUSB_LOG_CB_CONTEXT)) s.logCallback = cb;
}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option option, ...) {
    State& s = state();
    Lock lock(s.mutex);
    switch (option) {
    case LIBUSB_OPTION_LOG_LEVEL: {
        va_list ap;
        va_start(ap, option);
        // The variable argument is read only in this case, since the other options may come
        // without one. It must have been passed as an int.
        const int level = va_arg(ap, int);
        va_end(ap);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
            return LIBUSB_ERROR_INVALID_PARAM;
        // usbLog drops messages whose level is above this, so LIBUSB_LOG_LEVEL_NONE (0) silences
        // errors too.
        s.logLevel = level;
        return 0;
    }
    case LIBUSB_OPTION_USE_USBDK:
        return LIBUSB_ERROR_NOT_SUPPORTED; // Windows only
    case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
        return 0; // the emulated devices are there all the same
    default:
        return LIBUSB_ERROR_INVALID_PARAM;
    }
}

// Only English: libusb_strerror's messages are libusb's English ones.
int LIBUSB_CALL libusb_setlocale(const char* locale) {
    // Two characters are needed because the test below reads the first two and ignores the rest:
    // "en_US" and "EN" give 0, "fr" gives LIBUSB_ERROR_NOT_FOUND, and "e" is invalid.
    if (!locale || std::strlen(locale) < 2) return LIBUSB_ERROR_INVALID_PARAM;
    return (locale[0] == 'e' || locale[0] == 'E') && (locale[1] == 'n' || locale[1] == 'N')
               ? 0
               : LIBUSB_ERROR_NOT_FOUND;
}

// The messages are string literals, so callers may keep the pointer and must not free it. Codes
// outside the list, positive ones included, get "Unknown error".
const char* LIBUSB_CALL libusb_strerror(int errcode) {
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER:
        return "Other error";
    default:
        return "Unknown error";
    }
}

// --- the event lock and polling, over the emulator's event wait ---

int LIBUSB_CALL libusb_try_lock_events(libusb_context*) {
    State& s = state();
    // The result is the reverse of try_lock's: 0 means the lock was taken, 1 that it wasn't.
    // Refusing while a close is pending keeps a thread that polls in a loop from taking the lock
    // again ahead of it.
    if (s.closing > 0) return 1; // a close is waiting for its turn
    if (!s.eventLock.try_lock()) return 1;
    s.eventsLocked = true;
    setHandlingEvents(true);
    return 0;
}

void LIBUSB_CALL libusb_lock_events(libusb_context*) {
    State& s = state();
    // Unlike libusb_try_lock_events, this blocks and doesn't look at closing. The flags are set
    // only once the lock is held, so they describe the actual holder.
    s.eventLock.lock();
    s.eventsLocked = true;
    setHandlingEvents(true);
}

void LIBUSB_CALL libusb_unlock_events(libusb_context*) {
    State& s = state();
    // The flags are cleared before the lock is released; done afterwards, the clearing could
    // overwrite the eventsLocked that the next holder has just set.
    setHandlingEvents(false);
    s.eventsLocked = false;
    s.eventLock.unlock();
    // Wakes the threads in libusb_wait_for_event, which can then try for the event lock
    // themselves. Without it they would sleep on until another notification or their deadline.
    s.eventDone.notify_all();
}

int LIBUSB_CALL libusb_event_handling_ok(libusb_context*) {
    // 0 tells the thread holding the event lock to stop handling events and unlock, so that the
    // pending close can go ahead.
    return state().closing > 0 ? 0 : 1;
}

int LIBUSB_CALL libusb_event_handler_active(libusb_context*) {
    return state().eventsLocked ? 1 : 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context*) {
    State& s = state();
    // The flag is set before the wake-up so that a thread roused by it finds the flag already
    // there.
    s.interrupted = true;
    wakeWaiters(s);
}

void LIBUSB_CALL libusb_lock_event_waiters(libusb_context*) {
    state().waitersLock.lock();
}

void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context*) {
    state().waitersLock.unlock();
}

// Called with the waiters' lock held: gives it up while waiting for an event round to end.
int LIBUSB_CALL libusb_wait_for_event(libusb_context*, struct timeval* tv) {
    State& s = state();
    // The relative time becomes a fixed deadline: {1, 500000} ends 1.5 seconds from now. A NULL tv
    // means no time limit.
    const auto deadline = tv ? Clock::now() + std::chrono::seconds(tv->tv_sec) +
                                   std::chrono::microseconds(tv->tv_usec)
                             : Clock::time_point::max();
    Lock lock(s.mutex);
    s.waitersLock.unlock();
    // Returns 0 when woken and 1 when the time runs out. A condition variable can also wake
    // spuriously, so 0 doesn't prove that a transfer finished; callers must test their own
    // condition again.
    const bool woken = s.eventDone.wait_until(lock, deadline) == std::cv_status::no_timeout;
    // The mutex must go before the waiters' lock is retaken. Another thread may enter this
    // function holding the waiters' lock and block on the mutex; keeping the mutex here would
    // leave each waiting for the other.
    lock.unlock();
    s.waitersLock.lock();
    return woken ? 0 : 1;
}

int LIBUSB_CALL libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv) {
    return handleEventsLocked(ctx, tv);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    // The wait is bounded at 60 seconds, so the call can return with *completed still unset, and
    // callers need to loop on it.
    timeval tv{60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, completed);
}

int LIBUSB_CALL libusb_get_next_timeout(libusb_context*, struct timeval*) {
    // 0 leaves the timeval unwritten, so a client with its own poll loop takes no time limit from
    // here.
    return 0; // no emulated transfer has a timeout pending
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) {
    return 1; // as on Linux, where a timerfd carries the timeouts
}

// The one file descriptor the event wait polls, readable when the emulator has news.
const struct libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*) {
    State& s = state();
    // One zeroed block holds two list slots and then the libusb_pollfd itself, so a single free
    // releases it all. With 8-byte pointers the entry starts at offset 16, and list[1] stays NULL
    // as the terminator.
    auto** list = static_cast<libusb_pollfd**>(
        std::calloc(1, 2 * sizeof(libusb_pollfd*) + sizeof(libusb_pollfd)));
    if (!list) return nullptr;
    auto* fd = reinterpret_cast<libusb_pollfd*>(list + 2);
    // The descriptor is only lent to the client for polling; freeing the list doesn't close it.
    fd->fd = s.wake;
    fd->events = POLLIN;
    list[0] = fd;
    return const_cast<const libusb_pollfd**>(list);
}

void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd** pollfds) {
    // Releases the list and its entry together, as they share one allocation; NULL is accepted.
    std::free(const_cast<libusb_pollfd**>(pollfds));
}

// The descriptor set never changes, so the notifiers are never called.
void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context*, libusb_pollfd_added_cb,
                                             libusb_pollfd_removed_cb, void*) {}

} // extern "C"
