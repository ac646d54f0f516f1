#pragma once
// Sends each frame's report as OSC over UDP: one bundle a frame, holding
//   /kinectfaces/frame  i frame, f time (s), i blobs, i faces
//   /kinectfaces/blob   i id, i x, i y, i w, i h, f area, i depth (mm)      one per blob
//   /kinectfaces/face   i id, i x, i y, i w, i h, i distance (mm), f width (m), i blob
// and with --track, after them, one message per person and per event:
//   /kinectfaces/person  i id, f x, f y, f z (m), f vx, f vy, f vz (m/s), i x, i y, i w, i h,
//                        i age (frames), f age (s), i blob (-1: unseen), i faces,
//                        i faceFrames, i recentFrames
//   /kinectfaces/entered i id, f time (s)       /kinectfaces/left i id, f time (s)
// so that a receiver gets a frame's messages together. Pixels are camera pixels. liblo builds
// the bundle; a UDP socket of our own sends it, since Debian's liblo resolves hosts as IPv4
// only (it asks getaddrinfo for AF_INET) and cannot reach an IPv6 address such as [::1].
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "frameResults.h"

class OscSender {
public:
    OscSender() = default;
    ~OscSender();
    // It owns its socket: moved, not copied.
    OscSender(OscSender&& other) noexcept { *this = std::move(other); }
    OscSender& operator=(OscSender&& other) noexcept;

    // Why host and port cannot be sent to (the host does not resolve), or "".
    static std::string checkAddress(const std::string& host, int port);

    bool open(const std::string& host, int port); // false with an error line
    bool isOpen() const { return socket_ >= 0; }
    // Sends one bundle; a failure (no receiver, a full network buffer) is logged once and
    // the frame is lost, since UDP gives no way to catch up.
    void send(const FrameResults& report);

private:
    int socket_ = -1;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string target_;
    std::vector<char> packet_; // reused from frame to frame
    bool warned_ = false;
};
