// The browser view's server in-process (also under ThreadSanitizer): lines reach a viewer in
// order, pictures come only while someone watches and at most every 200 ms, a viewer that
// stops reading is dropped while the others go on, and the end is quick with viewers still
// connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "webView.h"

namespace {

// A WebSocket client of the fewest lines: the handshake, then whole messages.
class Client {
public:
    // There is no exception or error text when a step fails: the constructor returns early and
    // status_ stays 0, so a test has to compare status() with 101 before it relies on the
    // connection.
    Client(int port, const std::string& origin, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, because the TCP window offered during the connection setup depends
        // on the buffer size; 0 keeps the system's default.
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        timeval limit{60, 0}; // a safety net only
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\nOrigin: " +
                                    origin + "\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
        while (buffer_.find("\r\n\r\n") == std::string::npos)
            if (!fill()) return;
        const std::size_t end = buffer_.find("\r\n\r\n");
        const std::string head = buffer_.substr(0, end);
        // The last recv may have brought frames along with the end of the HTTP head, so only the
        // head and its blank line go and the rest stays for receive().
        buffer_.erase(0, end + 4);
        // In "HTTP/1.1 101 ..." the first space is at index 8, so the three characters from index
        // 9 give 101.
        status_ = std::atoi(head.substr(head.find(' ') + 1, 3).c_str());
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    int status() const { return status_; }

    // The next text or binary message: its opcode and payload; opcode -1 when the connection
    // ends first.
    std::pair<int, std::string> receive() {
        // Frames of other opcodes, such as pings, are consumed without an answer and the loop goes
        // on to the next one.
        for (;;) {
            // take() only makes sure the bytes are buffered and removes nothing, so the indexes
            // below all count from the start of the frame until the erase.
            if (!take(2)) return {-1, ""};
            const int opcode = buffer_[0] & 15;
            // The low seven bits are the length itself up to 125; 126 and 127 announce a longer
            // field. No masking key is read, since a server sends its frames unmasked.
            uint64_t length = static_cast<unsigned char>(buffer_[1]) & 127;
            std::size_t header = 2;
            if (length == 126) {
                if (!take(4)) return {-1, ""};
                // Big-endian: the bytes 0x01 0x2C give 256 + 44 = 300. The uint8_t casts keep
                // bytes from 0x80 up from being sign-extended where char is signed.
                length = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
                header = 4;
            } else if (length == 127) {
                if (!take(10)) return {-1, ""};
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | uint8_t(buffer_[std::size_t(i)]);
                header = 10;
            }
            if (!take(header + length)) return {-1, ""};
            std::string payload = buffer_.substr(header, length);
            buffer_.erase(0, header + length);
            if (opcode == 1 || opcode == 2) return {opcode, payload};
            if (opcode == 8) return {-1, ""};
        }
    }

private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        // 0 is the peer's orderly close and -1 an error or the 60 s timeout; callers see them all
        // as the end of the connection.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    bool take(std::size_t n) {
        while (buffer_.size() < n)
            if (!fill()) return false;
        return true;
    }

    int fd_ = -1;
    int status_ = 0;
    std::string buffer_;
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free one, so the origin can only be built after the start,
        // from view.port().
        ASSERT_TRUE(view.start("127.0.0.1", 0, "", error)) << error;
        ASSERT_GT(view.port(), 0);
        origin = "http://127.0.0.1:" + std::to_string(view.port());
    }
    void awaitViewers(int n) {
        ASSERT_TRUE(view.awaitViewers(n, std::chrono::seconds(60))) << view.counts().viewers;
    }
    // Ends with a newline, which viewers do not get; comparisons with received text must add or
    // strip it.
    std::string line(int frame) { return "{\"frame\":" + std::to_string(frame) + "}\n"; }

    WebView view;
    std::string origin;
    cv::Mat mask = cv::Mat(480, 640, CV_8UC1, cv::Scalar(255));
    cv::Mat camera = cv::Mat(480, 640, CV_8UC1, cv::Scalar(90));
};

