/*
 * Hands frames from the caller to a writer thread through a fixed pool of slots, each index moving
 * from free_ to the ready_ ring and back. add takes a free index, fills that slot outside the lock
 * and queues it; run takes the oldest, writes it to the sink and returns the index. One mutex
 * guards the lists, the flags and the summary, but is not held during a copy or a write. finish
 * has to come before wait, since run ends only once finishing_ is set and the ring is empty.
 */
#include "streamRecorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ofAppRunner.h"

namespace {

// The recording's own writer; the size is what its folder holds.
class WriterSink : public StreamRecorder::Sink {
public:
    bool open(const std::string& dir, const recording::DeviceInfo& device, std::string& error) {
        dir_ = dir;
        return writer_.open(dir, device, error);
    }
    bool writeDepth(double time, const std::uint16_t* mm, std::string& error) override {
        return writer_.writeDepth(time, mm, error);
    }
    bool writeColour(double time, const std::uint8_t* rgb, std::string& error) override {
        return writer_.writeColour(time, rgb, error);
    }
    // A folder that cannot be listed gives 0, and a file whose size cannot be read is left out of
    // the sum; neither throws.
    std::uintmax_t bytes() const override {
        std::uintmax_t total = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
            std::error_code sizeError;
            if (entry.is_regular_file(sizeError)) {
                const std::uintmax_t size = entry.file_size(sizeError);
                if (!sizeError) total += size;
            }
        }
        return total;
    }

private:
    std::string dir_;
    recording::Writer writer_;
};

} // namespace

std::unique_ptr<StreamRecorder> StreamRecorder::create(const std::string& dir,
                                                       const recording::DeviceInfo& device,
                                                       std::string& error, std::size_t slots) {
    auto sink = std::make_unique<WriterSink>();
    // Opened before the recorder exists, so a failure leaves no thread to stop.
    if (!sink->open(dir, device, error)) return nullptr;
    return std::make_unique<StreamRecorder>(std::move(sink), slots);
}

// Zero slots become one, because the ring's index is taken modulo ready_.size(). ready_ is sized
// from slots_, which is declared before it.
StreamRecorder::StreamRecorder(std::unique_ptr<Sink> sink, std::size_t slots)
    : sink_(std::move(sink)), slots_(slots == 0 ? 1 : slots), ready_(slots_.size()) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Room for the larger kind, so that either fits any slot and add never allocates for the
        // pixels.
        slots_[i].bytes.resize(std::max(recording::kDepthBytes, recording::kColourBytes));
        free_.push_back(slots_.size() - 1 - i);
    }
    // The signals the program catches belong to the main thread: the writer starts with
    // them blocked, inherited from here.
    const ofCaughtSignalsBlocked blocked;
    thread_ = std::thread(&StreamRecorder::run, this);
}

StreamRecorder::~StreamRecorder() {
    finish();
    if (thread_.joinable()) thread_.join();
}

void StreamRecorder::addDepth(double time, const std::uint16_t* mm) {
    add(recording::FrameKind::Depth, time, mm, recording::kDepthBytes);
}

void StreamRecorder::addColour(double time, const std::uint8_t* rgb) {
    add(recording::FrameKind::Colour, time, rgb, recording::kColourBytes);
}

// Two short locks with the copy between them: an index taken off free_ is in neither list, so the
// writer cannot touch its slot meanwhile. Frames after finish are ignored without being counted as
// dropped.
void StreamRecorder::add(recording::FrameKind kind, double time, const void* data,
                         std::size_t size) {
    std::size_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) return;
        if (failed_ || free_.empty()) {
            ++summary_.dropped;
            return;
        }
        slot = free_.back();
        free_.pop_back();
    }
    Slot& s = slots_[slot]; // ours until it is queued
    s.kind = kind;
    s.time = time;
    std::memcpy(s.bytes.data(), data, size);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 16 slots, head 14 and 3 queued, the index goes to (14 + 3) % 16 = 1. The ring
        // cannot overflow, having one place per slot.
        ready_[(readyHead_ + readyCount_) % ready_.size()] = slot;
        ++readyCount_;
    }
    wake_.notify_one();
}

void StreamRecorder::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

bool StreamRecorder::isDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

bool StreamRecorder::hasFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

StreamRecorder::Summary StreamRecorder::summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return summary_;
}

void StreamRecorder::wait() {
    if (thread_.joinable()) thread_.join();
}

void StreamRecorder::run() {
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return readyCount_ > 0 || finishing_; });
            if (readyCount_ == 0) break; // finishing, and all written
            slot = ready_[readyHead_];
            readyHead_ = (readyHead_ + 1) % ready_.size();
            --readyCount_;
            // After a failure the queue is still emptied, without writing, so that finish can
            // bring the thread to its end.
            if (failed_) {
                ++summary_.dropped;
                free_.push_back(slot);
                continue;
            }
        }
        const Slot& s = slots_[slot];
        std::string error;
        const bool depth = s.kind == recording::FrameKind::Depth;
        const bool ok =
            depth ? sink_->writeDepth(s.time,
                                      reinterpret_cast<const std::uint16_t*>(s.bytes.data()), error)
                  : sink_->writeColour(s.time, s.bytes.data(), error);
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            ++(depth ? summary_.depthFrames : summary_.colourFrames);
            // Both kinds share one span: frames at 10.0, 10.5 and 12.0 s give 2.0 s, a single
            // frame 0.
            if (!wroteAny_) firstTime_ = s.time;
            wroteAny_ = true;
            lastTime_ = s.time;
            summary_.seconds = lastTime_ - firstTime_;
        } else {
            failed_ = true;
            summary_.error = error;
            ++summary_.dropped;
        }
        free_.push_back(slot);
    }
    // Taken without the lock, since listing the folder may be slow. The size and done_ are then
    // set together, so whoever sees isDone also gets the final size.
    const std::uintmax_t bytes = sink_->bytes();
    std::lock_guard<std::mutex> lock(mutex_);
    summary_.bytes = bytes;
    done_ = true;
}

std::string summaryText(const StreamRecorder::Summary& s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%llu depth and %llu colour frames in %.1f s, %.1f MB, %llu frames dropped",
                  static_cast<unsigned long long>(s.depthFrames),
                  static_cast<unsigned long long>(s.colourFrames), s.seconds,
                  static_cast<double>(s.bytes) / 1e6, static_cast<unsigned long long>(s.dropped));
    return text;
}
