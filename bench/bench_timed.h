#pragma once
// The manual-time iteration most benchmarks here use: only the work under test is timed, not
// the frame handed in before it nor the checks after it (their benchmarks UseManualTime()).
#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Runs work once and makes its wall time the iteration's time.
template <typename Work> void timed(benchmark::State& state, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
}

} // namespace bench
