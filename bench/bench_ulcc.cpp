// ULCC stereo at 48 kHz: one second of audio coded and decoded again, against copying the same
// samples once (the baseline). The "x_realtime" counter is seconds of audio per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "codecs/ulcc_adapter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;                   // samples per channel per call, as the pipeline
// 48000 / 512 = 93 whole frames, plus one: 94 × 512 = 48128 samples per channel, about 1.0027 s.
constexpr int kFrames = kRate / kFrame + 1;   // a little over one second

// Planar per frame: each block of 1024 samples holds 512 left samples, then 512 right ones, the
// layout Encode receives as kFrame * 2 samples.
std::vector<int32_t> OneSecondStereo() {
    std::vector<int32_t> s(static_cast<size_t>(kFrames) * kFrame * 2);
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kFrame; ++i) {
            const double t = static_cast<double>(f * kFrame + i) / kRate;
            // v peaks at no more than 0.7, so the left channel at full scale and the inverted
            // right one at half scale both stay inside int32.
            const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 6300 * t);
            s[(f * 2) * kFrame + i] = static_cast<int32_t>(v * 2147483647.0);
            s[(f * 2 + 1) * kFrame + i] = static_cast<int32_t>(-v * 1073741823.0);
        }
    return s;
}

// Every coded frame the encoder hands off is decoded at once, so one pass times coding and
// decoding together; decoded sums what Decode returns, and the two unnamed HandOff arguments are
// ignored.
class DecodingSink : public tavo::codecs::CodedFrameSink {
public:
    explicit DecodingSink(tavo::codecs::Decoder& decoder)
        : decoder_(decoder), out_(tavo::codecs::kMaxDecodedSamples) {}
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        decoded += decoder_.Decode(bytes, count, out_.data(), out_.size());
    }
    int64_t decoded = 0;

private:
    tavo::codecs::Decoder& decoder_;
    std::vector<int32_t> out_;
};

// Each iteration copies 94 × 512 × 2 = 96256 samples (385024 bytes), the same input the codec
// benchmark codes.
void BM_CopyBaseline(benchmark::State& state) {
    const auto in = OneSecondStereo();
    std::vector<int32_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(int32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBaseline)->Name("Ulcc/Baseline");

void BM_StereoEncodeDecode(benchmark::State& state) {
    using namespace tavo::codecs;
    const auto in = OneSecondStereo();
    UlccEncoder encoder(kUlcc);
    EncoderConfig config;
    config.type = kUlcc;
    config.channels = 2;
    config.frameSize = kFrame;
    encoder.Open(config);
    UlccDecoder decoder(kUlcc);
    DecoderConfig dconfig;
    dconfig.type = kUlcc;
    dconfig.channels = 2;
    decoder.Open(dconfig, nullptr, 0);
    DecodingSink sink(decoder);
    // Encoder and decoder are opened once and not reopened between iterations; one iteration
    // encodes all 94 frames in order.
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            encoder.Encode(in.data() + static_cast<size_t>(f) * kFrame * 2, kFrame * 2, sink);
        benchmark::DoNotOptimize(sink.decoded);
    }
    // 48128 / 48000 ≈ 1.0027 s per iteration, so x_realtime runs slightly above the iteration
    // rate.
    const double audioSeconds = static_cast<double>(kFrames) * kFrame / kRate;
    state.counters["x_realtime"] = benchmark::Counter(
        audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StereoEncodeDecode)->Name("Ulcc/StereoEncodeDecode");

}  // namespace
