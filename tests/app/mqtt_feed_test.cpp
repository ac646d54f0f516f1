// The broker feed in-process (also under ThreadSanitizer), against a real mosquitto started
// here on a free loopback port: the frame lines in order, each event of a line on its own
// topic, the retained status, what is counted while no broker listens, a quick end; and the
// plain helpers, the topic level of a serial and the items of a line's array.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "frameReport.h"
#include "free_port.h"
#include "mqttFeed.h"
#include "temp_dir.h"

namespace {

using std::chrono::seconds;

// mosquitto on a loopback port of its own, ready once it says it runs.
class Broker {
public:
    Broker() : port_(freePort()) {
        // Run as ourselves (as root it would become the mosquitto user); its log on standard
        // error, which it does not buffer, and that into the output the wait reads.
        const passwd* user = getpwuid(geteuid());
        const std::string conf = dir_.write(
            "mosquitto.conf", "listener " + std::to_string(port_) +
                                  " 127.0.0.1\nallow_anonymous true\nlog_dest stderr\nuser " +
                                  std::string(user ? user->pw_name : "root") + "\n");
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec mosquitto -c \"$0\" 2>&1", conf},
            ChildProcess::Options{});
        ready_ = child_->waitForOutput(" running", seconds(60));
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    TempDir dir_;
    int port_;
    std::unique_ptr<ChildProcess> child_;
    bool ready_ = false;
};

// A libmosquitto client that keeps what it gets, in order.
class Subscriber {
public:
    Subscriber(int port, const std::string& topic) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int) {
            mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard<std::mutex> lock(s->mutex_);
                s->messages_.push_back({m->topic,
                                        std::string(static_cast<const char*>(m->payload),
                                                    static_cast<std::size_t>(m->payloadlen)),
                                        m->retain});
                s->changed_.notify_all();
            });
        topic_ = topic;
        mosquitto_connect(client_, "127.0.0.1", port, 10);
        mosquitto_loop_start(client_);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, seconds(60), [this] { return subscribed_; });
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    struct Message {
        std::string topic, payload;
        bool retained;
    };
    // Waits until n messages came on the topic; returns them all.
    std::vector<Message> await(const std::string& topic, std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, seconds(60), [&] { return on(topic).size() >= n; });
        return on(topic);
    }

private:
    std::vector<Message> on(const std::string& topic) const {
        std::vector<Message> found;
        for (const Message& m : messages_)
            if (m.topic == topic) found.push_back(m);
        return found;
    }
    mosquitto* client_ = nullptr;
    std::string topic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

MqttSettings settingsFor(int port) {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.serial = "A00364A11700045A";
    s.required = true;
    return s;
}

TEST(MqttFeed, PublishesLinesInOrderEventsApartAndItsStatus) {
    Broker broker;
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker.port(), "kinectfaces/#");
    MqttFeed feed;
    std::string error;
    ASSERT_TRUE(feed.start(settingsFor(broker.port()), error)) << error;
    const std::string base = "kinectfaces/A00364A11700045A/";
    ASSERT_EQ(sub.await(base + "status", 1).at(0).payload, "online");
    for (int frame = 1; frame <= 40; ++frame) {
        std::string line = "{\"frame\":" + std::to_string(frame) + ",\"faces\":[]";
        if (frame % 10 == 0)
            line += ",\"events\":[{\"type\":\"entered\",\"id\":" + std::to_string(frame) +
                    "},{\"type\":\"left\",\"id\":0}]";
        feed.publishLine(line + "}\n");
    }
    const std::vector<Subscriber::Message> frames = sub.await(base + "frame", 40);
    ASSERT_EQ(frames.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(
            frames[std::size_t(i)].payload.rfind("{\"frame\":" + std::to_string(i + 1) + ",", 0),
            0u)
            << frames[std::size_t(i)].payload;
    const std::vector<Subscriber::Message> events = sub.await(base + "events", 8);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].payload, "{\"type\":\"entered\",\"id\":10}");
    EXPECT_EQ(events[1].payload, "{\"type\":\"left\",\"id\":0}");
    EXPECT_EQ(events[6].payload, "{\"type\":\"entered\",\"id\":40}");
    EXPECT_EQ(feed.counts().frames, 40u);
    EXPECT_EQ(feed.counts().events, 8u);
    EXPECT_EQ(feed.counts().unsent, 0u);
    const auto started = std::chrono::steady_clock::now();
    feed.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(1));
    const std::vector<Subscriber::Message> status = sub.await(base + "status", 2);
    EXPECT_EQ(status.back().payload, "offline");
}

