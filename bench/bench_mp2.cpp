// One second of 48 kHz stereo audio coded and decoded as MP2 at 192 kbit/s: the adapters
// against libtwolame and libmad called directly on the same samples.
#include <benchmark/benchmark.h>
#include <mad.h>
#include <twolame.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/mp2_codec.h"

namespace {

using namespace tavo::codecs;

constexpr int kFrames = 48000 / kMp2FrameSamples;  // 41 frames, 0.98 s

// Planar per frame: 1152 left samples then 1152 right, each 16-bit value in the top half of its
// word and the right channel at half amplitude.
std::vector<int32_t> PlanarSecond() {
    std::vector<int32_t> x(2 * kFrames * kMp2FrameSamples);
    for (int f = 0; f < kFrames; ++f)
        for (int i = 0; i < kMp2FrameSamples; ++i) {
            const double s =
                std::sin(2 * 3.14159265358979 * 1000.0 * (f * kMp2FrameSamples + i) / 48000.0);
            x[f * 2 * kMp2FrameSamples + i] = static_cast<int32_t>(s * 16000) * 65536;
            x[f * 2 * kMp2FrameSamples + kMp2FrameSamples + i] =
                static_cast<int32_t>(s * 8000) * 65536;
        }
    return x;
}

// Converts libmad fixed point to 16 bits: adds half of the lowest kept bit to round, clips to just
// under ±1.0, then shifts away the extra fraction bits; with 28 fraction bits, 1.0 clips to 2^28 -
// 1 and shifts to 32767.
int16_t Scale(mad_fixed_t s) {
    s += 1L << (MAD_F_FRACBITS - 16);
    s = s >= MAD_F_ONE ? MAD_F_ONE - 1 : s < -MAD_F_ONE ? -MAD_F_ONE : s;
    return static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
}

void BM_Mp2Baseline(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    std::vector<short> pcm(planar.size());
    for (size_t i = 0; i < planar.size(); ++i)
        pcm[i] = static_cast<short>((planar[i] + 0x8000) >> 16);
    // Encoder setup: stereo, 48 kHz in and out, 192 kbit/s; init_params applies the settings.
    twolame_options* opts = twolame_init();
    twolame_set_mode(opts, TWOLAME_STEREO);
    twolame_set_num_channels(opts, 2);
    twolame_set_in_samplerate(opts, 48000);
    twolame_set_out_samplerate(opts, 48000);
    twolame_set_bitrate(opts, 192);
    twolame_init_params(opts);
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    // Room for the coded frame plus MAD_BUFFER_GUARD bytes, which libmad needs after the data to
    // decode the last frame in a buffer.
    std::vector<uint8_t> coded(8192 + MAD_BUFFER_GUARD);
    std::vector<int16_t> out(2 * kMp2FrameSamples);
    long synthesised = 0;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const short* l = pcm.data() + f * 2 * kMp2FrameSamples;
            // Takes left and right pointers separately, here the two halves of the planar frame; n
            // is the number of coded bytes.
            const int n = twolame_encode_buffer(opts, l, l + kMp2FrameSamples, kMp2FrameSamples,
                                                coded.data(), 8192);
            // The guard bytes after the frame are zeroed before the buffer goes to libmad.
            std::memset(coded.data() + n, 0, MAD_BUFFER_GUARD);
            mad_stream_buffer(&stream, coded.data(), n + MAD_BUFFER_GUARD);
            // Only frames that decode are synthesised and counted, so the counter shows how many
            // of the 41 frames per run reach PCM.
            if (mad_frame_decode(&frame, &stream) == 0) {
                mad_synth_frame(&synth, &frame);
                ++synthesised;
                // Interleaves the two synthesised channels as 16-bit samples.
                for (int i = 0; i < synth.pcm.length; ++i) {
                    out[2 * i] = Scale(synth.pcm.samples[0][i]);
                    out[2 * i + 1] = Scale(synth.pcm.samples[1][i]);
                }
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Synthesised frames per iteration.
    state.counters["synthesised"] =
        static_cast<double>(synthesised) / static_cast<double>(state.iterations());
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    twolame_close(&opts);
}
BENCHMARK(BM_Mp2Baseline)->Name("Mp2/Baseline")->Unit(benchmark::kMillisecond);

// Decodes each coded frame inside the encoder's hand-off.
struct ForwardSink : CodedFrameSink {
    Mp2Decoder* decoder;
    std::vector<int32_t> out = std::vector<int32_t>(kMaxDecodedSamples);
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        benchmark::DoNotOptimize(decoder->Decode(bytes, count, out.data(), out.size()));
    }
};

void BM_Mp2Adapters(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    EncoderConfig config;
    config.type = kMp2;
    config.channels = 2;
    // Both the table index and the bit rate in bit/s are set; the decoder gets the same 192000.
    config.bitrateIndex = 9;
    config.bitrate = 192000;
    Mp2Encoder encoder;
    encoder.Open(config);
    DecoderConfig dc;
    dc.channels = 2;
    dc.mp2Bitrate = 192000;
    Mp2Decoder decoder;
    decoder.Open(dc, nullptr, 0);
    ForwardSink sink;
    sink.decoder = &decoder;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f)
            encoder.Encode(planar.data() + f * 2 * kMp2FrameSamples, 2 * kMp2FrameSamples, sink);
}
BENCHMARK(BM_Mp2Adapters)->Name("Mp2/Adapters")->Unit(benchmark::kMillisecond);

}  // namespace
