// One second of 48 kHz stereo audio coded and decoded with Opus: the adapters against the bare
// libopus calls on the same samples.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "codecs/opus_codec.h"

namespace {

using namespace tavo::codecs;

constexpr int kFrame = 960;
// 48000 / 960 = 50 frames of 20 ms, exactly one second.
constexpr int kFrames = 48000 / kFrame;

// Planar per 960-sample frame, 2 * 48000 values, each 16-bit value in the top half of its word.
std::vector<int32_t> PlanarSecond() {
    std::vector<int32_t> x(2 * 48000);
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kFrame; ++i) {
            const double s = std::sin(2 * 3.14159265358979 * 1000.0 * (f * kFrame + i) / 48000.0);
            x[f * 2 * kFrame + i] = static_cast<int32_t>(s * 16000) * 65536;
            x[f * 2 * kFrame + kFrame + i] = static_cast<int32_t>(s * 8000) * 65536;
        }
    return x;
}

void BM_OpusBaseline(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    // The library's input, interleaved 16-bit and built before timing; >> 16 recovers the 16-bit
    // values exactly.
    std::vector<int16_t> pcm(2 * 48000);
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kFrame; ++i) {
            pcm[(f * kFrame + i) * 2] = static_cast<int16_t>(planar[f * 2 * kFrame + i] >> 16);
            pcm[(f * kFrame + i) * 2 + 1] =
                static_cast<int16_t>(planar[f * 2 * kFrame + kFrame + i] >> 16);
        }
    int err = 0;
    // Audio application at 128 kbit/s, the rate the adapter run asks for through bitrate index 10.
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    // Output buffer of 1276 bytes, also passed as the packet size limit.
    std::vector<uint8_t> packet(1276);
    std::vector<int16_t> out(2 * kOpusMaxFrameSamples);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const int n =
                opus_encode(enc, pcm.data() + f * 2 * kFrame, kFrame, packet.data(), 1276);
            // Each packet is decoded at once into room for kOpusMaxFrameSamples per channel; the
            // returned count is kept from being optimised away.
            benchmark::DoNotOptimize(
                opus_decode(dec, packet.data(), n, out.data(), kOpusMaxFrameSamples, 0));
        }
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusBaseline)->Name("Opus/Baseline")->Unit(benchmark::kMillisecond);

// Decodes every coded frame inside the encoder's hand-off; count must be at least 1 for the byte
// skip.
struct ForwardSink : CodedFrameSink {
    OpusDecoderAdapter* decoder;
    std::vector<int32_t> out = std::vector<int32_t>(kMaxDecodedSamples);
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        // The receiving side drops the leading bit-rate byte of RTP kinds.
        benchmark::DoNotOptimize(decoder->Decode(bytes + 1, count - 1, out.data(), out.size()));
    }
};

void BM_OpusAdapters(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    EncoderConfig config;
    config.type = kOpusAudio;
    config.channels = 2;
    config.bitrateIndex = 10;  // 128 kbit/s
    config.frameSize = kFrame;
    // Protocol 32, the kind whose frames carry the leading bit-rate byte that the sink drops.
    config.protocol = 32;
    OpusEncoderAdapter encoder;
    encoder.Open(config);
    DecoderConfig dc;
    dc.channels = 2;
    OpusDecoderAdapter decoder;
    decoder.Open(dc, nullptr, 0);
    ForwardSink sink;
    sink.decoder = &decoder;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f)
            encoder.Encode(planar.data() + f * 2 * kFrame, 2 * kFrame, sink);
}
BENCHMARK(BM_OpusAdapters)->Name("Opus/Adapters")->Unit(benchmark::kMillisecond);

}  // namespace
