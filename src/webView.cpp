/*
 * Serves the page over HTTP and sends lines, status and pictures to its viewers over WebSockets,
 * with libwebsockets on one thread and JPEG encoding on another. Publishing calls put messages in
 * inbox_ and wake the server thread, where deliver moves them to the viewers' queues and serve
 * writes them out as sockets become writable. Pictures first pass through a single pending slot to
 * the encoder, which pushes the results the same way. mutex_ guards the inbox, the slot and the
 * counts; deliver and serve use viewerList_ and latest_ without it, as both run on the server
 * thread.
 */
#include "webView.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frameReport.h"
#include "jpegEncoder.h"
#include "ofAppRunner.h"
#include "ofLog.h"
#include "webPage.h"

// One message for the viewers, shared by all their queues: LWS_PRE bytes of room for the
// WebSocket header, then the payload.
struct WebView::Message {
    enum Kind { Line, Status, Mask, Camera };
    std::vector<unsigned char> bytes;
    Kind kind = Line;
    bool binary = false;
    // Needs bytes to hold at least LWS_PRE, or the subtraction wraps around; text and
    // encodePicture make that room before anything asks for the size.
    std::size_t size() const { return bytes.size() - LWS_PRE; }
    unsigned char* payload() { return bytes.data() + LWS_PRE; }

    static std::shared_ptr<Message> text(const char* text, std::size_t size, Kind kind) {
        auto m = std::make_shared<Message>();
        m->kind = kind;
        m->bytes.resize(LWS_PRE + size);
        std::memcpy(m->bytes.data() + LWS_PRE, text, size);
        return m;
    }
};

// One connected WebSocket, owned by viewerList_. Its queue shares the messages instead of copying
// them; once dropped is set it gets no more and only waits for its connection to close.
struct WebView::Viewer {
    lws* wsi = nullptr;
    std::deque<std::shared_ptr<const Message>> queue;
    bool dropped = false;
};

