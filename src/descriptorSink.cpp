#include "descriptorSink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

DescriptorSink::DescriptorSink(int fd, ofClock& clock) : fd_(fd), clock_(clock) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A terminal's and a file's flags are shared with whoever else holds them (the shell);
    // a pipe's other end is the reader's, and this end is ours.
    struct stat st {};
    if (fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) savedFlags_ = flags;
    }
}

DescriptorSink::~DescriptorSink() {
    if (savedFlags_ >= 0) fcntl(fd_, F_SETFL, savedFlags_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void DescriptorSink::wake() {
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

OutputChannel::Sink::Result DescriptorSink::write(const char* data, std::size_t size,
                                                  const std::atomic<uint64_t>& deadline,
                                                  int& error) {
    const bool nonBlocking = savedFlags_ >= 0;
    std::size_t done = 0;
    bool mayWrite = nonBlocking; // a blocking descriptor is written only after poll's yes
    while (done < size) {
        if (mayWrite) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                mayWrite = nonBlocking;
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = errno;
                return error == EPIPE ? Result::Gone : Result::Failed;
            }
        }
        // Wait until the reader takes data, the deadline passes or it is moved.
        const uint64_t until = deadline.load();
        int timeoutMs = -1;
        if (until != OutputChannel::kNoDeadline) {
            const uint64_t now = clock_.nowMicros();
            if (now >= until) return Result::Late;
            timeoutMs = static_cast<int>((until - now + 999) / 1000);
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return Result::Failed;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        // POLLERR or POLLHUP: the write that follows tells which failure it is.
        if (ready > 0 && fds[0].revents != 0) mayWrite = true;
    }
    return Result::Written;
}
