// The browser view's and the broker feed's cost per frame, each output with 0, 1 or 8 viewers
// (reading in a process of their own) or a subscriber attached: `Time` is the frame loop's
// part, the hand-over of a formatted JSON line (and, for the view, its status line and the
// pictures' copy) in wall time, and loop_cpu_us the same in the loop thread's CPU time, which
// a loaded machine does not inflate; beside_us is the outputs' own threads' CPU time per
// frame (the process's less the loop thread's), which runs on other cores. Frames come every
// 5 ms of real time and 50 ms of the program's clock (5 picture pairs a second of it, as the
// program makes them). The pictures' JPEG encoding is timed alone in BM_JpegPair. Each run
// ends by checking that the viewers or the subscriber got every line, and nothing was dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "bench_check.h"
#include "child_process.h"
#include "free_port.h"
#include "jpegEncoder.h"
#include "mqttFeed.h"
#include "temp_dir.h"
#include "webView.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame's line of the demo: three blobs, three faces.
const std::string kLine =
    "{\"frame\":5,\"time\":0.226589,\"sensorTime\":433329,\"blobs\":[{\"x\":27,\"y\":160,\"w\":212,"
    "\"h\":252,\"area\":29683.5,\"depthMm\":1219},{\"x\":275,\"y\":258,\"w\":134,\"h\":154,"
    "\"area\":11245.0,\"depthMm\":1953},{\"x\":476,\"y\":273,\"w\":106,\"h\":139,\"area\":6982.5,"
    "\"depthMm\":2497}],\"faces\":[{\"blob\":0,\"x\":123,\"y\":191,\"w\":62,\"h\":62,"
    "\"distanceMm\":"
    "1215,\"widthM\":0.131},{\"blob\":1,\"x\":306,\"y\":275,\"w\":44,\"h\":44,\"distanceMm\":1948,"
    "\"widthM\":0.149},{\"blob\":2,\"x\":525,\"y\":289,\"w\":30,\"h\":30,\"distanceMm\":2489,"
    "\"widthM\":0.130}]}\n";
constexpr auto kFramePace = std::chrono::milliseconds(5);
constexpr uint64_t kFrameMicros = 50000;
constexpr int kFrames = 200;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Viewers in a Python process: N WebSockets that read all they get, and say how many lines.
const char* const kViewers = R"(
import base64, os, socket, sys, threading
port, n = int(sys.argv[1]), int(sys.argv[2])
def viewer():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n"
               % (port, base64.b64encode(os.urandom(16)).decode(), port)).encode())
    while s.recv(1 << 16):
        pass
for _ in range(n):
    threading.Thread(target=viewer, daemon=True).start()
threading.Event().wait()
)";

cv::Mat picture(int level) {
    cv::Mat m(480, 640, CV_8UC1);
    cv::randu(m, cv::Scalar(level), cv::Scalar(level + 60)); // not flat: JPEG has work to do
    m(cv::Rect(100, 100, 200, 250)).setTo(cv::Scalar(255));
    return m;
}