namespace {

// Kinds of picture, the first byte of a binary message; the JPEG follows.
constexpr unsigned char kMaskPicture = 0;
constexpr unsigned char kCameraPicture = 1;
constexpr int kJpegQuality = 80;
// A viewer's socket holds this much unsent at most, so that one that stops reading is found
// by its own queue after a second or two rather than after megabytes of kernel buffer.
constexpr int kViewerSendBuffer = 128 * 1024;

// What the server keeps per connection, in the zeroed room libwebsockets makes for it.
struct Session {
    void* viewer;         // WebView::Viewer of a WebSocket, else nullptr
    std::size_t pageSent; // bytes of the page written so far
    bool sendingPage;
};

// libwebsockets calls back a plain function, so the WebView is found through the context's user
// pointer, which start sets to this. The object must therefore stay where it is while the context
// lives.
int trampoline(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
    auto* view = static_cast<WebView*>(lws_context_user(lws_get_context(wsi)));
    return view ? view->serve(wsi, static_cast<int>(reason), user, in, len) : 0;
}

const lws_protocols kProtocols[] = {
    {"kinectfaces", trampoline, sizeof(Session), 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void logLws(int level, const char* line) {
    std::string text = line;
    // The line's own ending goes, as ofLogError ends each message itself.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (level & LLL_ERR) ofLogError("webView") << text;
}

// Why the address cannot be listened on ("" when it can): libwebsockets only says it failed.
std::string bindProblem(const std::string& host, int port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(*v6);
    } else {
        return "not an IP address";
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)); // as libwebsockets does
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    // Kept before close, which may change errno.
    const int error = errno;
    close(fd);
    return bound == 0 ? "" : std::strerror(error);
}

// An absent header and one too long for the buffer both give "". For an upgrade, decide answers
// Forbidden when the Host or the Origin is empty.
std::string header(lws* wsi, lws_token_indexes which) {
    char buffer[512];
    const int n = lws_hdr_copy(wsi, buffer, sizeof(buffer), which);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string queryToken(lws* wsi) {
    char buffer[256];
    const char* value = lws_get_urlarg_by_name(wsi, "token=", buffer, sizeof(buffer));
    return value ? std::string(value) : std::string();
}

// Sends the status for an answer and gives the value for serve to return: -1 closes the
// connection, 0 keeps it for another request. Answers other than Forbidden and TooMany become 404.
int refuse(lws* wsi, WebAnswer answer) {
    const unsigned code = answer == WebAnswer::Forbidden ? HTTP_STATUS_FORBIDDEN
                          : answer == WebAnswer::TooMany ? HTTP_STATUS_SERVICE_UNAVAILABLE
                                                         : HTTP_STATUS_NOT_FOUND;
    if (lws_return_http_status(wsi, code, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

} // namespace

WebView::WebView() = default;

WebView::~WebView() {
    stop();
}

// Checks the address, creates the context, then starts the two threads, in that order: both use
// context_, the encoder through push. When it returns false no thread is running, so stop has
// nothing to do.
bool WebView::start(const std::string& host, int port, const std::string& token,
                    std::string& error) {
    host_ = host.empty() ? "127.0.0.1" : host;
    rule_.token = token;
    rule_.maxViewers = kMaxViewers;
    if (const std::string problem = bindProblem(host_, port); !problem.empty()) {
        error = "cannot listen on " + host_ + " port " + std::to_string(port) + ": " + problem;
        return false;
    }
    lws_set_log_level(LLL_ERR, logLws);

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = port;
    info.iface = host_.c_str();
    info.protocols = kProtocols;
    info.user = this;
    // With -1 for both, libwebsockets keeps the process's present group and user.
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (host_.find(':') == std::string::npos) info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    // A handshake that never finishes does not hold a connection for long.
    info.timeout_secs = 10;
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        error = "cannot listen on " + host_ + " port " + std::to_string(port);
        return false;
    }
    // Asked back from libwebsockets because port 0 lets the system choose; url needs the port
    // really in use.
    port_ = lws_get_vhost_listen_port(lws_get_vhost_by_name(context_, "default"));
    if (port_ <= 0) port_ = port;
    // The signals the program catches belong to the main thread.
    const ofCaughtSignalsBlocked blocked;
    thread_ = std::thread(&WebView::runServer, this);
    encoder_ = std::thread(&WebView::runEncoder, this);
    return true;
}

// Does nothing when start never succeeded or stop has already run, so the destructor can call it
// in any case.
void WebView::stop() {
    if (!thread_.joinable()) return;
    {
        // Under the lock the encoder waits with: set between its look at the flag and its
        // wait, the flag's wake-up would be lost and the join below would wait for good.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    lws_cancel_service(context_);
    pictureReady_.notify_all();
    thread_.join();
    // Joined before the context is destroyed: an encoder finishing its last pair may still push,
    // which calls lws_cancel_service on context_.
    encoder_.join();
    lws_context_destroy(context_);
    context_ = nullptr;
    // Comes after the destruction, which closes the open connections and so may still call serve
    // with their viewers.
    viewerList_.clear();
}

std::string WebView::url() const {
    std::string name = host_;
    if (name == "0.0.0.0" || name == "::")
        name = name == "::" ? "[::1]" : "127.0.0.1";
    else if (name.find(':') != std::string::npos)
        name = "[" + name + "]";
    std::string text = "http://" + name + ":" + std::to_string(port_) + "/";
    if (!rule_.token.empty()) text += "?token=" + rule_.token;
    return text;
}

// Callable from any thread while the context lives, and never waits for a viewer: a full inbox
// drops the new message and keeps the older ones.
void WebView::push(std::shared_ptr<Message> message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbox_.size() >= kInboxLimit) {
            if (message->kind == Message::Line) ++counts_.droppedLines;
            // Counted by the mask alone, so that a pair lost whole adds one, as it does in
            // publishPictures.
            if (message->kind == Message::Mask) ++counts_.droppedPictures;
            return;
        }
        inbox_.push_back(std::move(message));
    }
    lws_cancel_service(context_); // wakes the server thread: a write to its pipe
}

void WebView::publishLine(const std::string& line) {
    if (!isRunning()) return;
    std::size_t size = line.size();
    // Each message is one line already, so "abc\n\n" is sent as "abc".
    while (size > 0 && line[size - 1] == '\n')
        --size;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the look for viewers: lines counts everything published, sent or not.
        ++counts_.lines;
    }
    if (!watched()) return; // nobody to show it to
    push(Message::text(line.data(), size, Message::Line));
}

void WebView::publishStatus(const std::string& json) {
    if (!isRunning()) return;
    push(Message::text(json.data(), json.size(), Message::Status));
}

// Lets the caller skip preparing pictures that nobody would see or that come too soon.
// publishPictures checks the time again but not the viewers.
bool WebView::picturesDue(uint64_t nowMicros) const {
    if (!isRunning() || !watched()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMicros >= nextPictureMicros_;
}

void WebView::publishPictures(const cv::Mat& mask, const cv::Mat& camera, uint64_t nowMicros) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nowMicros < nextPictureMicros_) return;
    // Moved on before the encoder is looked at, so a pair dropped because it is busy also uses up
    // its interval and the next try waits for a full one.
    nextPictureMicros_ = nowMicros + kPictureIntervalMicros;
    // At most one pair is on its way: while one is waiting or being encoded, a new one is dropped
    // instead of queued, so pictures do not fall behind.
    if (encoderBusy_ || picturePending_) {
        ++counts_.droppedPictures;
        return;
    }
    // The copies reuse the slot's buffers once they have their size.
    mask.copyTo(pendingMask_);
    camera.copyTo(pendingCamera_);
    picturePending_ = true;
    pictureReady_.notify_one();
}

