#include "descriptorSink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

DescriptorSink::DescriptorSink(int fd, ofClock& clock) : fd_(fd), clock_(clock) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A descriptor's flags belong to its open file description, which others may share (the
    // shell, a process started beside us in a pipeline), so they are left as they are: a
    // socket is sent to with MSG_DONTWAIT; a pipe or a FIFO is opened again through /proc as
    // a description of our own, non-blocking. Only where that cannot be done does the shared
    // one get O_NONBLOCK, given back at the end. A terminal and a file stay blocking, written
    // once poll() says they can take data.
    struct stat st {};
    if (fstat(fd_, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
    } else if (S_ISFIFO(st.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd_);
        own_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own_ < 0) {
            const int flags = fcntl(fd_, F_GETFL);
            if (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) savedFlags_ = flags;
        }
    }
}

DescriptorSink::~DescriptorSink() {
    if (savedFlags_ >= 0) fcntl(fd_, F_SETFL, savedFlags_);
    if (own_ >= 0) close(own_);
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
    const bool nonBlocking = socket_ || own_ >= 0 || savedFlags_ >= 0;
    const int out = own_ >= 0 ? own_ : fd_;
    std::size_t done = 0;
    bool mayWrite = nonBlocking; // a blocking descriptor is written only after poll's yes
    while (done < size) {
        if (mayWrite) {
            const ssize_t n =
                socket_ ? ::send(out, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(out, data + done, size - done);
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
        pollfd fds[2] = {{out, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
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
