#include "faceStream.h"

#include <cerrno>
#include <cstring>

#include "ofLog.h"

void FaceStream::open(std::FILE* jsonOut, const std::string& oscHost, int oscPort) {
    jsonOut_ = jsonOut;
    if (oscPort > 0) osc_.open(oscHost, oscPort);
}

bool FaceStream::publish(const FrameResults& report) {
    osc_.send(report);
    if (!jsonOut_) return true;
    line_.clear();
    appendJsonLine(report, line_);
    // One line at once, flushed, so a reader sees each frame as it is processed.
    if (std::fwrite(line_.data(), 1, line_.size(), jsonOut_) == line_.size() &&
        std::fflush(jsonOut_) == 0)
        return true;
    const int error = errno;
    if (error == EPIPE) {
        ofLogNotice() << "standard output closed (" << std::strerror(error) << "): ending";
    } else {
        ofLogError() << "couldn't write the JSON lines to standard output (" << std::strerror(error)
                     << "): ending";
        failed_ = true;
    }
    jsonOut_ = nullptr;
    return false;
}