WebView::Counts WebView::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts c = counts_;
    c.viewers = viewers_.load();
    return c;
}

// Waits for exactly n viewers and gives false when the limit passes first. serve changes viewers_
// under mutex_, so a change between the test and the wait is not missed.
bool WebView::awaitViewers(int n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return viewersChanged_.wait_for(lock, limit, [&] { return viewers_.load() == n; });
}

void WebView::runServer() {
    while (!stopping_.load()) {
        // Waits inside libwebsockets and runs serve from there. The wake-up in stop makes it
        // return, so that the loop sees stopping_.
        if (lws_service(context_, 0) < 0) break;
    }
}

void WebView::runEncoder() {
    cv::Mat mask, camera;
    JpegEncoder encoder;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            pictureReady_.wait(lock, [this] { return stopping_.load() || picturePending_; });
            // Looked at before the pending pair, which is discarded on stopping.
            if (stopping_.load()) return;
            // Swapping takes the new pictures without copying under the lock and hands the old
            // buffers back for the next copyTo to reuse.
            cv::swap(mask, pendingMask_);
            cv::swap(camera, pendingCamera_);
            picturePending_ = false;
            encoderBusy_ = true;
        }
        // Encoded without the lock, so publishing goes on meanwhile; encoderBusy_ is what keeps
        // new pairs out.
        std::shared_ptr<Message> maskMessage = encodePicture(encoder, kMaskPicture, mask);
        std::shared_ptr<Message> cameraMessage = encodePicture(encoder, kCameraPicture, camera);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            encoderBusy_ = false;
            ++counts_.pictures;
        }
        // Each picture goes out on its own: when one is empty or fails to encode, the other is
        // still sent.
        if (maskMessage) push(maskMessage);
        if (cameraMessage) push(cameraMessage);
    }
}

std::shared_ptr<WebView::Message> WebView::encodePicture(JpegEncoder& encoder, unsigned char kind,
                                                         const cv::Mat& image) {
    // Only 8-bit images of one channel are encoded; anything else gives null and no message.
    if (image.empty() || image.type() != CV_8UC1) return nullptr;
    auto m = std::make_shared<WebView::Message>();
    m->binary = true;
    m->kind = kind == kMaskPicture ? Message::Mask : Message::Camera;
    // Leaves the header room and one byte for the kind; the encoder gets the same vector to put
    // the JPEG in.
    m->bytes.assign(LWS_PRE + 1, 0);
    m->bytes[LWS_PRE] = kind;
    if (!encoder.encodeGray(image.data, image.cols, image.rows, static_cast<int>(image.step[0]),
                            kJpegQuality, m->bytes))
        return nullptr;
    return m;
}

