#pragma once
// Sends each frame's report as OSC over UDP with liblo: one bundle a frame, holding
//   /kinectfaces/frame  i frame, f time (s), i blobs, i faces
//   /kinectfaces/blob   i id, i x, i y, i w, i h, f area, i depth (mm)      one per blob
//   /kinectfaces/face   i id, i x, i y, i w, i h, i distance (mm), f width (m), i blob
// so that a receiver gets a frame's messages together. Pixels are camera pixels.
#include <lo/lo.h>

#include <memory>
#include <string>
#include <type_traits>

#include "frameReport.h"

class OscSender {
public:
    // Why host and port cannot be sent to (the host does not resolve), or "".
    static std::string checkAddress(const std::string& host, int port);

    bool open(const std::string& host, int port); // false with an error line
    bool isOpen() const { return address_ != nullptr; }
    // Sends one bundle; a failure (no receiver, a full network buffer) is logged once and
    // the frame is lost, since UDP gives no way to catch up.
    void send(const FrameReport& report);

private:
    struct AddressFree {
        void operator()(lo_address a) const { lo_address_free(a); }
    };
    std::unique_ptr<std::remove_pointer_t<lo_address>, AddressFree> address_;
    std::string target_;
    bool warned_ = false;
};
