#pragma once
// The live view in a browser (--serve): one page built into the program, and a WebSocket that
// carries each frame's JSON line, a status line, and JPEG pictures of the mask and the camera
// view while someone watches. libwebsockets serves it from a thread of its own; the frame loop
// only hands over what is formatted already, and nothing it calls waits on a viewer: a hand-over
// that finds the queue full drops and counts, and a viewer that falls behind is disconnected.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "webAccess.h"

class JpegEncoder;
struct lws_context;
struct lws;

class WebView {
public:
    // How many of each are kept at most, and how often pictures are made.
    static constexpr std::size_t kInboxLimit = 64;             // messages waiting for the server
    static constexpr std::size_t kViewerQueueLimit = 48;       // messages waiting for one viewer
    static constexpr uint64_t kPictureIntervalMicros = 200000; // at most 5 pictures a second
    static constexpr int kMaxViewers = 8;

    struct Counts {
        uint64_t lines = 0;           // JSON lines handed over
        uint64_t droppedLines = 0;    // lines dropped before any viewer saw them (inbox full)
        uint64_t pictures = 0;        // picture pairs encoded
        uint64_t droppedPictures = 0; // pairs skipped because the encoder was still busy
        uint64_t viewersDropped = 0;  // viewers disconnected for falling behind
        uint64_t refused = 0;         // requests answered 403, 404 or 503
        int viewers = 0;              // WebSocket viewers connected now
    };

    WebView();
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Listens on host (an IP address; "" is 127.0.0.1) and port (0: a free one); token empty
    // means no token is asked for, which only the loopback address may do. False with the
    // reason in error.
    bool start(const std::string& host, int port, const std::string& token, std::string& error);
    void stop(); // ends the server thread and closes every connection; quick whatever viewers do
    bool isRunning() const { return thread_.joinable(); }

    int port() const { return port_; }
    std::string url() const; // what to open in a browser, with the token

    // Frame loop side: none of these waits for the server or a viewer.
    bool watched() const { return viewers_.load(std::memory_order_relaxed) > 0; }
    void publishLine(const std::string& line);   // a frame's JSON line, newline or not
    void publishStatus(const std::string& json); // a {"status":{...}} line
    // True when a picture pair is due at this time and someone watches: the caller then hands
    // both views over with publishPictures, which copies them for the encoder thread.
    bool picturesDue(uint64_t nowMicros) const;
    void publishPictures(const cv::Mat& mask, const cv::Mat& camera, uint64_t nowMicros);

    Counts counts() const;
    // Waits until n viewers are connected (true) or the limit passes (false); for tests and
    // tools that must know the server has taken a viewer in or let one go.
    bool awaitViewers(int n, std::chrono::milliseconds limit) const;

    // The server thread's callback; public for the C trampoline alone.
    int serve(lws* wsi, int reason, void* user, void* in, std::size_t len);

private:
    struct Message;
    struct Viewer;

    void push(std::shared_ptr<Message> message);
    void runServer();
    void runEncoder();
    void deliver(); // server thread: the inbox into every viewer's queue
    static std::shared_ptr<Message> encodePicture(JpegEncoder& encoder, unsigned char kind,
                                                  const cv::Mat& image);

    WebAccessRule rule_;
    std::string host_;
    int port_ = 0;
    lws_context* context_ = nullptr;
    std::thread thread_;
    std::thread encoder_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> viewers_{0};

    mutable std::mutex mutex_; // guards the inbox, the picture slot and the counts below
    std::condition_variable pictureReady_;
    mutable std::condition_variable viewersChanged_;
    std::deque<std::shared_ptr<Message>> inbox_; // the server's to change until delivered
    cv::Mat pendingMask_, pendingCamera_;
    bool picturePending_ = false;
    bool encoderBusy_ = false;
    uint64_t nextPictureMicros_ = 0;
    Counts counts_;

    // The server thread's own.
    std::vector<std::unique_ptr<Viewer>> viewerList_;
    std::shared_ptr<const Message> latest_[4]; // by kind; lines are not kept
};