// Runs on the server thread after a push has woken it. The whole inbox is swapped out under the
// lock, so publishers do not wait while the messages are handed round; several pushes may be
// served by one call, and a call with an empty inbox does nothing.
void WebView::deliver() {
    std::deque<std::shared_ptr<Message>> arrived;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived.swap(inbox_);
        dropped = counts_.droppedLines;
    }
    for (const std::shared_ptr<Message>& m : arrived) {
        // The line says what this output dropped, not what the one it was made for did.
        if (m->kind == Message::Line) {
            std::string text(reinterpret_cast<const char*>(m->payload()), m->size());
            // The message may still be changed here because no viewer's queue holds it yet. The
            // new text can have another length, hence the resize.
            if (setDroppedField(text, dropped)) {
                m->bytes.resize(LWS_PRE + text.size());
                std::memcpy(m->payload(), text.data(), text.size());
            }
        }
        // A viewer that comes in later starts from the latest status and pictures.
        if (m->kind != Message::Line) latest_[m->kind] = m;
        for (const std::unique_ptr<Viewer>& v : viewerList_) {
            if (v->dropped) continue;
            if (v->queue.size() >= kViewerQueueLimit) {
                // It reads too slowly: let it go rather than keep its backlog.
                v->dropped = true;
                v->queue.clear();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++counts_.viewersDropped;
                }
                // Closes the connection later from the service loop and not within this call:
                // LWS_CALLBACK_CLOSED erases from viewerList_, which is being walked here.
                lws_set_timeout(v->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
                continue;
            }
            v->queue.push_back(m);
            // Only asks for a turn; the writing happens in serve once the socket can take it.
            lws_callback_on_writable(v->wsi);
        }
    }
}

