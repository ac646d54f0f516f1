#pragma once
// The sensor's stream for an MQTT broker (--mqtt), through libmosquitto:
//   PREFIX/SERIAL/frame   each frame's JSON line, QoS 0
//   PREFIX/SERIAL/events  each of the people tracker's events (a line's "events"), QoS 1
//   PREFIX/SERIAL/status  "online" / "offline", retained; "offline" is also the last will
// The frame loop hands lines over to a bounded queue and never waits: a sender thread gives
// them to libmosquitto, whose network work runs on a thread of ours that also reconnects with
// back-off. What cannot be sent (no broker, or more in flight than the link carries) is dropped
// and counted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

struct MqttSettings {
    std::string host;
    int port = 1883;
    std::string user;     // empty: no login
    std::string password; // from a file or the environment, never the command line
    bool tls = false;
    std::string caFile; // with tls: the CA to check the broker against; empty: the system's
    std::string prefix = "kinectfaces";
    std::string serial;    // the sensor's camera serial
    bool required = false; // start fails unless the broker takes the login
};

// The topic level a serial becomes: letters, digits, '-' and '_' kept, anything else '_'
// (MQTT gives '/', '+' and '#' meanings of their own); "unknown" when empty.
std::string topicLevel(const std::string& serial);

// The objects of a JSON line's top-level array named `name`, each as its own text; none
// when the line has no such array. The line is our own format: no escapes in its names.
std::vector<std::string> jsonArrayItems(const std::string& line, const std::string& name);

class MqttFeed {
public:
    static constexpr std::size_t kQueueLimit = 64; // lines waiting for the sender thread
    static constexpr int kInFlightLimit = 64;      // messages libmosquitto holds unsent
    static constexpr int kFirstRetryMillis = 500;  // back-off: doubled after each failure
    static constexpr int kLastRetryMillis = 8000;  // up to this
    static constexpr int kGoodbyeMillis = 400;     // at the end, for the retained offline

    struct Counts {
        uint64_t frames = 0; // frame messages handed to libmosquitto
        uint64_t events = 0;
        uint64_t unsent = 0; // messages dropped: no broker, a full queue, too many in flight
        bool connected = false;
    };

    MqttFeed();
    ~MqttFeed();
    MqttFeed(const MqttFeed&) = delete;
    MqttFeed& operator=(const MqttFeed&) = delete;

    // Starts the connection. With settings.required, waits for the broker's answer and
    // returns false with the reason in error when it cannot be reached or refuses the login;
    // otherwise false only for settings libmosquitto refuses (a CA file it cannot read).
    bool start(const MqttSettings& settings, std::string& error);
    // The end in two steps, so that the rest of the program's end goes on meanwhile:
    // beginStop publishes the retained "offline" and lets no more lines in; finishStop waits
    // for the broker's acknowledgement (kGoodbyeMillis at most), disconnects and ends both
    // threads.
    void beginStop();
    void finishStop();
    void stop() { finishStop(); }

    bool isRunning() const { return network_.joinable(); }
    void publishLine(const std::string& line); // frame loop: never waits
    Counts counts() const;

    // libmosquitto's callbacks; public for the C trampolines alone.
    void connected(int code);
    void disconnected(int code);
    void published(int mid);

private:
    enum class Link { Connecting, Up, Down, Refused };

    void runSender();
    void runNetwork();
    std::string topic(const char* leaf) const;
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    void waitBeforeRetry(int millis);
    // A round of tries: one per address family of the broker's name, started again after
    // each back-off. tryNextAddress starts the round's next try, false when none is left or
    // the last failed at once (rc and error then say why). The network thread's alone, once
    // started.
    void beginRound();
    bool tryNextAddress(int& rc, int& error);
    std::string where() const;

    MqttSettings settings_;
    mosquitto* client_ = nullptr;
    std::thread sender_;
    std::thread network_;
    std::vector<const char*> binds_;
    std::size_t nextBind_ = 0;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    Link link_ = Link::Connecting;
    std::string lastError_;
    int offlineMid_ = -1;
    std::vector<int> acked_; // message ids acknowledged while stopping
    int inFlight_ = 0;
    bool everConnected_ = false;
    Counts counts_;
};
