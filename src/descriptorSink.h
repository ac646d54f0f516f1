#pragma once
// An output channel's sink on a file descriptor (standard output for the JSON lines). It
// waits for the reader with poll(), so that a write never outlasts the channel's deadline: a
// pipe, a FIFO or a socket is written without blocking, and without changing the flags the
// descriptor shares with other processes; other files (a terminal, a regular file, a device)
// are written once poll() says they can take data. It does not own the descriptor.
#include <cstdint>

#include "ofClock.h"
#include "outputChannel.h"

class DescriptorSink : public OutputChannel::Sink {
public:
    DescriptorSink(int fd, ofClock& clock);
    ~DescriptorSink() override;
    DescriptorSink(const DescriptorSink&) = delete;
    DescriptorSink& operator=(const DescriptorSink&) = delete;

    Result write(const char* data, std::size_t size, const std::atomic<uint64_t>& deadline,
                 int& error) override;
    void wake() override;

private:
    int fd_;
    ofClock& clock_;
    int wakeFd_ = -1;     // an eventfd: wake() makes a waiting poll() return
    bool socket_ = false; // sent to with MSG_DONTWAIT
    int own_ = -1;        // a pipe's non-blocking description of our own, or -1
    int savedFlags_ = -1; // the descriptor's flags before O_NONBLOCK, or -1 if left alone
};