// Handles every libwebsockets event, on the server thread once that runs. A page request goes
// through HTTP and then HTTP_WRITEABLE until the page is out; a viewer goes through
// CONFIRM_UPGRADE, ESTABLISHED, any number of SERVER_WRITEABLE and CLOSED. Returning nonzero ends
// the connection. user may be null for events that belong to no connection, so session is tested
// where that matters.
int WebView::serve(lws* wsi, int reasonNumber, void* user, void* in, std::size_t) {
    const auto reason = static_cast<lws_callback_reasons>(reasonNumber);
    auto* session = static_cast<Session*>(user);
    switch (reason) {
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        deliver();
        return 0;

    case LWS_CALLBACK_HTTP: {
        WebRequest request;
        request.path = in ? static_cast<const char*>(in) : "";
        request.token = queryToken(wsi);
        request.host = header(wsi, WSI_TOKEN_HOST);
        const WebAnswer answer = decide(rule_, request);
        if (answer != WebAnswer::Page) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_.refused;
            }
            return refuse(wsi, answer);
        }
        unsigned char buffer[LWS_PRE + 1024];
        unsigned char* start = buffer + LWS_PRE;
        unsigned char* p = start;
        unsigned char* end = buffer + sizeof(buffer) - 1;
        const std::string& page = webPage();
        if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/html; charset=utf-8",
                                        page.size(), &p, end))
            return 1;
        // The token is in the address: no other site learns it from a link, and no cache keeps it.
        static const char kNoReferrer[] = "no-referrer";
        static const char kNoStore[] = "no-store";
        static const char kNoSniff[] = "nosniff";
        if (lws_add_http_header_by_name(wsi,
                                        reinterpret_cast<const unsigned char*>("referrer-policy:"),
                                        reinterpret_cast<const unsigned char*>(kNoReferrer),
                                        sizeof(kNoReferrer) - 1, &p, end) ||
            lws_add_http_header_by_name(
                wsi, reinterpret_cast<const unsigned char*>("cache-control:"),
                reinterpret_cast<const unsigned char*>(kNoStore), sizeof(kNoStore) - 1, &p, end) ||
            lws_add_http_header_by_name(
                wsi, reinterpret_cast<const unsigned char*>("x-content-type-options:"),
                reinterpret_cast<const unsigned char*>(kNoSniff), sizeof(kNoSniff) - 1, &p, end))
            return 1;
        if (lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
        // The body follows in LWS_CALLBACK_HTTP_WRITEABLE, which these two fields tell where to go
        // on.
        session->sendingPage = true;
        session->pageSent = 0;
        lws_callback_on_writable(wsi);
        return 0;
    }

    case LWS_CALLBACK_HTTP_WRITEABLE: {
        if (!session || !session->sendingPage) return 0;
        const std::string& page = webPage();
        // In pieces, each with room for the header before it.
        constexpr std::size_t kPiece = 4096;
        unsigned char buffer[LWS_PRE + kPiece];
        // A page of 10000 bytes goes out as 4096, 4096 and 1808, one piece for each writable
        // event; the last is marked final.
        const std::size_t n = std::min(kPiece, page.size() - session->pageSent);
        std::memcpy(buffer + LWS_PRE, page.data() + session->pageSent, n);
        session->pageSent += n;
        const bool last = session->pageSent >= page.size();
        if (lws_write(wsi, buffer + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
            static_cast<int>(n))
            return 1;
        if (!last) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        session->sendingPage = false;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }

    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
        WebRequest request;
        request.upgrade = true;
        request.path = header(wsi, WSI_TOKEN_GET_URI);
        request.token = queryToken(wsi);
        request.host = header(wsi, WSI_TOKEN_HOST);
        request.origin = header(wsi, WSI_TOKEN_ORIGIN);
        // The list is read directly, being this thread's own. A viewer dropped but not yet closed
        // still counts towards the limit.
        request.viewers = static_cast<int>(viewerList_.size());
        const WebAnswer answer = decide(rule_, request);
        if (answer == WebAnswer::Socket) return 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_.refused;
        }
        // Its result is not needed: returning 1 refuses the upgrade in either case.
        refuse(wsi, answer);
        return 1;
    }

    case LWS_CALLBACK_ESTABLISHED: {
        auto viewer = std::make_unique<Viewer>();
        viewer->wsi = wsi;
        const int fd = lws_get_socket_fd(wsi);
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kViewerSendBuffer, sizeof(kViewerSendBuffer));
        // latest_ is indexed by kind, so a newcomer gets the status, then the mask, then the
        // camera picture. Kinds not seen yet are null, and the place for lines stays so.
        for (const std::shared_ptr<const Message>& m : latest_)
            if (m) viewer->queue.push_back(m);
        if (!viewer->queue.empty()) lws_callback_on_writable(wsi);
        // A plain pointer beside the owning list: it stays valid when the list moves its elements,
        // and CLOSED clears it before the viewer is erased.
        session->viewer = viewer.get();
        viewerList_.push_back(std::move(viewer));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            viewers_.store(static_cast<int>(viewerList_.size()));
        }
        viewersChanged_.notify_all();
        return 0;
    }

    case LWS_CALLBACK_SERVER_WRITEABLE: {
        auto* viewer = static_cast<Viewer*>(session ? session->viewer : nullptr);
        if (!viewer || viewer->dropped || viewer->queue.empty()) return 0;
        // Holds a share of the message during the write, since taking it off the queue may release
        // the last other one.
        const std::shared_ptr<const Message> m = viewer->queue.front();
        viewer->queue.pop_front();
        // lws_write puts the frame header in the room before the payload; the message is
        // shared, but this thread writes one message at a time.
        auto* payload = const_cast<unsigned char*>(m->bytes.data() + LWS_PRE);
        if (lws_write(wsi, payload, m->size(), m->binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) <
            static_cast<int>(m->size()))
            return -1;
        // One message for each writable event, so another turn is asked for while any are left.
        if (!viewer->queue.empty()) lws_callback_on_writable(wsi);
        return 0;
    }

    case LWS_CALLBACK_RECEIVE:
        return 0; // the view only shows: nothing a viewer sends changes the program

    case LWS_CALLBACK_CLOSED: {
        auto* viewer = static_cast<Viewer*>(session ? session->viewer : nullptr);
        // Null when the connection never became a viewer, so there is nothing to remove or count.
        if (!viewer) return 0;
        session->viewer = nullptr;
        for (auto it = viewerList_.begin(); it != viewerList_.end(); ++it)
            if (it->get() == viewer) {
                viewerList_.erase(it);
                break;
            }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            viewers_.store(static_cast<int>(viewerList_.size()));
        }
        viewersChanged_.notify_all();
        return 0;
    }

    default:
        return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reasonNumber), user,
                                       in, 0);
    }
}
