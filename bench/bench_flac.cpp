// One second of 48 kHz stereo 24-bit audio through FLAC (verify on, 576-sample blocks): the
// adapters against libFLAC's encoder and decoder driven directly with the same samples.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/flac_codec.h"

namespace {

using namespace tavo::codecs;

constexpr int kBlock = 576;
// 48000 / 576 = 83 blocks, so 47808 samples per channel.
constexpr int kBlocks = 48000 / kBlock;

// Planar per block: 576 left samples, then 576 right.
std::vector<int32_t> PlanarSecond() {
    std::vector<int32_t> x(2 * kBlocks * kBlock);
    uint32_t r = 1;
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < kBlock; ++i) {
            const double s = std::sin(2 * 3.14159265358979 * 1000.0 * (b * kBlock + i) / 48000.0);
            // A linear congruential generator; r >> 20 keeps 12 bits (0 to 4095), so noise runs
            // from -2048 to 2047 and adds up to about ±524288 after * 256, so the signal is not a
            // pure tone.
            r = r * 1664525u + 1013904223u;
            const int32_t noise = static_cast<int32_t>(r >> 20) - 2048;
            x[b * 2 * kBlock + i] = static_cast<int32_t>(s * 1.0e9) + noise * 256;
            x[b * 2 * kBlock + kBlock + i] = static_cast<int32_t>(s * 5.0e8) + noise * 256;
        }
    return x;
}

// The bare library: bytes written by the encoder are read back by the decoder right away.
struct Loop {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
    size_t fill = 0, pos = 0;
    std::vector<int32_t> out = std::vector<int32_t>(2 * 4608);
};

FLAC__StreamEncoderWriteStatus LoopWrite(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n,
                                         uint32_t, uint32_t, void* d) {
    Loop& l = *static_cast<Loop*>(d);
    // Bytes are stored only if they fit in the 64 KiB buffer; the status is OK either way.
    if (l.fill + n <= l.bytes.size()) {
        std::memcpy(l.bytes.data() + l.fill, b, n);
        l.fill += n;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamDecoderReadStatus LoopRead(const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n,
                                       void* d) {
    Loop& l = *static_cast<Loop*>(d);
    *n = std::min(*n, l.fill - l.pos);
    if (*n == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(b, l.bytes.data() + l.pos, *n);
    l.pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus LoopOut(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                       const FLAC__int32* const buf[], void* d) {
    Loop& l = *static_cast<Loop*>(d);
    // Interleaves the decoded frame and shifts each 24-bit sample back to the 32-bit scale,
    // stopping at 4608 frames, the room in out.
    for (uint32_t i = 0; i < f->header.blocksize && i < 4608; ++i) {
        l.out[2 * i] = buf[0][i] << 8;
        l.out[2 * i + 1] = buf[1][i] << 8;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void LoopError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void BM_FlacBaseline(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    std::vector<int32_t> shifted(planar.size());
    // The library is set to 24 bits, so samples are shifted down by 8: 1e9 >> 8 is about 3906250,
    // inside the 24-bit range of ±8388608.
    for (size_t i = 0; i < planar.size(); ++i) shifted[i] = planar[i] >> 8;
    Loop loop;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_verify(enc, true);
    FLAC__stream_encoder_set_channels(enc, 2);
    FLAC__stream_encoder_set_bits_per_sample(enc, 24);
    FLAC__stream_encoder_set_sample_rate(enc, 48000);
    FLAC__stream_encoder_set_blocksize(enc, kBlock);
    FLAC__stream_encoder_init_stream(enc, LoopWrite, nullptr, nullptr, nullptr, &loop);
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(dec, LoopRead, nullptr, nullptr, nullptr, nullptr, LoopOut,
                                     nullptr, LoopError, &loop);
    // Init wrote the stream header through LoopWrite; discarding it means the timed blocks start
    // from an empty buffer.
    loop.fill = loop.pos = 0;  // the header is not part of the steady state
    FLAC__stream_decoder_flush(dec);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            const FLAC__int32* ch[2] = {shifted.data() + b * 2 * kBlock,
                                        shifted.data() + b * 2 * kBlock + kBlock};
            // The buffer is reset per block, so the decoder only ever sees the bytes this call
            // produced.
            loop.fill = loop.pos = 0;
            FLAC__stream_encoder_process(enc, ch, kBlock);
            // A process call need not emit a frame each time; when it wrote nothing the decoder is
            // skipped.
            if (loop.fill > 0) {
                // Flush resets the decoder so it searches for a frame in the fresh bytes;
                // process_single then decodes one frame into loop.out.
                FLAC__stream_decoder_flush(dec);
                FLAC__stream_decoder_process_single(dec);
            }
            benchmark::DoNotOptimize(loop.out.data());
        }
    }
    FLAC__stream_encoder_delete(enc);
    FLAC__stream_decoder_delete(dec);
}
BENCHMARK(BM_FlacBaseline)->Name("Flac/Baseline")->Unit(benchmark::kMillisecond);

// Splits each handed-off frame into pieces of at most maxChunk bytes and decodes them in order;
// maxChunk must be non-zero or the loop never advances.
struct ForwardSink : CodedFrameSink {
    FlacDecoder* decoder;
    std::vector<int32_t> out = std::vector<int32_t>(kMaxDecodedSamples);
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk, int) override {
        for (size_t off = 0; off < count; off += maxChunk)
            benchmark::DoNotOptimize(decoder->Decode(bytes + off, std::min(maxChunk, count - off),
                                                     out.data(), out.size()));
    }
};

// The adapters take the 32-bit planar blocks as they are, 2 * 576 values per Encode call, and the
// sink decodes each frame inside that call.
void BM_FlacAdapters(benchmark::State& state) {
    const std::vector<int32_t> planar = PlanarSecond();
    EncoderConfig config;
    config.type = kFlac;
    config.channels = 2;
    config.frameSize = kBlock;
    FlacEncoder encoder;
    encoder.Open(config);
    DecoderConfig dc;
    dc.type = kFlac;
    dc.channels = 2;
    FlacDecoder decoder;
    decoder.Open(dc, nullptr, 0);
    ForwardSink sink;
    sink.decoder = &decoder;
    for (auto _ : state)
        for (int b = 0; b < kBlocks; ++b)
            encoder.Encode(planar.data() + b * 2 * kBlock, 2 * kBlock, sink);
}
BENCHMARK(BM_FlacAdapters)->Name("Flac/Adapters")->Unit(benchmark::kMillisecond);

}  // namespace
