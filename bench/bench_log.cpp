// A message above the configured level must cost no more than the level test itself: compare
// a filtered-out LogAt with the bare level test (the baseline) in the same run.
#include <benchmark/benchmark.h>

#include "core/log.h"

namespace {

void BM_BaselineLevelTest(benchmark::State& state) {
    tavo::LogConfig::SetLevel(1);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tavo::LogConfig::Enabled(3) ? ++i : i);
}
BENCHMARK(BM_BaselineLevelTest)->Name("Log/Baseline");

void BM_LogFilteredOut(benchmark::State& state) {
    tavo::LogConfig::SetLevel(1);
    int i = 0;
    for (auto _ : state) tavo::LogAt(3, "rtp.seq=%d", ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LogFilteredOut)->Name("Log/FilteredOut");

}  // namespace
