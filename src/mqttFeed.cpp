#include "mqttFeed.h"

#include <mosquitto.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "frameReport.h"
#include "ofAppRunner.h"
#include "ofLog.h"

namespace {

constexpr int kKeepAliveSeconds = 10;
// The network loop's longest wait: what it sends and receives wakes it early, the end does not.
constexpr int kLoopMillis = 200;

void onConnect(mosquitto*, void* self, int code) {
    static_cast<MqttFeed*>(self)->connected(code);
}
void onDisconnect(mosquitto*, void* self, int code) {
    static_cast<MqttFeed*>(self)->disconnected(code);
}
void onPublish(mosquitto*, void* self, int mid) {
    static_cast<MqttFeed*>(self)->published(mid);
}

// libmosquitto's own start, once for the process, before the first client.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string reasonOf(int rc, int error) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(error);
    return mosquitto_strerror(rc);
}

// The address families the name resolves to, in the resolver's order; none when it does not
// resolve (libmosquitto then says why).
std::vector<int> addressFamilies(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<int> families;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        if (std::find(families.begin(), families.end(), a->ai_family) == families.end())
            families.push_back(a->ai_family);
    freeaddrinfo(found);
    return families;
}

// What libmosquitto's connects bind to, one try each, for a name that resolves to the
// address families given (in the resolver's order): the unspecified address of each family
// when there are both, so that each try takes that family's first address; a single nullptr
// (no binding) otherwise. libmosquitto's asynchronous connect takes the first address alone.
std::vector<const char*> bindAddressesFor(const std::vector<int>& families) {
    std::vector<const char*> binds;
    if (families.size() > 1) {
        for (int family : families) {
            if (family == AF_INET6)
                binds.push_back("::");
            else if (family == AF_INET)
                binds.push_back("0.0.0.0");
        }
    }
    if (binds.size() < 2) return {nullptr};
    return binds;
}

// A connection under way whose socket has already failed: the peer refused or reset it.
// libmosquitto's TLS handshake takes that for "not yet" and polls on until the keepalive.
bool socketFailed(int fd, int& error) {
    if (fd < 0) return false;
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) == 0) return false;
    int pending = 0;
    socklen_t size = sizeof pending;
    error = getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0
                ? pending
                : ECONNREFUSED;
    return true;
}

} // namespace

std::string topicLevel(const std::string& serial) {
    if (serial.empty()) return "unknown";
    std::string level = serial;
    for (char& c : level)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return level;
}

std::vector<std::string> jsonArrayItems(const std::string& line, const std::string& name) {
    std::vector<std::string> items;
    const std::string key = "\"" + name + "\":[";
    int depth = 0;
    bool inString = false;
    std::size_t i = 0;
    // Inside a string: steps over line[i] (and an escaped character after it), true.
    const auto inText = [&] {
        if (!inString) return false;
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '"')
            inString = false;
        return true;
    };
    // To the key at the top level, past strings and nested values.
    for (; i < line.size(); ++i) {
        if (inText()) continue;
        const char c = line[i];
        if (c == '"') {
            if (depth == 1 && line.compare(i, key.size(), key) == 0) break;
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    if (i >= line.size()) return items;
    depth = 0;
    std::size_t start = 0;
    for (i += key.size(); i < line.size(); ++i) {
        if (inText()) continue;
        const char c = line[i];
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth++ == 0) start = i;
        } else if (c == '}' || c == ']') {
            if (depth == 0) break; // the array's end
            if (--depth == 0) items.push_back(line.substr(start, i + 1 - start));
        }
    }
    return items;
}

MqttFeed::MqttFeed() = default;

MqttFeed::~MqttFeed() {
    stop();
}

std::string MqttFeed::topic(const char* leaf) const {
    return settings_.prefix + "/" + topicLevel(settings_.serial) + "/" + leaf;
}

std::string MqttFeed::where() const {
    return (settings_.tls ? "mqtts://" : "mqtt://") +
           (settings_.host.find(':') != std::string::npos ? "[" + settings_.host + "]"
                                                          : settings_.host) +
           ":" + std::to_string(settings_.port);
}

