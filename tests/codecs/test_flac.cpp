/*
 * Checks the FLAC encoder and decoder as a pair. Source builds interleaved 32-bit tone plus noise,
 * Planar cuts it into channel-major blocks, FlacEncoder hands off a stream header and then one
 * frame per block, and ChunkSink splits each hand-off into chunks no larger than kFlacMaxChunk.
 * FlacDecoder takes the chunks in order and returns a whole frame once its bytes are complete,
 * holding partial data as pending payloads in a ring of slots. Tests compare output bit-exactly
 * against the source with its low 8 bits cleared, join a stream late, split frames, overflow the
 * ring, limit capacity, feed random payloads, refuse bad settings and count steady-state
 * allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/flac_codec.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Splits every hand-off into chunks of at most maxChunk bytes, as the RTP sender does, and
// remembers which chunk starts which hand-off.
struct ChunkSink : CodedFrameSink {
    // startsHandOff marks the chunk at offset 0 of a hand-off; samples copies that hand-off's
    // samples-per-channel count onto each of its chunks, 0 for the header.
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool startsHandOff;
        int samples;
    };
    std::vector<Chunk> chunks;
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk, int spc) override {
        EXPECT_EQ(maxChunk, kFlacMaxChunk);
        // With maxChunk m, a hand-off of 2m + 1 bytes gives chunks of m, m and 1 byte, and only
        // the first is marked.
        for (size_t off = 0; off < count; off += maxChunk) {
            const size_t n = std::min(maxChunk, count - off);
            chunks.push_back({std::vector<uint8_t>(bytes + off, bytes + off + n), off == 0, spc});
        }
    }
};

// Interleaved 32-bit audio: a 1 kHz tone with noise down to the 24th bit (noiseSteps steps of
// the 24-bit scale), different per channel, so that only a bit-exact 24-bit path reproduces it.
std::vector<int32_t> Source(int channels, int frames, int rate, uint32_t seed,
                            int noiseSteps = 4096, double level = 1.0) {
    std::mt19937 rng(seed);
    std::vector<int32_t> x(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Channel 0 sits at half and channel 1 at a quarter of full scale, each times level.
            const double s = std::sin(2 * kPi * 1000.0 * i / rate) * (c ? 0.25 : 0.5) * level;
            // The noise is counted in 24-bit steps: noiseSteps 4096 spans -2048 to 2047, each step
            // worth 256 in 32-bit terms.
            const int32_t noise = static_cast<int32_t>(rng() % noiseSteps) - noiseSteps / 2;
            // The random low byte lies below the 24th bit and is what Truncated clears again.
            x[static_cast<size_t>(i) * channels + c] = static_cast<int32_t>(s * 2147483647.0) +
                                                       noise * 256 +
                                                       static_cast<int32_t>(rng() & 0xFF);
        }
    }
    return x;
}

// Copies frames [from, from + frames) into channel-major order: with 576 stereo frames, channel 1
// starts at index 576.
std::vector<int32_t> Planar(const std::vector<int32_t>& x, int channels, size_t from, int frames) {
    std::vector<int32_t> p(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            p[static_cast<size_t>(c) * frames + i] = x[(from + i) * channels + c];
    return p;
}

EncoderConfig FlacConfig(int channels, int rate) {
    EncoderConfig c;
    c.type = kFlac;
    c.networkRate = rate;
    c.channels = channels;
    // Both settings give 1152 samples per block: 576 × 2 or 1152 × 1.
    c.frameSize = channels == 2 ? 576 : 1152;
    return c;
}

ChunkSink EncodeSource(const EncoderConfig& config, const std::vector<int32_t>& source) {
    FlacEncoder encoder;
    EXPECT_TRUE(encoder.Open(config));
    ChunkSink sink;
    const size_t frames = source.size() / config.channels;
    // Only whole blocks are encoded; trailing frames are dropped.
    for (size_t at = 0; at + config.frameSize <= frames; at += config.frameSize) {
        std::vector<int32_t> block = Planar(source, config.channels, at, config.frameSize);
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    return sink;
}

std::vector<int32_t> Truncated(const std::vector<int32_t>& x, size_t from, size_t count) {
    std::vector<int32_t> t(x.begin() + static_cast<long>(from),
                           x.begin() + static_cast<long>(from + count));
    // Clears the low 8 bits, leaving the 24-bit values the decoder is expected to return.
    for (auto& v : t) v &= ~0xFF;
    return t;
}

struct BitExactCase {
    int channels;
    int rate;
    bool fromStart;  // feed the stream header too, or join at a later frame
};

void PrintTo(const BitExactCase& c, std::ostream* os) {
    *os << (c.channels == 2 ? "Stereo" : "Mono") << c.rate
        << (c.fromStart ? "FromStart" : "Joined");
}

class FlacRoundTrip : public ::testing::TestWithParam<BitExactCase> {};

TEST_P(FlacRoundTrip, Reproduces24BitSamplesExactly) {
    const BitExactCase& p = GetParam();
    const EncoderConfig config = FlacConfig(p.channels, p.rate);
    const int blocks = 40;
    const std::vector<int32_t> source = Source(p.channels, blocks * config.frameSize, p.rate, 3);
    ChunkSink sink = EncodeSource(config, source);

    // The header comes first, without samples; then one frame per block, one block late.
    ASSERT_GE(sink.chunks.size(), 3u);
    EXPECT_EQ(std::memcmp(sink.chunks[0].bytes.data(), "fLaC", 4), 0);
    EXPECT_EQ(sink.chunks[0].samples, 0);
    size_t firstFrame = 0;
    while (sink.chunks[firstFrame].samples == 0) ++firstFrame;
    int frameStarts = 0;
    for (const auto& c : sink.chunks) {
        frameStarts += c.startsHandOff && c.samples > 0;
        ASSERT_LE(c.bytes.size(), kFlacMaxChunk);
    }
    // 40 blocks give 39 frames, since each frame comes out one block after its samples went in.
    EXPECT_EQ(frameStarts, blocks - 1);

    // Joining late: skip the header and the first five frames.
    size_t start = 0;
    int skippedFrames = 0;
    if (!p.fromStart) {
        start = firstFrame;
        // Walks from the first frame to the sixth chunk that starts a hand-off, so start lands on
        // frame 6 and 5 frames are skipped.
        for (int seen = 0; start < sink.chunks.size(); ++start) {
            if (sink.chunks[start].startsHandOff && ++seen == 6)
                break;
        }
        skippedFrames = 5;
    }
    FlacDecoder decoder;
    DecoderConfig dc;
    dc.type = kFlac;
    dc.channels = p.channels;
    dc.sampleRate = p.rate;
    ASSERT_TRUE(decoder.Open(dc, nullptr, 0));
    std::vector<int32_t> decoded, out(kMaxDecodedSamples);
    for (size_t k = start; k < sink.chunks.size(); ++k) {
        const auto& c = sink.chunks[k];
        const int n = decoder.Decode(c.bytes.data(), c.bytes.size(), out.data(), out.size());
        // 0 while a frame's chunks are still arriving, and one whole frame on its last chunk.
        ASSERT_TRUE(n == 0 || n == config.frameSize) << n;
        decoded.insert(decoded.end(), out.begin(), out.begin() + static_cast<long>(n) * p.channels);
    }
    // 40 − 1 − 5 = 34 frames when joining late, and 39 from the start.
    const size_t expectedFrames =
        static_cast<size_t>(blocks - 1 - skippedFrames) * config.frameSize;
    ASSERT_EQ(decoded.size(), expectedFrames * p.channels);
    const size_t from = static_cast<size_t>(skippedFrames) * config.frameSize * p.channels;
    // The decoded values must equal the 24-bit source, starting after the skipped frames.
    EXPECT_TRUE(decoded == Truncated(source, from, decoded.size()));
}

INSTANTIATE_TEST_SUITE_P(
    MonoStereoRates, FlacRoundTrip,
    ::testing::Values(BitExactCase{1, 48000, true}, BitExactCase{2, 48000, true},
                      BitExactCase{1, 48000, false}, BitExactCase{2, 48000, false},
                      BitExactCase{2, 44100, true}, BitExactCase{2, 96000, false}),
    ::testing::PrintToStringParamName());

// The frames of a short, quiet stereo stream, each as one byte string short enough for one
// payload.
std::vector<std::vector<uint8_t>> Frames(int blocks) {
    const EncoderConfig config = FlacConfig(2, 48000);
    const std::vector<int32_t> source = Source(2, blocks * config.frameSize, 48000, 5, 8, 1.0 / 64);
    ChunkSink sink = EncodeSource(config, source);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& c : sink.chunks) {
        // Chunks without samples, that is the stream header, are skipped.
        if (c.samples == 0)
            continue;
        // A hand-off's first chunk starts a new frame, and its later chunks are appended to it.
        if (c.startsHandOff)
            frames.emplace_back();
        frames.back().insert(frames.back().end(), c.bytes.begin(), c.bytes.end());
    }
    for (const auto& f : frames) EXPECT_LE(f.size(), kFlacMaxChunk);
    return frames;
}

// Opens a two-channel FLAC decoder with no config bytes; the returned pointer is just its
// argument.
FlacDecoder* OpenStereo(FlacDecoder& decoder) {
    DecoderConfig dc;
    dc.type = kFlac;
    dc.channels = 2;
    EXPECT_TRUE(decoder.Open(dc, nullptr, 0));
    return &decoder;
}

TEST(FlacDecoderTest, IncompleteFrameWaitsForTheRest) {
    const auto frames = Frames(4);
    ASSERT_GE(frames.size(), 2u);
    FlacDecoder decoder;
    OpenStereo(decoder);
    std::vector<int32_t> out(kMaxDecodedSamples);
    // Split points: inside the frame header, in the middle, one byte before the end.
    for (size_t cut : {size_t{3}, frames[0].size() / 2, frames[0].size() - 1}) {
        const auto& f = frames[0];
        EXPECT_EQ(decoder.Decode(f.data(), cut, out.data(), out.size()), 0) << cut;
        // The first part waits as one pending payload.
        EXPECT_EQ(decoder.PendingPayloads(), 1);
        // The rest completes the frame: 576 stereo frames and nothing left pending, so the same
        // decoder starts the next cut clean.
        EXPECT_EQ(decoder.Decode(f.data() + cut, f.size() - cut, out.data(), out.size()), 576)
            << cut;
        EXPECT_EQ(decoder.PendingPayloads(), 0);
    }
}

TEST(FlacDecoderTest, FullRingDropsTheOldestPayload) {
    const auto frames = Frames(3);
    FlacDecoder decoder;
    OpenStereo(decoder);
    std::vector<int32_t> out(kMaxDecodedSamples);
    // Bytes that never hold a frame sync.
    const std::vector<uint8_t> filler(700, 0x55);
    // Twelve filler payloads: the pending count grows by one each time up to kFlacSlots and then
    // stays there, as the oldest is dropped.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(decoder.Decode(filler.data(), filler.size(), out.data(), out.size()), 0);
        EXPECT_EQ(decoder.PendingPayloads(), std::min(i + 1, kFlacSlots));
    }
    // Behind seven stale payloads a whole frame is still found.
    EXPECT_EQ(decoder.Decode(frames[0].data(), frames[0].size(), out.data(), out.size()), 576);
    EXPECT_EQ(decoder.PendingPayloads(), 0);
    // A payload longer than a slot is cut to the slot size.
    std::vector<uint8_t> longPayload(3000, 0x55);
    // Returns 0, since the cut-down filler still holds no frame.
    EXPECT_EQ(decoder.Decode(longPayload.data(), longPayload.size(), out.data(), out.size()), 0);
}

TEST(FlacDecoderTest, CapacityLimitsTheOutput) {
    const auto frames = Frames(3);
    FlacDecoder decoder;
    OpenStereo(decoder);
    constexpr int32_t kGuard = 0x0BADF00D;
    std::vector<int32_t> out(300, kGuard);
    // 201 values hold 100 stereo frames (200 values), so slot 200 keeps its guard.
    EXPECT_EQ(decoder.Decode(frames[0].data(), frames[0].size(), out.data(), 201), 100);
    EXPECT_EQ(out[200], kGuard);
}

TEST(FlacDecoderTest, RandomPayloadsNeverCrashOrOverrun) {
    const auto frames = Frames(6);
    FlacDecoder decoder;
    OpenStereo(decoder);
    // Fixed seed for a repeatable run.
    std::mt19937 rng(23);
    constexpr int32_t kGuard = 0x13579BDF;
    // Room for 4608 stereo frames of interleaved output.
    const size_t capacity = 2 * 4608;
    std::vector<int32_t> out(capacity + 64, kGuard);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> payload;
        if (round % 3 == 0) {  // a real frame with a few bytes changed
            payload = frames[rng() % frames.size()];
            for (int j = 0; j < 3; ++j)
                payload[rng() % payload.size()] ^= static_cast<uint8_t>(rng());
        } else {
            payload.resize(rng() % 1600 + 1);
            for (auto& b : payload) b = static_cast<uint8_t>(rng());
            if (round % 3 == 1 && payload.size() > 4) {  // with a frame sync in front
                payload[0] = 0xFF;
                payload[1] = 0xF8;
            }
        }
        const int n = decoder.Decode(payload.data(), payload.size(), out.data(), capacity);
        ASSERT_GE(n, 0);
        // Output stays within capacity for the two configured channels.
        ASSERT_LE(static_cast<size_t>(n) * 2, capacity);
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
    }
}

TEST(FlacEncoderTest, UnusableSettingsLeaveTheEncoderSilent) {
    struct Case {
        int rate;
        int frameSize;
    };
    // A zero rate, a frame size of 8 and a frame size of 70000 must each be refused.
    for (const Case& c : {Case{0, 1152}, Case{48000, 8}, Case{48000, 70000}}) {
        EncoderConfig config = FlacConfig(1, c.rate);
        config.frameSize = c.frameSize;
        FlacEncoder encoder;
        EXPECT_FALSE(encoder.Open(config)) << c.rate << " " << c.frameSize;
        std::vector<int32_t> block(1152, 1 << 20);
        ChunkSink sink;
        // Encode after a refused Open must hand off nothing.
        encoder.Encode(block.data(), 1152, sink);
        EXPECT_TRUE(sink.chunks.empty());
    }
}

// Copies each hand-off into a fixed buffer the size of four chunks, so the sink itself allocates
// nothing; a larger hand-off is ignored and the previous bytes stay.
struct LastSink : CodedFrameSink {
    uint8_t bytes[4 * kFlacMaxChunk];
    size_t count = 0;
    void HandOff(const uint8_t* b, size_t n, size_t, int) override {
        if (n <= sizeof bytes) {
            std::memcpy(bytes, b, n);
            count = n;
        }
    }
};

TEST(FlacAllocationTest, SteadyStateEncodeAndDecodeAllocateNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    const EncoderConfig config = FlacConfig(2, 48000);
    const std::vector<int32_t> source = Source(2, 8 * config.frameSize, 48000, 9, 8, 1.0 / 64);
    std::vector<std::vector<int32_t>> blocks;
    for (int b = 0; b < 8; ++b)
        blocks.push_back(Planar(source, 2, static_cast<size_t>(b) * 576, 576));
    FlacEncoder encoder;
    ASSERT_TRUE(encoder.Open(config));
    FlacDecoder decoder;
    OpenStereo(decoder);
    std::vector<int32_t> out(kMaxDecodedSamples);
    LastSink sink;
    for (int i = 0; i < 8; ++i) {  // header, first frames: the decoder sets itself up
        // 1152 values make one block of 576 stereo frames.
        encoder.Encode(blocks[i % 8].data(), 1152, sink);
        decoder.Decode(sink.bytes, sink.count, out.data(), out.size());
    }
    test::AllocationCounter counter;
    int decoded = 0;
    for (int i = 0; i < 1000; ++i) {
        encoder.Encode(blocks[i % 8].data(), 1152, sink);
        decoded += decoder.Decode(sink.bytes, sink.count, out.data(), out.size());
    }
    EXPECT_EQ(counter.count(), 0u);
    // Every one of the 1000 rounds must decode exactly one 576-frame block.
    EXPECT_EQ(decoded, 1000 * 576);
}

}  // namespace
}  // namespace tavo::codecs
