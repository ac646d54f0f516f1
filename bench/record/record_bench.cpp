// The recording key's cost. BM_AddFramePair: the frame loop's share, handing one depth and
// one colour frame to the recorder (a copy into a free slot, which the writer thread then
// writes to a folder on disk). BM_CopyFramePair:
// a plain copy of the same bytes, the least that share can be. BM_WriteFramePair: the writer's
// own work for one pair, encoding and writing both files, which bounds the pairs a second a
// disk as fast as this one takes. Each checks the recording it made reads back.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_timed.h"
#include "recording.h"
#include "streamRecorder.h"
#include "temp_dir.h"

namespace {

struct Frames {
    std::vector<std::uint16_t> depth = std::vector<std::uint16_t>(recording::kPixels);
    std::vector<std::uint8_t> colour = std::vector<std::uint8_t>(recording::kColourBytes);
    Frames() {
        for (std::size_t i = 0; i < depth.size(); ++i)
            depth[i] = static_cast<std::uint16_t>(500 + i % 3000);
        for (std::size_t i = 0; i < colour.size(); ++i)
            colour[i] = static_cast<std::uint8_t>(i * 31);
    }
};

// The recording in dir holds `pairs` frames of each stream, the first of them these frames.
bool readsBack(const std::string& dir, std::uint64_t pairs, const Frames& frames,
               std::string& why) {
    recording::Reader reader;
    if (!reader.open(dir, why)) return false;
    if (reader.frames().size() != 2 * pairs) {
        why = std::to_string(reader.frames().size()) + " frames listed, " +
              std::to_string(2 * pairs) + " written";
        return false;
    }
    if (pairs == 0) return true;
    std::vector<std::uint16_t> mm;
    std::vector<std::uint8_t> rgb;
    if (!reader.readDepth(reader.frames()[0], mm, why) ||
        !reader.readColour(reader.frames()[1], rgb, why))
        return false;
    if (mm != frames.depth || rgb != frames.colour) {
        why = "the first frames read back differ";
        return false;
    }
    return true;
}

void BM_AddFramePair(benchmark::State& state) {
    const Frames frames;
    TempDir tmp;
    const std::string dir = (tmp.path() / "rec").string();
    std::string error;
    auto recorder = StreamRecorder::create(dir, recording::DeviceInfo{}, error);
    if (!bench::check(state, recorder != nullptr, error)) return;
    double time = 0;
    std::uint64_t added = 0;
    for (auto _ : state) {
        bench::timed(state, [&] {
            recorder->addDepth(time, frames.depth.data());
            recorder->addColour(time, frames.colour.data());
        });
        time += 0.05;
        ++added;
        // As in the frame loop, where a pass takes 50 ms: the writer is through before the
        // next pair, so each pair finds its slots free and is copied.
        for (;;) {
            const StreamRecorder::Summary s = recorder->summary();
            if (s.depthFrames + s.colourFrames + s.dropped >= 2 * added || !s.error.empty()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    recorder->finish();
    recorder->wait();
    const StreamRecorder::Summary s = recorder->summary();
    bench::check(state, s.error.empty(), s.error) &&
        bench::check(state, s.dropped == 0 && s.depthFrames == added && s.colourFrames == added,
                     "frames dropped although the writer kept up") &&
        bench::check(state, readsBack(dir, added, frames, error), error);
}

void BM_CopyFramePair(benchmark::State& state) {
    const Frames frames;
    std::vector<std::uint8_t> slotA(recording::kColourBytes), slotB(recording::kColourBytes);
    for (auto _ : state) {
        std::memcpy(slotA.data(), frames.depth.data(), recording::kDepthBytes);
        std::memcpy(slotB.data(), frames.colour.data(), recording::kColourBytes);
        benchmark::ClobberMemory();
    }
    bench::check(state,
                 std::memcmp(slotA.data(), frames.depth.data(), recording::kDepthBytes) == 0 &&
                     std::memcmp(slotB.data(), frames.colour.data(), recording::kColourBytes) == 0,
                 "the copy differs");
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) *
        static_cast<std::int64_t>(recording::kDepthBytes + recording::kColourBytes));
}

void BM_WriteFramePair(benchmark::State& state) {
    const Frames frames;
    TempDir tmp;
    const std::string dir = (tmp.path() / "rec").string();
    recording::Writer writer;
    std::string error;
    if (!bench::check(state, writer.open(dir, recording::DeviceInfo{}, error), error)) return;
    double time = 0;
    for (auto _ : state) {
        if (!bench::check(state,
                          writer.writeDepth(time, frames.depth.data(), error) &&
                              writer.writeColour(time, frames.colour.data(), error),
                          error))
            break;
        time += 0.05;
    }
    bench::check(state, readsBack(dir, writer.depthCount(), frames, error), error);
}

// Each iteration puts 1.5 MB on disk: a fixed count keeps a run within a few hundred MB.
BENCHMARK(BM_AddFramePair)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFramePair)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFramePair)->Iterations(100)->Unit(benchmark::kMicrosecond);

} // namespace

KF_BENCHMARK_MAIN()