bool MqttFeed::start(const MqttSettings& settings, std::string& error) {
    settings_ = settings;
    initLibrary();
    const std::string id = "kinectFaces-" + topicLevel(settings_.serial);
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) {
        error = "cannot make an MQTT client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, onConnect);
    mosquitto_disconnect_callback_set(client_, onDisconnect);
    mosquitto_publish_callback_set(client_, onPublish);
    // Our own threads call it: libmosquitto then locks, and wakes the network loop to write.
    mosquitto_threaded_set(client_, true);
    const std::string status = topic("status");
    mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
    if (!settings_.user.empty())
        mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                  settings_.password.empty() ? nullptr
                                                             : settings_.password.c_str());
    if (settings_.tls) {
        const int rc = mosquitto_tls_set(
            client_, settings_.caFile.empty() ? nullptr : settings_.caFile.c_str(),
            settings_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use the CA '" + settings_.caFile + "': " + mosquitto_strerror(rc);
            mosquitto_destroy(client_);
            client_ = nullptr;
            return false;
        }
    }
    // The first try, without waiting for the TCP handshake; the network thread carries on.
    beginRound();
    int rc = MOSQ_ERR_SUCCESS, failure = 0;
    if (!tryNextAddress(rc, failure)) {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = Link::Down;
        lastError_ = reasonOf(rc, failure);
    }
    {
        const ofCaughtSignalsBlocked blocked; // the caught signals belong to the main thread
        network_ = std::thread(&MqttFeed::runNetwork, this);
        sender_ = std::thread(&MqttFeed::runSender, this);
    }
    if (!settings_.required) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // The broker's answer, or the first failure; the wait is only a safety net.
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return link_ != Link::Connecting; });
    if (link_ == Link::Up) return true;
    error = link_ == Link::Refused ? "the broker at " + where() + " refused us: " + lastError_
            : link_ == Link::Down  ? "cannot reach the broker at " + where() + ": " + lastError_
                                   : "the broker at " + where() + " did not answer";
    lock.unlock();
    stop();
    return false;
}

void MqttFeed::beginStop() {
    bool up = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!network_.joinable() || stopping_) return;
        stopping_ = true;
        up = link_ == Link::Up;
    }
    changed_.notify_all();
    if (!up) return;
    // The retained offline, at once: the network thread, woken by it, sends it and waits for
    // the broker's acknowledgement before it disconnects.
    const std::string status = topic("status");
    int mid = 0;
    if (mosquitto_publish(client_, &mid, status.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offlineMid_ = mid;
    }
    changed_.notify_all();
}

void MqttFeed::finishStop() {
    if (!network_.joinable()) return;
    beginStop();
    sender_.join();
    network_.join(); // within kLoopMillis and kGoodbyeMillis of beginStop
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        queue_.clear();
        offlineMid_ = -1;
        acked_.clear();
    }
    mosquitto_destroy(client_);
    client_ = nullptr;
}

void MqttFeed::publishLine(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!network_.joinable() || stopping_) return;
        if (queue_.size() >= kQueueLimit) {
            ++counts_.unsent;
            return;
        }
        queue_.push_back(line);
    }
    changed_.notify_all(); // the sender, and a stop() that waits
}

MqttFeed::Counts MqttFeed::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts c = counts_;
    c.connected = link_ == Link::Up;
    return c;
}

bool MqttFeed::publish(const std::string& topicName, const std::string& payload, int qos,
                       bool retain) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (link_ != Link::Up || inFlight_ >= kInFlightLimit) {
            ++counts_.unsent;
            return false;
        }
        ++inFlight_;
    }
    int mid = 0;
    const int rc = mosquitto_publish(client_, &mid, topicName.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    ++counts_.unsent;
    return false;
}

void MqttFeed::runSender() {
    const std::string frameTopic = topic("frame");
    const std::string eventTopic = topic("events");
    std::string line;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            line = std::move(queue_.front());
            queue_.pop_front();
        }
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        uint64_t unsent = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unsent = counts_.unsent;
        }
        setDroppedField(line, unsent); // what this output could not send, not another's
        if (publish(frameTopic, line, 0, false)) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_.frames;
        }
        for (const std::string& event : jsonArrayItems(line, "events"))
            if (publish(eventTopic, event, 1, false)) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_.events;
            }
    }
}

void MqttFeed::connected(int code) {
    if (code != 0) {
        const char* reason = mosquitto_connack_string(code);
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = link_ != Link::Refused;
            link_ = Link::Refused;
            lastError_ = reason;
        }
        changed_.notify_all();
        // A login the broker refuses will not be taken later: no more tries.
        if (first && !settings_.required)
            ofLogError("mqtt") << "the broker at " << where() << " refused us: " << reason
                               << "; nothing is sent";
        return;
    }
    uint64_t unsent = 0;
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = Link::Up;
        inFlight_ = 0;
        again = everConnected_;
        everConnected_ = true;
        unsent = counts_.unsent;
    }
    changed_.notify_all();
    const std::string status = topic("status");
    mosquitto_publish(client_, nullptr, status.c_str(), 6, "online", 1, true);
    if (again)
        ofLogNotice("mqtt") << "connected again to " << where() << "; " << unsent
                            << " messages could not be sent so far";
    else
        ofLogNotice("mqtt") << "connected to " << where() << ", publishing to " << settings_.prefix
                            << "/" << topicLevel(settings_.serial) << "/";
}