TEST(MqttFeed, CountsWhatItCannotSendWithoutABrokerAndEndsQuickly) {
    MqttSettings settings = settingsFor(freePort()); // nobody listens there
    settings.required = false;
    MqttFeed feed;
    std::string error;
    ASSERT_TRUE(feed.start(settings, error)) << error;
    // Far more than the queue holds: what the sender cannot take is counted at once.
    for (int frame = 1; frame <= 500; ++frame)
        feed.publishLine("{\"frame\":" + std::to_string(frame) + "}\n");
    const auto started = std::chrono::steady_clock::now();
    feed.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(1));
    EXPECT_FALSE(feed.counts().connected);
    EXPECT_EQ(feed.counts().frames, 0u);
    // Every line is either counted unsent, or was still queued at the end.
    EXPECT_GE(feed.counts().unsent, 500u - MqttFeed::kQueueLimit);
}

TEST(MqttFeed, SaysWhyARequiredBrokerCannotBeReached) {
    MqttSettings settings = settingsFor(freePort());
    MqttFeed feed;
    std::string error;
    EXPECT_FALSE(feed.start(settings, error));
    EXPECT_EQ(error, "cannot reach the broker at mqtt://127.0.0.1:" +
                         std::to_string(settings.port) + ": Connection refused");
    EXPECT_FALSE(feed.isRunning());
}

TEST(MqttTopics, KeepASerialOneLevel) {
    EXPECT_EQ(topicLevel("A00364A11700045A"), "A00364A11700045A");
    EXPECT_EQ(topicLevel("a/b+c#d e"), "a_b_c_d_e");
    EXPECT_EQ(topicLevel(""), "unknown");
}

TEST(JsonArrayItems, TakesTheTopLevelArraysObjects) {
    const std::string line =
        R"({"frame":3,"people":[{"id":1,"events":[{"x":1}]}],"events":[{"type":"entered","id":1,"note":"a } and a \" inside"},{"type":"left","id":2,"at":[1,2]}]})";
    const std::vector<std::string> items = jsonArrayItems(line, "events");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], R"({"type":"entered","id":1,"note":"a } and a \" inside"})");
    EXPECT_EQ(items[1], R"({"type":"left","id":2,"at":[1,2]})");
    EXPECT_TRUE(jsonArrayItems(R"({"frame":1,"events":[]})", "events").empty());
    EXPECT_TRUE(jsonArrayItems(R"({"frame":1})", "events").empty());
    EXPECT_EQ(jsonArrayItems(R"({"events":[{"a":1}]})", "events").size(), 1u);
}

} // namespace

namespace {

TEST(DroppedField, TakesTheOutputsOwnCount) {
    std::string line =
        R"({"version":2,"frame":7,"time":0.35,"sensorTime":1,"dropped":12,"blobs":[]})";
    EXPECT_TRUE(setDroppedField(line, 0));
    EXPECT_EQ(line, R"({"version":2,"frame":7,"time":0.35,"sensorTime":1,"dropped":0,"blobs":[]})");
    EXPECT_TRUE(setDroppedField(line, 18446744073709551615u));
    EXPECT_EQ(
        line,
        R"({"version":2,"frame":7,"time":0.35,"sensorTime":1,"dropped":18446744073709551615,"blobs":[]})");
    std::string without = R"({"frame":1})";
    EXPECT_FALSE(setDroppedField(without, 3));
    EXPECT_EQ(without, R"({"frame":1})");
}

} // namespace
