// G.722 per second of 48 kHz audio: our encoder and decoder (decimation, coding, widening)
// against the bare library coder on the same tone already at 16 kHz (the baseline); the
// decimation alone shows how much of the difference is the filter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}

#include "codecs/decimator.h"
#include "codecs/g722.h"

namespace {

using namespace tavo::codecs;

constexpr int kFrame = 960;            // 20 ms at 48 kHz
// 50 frames of 960 samples make exactly 48000 samples, one second.
constexpr int kFramesPerSecond = 50;

// Mono tone with the 16-bit value in the top half of each 32-bit sample.
std::vector<int32_t> Tone48k() {
    std::vector<int32_t> x(kFrame * kFramesPerSecond);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int32_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0))
               << 16;
    return x;
}

// Keeps only the pointer and size of the latest frame; BM_EncodeDecode decodes it right after each
// Encode, before the next hand-off.
class DiscardSink : public CodedFrameSink {
public:
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        last = bytes;
        size = count;
    }
    const uint8_t* last = nullptr;
    size_t size = 0;
};

void BM_BareLibrary(benchmark::State& state) {
    std::vector<int32_t> in = Tone48k();
    std::vector<int16_t> pcm16(in.size() / 3);
    // Every third sample, with no filter, gives 16000 samples at 16 kHz; the shift undoes the <<
    // 16 of Tone48k.
    for (size_t i = 0; i < pcm16.size(); ++i) pcm16[i] = static_cast<int16_t>(in[3 * i] >> 16);
    g722_encode_state_t* enc = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, 0);
    // At 64 kbit/s G.722 codes two 16 kHz samples into one byte, so the 320 samples of a frame
    // give 160 bytes.
    std::vector<uint8_t> bytes(kFrame / 6);
    std::vector<int16_t> out(kFrame / 3);
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerSecond; ++f) {
            // Each 20 ms frame is 320 samples at 16 kHz; the returned byte count is exactly what
            // the decoder is given.
            int n = g722_encode(enc, bytes.data(), pcm16.data() + f * (kFrame / 3), kFrame / 3);
            g722_decode(dec, out.data(), bytes.data(), n);
            benchmark::DoNotOptimize(out.data());
        }
    }
    g722_encode_free(enc);
    g722_decode_free(dec);
}
BENCHMARK(BM_BareLibrary)->Name("G722/Baseline");

void BM_EncodeDecode(benchmark::State& state) {
    std::vector<int32_t> in = Tone48k();
    G722Encoder encoder;
    G722Decoder decoder;
    EncoderConfig config;
    config.type = kG722;
    config.frameSize = kFrame;
    encoder.Open(config);
    // The decoder is opened with a default-constructed config.
    decoder.Open(DecoderConfig{}, nullptr, 0);
    std::vector<int32_t> out(kFrame / 3);
    DiscardSink sink;
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerSecond; ++f) {
            encoder.Encode(in.data() + f * kFrame, kFrame, sink);
            decoder.Decode(sink.last, sink.size, out.data(), out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_EncodeDecode)->Name("G722/EncodeDecode");

void BM_DecimationOnly(benchmark::State& state) {
    std::vector<int32_t> in = Tone48k();
    // Turns 960 samples at 48 kHz into 320 at 16 kHz per frame, with no coding.
    Decimator48To16k decimator;
    std::vector<int16_t> out(kFrame / 3);
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerSecond; ++f) {
            decimator.Process(in.data() + f * kFrame, kFrame, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_DecimationOnly)->Name("G722/DecimationOnly");

}  // namespace
