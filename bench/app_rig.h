#pragma once
// The application set up against our simulated sensor, as the benchmarks of its update use it:
// one sensor connection for a whole run, fed a frame pair before each timed update, with the
// log's lines caught (the per-blob lines cost the same in every benchmark that runs one).
// Needs the program's libraries, our driver and testScenes (KF_RUN_DIR).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "driver_reset.h"
#include "fakenect.h"
#include "log_capture.h"
#include "ofApp.h"
#include "working_directory.h"

namespace bench {

class AppRig {
public:
    explicit AppRig(fakenect::DeviceSpec spec = {}) {
        handle_ = fakenect::addDevice(std::move(spec));
        app = std::make_unique<ofApp>();
        {
            // The cascade is found through the data-folder rule, three levels up from here.
            ScopedWorkingDirectory cwd(KF_RUN_DIR);
            app->setup();
        }
        fakenect::waitForCall(handle_, "start_video");
    }
    ~AppRig() {
        app->exit();
        app.reset();
    }
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    // Queues the frame pair and waits until the capture thread has published it.
    void present(std::vector<uint16_t> depth, std::vector<uint8_t> rgb) {
        fakenect::queueDepthFrame(handle_, std::move(depth));
        fakenect::queueVideoFrame(handle_, std::move(rgb));
        ++frames_;
        fakenect::waitForDelivered(handle_, frames_, frames_);
    }
    void drainLog() { log_.clear(); }

    std::unique_ptr<ofApp> app;

private:
    LogCapture log_{OF_LOG_NOTICE}; // made before the setup, gone after the exit
    DriverReset driver_;            // after the log: what it closes at the end is logged there
    int handle_ = -1;
    uint64_t frames_ = 0;
};

} // namespace bench
