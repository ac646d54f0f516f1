#pragma once
// A bounded queue of messages (JSON lines, OSC bundles, and any output added later) written
// by a thread of its own, so that the frame loop only copies a message in and never waits
// for a reader. A message that finds the queue full is dropped whole and counted. At close
// the messages still queued are written until a deadline; those left then are dropped and
// counted too. The clock and the sink are seams: tests drive it with a fake clock and a
// sink of their own.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofClock.h"

class OutputChannel {
public:
    static constexpr uint64_t kNoDeadline = UINT64_MAX;

    // Where the messages go, called from the channel's thread only (but for wake).
    class Sink {
    public:
        enum class Result {
            Written, // the whole message
            Late,    // the deadline came first: the message is lost (cut short, if begun)
            Gone,    // the reader went away (a closed pipe)
            Failed   // any other failure (a full disk, an I/O error)
        };
        virtual ~Sink() = default;
        // Writes one message whole, waiting for the reader while the deadline (microseconds
        // on the channel's clock, kNoDeadline while the channel is open) is ahead of the
        // clock. error: errno's value after Gone or Failed.
        virtual Result write(const char* data, std::size_t size,
                             const std::atomic<uint64_t>& deadline, int& error) = 0;
        // Any thread, once the deadline has been set: a write waiting for the reader looks at
        // the deadline again.
        virtual void wake() {}
    };

    enum class State { Open, Gone, Failed }; // Gone and Failed: no message is written after

    // slots: how many messages it holds; each slot is given `reserve` bytes, so that the
    // frame loop's copy allocates nothing for messages up to that size. The thread starts at
    // once unless `thread` is false (tests then call writeNext themselves).
    OutputChannel(std::unique_ptr<Sink> sink, std::size_t slots, std::size_t reserve,
                  ofClock& clock, bool thread = true);
    ~OutputChannel(); // closes with no time left if not closed: what is queued is dropped
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;

    // Copies the message in; never waits. False when it was dropped (the queue full, or the
    // channel closing or ended).
    bool push(const char* data, std::size_t size);
    bool push(const std::string& message) { return push(message.data(), message.size()); }

    std::uint64_t written() const;
    std::uint64_t dropped() const;
    State state() const;
    int error() const; // errno's value once Gone or Failed

    // True, with the dropped count, when it changed since it was last reported and the last
    // report is at least `intervalMicros` old: a reader that stalls is told about once an
    // interval, not once a frame.
    bool dropsToReport(uint64_t intervalMicros, std::uint64_t& count);

    // No messages after this; those queued are written until budgetMicros from now, the
    // rest dropped. Returns at once.
    void beginClose(uint64_t budgetMicros);
    // Waits until the thread has ended (beginClose first): the counts are final.
    void waitClosed();
    void close(uint64_t budgetMicros) {
        beginClose(budgetMicros);
        waitClosed();
    }

    // Writes the oldest queued message (the thread's loop; a test's, without the thread).
    // False when none was queued.
    bool writeNext();

private:
    void run();

    std::unique_ptr<Sink> sink_;
    ofClock& clock_;
    std::vector<std::string> slots_; // a ring; the head is being written while it is counted
    std::atomic<uint64_t> deadline_{kNoDeadline};
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    std::size_t head_ = 0, count_ = 0;
    bool closing_ = false;
    State state_ = State::Open;
    int error_ = 0;
    std::uint64_t written_ = 0, dropped_ = 0;
    std::uint64_t reported_ = 0, reportedAt_ = 0;
    bool everReported_ = false;
    std::thread thread_;
};