// args: viewers; with pictures (0 or 1).
void BM_ViewFrame(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    const bool pictures = state.range(1) == 1;
    WebView view;
    std::string error;
    if (!bench::check(state, view.start("127.0.0.1", 0, "", error), error)) return;
    std::unique_ptr<ChildProcess> clients;
    TempDir dir; // holds the viewers' script while they run
    if (viewers > 0) {
        const std::string script = dir.write("viewers.py", kViewers);
        clients = std::make_unique<ChildProcess>(
            std::vector<std::string>{DEBIAN_PYTHON3, script, std::to_string(view.port()),
                                     std::to_string(viewers)},
            ChildProcess::Options{});
        if (!bench::check(state, view.awaitViewers(viewers, std::chrono::seconds(60)),
                          "the viewers did not connect"))
            return;
    }
    const cv::Mat mask = picture(0), camera = picture(100);
    uint64_t now = 0;
    double loopCpu = 0;
    const double cpuStart = processCpuSeconds(), threadStart = threadCpuSeconds();
    int frames = 0;
    for (auto _ : state) {
        now += kFrameMicros;
        const auto start = Clock::now();
        const double cpu = threadCpuSeconds();
        view.publishLine(kLine);
        if (pictures && view.picturesDue(now)) view.publishPictures(mask, camera, now);
        if (frames % 10 == 0) view.publishStatus("{\"status\":{\"fps\":20}}");
        loopCpu += threadCpuSeconds() - cpu;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ++frames;
        std::this_thread::sleep_for(kFramePace); // the pace of frames, not a wait for anything
    }
    const double beside = processCpuSeconds() - cpuStart - (threadCpuSeconds() - threadStart);
    const WebView::Counts c = view.counts();
    view.stop();
    state.counters["loop_cpu_us"] = loopCpu / frames * 1e6;
    state.counters["beside_us"] = beside / frames * 1e6;
    state.counters["pictures"] = double(c.pictures);
    bench::check(state, c.droppedLines == 0 && c.viewersDropped == 0 && c.lines == uint64_t(frames),
                 "lines dropped (" + std::to_string(c.droppedLines) + ") or viewers dropped (" +
                     std::to_string(c.viewersDropped) + ")");
    if (pictures && viewers > 0)
        bench::check(state, c.pictures > 0, "no pictures made while someone watched");
    if (viewers == 0) bench::check(state, c.pictures == 0, "pictures made for nobody");
}
BENCHMARK(BM_ViewFrame)
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(kFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The encoder thread's work for one picture pair, the mask and the camera view.
void BM_JpegPair(benchmark::State& state) {
    const cv::Mat mask = picture(0), camera = picture(100);
    JpegEncoder encoder;
    std::vector<unsigned char> out;
    for (auto _ : state) {
        out.clear();
        encoder.encodeGray(mask.data, 640, 480, 640, 80, out);
        encoder.encodeGray(camera.data, 640, 480, 640, 80, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    bench::check(state, out.size() > 2000 && out[0] == 0xff && out[1] == 0xd8, "no JPEGs");
}
BENCHMARK(BM_JpegPair)->Unit(benchmark::kMillisecond);

// A broker (mosquitto) and a subscriber (mosquitto_sub) in processes of their own.
void BM_MqttFrame(benchmark::State& state) {
    TempDir dir;
    const int port = freePort();
    const std::string conf =
        dir.write("mosquitto.conf", "listener " + std::to_string(port) +
                                        " 127.0.0.1\nallow_anonymous true\nlog_dest stderr\n");
    ChildProcess broker({"/bin/sh", "-c", "exec mosquitto -c \"$0\" 2>&1", conf}, {});
    if (!bench::check(state, broker.waitForOutput(" running", std::chrono::seconds(60)),
                      "mosquitto did not start: " + broker.out()))
        return;
    // Line-buffered, and the child itself: a pipeline's first program would outlive the
    // shell the end kills.
    ChildProcess subscriber({"/usr/bin/stdbuf", "-oL", "mosquitto_sub", "-p", std::to_string(port),
                             "-t", "kinectfaces/#", "-F", "%t"},
                            {});
    MqttFeed feed;
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.serial = "BENCH";
    settings.required = true;
    std::string error;
    if (!bench::check(state, feed.start(settings, error), error)) return;
    if (!bench::check(
            state, subscriber.waitForOutput("kinectfaces/BENCH/status", std::chrono::seconds(60)),
            "the subscriber got nothing"))
        return;
    double loopCpu = 0;
    const double cpuStart = processCpuSeconds(), threadStart = threadCpuSeconds();
    int frames = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = threadCpuSeconds();
        feed.publishLine(kLine);
        loopCpu += threadCpuSeconds() - cpu;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ++frames;
        std::this_thread::sleep_for(kFramePace); // the pace of frames, not a wait for anything
    }
    const double beside = processCpuSeconds() - cpuStart - (threadCpuSeconds() - threadStart);
    feed.stop();
    const MqttFeed::Counts c = feed.counts();
    state.counters["loop_cpu_us"] = loopCpu / frames * 1e6;
    state.counters["beside_us"] = beside / frames * 1e6;
    bench::check(state, c.unsent == 0 && c.frames == uint64_t(frames),
                 std::to_string(c.frames) + " frames sent, " + std::to_string(c.unsent) + " not");
}
BENCHMARK(BM_MqttFrame)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN();
