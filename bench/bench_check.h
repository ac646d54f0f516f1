#pragma once
// Every benchmark ends by checking its result the way a regression test would, so a fast
// wrong answer cannot pass for a speed-up. A failed check reports the benchmark as an error
// with its message, and the program then exits with status 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench {

inline bool& checkFailed() {
    static bool failed = false;
    return failed;
}

// Fails the benchmark with the message unless ok; returns ok.
inline bool check(benchmark::State& state, bool ok, const std::string& message) {
    if (!ok) {
        state.SkipWithError(message.c_str());
        checkFailed() = true;
    }
    return ok;
}

// Runs the benchmarks the command line selects; 1 when any of them failed its check.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (checkFailed()) std::fprintf(stderr, "%s: a benchmark failed its result check\n", argv[0]);
    return checkFailed() ? 1 : 0;
}

} // namespace bench

#define KF_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char** argv) {                                                              \
        return bench::runBenchmarks(argc, argv);                                                   \
    }
