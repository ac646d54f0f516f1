#pragma once
// Sends each frame's report as OSC over UDP: one bundle a frame, holding
//   /kinectfaces/frame  i frame, f time (s), i blobs, i faces
//   /kinectfaces/blob   i id, i x, i y, i w, i h, f area, i depth (mm)      one per blob
//   /kinectfaces/face   i id, i x, i y, i w, i h, i distance (mm), f width (m), i blob
// so that a receiver gets a frame's messages together. Pixels are camera pixels. liblo builds
// the bundle; a UDP socket of our own sends it, since Debian's liblo resolves hosts as IPv4
// only (it asks getaddrinfo for AF_INET) and cannot reach an IPv6 address such as [::1].
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "frameReport.h"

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
    // The same in two steps, for the face stream's writer thread: the bundle built into
    // packet (false if it cannot be), then sent without waiting.
    static bool encode(const FrameResults& report, std::vector<char>& packet);
    void sendPacket(const char* data, std::size_t size);

private:
    int socket_ = -1;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string target_;
    std::vector<char> packet_; // reused from frame to frame
    bool warned_ = false;
    void warnOnce(const char* reason);
};
