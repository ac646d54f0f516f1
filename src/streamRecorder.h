#pragma once
// Records the frames the program takes in from the sensor into a recording (the format of
// recording.h), written on a thread of its own. The main thread only copies each frame into
// one of a fixed set of slots allocated at the start; when the disk falls behind and no slot
// is free, the frame is dropped and counted, so that the frame loop never waits for the disk.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording.h"

class StreamRecorder {
public:
    // About half a second of both streams at the frame loop's pace.
    static constexpr std::size_t kSlots = 16;

    // Where the frames go: a recording's writer, or a test's stand-in.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool writeDepth(double time, const std::uint16_t* mm, std::string& error) = 0;
        virtual bool writeColour(double time, const std::uint8_t* rgb, std::string& error) = 0;
        virtual std::uintmax_t bytes() const = 0; // written so far
    };

    struct Summary {
        std::uint64_t depthFrames = 0, colourFrames = 0; // written
        std::uint64_t dropped = 0; // not written: no slot was free, or a write had failed
        std::uintmax_t bytes = 0;
        double seconds = 0; // from the first frame written to the last one
        std::string error;  // why a write failed; empty when none did
    };

    // A recording into dir (made if missing; it must not hold a recording yet), with the
    // device's serial and calibration in its device.txt. Null, with the reason in error,
    // when it cannot be begun.
    static std::unique_ptr<StreamRecorder> create(const std::string& dir,
                                                  const recording::DeviceInfo& device,
                                                  std::string& error, std::size_t slots = kSlots);

    StreamRecorder(std::unique_ptr<Sink> sink, std::size_t slots);
    ~StreamRecorder(); // finishes and waits until everything queued is written
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // One frame taken in (main thread; times never go backwards). Copied at once.
    void addDepth(double time, const std::uint16_t* mm);
    void addColour(double time, const std::uint8_t* rgb);

    // No frames after this: the thread writes what is queued, then ends. Returns at once.
    void finish();
    // Finished and everything queued written, or dropped after a failed write.
    bool isDone() const;
    // A write failed; frames from then on are dropped.
    bool hasFailed() const;
    // The figures so far; final once isDone.
    Summary summary() const;
    // Waits until isDone (finish first).
    void wait();

private:
    struct Slot {
        recording::FrameKind kind = recording::FrameKind::Depth;
        double time = 0;
        std::vector<std::uint8_t> bytes;
    };
    void add(recording::FrameKind kind, double time, const void* data, std::size_t size);
    void run();

    std::unique_ptr<Sink> sink_; // the thread's alone once it runs
    std::vector<Slot> slots_;    // a slot belongs to whoever took its index off a list
    mutable std::mutex mutex_;   // guards everything below
    std::condition_variable wake_;
    std::vector<std::size_t> free_;  // slots the main thread may fill
    std::vector<std::size_t> ready_; // filled slots in order, a ring of slots_.size()
    std::size_t readyHead_ = 0, readyCount_ = 0;
    bool finishing_ = false, failed_ = false, done_ = false;
    bool wroteAny_ = false;
    double firstTime_ = 0, lastTime_ = 0;
    Summary summary_;
    std::thread thread_;
};

// "412 depth and 410 colour frames in 20.6 s, 622.3 MB, 0 frames dropped"
std::string summaryText(const StreamRecorder::Summary& summary);
