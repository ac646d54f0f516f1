/*
 * Packs one frame's results into a single OSC bundle and sends it as one UDP datagram to the
 * address that open resolved. send does both steps through packet_; encode and sendPacket are the
 * same steps apart, and encode is static, so it builds a packet without touching the sender. A
 * socket_ of -1 means closed, and both sending calls then do nothing. A failure after open loses
 * the frame and goes to warnOnce.
 */
#include "oscSender.h"

#include <lo/lo.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "ofLog.h"

namespace {

const char* const kModule = "osc";

struct BundleFree {
    void operator()(lo_bundle b) const { lo_bundle_free_recursive(b); }
};

// A message that begins with an index and a box in camera pixels (x, y, w, h), as the blob
// and the face messages do.
lo_message boxMessage(std::size_t index, int x, int y, int w, int h) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, static_cast<int32_t>(index));
    lo_message_add_int32(m, x);
    lo_message_add_int32(m, y);
    lo_message_add_int32(m, w);
    lo_message_add_int32(m, h);
    return m;
}

// The host's address for UDP: an IPv4 one where the name has one (as liblo always took), else
// an IPv6 one. 0 or getaddrinfo's error.
int resolve(const std::string& host, int port, sockaddr_storage& address, socklen_t& length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return rc;
    const addrinfo* chosen = nullptr;
    // The IPv6 pass below finds something only if this one leaves chosen null, so a name listing
    // an IPv6 address first and an IPv4 one second still gives the IPv4 one.
    for (const addrinfo* a = found; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET) chosen = a;
    for (const addrinfo* a = found; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET6) chosen = a;
    if (chosen) {
        // ai_addr points into the list that freeaddrinfo releases, so the address is copied out
        // first; sockaddr_storage has room for either family.
        std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
        length = chosen->ai_addrlen;
    }
    freeaddrinfo(found);
    return chosen ? 0 : EAI_FAMILY;
}

} // namespace

OscSender::~OscSender() {
    if (socket_ >= 0) close(socket_);
}

OscSender& OscSender::operator=(OscSender&& other) noexcept {
    if (this == &other) return *this;
    if (socket_ >= 0) close(socket_);
    // The source is left with -1, so its destructor closes nothing and the descriptor keeps one
    // owner. The move constructor comes through here too, with socket_ still at its default -1.
    socket_ = std::exchange(other.socket_, -1);
    address_ = other.address_;
    addressLength_ = other.addressLength_;
    target_ = std::move(other.target_);
    packet_ = std::move(other.packet_);
    warned_ = other.warned_;
    return *this;
}

std::string OscSender::checkAddress(const std::string& host, int port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    const int rc = resolve(host, port, address, length);
    if (rc != 0) return "cannot resolve '" + host + "': " + gai_strerror(rc);
    return "";
}