TEST_F(WebViewTest, GivesAViewerEveryLineInOrderAndPicturesAtMostEvery200ms) {
    EXPECT_FALSE(view.picturesDue(0)) << "nobody watches";
    Client viewer(view.port(), origin);
    ASSERT_EQ(viewer.status(), 101);
    awaitViewers(1);
    ASSERT_TRUE(view.watched());
    EXPECT_TRUE(view.picturesDue(1000000));
    // The time is an argument in microseconds, so no real waiting is needed: after 1000000 the
    // next pictures are due at 1200000, not at 1199999.
    view.publishPictures(mask, camera, 1000000);
    EXPECT_FALSE(view.picturesDue(1199999));
    EXPECT_TRUE(view.picturesDue(1200000));
    for (int frame = 1; frame <= 30; ++frame)
        view.publishLine(line(frame));
    int expected = 1;
    int pictures = 0;
    while (expected <= 30) {
        const std::pair<int, std::string> m = viewer.receive();
        ASSERT_NE(m.first, -1) << "closed at frame " << expected;
        if (m.first == 2) {
            ASSERT_FALSE(m.second.empty());
            // Byte 0 tells the kind of picture, so the JPEG's own first bytes start at index 1.
            EXPECT_EQ(m.second.substr(1, 3), "\xff\xd8\xff") << "a JPEG after its kind";
            ++pictures;
        } else if (m.second.rfind("{\"frame\"", 0) == 0) {
            EXPECT_EQ(m.second + "\n", line(expected)) << "the line without its newline";
            ++expected;
        }
    }
    EXPECT_EQ(view.counts().droppedLines, 0u);
    EXPECT_EQ(view.counts().lines, 30u);
    // One publishPictures call sends two binary messages, mask and camera, but counts as one in
    // counts().pictures. Either message may still be outstanding when the last line has come.
    while (pictures < 2) {
        const std::pair<int, std::string> m = viewer.receive();
        ASSERT_NE(m.first, -1);
        pictures += m.first == 2;
    }
    EXPECT_EQ(view.counts().pictures, 1u);
}

TEST_F(WebViewTest, DropsAViewerThatStopsReadingAndGoesOnWithTheOthers) {
    // The small receive buffer fills early, so what this client leaves unread soon piles up on the
    // sending side.
    Client slow(view.port(), origin, 4096);
    Client reader(view.port(), origin);
    ASSERT_EQ(slow.status(), 101);
    ASSERT_EQ(reader.status(), 101);
    awaitViewers(2);
    uint64_t now = 0;
    int frame = 0;
    // Each frame brings a line and, every 200 ms of its time, both pictures; the reader
    // takes all it gets, the slow one nothing.
    while (view.counts().viewersDropped == 0 && frame < 100000) {
        view.publishLine(line(++frame));
        // 50 ms a frame in microseconds, so 200 ms pass with every fourth frame.
        now += 50000;
        if (view.picturesDue(now)) view.publishPictures(mask, camera, now);
        // Reading up to the line just published keeps the reader in step with the publisher, so it
        // never builds up a backlog of its own.
        for (;;) {
            const std::pair<int, std::string> m = reader.receive();
            ASSERT_NE(m.first, -1) << "the reader was dropped";
            if (m.first == 1 && m.second == line(frame).substr(0, line(frame).size() - 1)) break;
        }
    }
    // Exactly one: the reader, sent the same messages, must not be counted as dropped too.
    EXPECT_EQ(view.counts().viewersDropped, 1u);
    awaitViewers(1);
    // The reader goes on.
    view.publishLine(line(++frame));
    for (;;) {
        const std::pair<int, std::string> m = reader.receive();
        ASSERT_NE(m.first, -1);
        // A prefix is enough here: this is the highest frame number published, so no longer number
        // can begin with the same digits.
        if (m.first == 1 && m.second.rfind("{\"frame\":" + std::to_string(frame), 0) == 0) break;
    }
}

TEST_F(WebViewTest, EndsQuicklyWithViewersConnected) {
    Client a(view.port(), origin, 4096), b(view.port(), origin);
    awaitViewers(2);
    for (int frame = 1; frame <= 200; ++frame)
        view.publishLine(line(frame));
    // Neither client has read anything by now, so the time measured is that of stopping with
    // unread lines.
    const auto started = std::chrono::steady_clock::now();
    view.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(view.isRunning());
    view.publishLine(line(201)); // after the end: nothing, and no crash
}

TEST(WebViewStart, SaysWhyItCannotListen) {
    WebView first, second;
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1", 0, "", error)) << error;
    // The first view still holds its port, which makes this bind fail with EADDRINUSE; the
    // system's text for that error ends the expected message.
    EXPECT_FALSE(second.start("127.0.0.1", first.port(), "", error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1 port " + std::to_string(first.port()) +
                         ": Address already in use");
}

} // namespace
