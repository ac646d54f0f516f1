// The output channel every output of the program writes through: the frame loop's push
// never waits, a full queue drops whole messages and counts them, the order is kept, the
// close writes what is queued until its deadline and drops the rest, and the drop count is
// reported at most once an interval. On a fake clock and a sink of the test's own; then its
// sink on a real descriptor (a pipe nobody reads, a closed pipe, a full device).
// scripts/test.sh also runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "descriptorSink.h"
#include "fake_clock.h"
#include "outputChannel.h"

namespace {

using Result = OutputChannel::Sink::Result;
using std::chrono::seconds;

// What the test's sink saw and may write: it writes `permits` messages, then waits for more
// permits or for the channel's deadline to pass on the fake clock.
struct SinkState {
    std::mutex mutex;
    std::condition_variable changed;
    int permits = 0;
    int waiting = 0; // writes waiting for a permit now
    int wakes = 0;
    std::vector<std::string> got;
    Result answer = Result::Written; // what a permitted write answers

    void permit(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        permits += n;
        changed.notify_all();
    }
    void poke() {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
    // Waits for the event; the limit only bounds a failing test.
    template <class Pred> bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, seconds(30), pred);
    }
};

class TestSink : public OutputChannel::Sink {
public:
    TestSink(std::shared_ptr<SinkState> state, FakeClock& clock)
        : state_(std::move(state)), clock_(clock) {}
    Result write(const char* data, std::size_t size, const std::atomic<uint64_t>& deadline,
                 int& error) override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        ++state_->waiting;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] {
            return state_->permits > 0 ||
                   (deadline != OutputChannel::kNoDeadline && clock_.nowMicros() >= deadline);
        });
        --state_->waiting;
        if (state_->permits == 0) return Result::Late;
        --state_->permits;
        state_->got.emplace_back(data, size);
        error = state_->answer == Result::Written ? 0 : 28;
        return state_->answer;
    }
    void wake() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->wakes;
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<SinkState> state_;
    FakeClock& clock_;
};

class Channel : public ::testing::Test {
protected:
    std::unique_ptr<OutputChannel> make(std::size_t slots, bool thread = true) {
        return std::make_unique<OutputChannel>(std::make_unique<TestSink>(sink, clock), slots, 64,
                                               clock, thread);
    }
    static std::string line(int i) { return "{\"frame\":" + std::to_string(i) + "}\n"; }

    FakeClock clock;
    std::shared_ptr<SinkState> sink = std::make_shared<SinkState>();
};

// A stalled reader: the first message waits in the sink, the queue (which counts it) fills,
// and each message after that is dropped whole and counted, without waiting. At the close the
// reader takes two more; the deadline passes with the third waiting: it and the one behind it
// are dropped too. What was written is what was taken, in order and byte for byte.
TEST_F(Channel, AStalledReaderLosesWholeMessagesCountedUntilTheCloseDeadline) {
    auto channel = make(4);
    ASSERT_TRUE(channel->push(line(1)));
    ASSERT_TRUE(sink->waitFor([&] { return sink->waiting == 1; }));
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(channel->push(line(i))) << i;
    for (int i = 5; i <= 7; ++i)
        EXPECT_FALSE(channel->push(line(i))) << i;
    EXPECT_EQ(channel->dropped(), 3u);
    EXPECT_EQ(channel->written(), 0u);

    channel->beginClose(1000000);
    EXPECT_FALSE(channel->push(line(8))); // nothing after the close has begun
    ASSERT_TRUE(sink->waitFor([&] { return sink->wakes == 1; }));
    sink->permit(2);
    ASSERT_TRUE(sink->waitFor([&] { return sink->got.size() == 2 && sink->waiting == 1; }));
    clock.advanceMicros(999999);
    sink->poke();
    EXPECT_EQ(channel->written(), 2u); // a microsecond is left: the third still waits
    clock.advanceMicros(1);
    sink->poke();
    channel->waitClosed();
    EXPECT_EQ(sink->got, (std::vector<std::string>{line(1), line(2)}));
    EXPECT_EQ(channel->written(), 2u);
    EXPECT_EQ(channel->dropped(), 3u + 1 + 2); // full, after the close, at the deadline
    EXPECT_EQ(channel->state(), OutputChannel::State::Open);
}

