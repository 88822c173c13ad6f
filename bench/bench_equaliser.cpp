// Input processing of one 48 kHz stereo engine buffer (1152 frames) against a plain copy of the
// same buffer (the baseline).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "codecs/equaliser.h"

namespace {

constexpr int kFrames = 1152;

// Interleaved stereo 32-bit tone with the right channel negated; an amplitude of 4e8 stays well
// inside int32_t.
std::vector<int32_t> StereoTone() {
    std::vector<int32_t> x(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        int32_t s = static_cast<int32_t>(4e8 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
        x[2 * i] = s;
        x[2 * i + 1] = -s;
    }
    return x;
}

void BM_Copy(benchmark::State& state) {
    std::vector<int32_t> in = StereoTone();
    std::vector<int32_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(int32_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Copy)->Name("Equaliser/Baseline");

void BM_Process(benchmark::State& state) {
    std::vector<int32_t> in = StereoTone();
    std::vector<int32_t> block(in.size());
    tavo::codecs::Equaliser eq;
    tavo::EqBandSet bands = tavo::DefaultEqBands();
    // All bands on at gain 30, so Process runs every band.
    for (auto& b : bands) {
        b.on = 1;
        b.gain = 30;
    }
    eq.SetBands(bands);
    eq.SetEnabled(true);
    eq.ComputeAllBands();
    for (auto _ : state) {
        // Process works in place, so the input is restored each round; this copy is all the
        // baseline times, leaving the difference as the cost of Process.
        std::memcpy(block.data(), in.data(), in.size() * sizeof(int32_t));
        // The count covers all values of both channels, 2304, with 2 as the channel count.
        eq.Process(block.data(), static_cast<int>(block.size()), 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_Process)->Name("Equaliser/ProcessBlock");

}  // namespace