void MqttFeed::disconnected(int code) {
    bool wasUp = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasUp = link_ == Link::Up;
        // A try that fails is the network loop's to tell, with its reason.
        if (wasUp) {
            link_ = Link::Down;
            if (code != 0) lastError_ = "the connection was lost";
        }
        inFlight_ = 0;
    }
    changed_.notify_all();
    if (wasUp && code != 0)
        ofLogWarning("mqtt") << "lost the broker at " << where()
                             << "; trying again in the background";
}

void MqttFeed::published(int mid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inFlight_ > 0) --inFlight_;
        // Kept while stopping, for the goodbye to find the offline's; its mid may come back
        // before beginStop has stored it.
        if (stopping_) acked_.push_back(mid);
    }
    changed_.notify_all();
}

void MqttFeed::beginRound() {
    binds_ = bindAddressesFor(addressFamilies(settings_.host));
    nextBind_ = 0;
}

bool MqttFeed::tryNextAddress(int& rc, int& error) {
    while (nextBind_ < binds_.size()) {
        rc = mosquitto_connect_bind_async(client_, settings_.host.c_str(), settings_.port,
                                          kKeepAliveSeconds, binds_[nextBind_++]);
        if (rc == MOSQ_ERR_SUCCESS) return true;
        error = errno;
    }
    return false;
}

void MqttFeed::waitBeforeRetry(int millis) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return stopping_; });
}

void MqttFeed::runNetwork() {
    int retryMillis = kFirstRetryMillis;
    bool toldDown = false;
    for (;;) {
        Link link;
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            link = link_;
            stopping = stopping_;
        }
        if (stopping) break;
        if (link == Link::Refused) {
            waitBeforeRetry(1 << 30);
            continue;
        }
        if (link == Link::Up) {
            retryMillis = kFirstRetryMillis;
            toldDown = false;
        }
        int rc = link == Link::Down ? MOSQ_ERR_NO_CONN : mosquitto_loop(client_, kLoopMillis, 1);
        int error = errno;
        if (rc == MOSQ_ERR_SUCCESS && link == Link::Connecting &&
            socketFailed(mosquitto_socket(client_), error))
            rc = MOSQ_ERR_ERRNO;
        if (rc == MOSQ_ERR_SUCCESS) continue;
        bool trying = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (link_ == Link::Refused) continue;
            trying = link_ == Link::Connecting;
        }
        // A try that failed before the broker answered: the name's next address family, at
        // once (an IPv6 address first, the broker listening on IPv4 alone, is common). When
        // none is left, rc and error are the last try's.
        if (trying && tryNextAddress(rc, error)) continue;
        std::string reason = reasonOf(rc, error);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (link_ == Link::Refused) continue;
            if (link != Link::Down) lastError_ = reason;
            link_ = Link::Down;
            inFlight_ = 0;
        }
        changed_.notify_all();
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reason = lastError_;
            // With --mqtt-required the start itself says why it failed.
            tell = !toldDown && (!settings_.required || everConnected_);
        }
        if (tell) {
            ofLogWarning("mqtt") << "cannot reach the broker at " << where() << " (" << reason
                                 << "); trying again in the background";
            toldDown = true;
        }
        waitBeforeRetry(retryMillis);
        retryMillis = std::min(retryMillis * 2, kLastRetryMillis);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            link_ = Link::Connecting;
        }
        beginRound();
        if (!tryNextAddress(rc, error)) {
            std::lock_guard<std::mutex> lock(mutex_);
            link_ = Link::Down;
            lastError_ = reasonOf(rc, error);
        }
    }
    // Goodbye: the retained offline beginStop sent, acknowledged by the broker, then a clean
    // disconnect (after which the broker does not send the will; the status says offline
    // all the same).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoodbyeMillis);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (link_ != Link::Up) return;
            if (offlineMid_ >= 0 &&
                std::find(acked_.begin(), acked_.end(), offlineMid_) != acked_.end())
                break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (mosquitto_loop(client_, static_cast<int>(std::min<long>(left.count(), kLoopMillis)),
                           1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_disconnect(client_);
    mosquitto_loop(client_, 50, 1); // writes the DISCONNECT
}
