// The OSC sender against a real UDP receiver on the loopback, IPv4 and IPv6: each frame is one
// datagram holding one bundle with the frame, blob and face messages; a send that fails is
// logged once.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "oscSender.h"
#include "test_names.h"

namespace {

// A UDP socket bound to the loopback of its family on a free port.
class Receiver {
public:
    explicit Receiver(int family) : fd_(socket(family, SOCK_DGRAM, 0)) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a;
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    ~Receiver() { close(fd_); }
    int port() const { return port_; }
    // The next datagram, or nothing after two seconds.
    std::vector<char> receive() const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return {};
        std::vector<char> data(65536);
        const ssize_t got = recv(fd_, data.data(), data.size(), 0);
        data.resize(got > 0 ? std::size_t(got) : 0);
        return data;
    }

private:
    int fd_;
    int port_ = 0;
};

std::uint32_t bigEndian32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

// A bundle's messages: address, type tags and arguments as numbers.
struct Message {
    std::string path, types;
    std::vector<double> values;
};

// The messages of a bundle with an immediate time tag; empty when the datagram is not one.
std::vector<Message> messagesOf(std::vector<char> data) {
    std::vector<Message> out;
    if (data.size() < 16 || std::memcmp(data.data(), "#bundle\0", 8) != 0 ||
        bigEndian32(&data[8]) != 0 || bigEndian32(&data[12]) != 1)
        return {};
    for (std::size_t at = 16; at + 4 <= data.size();) {
        const std::size_t size = bigEndian32(&data[at]);
        if (at + 4 + size > data.size()) return {};
        int result = 0;
        lo_message m = lo_message_deserialise(&data[at + 4], size, &result);
        if (!m) return {};
        Message msg{&data[at + 4], lo_message_get_types(m), {}};
        lo_arg** argv = lo_message_get_argv(m);
        for (std::size_t i = 0; i < msg.types.size(); ++i)
            msg.values.push_back(msg.types[i] == 'i' ? argv[i]->i : argv[i]->f);
        lo_message_free(m);
        out.push_back(msg);
        at += 4 + size;
    }
    return out;
}

BlobResult blob(int x, int y, int w, int h, float area, int depthMm) {
    BlobResult b;
    b.x = x, b.y = y, b.w = w, b.h = h;
    b.area = area;
    b.depthMm = depthMm;
    return b;
}

FrameResults oneOfEach() {
    FrameResults r;
    r.frame = 7;
    r.time = 1.5;
    r.blobs.push_back(blob(10, 20, 30, 40, 1000.5f, 1234));
    FaceResult f;
    f.x = 12, f.y = 22, f.w = 8, f.h = 9;
    f.distanceMm = 1220;
    f.widthMetres = 0.125;
    r.faces.push_back(f);
    return r;
}

struct Loopback {
    const char* name;
    int family;
    std::string host, target; // as given, and as the log writes it
};

void PrintTo(const Loopback& l, std::ostream* os) {
    *os << l.name;
}

class OscSenderOn : public ::testing::TestWithParam<Loopback> {};

TEST_P(OscSenderOn, TheLoopbackGetsOneBundleAFrame) {
    Receiver receiver(GetParam().family);
    ASSERT_GT(receiver.port(), 0);
    LogCapture log;
    OscSender sender;
    ASSERT_EQ(OscSender::checkAddress(GetParam().host, receiver.port()), "");
    ASSERT_TRUE(sender.open(GetParam().host, receiver.port()));
    for (int i = 0; i < 2; ++i) {
        sender.send(oneOfEach());
        const std::vector<Message> got = messagesOf(receiver.receive());
        ASSERT_EQ(got.size(), 3u) << "frame " << i;
        EXPECT_EQ(got[0].path, "/kinectfaces/frame");
        EXPECT_EQ(got[0].types, "ifii");
        EXPECT_EQ(got[0].values, (std::vector<double>{7, 1.5, 1, 1}));
        EXPECT_EQ(got[1].path, "/kinectfaces/blob");
        EXPECT_EQ(got[1].values, (std::vector<double>{0, 10, 20, 30, 40, 1000.5, 1234}));
        EXPECT_EQ(got[2].path, "/kinectfaces/face");
        EXPECT_EQ(got[2].values, (std::vector<double>{0, 12, 22, 8, 9, 1220, 0.125, 0}));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The frame message counts the blob messages, then the face messages that follow it: a
// person without a face makes the two differ.
TEST_P(OscSenderOn, TheFrameMessageCountsBlobsThenFaces) {
    Receiver receiver(GetParam().family);
    ASSERT_GT(receiver.port(), 0);
    OscSender sender;
    ASSERT_TRUE(sender.open(GetParam().host, receiver.port()));
    FrameResults report = oneOfEach();
    report.blobs.push_back(blob(300, 40, 50, 200, 9000.0f, 2000));
    sender.send(report);
    const std::vector<Message> got = messagesOf(receiver.receive());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].values, (std::vector<double>{7, 1.5, 2, 1}));
    EXPECT_EQ(got[2].values, (std::vector<double>{1, 300, 40, 50, 200, 9000, 2000}));
}