bool OscSender::open(const std::string& host, int port) {
    // An IPv6 address is written in brackets, as on the command line.
    target_ = (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
              std::to_string(port);
    // The old socket goes before the new host is resolved, so a failed open leaves the sender
    // closed, not sending to the earlier target.
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    const int rc = resolve(host, port, address_, addressLength_);
    if (rc != 0) {
        ofLogError(kModule) << "cannot send to " << target_ << ": " << gai_strerror(rc);
        return false;
    }
    // The family is that of the address chosen, since an IPv4 socket cannot send to an IPv6
    // address. SOCK_CLOEXEC keeps the descriptor from programs the process may exec.
    socket_ = socket(address_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        ofLogError(kModule) << "cannot send to " << target_ << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

void OscSender::send(const FrameResults& report) {
    if (socket_ < 0) return;
    if (encode(report, packet_)) {
        sendPacket(packet_.data(), packet_.size());
    } else {
        warnOnce("the bundle cannot be built");
    }
}

bool OscSender::encode(const FrameResults& report, std::vector<char>& packet) {
    std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree> bundle(
        lo_bundle_new(LO_TT_IMMEDIATE));
    if (!bundle) return false;
    // The bundle owns each message once added; lo_bundle_free_recursive frees them.
    auto add = [&](const char* path, lo_message m) {
        // A message the bundle did not take still belongs to this code and is freed here; a null
        // one is skipped.
        if (m && lo_bundle_add_message(bundle.get(), path, m) != 0) lo_message_free(m);
    };

    lo_message frame = lo_message_new();
    lo_message_add_int32(frame, static_cast<int32_t>(report.frame));
    lo_message_add_float(frame, static_cast<float>(report.time));
    // The counts say how many blob and face messages follow: 2 blobs and 1 face give blobs 0 and
    // 1, then face 0. An empty report still sends this message, with both counts 0.
    lo_message_add_int32(frame, static_cast<int32_t>(report.blobs.size()));
    lo_message_add_int32(frame, static_cast<int32_t>(report.faces.size()));
    add("/kinectfaces/frame", frame);

    for (std::size_t i = 0; i < report.blobs.size(); ++i) {
        const BlobResult& b = report.blobs[i];
        lo_message m = boxMessage(i, b.x, b.y, b.w, b.h);
        lo_message_add_float(m, b.area);
        lo_message_add_int32(m, b.depthMm);
        add("/kinectfaces/blob", m);
    }
    for (std::size_t i = 0; i < report.faces.size(); ++i) {
        const FaceResult& f = report.faces[i];
        lo_message m = boxMessage(i, f.x, f.y, f.w, f.h);
        lo_message_add_int32(m, f.distanceMm);
        lo_message_add_float(m, static_cast<float>(f.widthMetres));
        lo_message_add_int32(m, f.blob);
        add("/kinectfaces/face", m);
    }

    // Receivers read arguments by position, so the loops follow the wire order: id, six floats,
    // the box and ageFrames, ageSeconds, then four integers. That makes 17 arguments, typed i
    // ffffff iiiii f iiii.
    for (const TrackedPerson& p : report.people) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, p.id);
        for (const double v :
             {p.centroid.x, p.centroid.y, p.centroid.z, p.velocity.x, p.velocity.y, p.velocity.z})
            lo_message_add_float(m, static_cast<float>(v));
        for (const int v : {p.x, p.y, p.w, p.h, p.ageFrames})
            lo_message_add_int32(m, v);
        lo_message_add_float(m, static_cast<float>(p.ageSeconds));
        for (const int v : {p.blob, static_cast<int>(p.faces.size()), p.faceFrames, p.recentFrames})
            lo_message_add_int32(m, v);
        add("/kinectfaces/person", m);
    }
    for (const PersonEvent& e : report.events) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, e.id);
        lo_message_add_float(m, static_cast<float>(e.time));
        add(e.type == PersonEventType::Entered ? "/kinectfaces/entered" : "/kinectfaces/left", m);
    }

    // liblo serialises into a buffer the caller supplies, so the packet is sized first, then set
    // to the bytes written. A vector passed in again keeps its capacity from frame to frame.
    std::size_t size = lo_bundle_length(bundle.get());
    packet.resize(size);
    if (lo_bundle_serialise(bundle.get(), packet.data(), &size) == nullptr) return false;
    packet.resize(size);
    return true;
}

// The datagram goes whole or not at all: a bundle over UDP's limit, 65507 bytes over IPv4, is
// refused and that frame is lost.
void OscSender::sendPacket(const char* data, std::size_t size) {
    if (socket_ < 0) return;
    // Unconnected, as liblo sent, so that a receiver that comes later gets the frames; never
    // waiting for a full socket buffer: the frame is lost instead.
    if (sendto(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address_), addressLength_) < 0)
        warnOnce(std::strerror(errno));
}

void OscSender::warnOnce(const char* reason) {
    if (warned_) return;
    warned_ = true;
    ofLogWarning(kModule) << "sending to " << target_ << " failed: " << reason
                          << " (said once; frames go on being sent)";
}
