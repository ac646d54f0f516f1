#include "oscSender.h"

#include <netdb.h>
#include <sys/socket.h>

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

} // namespace

std::string OscSender::checkAddress(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (found) freeaddrinfo(found);
    if (rc != 0) return "cannot resolve '" + host + "': " + gai_strerror(rc);
    return "";
}

bool OscSender::open(const std::string& host, int port) {
    target_ = host + ":" + std::to_string(port);
    address_.reset(lo_address_new(host.c_str(), std::to_string(port).c_str()));
    if (!address_) {
        ofLogError(kModule) << "cannot send to " << target_;
        return false;
    }
    return true;
}

void OscSender::send(const FrameReport& report) {
    if (!address_) return;
    std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree> bundle(
        lo_bundle_new(LO_TT_IMMEDIATE));
    if (!bundle) return;
    // The bundle owns each message once added; lo_bundle_free_recursive frees them.
    auto add = [&](const char* path, lo_message m) {
        if (m && lo_bundle_add_message(bundle.get(), path, m) != 0) lo_message_free(m);
    };

    lo_message frame = lo_message_new();
    lo_message_add_int32(frame, static_cast<int32_t>(report.frame));
    lo_message_add_float(frame, static_cast<float>(report.time));
    lo_message_add_int32(frame, static_cast<int32_t>(report.blobs.size()));
    lo_message_add_int32(frame, static_cast<int32_t>(report.faces.size()));
    add("/kinectfaces/frame", frame);

    for (std::size_t i = 0; i < report.blobs.size(); ++i) {
        const BlobReport& b = report.blobs[i];
        lo_message m = boxMessage(i, b.x, b.y, b.w, b.h);
        lo_message_add_float(m, b.area);
        lo_message_add_int32(m, b.depthMm);
        add("/kinectfaces/blob", m);
    }
    for (std::size_t i = 0; i < report.faces.size(); ++i) {
        const FaceReport& f = report.faces[i];
        lo_message m = boxMessage(i, f.x, f.y, f.w, f.h);
        lo_message_add_int32(m, f.distanceMm);
        lo_message_add_float(m, static_cast<float>(f.widthMetres));
        lo_message_add_int32(m, f.blob);
        add("/kinectfaces/face", m);
    }

    if (lo_send_bundle(address_.get(), bundle.get()) < 0 && !warned_) {
        warned_ = true;
        ofLogWarning(kModule) << "sending to " << target_
                              << " failed: " << lo_address_errstr(address_.get())
                              << " (said once; frames go on being sent)";
    }
}