// A reader that keeps up gets everything queued at the close, in order.
TEST_F(Channel, TheCloseWritesWhatIsQueuedWhileTheDeadlineIsAhead) {
    auto channel = make(8);
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(channel->push(line(i)));
    channel->beginClose(1000000);
    sink->permit(8);
    channel->waitClosed();
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i)
        expected.push_back(line(i));
    EXPECT_EQ(sink->got, expected);
    EXPECT_EQ(channel->written(), 8u);
    EXPECT_EQ(channel->dropped(), 0u);
}

// The queue's slots are reused as the writer frees them: a ring of two carries many
// messages in order (the test writes them itself, without the thread).
TEST_F(Channel, SlotsAreReusedInOrder) {
    auto channel = make(2, false);
    sink->permit(100);
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(channel->push(line(2 * i)));
        ASSERT_TRUE(channel->push(line(2 * i + 1)));
        EXPECT_FALSE(channel->push("x"));
        EXPECT_TRUE(channel->writeNext());
        EXPECT_TRUE(channel->writeNext());
        EXPECT_FALSE(channel->writeNext());
        expected.push_back(line(2 * i));
        expected.push_back(line(2 * i + 1));
    }
    EXPECT_EQ(sink->got, expected);
    EXPECT_EQ(channel->dropped(), 10u);
}

// A reader gone or a failed write ends the channel: the state and errno's value tell which;
// the message and those queued behind it are dropped, and so is every later one.
TEST_F(Channel, AReaderGoneOrAFailedWriteEndsIt) {
    for (Result answer : {Result::Gone, Result::Failed}) {
        sink = std::make_shared<SinkState>();
        sink->answer = answer;
        auto channel = make(4, false);
        ASSERT_TRUE(channel->push(line(1)));
        ASSERT_TRUE(channel->push(line(2)));
        sink->permit(1);
        EXPECT_TRUE(channel->writeNext());
        EXPECT_EQ(channel->state(), answer == Result::Gone ? OutputChannel::State::Gone
                                                           : OutputChannel::State::Failed);
        EXPECT_EQ(channel->error(), 28);
        EXPECT_FALSE(channel->writeNext());
        EXPECT_FALSE(channel->push(line(3)));
        EXPECT_EQ(channel->written(), 0u);
        EXPECT_EQ(channel->dropped(), 3u);
    }
}

// The drop count is reported when it changed, at most once an interval: a reader that
// stalls for long is reported once a second, not once a frame.
TEST_F(Channel, DropsAreReportedOnceAnIntervalWhenTheyChange) {
    auto channel = make(1, false);
    std::uint64_t count = 0;
    EXPECT_FALSE(channel->dropsToReport(1000000, count)); // none dropped
    ASSERT_TRUE(channel->push("a"));
    EXPECT_FALSE(channel->push("b"));
    EXPECT_TRUE(channel->dropsToReport(1000000, count));
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(channel->dropsToReport(1000000, count)); // unchanged
    EXPECT_FALSE(channel->push("c"));
    clock.advanceMicros(999999);
    EXPECT_FALSE(channel->dropsToReport(1000000, count)); // changed, but too soon
    clock.advanceMicros(1);
    EXPECT_TRUE(channel->dropsToReport(1000000, count));
    EXPECT_EQ(count, 2u);
    clock.advanceMicros(5000000);
    EXPECT_FALSE(channel->dropsToReport(1000000, count)); // unchanged after a long while
}

