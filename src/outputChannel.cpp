/*
 * Moves messages from the pushing thread to the sink through a ring of reused strings. push fills
 * the slot behind the last queued one under mutex_ and wakes run, which has writeNext pass the
 * head slot to the sink with the lock released. Closing sets deadline_ first, then wakes the
 * thread and the sink; waitClosed joins the thread or, without one, drains the queue itself.
 */
#include "outputChannel.h"

#include "ofAppRunner.h"

// At least one slot, since the ring's indices are taken modulo slots_.size().
OutputChannel::OutputChannel(std::unique_ptr<Sink> sink, std::size_t slots, std::size_t reserve,
                             ofClock& clock, bool thread)
    : sink_(std::move(sink)), clock_(clock), slots_(slots > 0 ? slots : 1) {
    for (std::string& slot : slots_)
        slot.reserve(reserve);
    if (!thread) return;
    // The signals the program catches belong to the main thread: the writer starts with them
    // blocked, inherited from here.
    const ofCaughtSignalsBlocked blocked;
    thread_ = std::thread(&OutputChannel::run, this);
}

OutputChannel::~OutputChannel() {
    close(0);
}

bool OutputChannel::push(const char* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_ || state_ != State::Open || count_ == slots_.size()) {
            ++dropped_;
            return false;
        }
        // With 4 slots, head_ 3 and count_ 2, the message goes into slot (3 + 2) % 4 = 1.
        slots_[(head_ + count_) % slots_.size()].assign(data, size);
        ++count_;
    }
    wake_.notify_one();
    return true;
}

std::uint64_t OutputChannel::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

std::uint64_t OutputChannel::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

OutputChannel::State OutputChannel::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

int OutputChannel::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool OutputChannel::dropsToReport(uint64_t intervalMicros, std::uint64_t& count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ == reported_) return false;
    const uint64_t now = clock_.nowMicros();
    if (everReported_ && now - reportedAt_ < intervalMicros) return false;
    everReported_ = true;
    reportedAt_ = now;
    reported_ = count = dropped_;
    return true;
}

void OutputChannel::beginClose(uint64_t budgetMicros) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
        const uint64_t now = clock_.nowMicros();
        // Compared by subtraction, since now + budgetMicros could wrap round to a deadline already
        // past.
        deadline_ = budgetMicros >= kNoDeadline - now ? kNoDeadline : now + budgetMicros;
    }
    wake_.notify_all();
    sink_->wake();
}

void OutputChannel::waitClosed() {
    if (thread_.joinable()) {
        thread_.join();
        return;
    }
    while (writeNext()) {
    }
}

bool OutputChannel::writeNext() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    // The head slot stays counted while it is written: push never touches it.
    const std::string& message = slots_[head_];
    // The sink may wait for its reader, and push must not wait for the lock meanwhile. The
    // reference stays good: slots_ is never resized, and push would reach the head only with
    // count_ at the size, when it refuses.
    lock.unlock();
    Sink::Result result = Sink::Result::Late;
    int error = 0;
    const uint64_t deadline = deadline_.load();
    // A deadline already reached skips the sink: after close(0) the messages still queued come out
    // Late.
    if (deadline == kNoDeadline || clock_.nowMicros() < deadline)
        result = sink_->write(message.data(), message.size(), deadline_, error);
    lock.lock();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    switch (result) {
    case Sink::Result::Written:
        ++written_;
        break;
    case Sink::Result::Late:
        ++dropped_;
        break;
    case Sink::Result::Gone:
    case Sink::Result::Failed:
        state_ = result == Sink::Result::Gone ? State::Gone : State::Failed;
        error_ = error;
        // count_ has already lost this message: with 3 queued and the first one failing, it is 2
        // here and dropped_ grows by 3.
        dropped_ += 1 + count_; // this one and those queued behind it
        count_ = 0;
        break;
    }
    return true;
}

void OutputChannel::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return count_ > 0 || closing_; });
            if (count_ == 0) return; // closing, and nothing left
        }
        writeNext();
    }
}
