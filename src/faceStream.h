#pragma once
// The face stream for other programs: each processed frame's report as a JSON line on
// standard output (--json) and as OSC bundles (--osc). Inactive without either.
#include <cstdio>
#include <string>

#include "frameReport.h"
#include "oscSender.h"

class FaceStream {
public:
    // jsonOut: where the JSON lines go (nullptr: none). oscPort 0: no OSC.
    void open(std::FILE* jsonOut, const std::string& oscHost, int oscPort);
    bool isActive() const { return jsonOut_ != nullptr || osc_.isOpen(); }

    // Publishes one frame. False once the JSON lines cannot be written: the program should
    // end. Their reader gone (a closed pipe) leaves nobody to tell; any other failure (a full
    // disk, an I/O error) loses frames, is logged as an error and makes failed() true.
    bool publish(const FrameResults& report);
    bool failed() const { return failed_; }

private:
    std::FILE* jsonOut_ = nullptr;
    bool failed_ = false;
    std::string line_; // reused: no allocation per frame once it has grown
    OscSender osc_;
};