// Destroyed without a close: what is queued is dropped, and the thread waiting in the sink
// is let go at once.
TEST_F(Channel, DestroyedOpenItLetsTheWriterGo) {
    auto channel = make(4);
    ASSERT_TRUE(channel->push(line(1)));
    ASSERT_TRUE(sink->waitFor([&] { return sink->waiting == 1; }));
    channel.reset();
    EXPECT_TRUE(sink->got.empty());
}

// The sink on a descriptor, on the system clock.
class Descriptor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); } // EPIPE, as the program
    std::unique_ptr<OutputChannel> make(int fd, std::size_t slots) {
        return std::make_unique<OutputChannel>(
            std::make_unique<DescriptorSink>(fd, ofGetSystemClock()), slots, 256,
            ofGetSystemClock());
    }
};

// A pipe or a socket held open and never read, full before the channel writes: the close
// returns once its budget is spent (the upper bound is a safety net: without the deadline it
// would never return), every queued line dropped; the reader finds what was there before, and
// the descriptor's flags, which it shares with other processes, are never changed.
TEST_F(Descriptor, AFullPipeOrSocketNobodyReadsLetsTheCloseEndAtItsDeadline) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int fds[2];
        if (socket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            const int size = 4096;
            ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
        } else {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            ASSERT_GE(fcntl(fds[0], F_SETPIPE_SZ, 4096), 0);
        }
        const int reader = fds[0], writer = fds[1];
        const std::string pad(90, 'x');
        auto numbered = [&](int i) { return std::to_string(i) + pad + "\n"; };
        // Filled by the test itself until it takes no more, without blocking.
        std::string before;
        int lines = 0;
        if (!socket) {
            ASSERT_EQ(fcntl(writer, F_SETFL, O_NONBLOCK), 0);
        }
        for (;; ++lines) {
            const std::string line = numbered(lines);
            const ssize_t n = socket ? send(writer, line.data(), line.size(), MSG_DONTWAIT)
                                     : write(writer, line.data(), line.size());
            if (n <= 0) break;
            before.append(line, 0, std::size_t(n));
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        if (!socket) {
            ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);
        }
        const int flags = fcntl(writer, F_GETFL);

        auto channel = make(writer, 8);
        for (int i = 0; i < 20; ++i)
            channel->push(numbered(lines + i));
        EXPECT_EQ(fcntl(writer, F_GETFL), flags) << "while the channel writes";
        const auto start = std::chrono::steady_clock::now();
        channel->close(100000);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(100));
        EXPECT_LT(took, seconds(10));
        EXPECT_EQ(channel->written(), 0u);
        EXPECT_EQ(channel->dropped(), 20u);
        channel.reset();
        EXPECT_EQ(fcntl(writer, F_GETFL), flags);
        close(writer);
        std::string data;
        char buffer[8192];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
            data.append(buffer, std::size_t(n));
        close(reader);
        EXPECT_EQ(data, before);
    }
}

// A write that cannot be made ends the channel with the reason: a pipe whose reader closed
// it (gone), a full device (failed).
TEST_F(Descriptor, AClosedPipeIsGoneAFullDeviceFailed) {
    struct Case {
        const char* name;
        OutputChannel::State state;
        int error;
    };
    for (const Case& c : {Case{"pipe", OutputChannel::State::Gone, EPIPE},
                          Case{"/dev/full", OutputChannel::State::Failed, ENOSPC}}) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        if (c.state == OutputChannel::State::Gone) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            fd = fds[1];
        } else {
            fd = open(c.name, O_WRONLY | O_CLOEXEC);
        }
        ASSERT_GE(fd, 0);
        auto channel = make(fd, 4);
        ASSERT_TRUE(channel->push("line\n"));
        channel->close(OutputChannel::kNoDeadline);
        EXPECT_EQ(channel->state(), c.state);
        EXPECT_EQ(channel->error(), c.error);
        EXPECT_EQ(channel->dropped(), 1u);
        channel.reset();
        close(fd);
    }
}

} // namespace
