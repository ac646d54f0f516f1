// Lifetimes of devices and handles as libusb 1.0.26 keeps them (core.c): a device's
// references are counted, and it is destroyed when the last goes (after unreferencing its
// parent); a closed handle is gone. libusb crashes on a use after that, or on a NULL handle;
// the emulator aborts instead, with a line that names the call, so that the fault is as loud
// as on hardware and says where it is.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator.h"

namespace usbkinect::emu {
namespace {

std::string describe(const libusb_device* d) {
    char text[64];
    std::snprintf(text, sizeof text, "device %u.%u (%04x:%04x)", d->bus, d->address, d->vid,
                  d->pid);
    return text;
}

} // namespace

void misuse(const char* call, const std::string& what) {
    std::fprintf(stderr, "usb-kinect: %s: %s\n", call, what.c_str());
    std::fflush(stderr);
    std::abort();
}

libusb_device* checkDevice(libusb_device* dev, const char* call) {
    if (!dev) misuse(call, "NULL device");
    if (dev->freed)
        misuse(call, describe(dev) + " used after its last reference went (libusb_unref_device "
                                     "or libusb_free_device_list freed it)");
    return dev;
}

libusb_device_handle* checkHandle(libusb_device_handle* h, const char* call) {
    if (!h) misuse(call, "NULL device handle");
    if (h->closed) misuse(call, "device handle used after libusb_close");
    return h;
}

void refDevice(libusb_device* dev) {
    ++dev->refs;
}

void unrefDevice(State& s, libusb_device* dev, const char* call) {
    checkDevice(dev, call);
    if (--dev->refs > 0) return;
    // libusb's destroy: the parent loses the reference its child held, then the device goes.
    libusb_device* parent = dev->parent;
    dev->freed = true;
    dev->strings.clear();
    dev->parent = nullptr;
    dev->sensor = nullptr;
    auto it = std::find_if(s.devices.begin(), s.devices.end(),
                           [dev](const auto& d) { return d.get() == dev; });
    if (it != s.devices.end()) {
        s.freedDevices.push_back(std::move(*it));
        s.devices.erase(it);
    }
    if (parent) unrefDevice(s, parent, call);
}

void usbLog(const State& s, int level, const char* function, const char* message) {
    if (level > s.logLevel) return;
    const char* name = level == LIBUSB_LOG_LEVEL_ERROR     ? "error"
                       : level == LIBUSB_LOG_LEVEL_WARNING ? "warning"
                       : level == LIBUSB_LOG_LEVEL_INFO    ? "info"
                                                           : "debug";
    char line[512];
    std::snprintf(line, sizeof line, "libusb: %s [%s] %s\n", name, function, message);
    if (s.logCallback)
        s.logCallback(nullptr, libusb_log_level(level), line);
    else
        std::fputs(line, stderr);
}

} // namespace usbkinect::emu
