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

    // Publishes one frame. False once the JSON lines' reader has gone (a closed pipe): the
    // program has nobody left to tell and should end.
    bool publish(const FrameReport& report);

private:
    std::FILE* jsonOut_ = nullptr;
    std::string line_; // reused: no allocation per frame once it has grown
    OscSender osc_;
};
