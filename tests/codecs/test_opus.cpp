/*
 * Exercises the Opus encoder and decoder adapters. The tests cover a tone round trip for each
 * application type, channel count and protocol kind, and the leading bitrate byte that RTP-like
 * kinds put in front of each packet. They also check the splitting of a long block into frames,
 * how the decoder picks its channel count and rate, bounded output on damaged input, and
 * steady-state work with no allocations. Encoders take planar int32 blocks, with the audio in the
 * upper bits, and hand each coded packet to a CodedFrameSink. Decoders return frames per channel
 * and write interleaved samples into a buffer whose capacity is counted in samples.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/opus_codec.h"
#include "support/alloc_counter.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps every hand-off as one packet.
struct PacketSink : CodedFrameSink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> samples;
    // Expects each packet to arrive as one chunk, with maxChunk equal to count. It records the
    // bytes and the samples-per-channel figure that came with them.
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk, int spc) override {
        EXPECT_EQ(maxChunk, count);
        packets.emplace_back(bytes, bytes + count);
        samples.push_back(spc);
    }
};

// A planar block of `frames` samples per channel: a 1 kHz tone at 48 kHz, the right channel at
// half the left amplitude so that a channel mix-up shows.
std::vector<int32_t> ToneBlock(int channels, int frames, int64_t& phase) {
    // Planar layout: left samples sit at [0, frames) and right samples at [frames, 2*frames).
    // phase advances by frames on every call, so successive blocks continue one unbroken tone. The
    // peaks are 16000 and 8000 on the 16-bit scale, moved into the upper half by the factor 65536.
    std::vector<int32_t> block(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i, ++phase) {
        const double s = std::sin(2 * kPi * 1000.0 * static_cast<double>(phase) / 48000.0);
        block[i] = static_cast<int32_t>(std::lround(s * 16000.0)) * 65536;
        if (channels == 2)
            block[frames + i] = static_cast<int32_t>(std::lround(s * 8000.0)) * 65536;
    }
    return block;
}

using test::ToneMeasure;

// The frame size depends on the type: 240, 480 or 960 samples, which is 5, 10 or 20 ms at 48 kHz.
// The default bitrate index 6 is the one the bitrate-byte test expects to mean 64 kbit/s.
EncoderConfig OpusConfig(int type, int channels, int protocol, int bitrateIndex = 6) {
    EncoderConfig c;
    c.type = type;
    c.networkRate = 48000;
    c.bitrateIndex = bitrateIndex;
    c.bitrate = OpusBitrateForIndex(bitrateIndex);
    c.channels = channels;
    c.frameSize = type == kOpusLowDelay ? 240 : type == kOpusVoice ? 480 : 960;
    c.protocol = protocol;
    return c;
}

struct RoundTripCase {
    int type;
    int channels;
    int protocol;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    // Yields names such as "OpusVoiceMono_kind34". PrintToStringParamName turns these into the
    // test names.
    const char* name = c.type == kOpusLowDelay ? "OpusLowDelay"
                       : c.type == kOpusVoice  ? "OpusVoice"
                                               : "OpusAudio";
    *os << name << (c.channels == 2 ? "Stereo" : "Mono") << "_kind" << c.protocol;
}

class OpusRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(OpusRoundTrip, ToneKeepsFrequencyAndLevelPerChannel) {
    const RoundTripCase& p = GetParam();
    OpusEncoderAdapter encoder;
    const EncoderConfig config = OpusConfig(p.type, p.channels, p.protocol);
    ASSERT_TRUE(encoder.Open(config));
    PacketSink sink;
    int64_t phase = 0;
    // Feeds one second of audio, 48000 samples per channel. For example, the low-delay type takes
    // 200 blocks of 240, and each block must give exactly one packet.
    for (int sent = 0; sent < 48000; sent += config.frameSize) {
        std::vector<int32_t> block = ToneBlock(p.channels, config.frameSize, phase);
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    ASSERT_EQ(sink.packets.size(), 48000u / config.frameSize);

    // RTP-like kinds put one bitrate byte in front of the packet, so both Open and Decode start
    // past it.
    const size_t skip = IsRtpLikeKind(p.protocol) ? 1 : 0;
    OpusDecoderAdapter decoder;
    DecoderConfig dc;
    dc.type = p.type;
    dc.channels = p.channels;
    dc.protocol = p.protocol;
    ASSERT_TRUE(decoder.Open(dc, sink.packets[0].data() + skip, sink.packets[0].size() - skip));
    ASSERT_EQ(decoder.Channels(), p.channels);
    std::vector<int32_t> decoded;
    std::vector<int32_t> out(kMaxDecodedSamples);
    for (size_t k = 0; k < sink.packets.size(); ++k) {
        EXPECT_EQ(sink.samples[k], config.frameSize);
        const auto& pkt = sink.packets[k];
        const int n = decoder.Decode(pkt.data() + skip, pkt.size() - skip, out.data(), out.size());
        ASSERT_EQ(n, config.frameSize);
        // Keeps only the n frames just decoded, which is n * channels interleaved samples.
        decoded.insert(decoded.end(), out.begin(), out.begin() + n * p.channels);
    }
    // A sine of peak A has an RMS of A/√2, which gives about 11314 for the left channel and 5657
    // for the right.
    const double expectedRms[2] = {16000 / std::sqrt(2.0), 8000 / std::sqrt(2.0)};
    for (int ch = 0; ch < p.channels; ++ch) {
        const ToneMeasure m = test::MeasureTone(decoded, p.channels, ch, 48000, 4800);
        EXPECT_NEAR(m.frequency, 1000.0, 2.0) << "channel " << ch;
        // The level must stay within ±1 dB of its expected RMS and the frequency within 2 Hz of 1
        // kHz, for each channel on its own. Halving the right channel makes a swap or mix of the
        // channels fail this check.
        EXPECT_NEAR(20 * std::log10(m.rms / expectedRms[ch]), 0.0, 1.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllApplications, OpusRoundTrip,
    ::testing::Values(RoundTripCase{kOpusLowDelay, 1, 32}, RoundTripCase{kOpusLowDelay, 2, 0},
                      RoundTripCase{kOpusVoice, 1, 34}, RoundTripCase{kOpusVoice, 2, 38},
                      RoundTripCase{kOpusAudio, 1, 0}, RoundTripCase{kOpusAudio, 2, 32}),
    ::testing::PrintToStringParamName());

// For RTP-like kinds, the first byte is the bitrate divided by 4000, and the rest must match, byte
// for byte, the packet that a freshly opened kind-34 encoder makes from the same block. The check
// relies on two new encoders with equal settings producing identical output.
TEST(OpusEncoderTest, RtpKindsLeadWithBitrateByteOthersSendPacketOnly) {
    struct Case {
        int bitrateIndex;
        int leadingByte;
    };
    // 64 kbit/s -> 16; indexes beyond the table fall back to 64 kbit/s.
    const Case cases[] = {{6, 16}, {3, 8}, {14, 64}, {15, 16}, {-1, 16}};
    for (const Case& c : cases) {
        int64_t phase = 0;
        const std::vector<int32_t> block = ToneBlock(1, 960, phase);
        PacketSink plain;
        OpusEncoderAdapter plainEncoder;
        ASSERT_TRUE(plainEncoder.Open(OpusConfig(kOpusAudio, 1, 34, c.bitrateIndex)));
        plainEncoder.Encode(block.data(), 960, plain);
        ASSERT_EQ(plain.packets.size(), 1u);
        // Every kind in this list is expected to add the byte. Kind 34, used for the plain encoder
        // above, is the packet-only reference.
        for (int protocol : {32, 35, 36, 38, 40, 41}) {
            PacketSink rtp;
            OpusEncoderAdapter encoder;
            ASSERT_TRUE(encoder.Open(OpusConfig(kOpusAudio, 1, protocol, c.bitrateIndex)));
            EXPECT_EQ(encoder.Bitrate(), c.leadingByte * 4000);
            encoder.Encode(block.data(), 960, rtp);
            ASSERT_EQ(rtp.packets.size(), 1u);
            const auto& pkt = rtp.packets[0];
            EXPECT_EQ(pkt[0], c.leadingByte) << "index " << c.bitrateIndex << " kind " << protocol;
            // Behind the byte is exactly what a non-RTP kind sends.
            EXPECT_EQ(std::vector<uint8_t>(pkt.begin() + 1, pkt.end()), plain.packets[0]);
        }
    }
}

TEST(OpusEncoderTest, CodesEveryWholeFrameOfALongBlock) {
    OpusEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(OpusConfig(kOpusLowDelay, 2, 0)));
    int64_t phase = 0;
    const std::vector<int32_t> block = ToneBlock(2, 720, phase);  // three 240-sample frames
    PacketSink sink;
    // Passes the total sample count: 1440 for 720 frames in stereo. The encoder is expected to cut
    // it into three 240-frame packets.
    encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    EXPECT_EQ(sink.packets.size(), 3u);
}

TEST(OpusDecoderTest, ChannelsComeFromTheFirstPacketElseFromTheConfig) {
    int64_t phase = 0;
    PacketSink mono, stereo;
    OpusEncoderAdapter e1, e2;
    ASSERT_TRUE(e1.Open(OpusConfig(kOpusAudio, 1, 0)));
    ASSERT_TRUE(e2.Open(OpusConfig(kOpusAudio, 2, 0)));
    std::vector<int32_t> m = ToneBlock(1, 960, phase);
    std::vector<int32_t> s = ToneBlock(2, 960, phase);
    e1.Encode(m.data(), 960, mono);
    // Encode takes the total sample count over all channels, so a stereo block of 960 frames is
    // passed as 1920.
    e2.Encode(s.data(), 1920, stereo);

    struct Case {
        const std::vector<uint8_t>* first;
        int configChannels;
        int expected;
    };
    // A first packet, when given, fixes the channel count even against the config. With no packet
    // (null and 0 bytes), the config's count is used.
    const Case cases[] = {
        {&mono.packets[0], 2, 1}, {&stereo.packets[0], 1, 2}, {nullptr, 2, 2}, {nullptr, 1, 1}};
    for (const Case& c : cases) {
        OpusDecoderAdapter decoder;
        DecoderConfig dc;
        dc.channels = c.configChannels;
        ASSERT_TRUE(
            decoder.Open(dc, c.first ? c.first->data() : nullptr, c.first ? c.first->size() : 0));
        EXPECT_EQ(decoder.Channels(), c.expected);
    }
}

TEST(OpusDecoderTest, DecodesAtTheDeviceRateWhenOpusHasIt) {
    int64_t phase = 0;
    PacketSink sink;
    OpusEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(OpusConfig(kOpusAudio, 1, 0)));
    std::vector<int32_t> block = ToneBlock(1, 960, phase);
    encoder.Encode(block.data(), 960, sink);
    struct Case {
        int outputRate;
        int rate;
        int samples;
    };
    // Rates that Opus can decode at (48, 16 and 8 kHz) are used as they are, and each yields 960 *
    // rate / 48000 samples per 20 ms packet: 960, 320 or 160. A 44.1 kHz device is not one of
    // them, so the decoder stays at 48 kHz.
    const Case cases[] = {
        {48000, 48000, 960}, {16000, 16000, 320}, {8000, 8000, 160}, {44100, 48000, 960}};
    for (const Case& c : cases) {
        OpusDecoderAdapter decoder;
        DecoderConfig dc;
        dc.outputRate = c.outputRate;
        ASSERT_TRUE(decoder.Open(dc, sink.packets[0].data(), sink.packets[0].size()));
        EXPECT_EQ(decoder.SampleRate(), c.rate);
        std::vector<int32_t> out(kMaxDecodedSamples);
        EXPECT_EQ(
            decoder.Decode(sink.packets[0].data(), sink.packets[0].size(), out.data(), out.size()),
            c.samples);
    }
}

TEST(OpusDecoderTest, BadPayloadsGiveNothingAndStayInBounds) {
    int64_t phase = 0;
    PacketSink sink;
    OpusEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(OpusConfig(kOpusAudio, 2, 0)));
    std::vector<int32_t> block = ToneBlock(2, 960, phase);
    encoder.Encode(block.data(), 1920, sink);
    const std::vector<uint8_t>& good = sink.packets[0];

    OpusDecoderAdapter decoder;
    DecoderConfig dc;
    dc.channels = 2;
    ASSERT_TRUE(decoder.Open(dc, good.data(), good.size()));
    constexpr int32_t kGuard = 0x5A5A5A5A;
    std::vector<int32_t> out(2 * kOpusMaxFrameSamples + 64, kGuard);

    // A capacity below the frame: only what fits, the rest untouched.
    EXPECT_EQ(decoder.Decode(good.data(), good.size(), out.data(), 101), 50);
    EXPECT_EQ(out[100], kGuard);
    // A zero-length payload decodes to no frames, even though the bytes behind the pointer are
    // valid.
    EXPECT_EQ(decoder.Decode(good.data(), 0, out.data(), 1920), 0);

    // A code-3 packet announcing more frames than it holds is refused.
    const uint8_t overlong[] = {0x03, 0xFF};
    // The capacity leaves the last 64 entries of out as a guard region, here and in the fuzz loop
    // below.
    EXPECT_EQ(decoder.Decode(overlong, sizeof overlong, out.data(), out.size() - 64), 0);

    // The fixed seed makes the junk reproducible. Lengths run from 1 to 400 bytes, and every third
    // round uses a prefix of the good packet instead, between 1 byte and its full length.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> junk(rng() % 400 + 1);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        if (round % 3 == 0)  // truncations of a real packet
            junk.assign(good.begin(), good.begin() + static_cast<long>(rng() % good.size()) + 1);
        // Any result must lie in [0, kOpusMaxFrameSamples], and the 64 guard samples past the
        // stated capacity must stay untouched.
        const int n = decoder.Decode(junk.data(), junk.size(), out.data(), out.size() - 64);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, kOpusMaxFrameSamples);
        for (size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
    }
}

// Counts hand-offs without keeping anything.
struct CountingSink : CodedFrameSink {
    const uint8_t* last = nullptr;
    size_t lastCount = 0;
    int calls = 0;
    // Keeps only the pointer and the count, so the hand-off itself never allocates. Callers read
    // the bytes right after each Encode.
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        last = bytes;
        lastCount = count;
        ++calls;
    }
};

TEST(OpusAllocationTest, SteadyStateEncodeAndDecodeAllocateNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    // Kind 32 adds the bitrate byte, so the pointer is advanced by one and the length reduced by
    // one. The first Encode and the decoder Open happen before the counter exists, which keeps
    // setup allocations out of the count.
    for (int type : {kOpusLowDelay, kOpusAudio}) {
        const EncoderConfig config = OpusConfig(type, 2, 32);
        OpusEncoderAdapter encoder;
        ASSERT_TRUE(encoder.Open(config));
        OpusDecoderAdapter decoder;
        DecoderConfig dc;
        dc.channels = 2;
        int64_t phase = 0;
        const std::vector<int32_t> block = ToneBlock(2, config.frameSize, phase);
        std::vector<int32_t> out(kMaxDecodedSamples);
        CountingSink sink;
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
        ASSERT_TRUE(decoder.Open(dc, sink.last + 1, sink.lastCount - 1));

        test::AllocationCounter counter;
        int decoded = 0;
        for (int i = 0; i < 1000; ++i) {
            encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
            decoded += decoder.Decode(sink.last + 1, sink.lastCount - 1, out.data(), out.size());
        }
        EXPECT_EQ(counter.count(), 0u) << "type " << type;
        // The same block is encoded and decoded 1000 times. The decoded frames must add up to 1000
        // whole frames, so an allocation-free run that silently decoded nothing would still fail.
        EXPECT_EQ(decoded, 1000 * config.frameSize);
    }
}

}  // namespace
}  // namespace tavo::codecs