// With --track the people and the events follow the faces: one person message each, then
// entered before left.
TEST_P(OscSenderOn, PeopleAndEventsFollowTheFaces) {
    Receiver receiver(GetParam().family);
    ASSERT_GT(receiver.port(), 0);
    OscSender sender;
    ASSERT_TRUE(sender.open(GetParam().host, receiver.port()));
    FrameResults report = oneOfEach();
    report.tracking = true;
    TrackedPerson p;
    p.id = 4;
    p.ageFrames = 12;
    p.ageSeconds = 0.5;
    p.seen = true;
    p.blob = 0;
    p.x = 10, p.y = 20, p.w = 30, p.h = 40;
    p.centroid = {-0.25, 0.5, 1.75};
    p.velocity = {0.5, 0, -0.25};
    p.faces = {0};
    p.faceFrames = 9;
    p.recentFrames = 10;
    report.people = {p};
    report.events = {{PersonEventType::Entered, 4, 1.0}, {PersonEventType::Left, 2, 0.75}};
    sender.send(report);
    const std::vector<Message> got = messagesOf(receiver.receive());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3].path, "/kinectfaces/person");
    EXPECT_EQ(got[3].types, "iffffffiiiiifiiii");
    EXPECT_EQ(got[3].values, (std::vector<double>{4, -0.25, 0.5, 1.75, 0.5, 0, -0.25, 10, 20, 30,
                                                  40, 12, 0.5, 0, 1, 9, 10}));
    EXPECT_EQ(got[4].path, "/kinectfaces/entered");
    EXPECT_EQ(got[4].values, (std::vector<double>{4, 1.0}));
    EXPECT_EQ(got[5].path, "/kinectfaces/left");
    EXPECT_EQ(got[5].values, (std::vector<double>{2, 0.75}));
}

// A bundle larger than a UDP datagram can carry fails on every send, and is said once.
TEST_P(OscSenderOn, AFailingSendIsLoggedOnce) {
    Receiver receiver(GetParam().family);
    ASSERT_GT(receiver.port(), 0);
    FrameResults huge = oneOfEach();
    huge.blobs.resize(2000);
    LogCapture log;
    OscSender sender;
    ASSERT_TRUE(sender.open(GetParam().host, receiver.port()));
    sender.send(huge);
    sender.send(huge);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[warning] osc: sending to " + GetParam().target + ":" +
                               std::to_string(receiver.port()) +
                               " failed: Message too long (said once; frames go on being sent)"});
    // A frame that fits still goes out after it.
    sender.send(oneOfEach());
    EXPECT_EQ(messagesOf(receiver.receive()).size(), 3u);
}

// The face stream is replaced by assignment: the socket goes along, and the one it replaced
// is closed once.
TEST_P(OscSenderOn, AMovedSenderKeepsSending) {
    Receiver receiver(GetParam().family);
    ASSERT_GT(receiver.port(), 0);
    OscSender first;
    ASSERT_TRUE(first.open(GetParam().host, receiver.port()));
    OscSender second;
    ASSERT_TRUE(second.open(GetParam().host, receiver.port()));
    second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    OscSender third(std::move(second));
    EXPECT_FALSE(second.isOpen());
    third.send(oneOfEach());
    EXPECT_EQ(messagesOf(receiver.receive()).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Loopbacks, OscSenderOn,
                         ::testing::Values(Loopback{"IPv4", AF_INET, "127.0.0.1", "127.0.0.1"},
                                           Loopback{"IPv6", AF_INET6, "::1", "[::1]"}),
                         CaseName());

} // namespace
