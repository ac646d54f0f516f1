#pragma once
// The face stream for other programs: each processed frame's report as a JSON line on
// standard output (--json) and as OSC bundles (--osc). Inactive without either. Each output
// is written by a thread of its own through a bounded queue (OutputChannel): the frame loop
// never waits for a reader; a reader that falls behind loses whole lines, which are counted,
// logged at most once a second and at the end, and given in each JSON line.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frameReport.h"
#include "ofClock.h"
#include "outputChannel.h"

class FaceStream {
public:
    // About three seconds of frames at the loop's 20 a second.
    static constexpr std::size_t kSlots = 64;
    // A slot's room before it must grow: a line of many blobs and faces.
    static constexpr std::size_t kSlotBytes = 4096;
    // The drop count is logged at most this often while the program runs.
    static constexpr uint64_t kDropLogIntervalMicros = 1000000;

    // jsonOut: where the JSON lines go (nullptr: none); written through its descriptor,
    // without its buffer. oscPort 0: no OSC.
    void open(std::FILE* jsonOut, const std::string& oscHost, int oscPort,
              ofClock& clock = ofGetClock());
    bool isActive() const { return json_ != nullptr || osc_ != nullptr; }

    // Publishes one frame. False once the JSON lines cannot be written: the program should
    // end. Their reader gone (a closed pipe) leaves nobody to tell; any other failure (a full
    // disk, an I/O error) loses frames, is logged as an error and makes failed() true.
    bool publish(const FrameResults& report);
    // The JSON line publish made of the last frame, for other outputs to reuse; nullptr
    // without --json.
    const std::string* jsonLine() const { return json_ ? &line_ : nullptr; }
    bool failed() const { return failed_; }

    // The end, in two steps so that the rest of the exit goes on meanwhile: no lines after
    // beginClose; those queued are written until budgetMicros from it, the rest dropped;
    // finishClose waits for that and logs what each output wrote and dropped.
    void beginClose(uint64_t budgetMicros);
    void finishClose();
    void close(uint64_t budgetMicros) {
        beginClose(budgetMicros);
        finishClose();
    }

private:
    bool jsonEnded();
    static void logDrops(OutputChannel& channel, const char* module, const char* what);

    std::unique_ptr<OutputChannel> json_, osc_;
    bool ended_ = false, failed_ = false;
    std::string line_;         // reused: no allocation per frame once it has grown
    std::vector<char> packet_; // the same for the OSC bundle
};
