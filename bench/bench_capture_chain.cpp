// The capture chain on one 48 kHz engine buffer (1152 frames, stereo device to stereo stream):
// widen, adapt channels, equaliser, hand-off, against a plain copy of the captured bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/wave_engine.h"
#include "codecs/equaliser.h"
#include "platform/message_loop.h"

namespace {

// One engine buffer; the captured data is 2 * 1152 int16 values, 4608 bytes.
constexpr int kFrames = 1152;

// Interleaved 16-bit stereo tone with the right channel the negation of the left.
std::vector<int16_t> Captured() {
    std::vector<int16_t> x(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        auto s = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
        x[2 * i] = s;
        x[2 * i + 1] = static_cast<int16_t>(-s);
    }
    return x;
}

// Stands at the hand-off end of the chain; the running sum of each block's last sample gives the
// written blocks an observable effect. WriteBlock reads block[count - 1], so count must be at
// least 1.
struct SinkWriter : tavo::audio::StreamWriter {
    int64_t sum = 0;
    void Start(const std::string&) override {}
    void WriteBlock(const int32_t* block, int count) override { sum += block[count - 1]; }
};

// The copy alone, into a buffer of kBlockBytes, which must hold the 4608 captured bytes.
void BM_Copy(benchmark::State& state) {
    std::vector<int16_t> in = Captured();
    std::vector<uint8_t> block(tavo::audio::kBlockBytes);
    for (auto _ : state) {
        std::memcpy(block.data(), in.data(), in.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Copy)->Name("CaptureChain/Baseline");

void RunChain(benchmark::State& state, bool equaliser) {
    std::vector<int16_t> in = Captured();
    std::vector<uint8_t> block(tavo::audio::kBlockBytes);
    tavo::platform::MessageLoop loop;
    SinkWriter writer;
    tavo::codecs::Equaliser eq;
    tavo::EqBandSet bands = tavo::DefaultEqBands();
    // Every band on with a gain of 30, so when enabled the equaliser filters through all bands.
    for (auto& b : bands) {
        b.on = 1;
        b.gain = 30;
    }
    eq.SetBands(bands);
    eq.SetEnabled(true);
    // Coefficients are computed only after the bands and the enabled state are set.
    eq.ComputeAllBands();
    tavo::audio::WaveEngineParts parts;
    parts.loop = &loop;
    parts.streamWriter = &writer;
    parts.equaliser = &eq;
    tavo::audio::WaveEngine engine(parts);
    tavo::audio::WaveEngineConfig cfg;
    cfg.inputChannels = 2;
    cfg.streamChannels = 2;
    // The only setting in which the two chain benchmarks differ.
    cfg.equaliserOn = equaliser;
    tavo::codecs::AudioSizes sizes;
    sizes.WAVEDATABUFFERSIZE = kFrames * 8;
    engine.SetConfig(cfg, sizes);
    engine.SetStreaming(true);
    for (auto _ : state) {
        // The block is refilled each round, so every pass sees the same captured bytes; this is
        // the same copy the baseline times.
        std::memcpy(block.data(), in.data(), in.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(
            engine.ProcessCaptureData(block.data(), static_cast<int>(in.size() * 2)));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(writer.sum);
}

void BM_ChainNoEq(benchmark::State& state) {
    RunChain(state, false);
}
BENCHMARK(BM_ChainNoEq)->Name("CaptureChain/WidenAdaptHandOff");

void BM_ChainEq(benchmark::State& state) {
    RunChain(state, true);
}
BENCHMARK(BM_ChainEq)->Name("CaptureChain/WidenAdaptEqHandOff");

}  // namespace
