/*
 * Turns each frame's report into a JSON line and an OSC bundle and pushes them onto one queued
 * channel per output. A channel exists only while its output is in use, so a null pointer is how
 * the rest of the code knows to skip it. publish also watches the JSON channel's state: once that
 * is no longer open, every later call returns false. At the end beginClose must come before
 * finishClose, which waits, logs the totals and frees the channels.
 */
#include "faceStream.h"

#include <cstring>

#include "descriptorSink.h"
#include "ofLog.h"
#include "oscSender.h"

namespace {

// The OSC bundles' sink: a UDP send, which never waits (a full socket buffer loses the frame,
// as UDP would), and whose failures the sender logs once.
class OscSink : public OutputChannel::Sink {
public:
    explicit OscSink(OscSender sender) : sender_(std::move(sender)) {}
    // Returns Written whatever became of the packet, so a lost datagram never counts as a failed
    // output here.
    Result write(const char* data, std::size_t size, const std::atomic<uint64_t>&, int&) override {
        sender_.sendPacket(data, size);
        return Result::Written;
    }

private:
    OscSender sender_;
};

} // namespace

void FaceStream::open(std::FILE* jsonOut, const std::string& oscHost, int oscPort, ofClock& clock) {
    json_.reset();
    osc_.reset();
    ended_ = failed_ = false;
    if (jsonOut)
        json_ = std::make_unique<OutputChannel>(
            std::make_unique<DescriptorSink>(fileno(jsonOut), clock), kSlots, kSlotBytes, clock);
    // If the sender cannot open, osc_ stays null and the stream runs without OSC.
    if (oscPort > 0) {
        OscSender sender;
        if (sender.open(oscHost, oscPort))
            osc_ = std::make_unique<OutputChannel>(std::make_unique<OscSink>(std::move(sender)),
                                                   kSlots, kSlotBytes, clock);
    }
}

void FaceStream::logDrops(OutputChannel& channel, const char* module, const char* what) {
    std::uint64_t dropped = 0;
    if (channel.dropsToReport(kDropLogIntervalMicros, dropped))
        ofLogWarning(module) << dropped << " " << what
                             << " dropped so far: the reader falls behind";
}

// Needs json_ to be set. ended_ latches the answer, so the reason is logged once however often
// publish is called afterwards.
bool FaceStream::jsonEnded() {
    if (ended_) return true;
    const OutputChannel::State state = json_->state();
    if (state == OutputChannel::State::Open) return false;
    ended_ = true;
    const int error = json_->error();
    if (state == OutputChannel::State::Gone) {
        ofLogNotice() << "standard output closed (" << std::strerror(error) << "): ending";
    } else {
        ofLogError() << "couldn't write the JSON lines to standard output (" << std::strerror(error)
                     << "): ending";
        failed_ = true;
    }
    return true;
}

bool FaceStream::publish(const FrameResults& report) {
    if (osc_) {
        // A report that cannot be encoded is skipped, and the JSON line still goes out.
        if (OscSender::encode(report, packet_)) osc_->push(packet_.data(), packet_.size());
        logDrops(*osc_, "osc", "bundles");
    }
    if (!json_) return true;
    if (jsonEnded()) return false;
    line_.clear();
    // The count is read before this line is pushed, so if this very line is lost, only a later one
    // can tell.
    appendJsonLine(report, json_->dropped(), line_);
    json_->push(line_);
    logDrops(*json_, "json", "lines");
    return true;
}

// Both channels start closing before either is waited for, so their budgets run side by side
// instead of adding up.
void FaceStream::beginClose(uint64_t budgetMicros) {
    if (osc_) osc_->beginClose(budgetMicros);
    if (json_) json_->beginClose(budgetMicros);
}

void FaceStream::finishClose() {
    // Holds a reference to the member pointer, so that the reset in the loop frees the channel
    // itself and a second finishClose finds nothing to log.
    struct Output {
        std::unique_ptr<OutputChannel>& channel;
        const char* module;
        const char* what;
    };
    if (json_) jsonEnded(); // a failed write the frame loop had no pass left to see
    // The JSON lines' count last: the last log line.
    for (const Output& o : {Output{osc_, "osc", "bundles"}, Output{json_, "json", "lines"}}) {
        if (!o.channel) continue;
        o.channel->waitClosed();
        const std::uint64_t dropped = o.channel->dropped();
        ofLog(dropped > 0 ? OF_LOG_WARNING : OF_LOG_NOTICE, o.module)
            << o.channel->written() << " " << o.what << " written, " << dropped << " dropped";
        o.channel.reset();
    }
}
