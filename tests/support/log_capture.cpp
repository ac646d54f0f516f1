/*
 * Redirects the kit's log into memory while a LogCapture lives. Each of two streams writes through
 * its own Buffer into one shared Text, whose mutex guards writers and readers alike. take() moves
 * seen_ outside that lock, so take() and clear() belong on one thread even when others log.
 */
#include "log_capture.h"

#include "text_lines.h"

#include <mutex>
#include <ostream>
#include <streambuf>

namespace {

struct Text {
    mutable std::mutex mutex;
    std::string out, err, both;
};

// Appends what its stream is given to that stream's text and to the text of both, under the
// one lock, so lines from several threads stay whole and in order.
class Buffer : public std::streambuf {
public:
    Buffer(Text& text, std::string Text::*own) : text_(text), own_(own) {}

protected:
    // No put area is set, so single characters arrive here. The lock is left to xsputn, since the
    // mutex isn't recursive.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return c;
        const char ch = static_cast<char>(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(text_.mutex);
        (text_.*own_).append(s, static_cast<size_t>(n));
        text_.both.append(s, static_cast<size_t>(n));
        return n;
    }

private:
    Text& text_;
    std::string Text::*own_;
};

} // namespace

// The member order matters: the buffers refer to text and the streams to the buffers, and
// destruction runs in reverse.
struct LogCapture::Streams {
    Text text;
    Buffer outBuffer{text, &Text::out}, errBuffer{text, &Text::err};
    std::ostream out{&outBuffer}, err{&errBuffer};
};

LogCapture::LogCapture(ofLogLevel level)
    : streams_(std::make_unique<Streams>()), previous_(ofGetLogLevel()) {
    ofSetLogLevel(level);
    ofSetLogStreams(&streams_->out, &streams_->err);
}

LogCapture::~LogCapture() {
    // The streams are detached before streams_ is freed, so that later log lines don't reach them.
    ofSetLogStreams(nullptr, nullptr);
    ofSetLogLevel(previous_);
}

std::string LogCapture::out() const {
    std::lock_guard<std::mutex> lock(streams_->text.mutex);
    return streams_->text.out;
}

std::string LogCapture::err() const {
    std::lock_guard<std::mutex> lock(streams_->text.mutex);
    return streams_->text.err;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(streams_->text.mutex);
    return splitLines(streams_->text.both);
}

std::vector<std::string> LogCapture::take() {
    const std::vector<std::string> all = lines();
    // With seen_ = 3 and five lines, this returns the last two, and seen_ becomes 5.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(streams_->text.mutex);
    streams_->text.out.clear();
    streams_->text.err.clear();
    streams_->text.both.clear();
    // A position kept from the old text could lie past the end of the new lines in take().
    seen_ = 0;
}
