/*
 * Tests the MP2 encoder and decoder. Round trips encode a 1 kHz tone one frame per call and check
 * every frame's size and header bytes. They then decode it once with the stream's bit rate and
 * once without, measuring the tone's frequency and level per channel. Further tests cover rate
 * codes, frame sizes taken from headers, payloads that hold several frames, opening without a
 * first payload, muting after repeated CRC errors, random payloads against a fixed output
 * capacity, and allocations in steady state.
 */
#include <gtest/gtest.h>
#include <twolame.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/mp2_codec.h"
#include "support/alloc_counter.h"
#include "support/codec_fixtures.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

using FrameSink = test::PayloadSink;

using test::ToneMeasure;

// The bit rate follows from the index and the rate through Mp2Bitrate, so a case names only the
// index.
EncoderConfig Mp2Config(int rate, int channels, int bitrateIndex) {
    EncoderConfig c;
    c.type = kMp2;
    c.networkRate = rate;
    c.channels = channels;
    c.bitrateIndex = bitrateIndex;
    c.bitrate = Mp2Bitrate(bitrateIndex, rate);
    c.frameSize = kMp2FrameSamples;
    return c;
}

// Codes `frames` frames of the tone, one frame per Encode call.
FrameSink EncodeTone(const EncoderConfig& config, int frames) {
    Mp2Encoder encoder;
    EXPECT_TRUE(encoder.Open(config));
    FrameSink sink;
    // phase carries over from block to block, so the tone runs on without a jump at frame
    // boundaries.
    int64_t phase = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<int32_t> block =
            test::PlanarToneBlock(config.channels, kMp2FrameSamples, config.networkRate, phase);
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    return sink;
}

// frameBytes is 144 × bit rate / rate, rounded down because padding is off. For example, 96000 at
// 48000 gives 288, and 160000 at 22050 gives 1044.9, which becomes 1044.
struct RateCase {
    int rate;
    int channels;
    int bitrateIndex;
    int frameBytes;
    uint8_t secondByte;  // FD: MPEG-1, F5: MPEG-2 low sampling frequency, both without CRC
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << (c.channels == 2 ? "Stereo" : "Mono") << c.rate << "_index" << c.bitrateIndex;
}

class Mp2RoundTrip : public ::testing::TestWithParam<RateCase> {};

TEST_P(Mp2RoundTrip, FramesCarryTheToneAtItsLevel) {
    const RateCase& p = GetParam();
    const EncoderConfig config = Mp2Config(p.rate, p.channels, p.bitrateIndex);
    const int seconds = 1;
    // The number of whole frames in one second, e.g. 48000 / 1152 = 41.
    const int frames = seconds * p.rate / kMp2FrameSamples;
    FrameSink sink = EncodeTone(config, frames);
    ASSERT_EQ(sink.packets.size(), static_cast<size_t>(frames));

    for (const auto& payload : sink.packets) {
        ASSERT_EQ(payload.size(), static_cast<size_t>(p.frameBytes));
        EXPECT_EQ(payload[0], 0xFF);
        EXPECT_EQ(payload[1], p.secondByte);
        // The header's bit-rate field is one more than the config's index. The fourth byte's top
        // two bits give mode 3 (single channel) for mono and 0 (stereo) for stereo.
        EXPECT_EQ(payload[2] >> 4, p.bitrateIndex + 1);
        EXPECT_EQ(payload[3] >> 6, p.channels == 1 ? 3 : 0);
    }
    for (int spc : sink.samples) EXPECT_EQ(spc, kMp2FrameSamples);

    // With the stream's bit rate given, and derived from the header when it is not.
    for (int mp2Bitrate : {config.bitrate, 0}) {
        Mp2Decoder decoder;
        DecoderConfig dc;
        dc.channels = 3 - p.channels;  // the header decides
        dc.sampleRate = p.rate;
        dc.mp2Bitrate = mp2Bitrate;
        // Open reads the first frame's header; the frame size, channel count and rate checked
        // below come from it.
        ASSERT_TRUE(decoder.Open(dc, sink.packets[0].data(), sink.packets[0].size()));
        EXPECT_EQ(decoder.FrameBytes(), p.frameBytes);
        EXPECT_EQ(decoder.Channels(), p.channels);
        EXPECT_EQ(decoder.SampleRate(), p.rate);
        std::vector<int32_t> decoded, out(kMaxDecodedSamples);
        for (const auto& payload : sink.packets) {
            const int n = decoder.Decode(payload.data(), payload.size(), out.data(), out.size());
            ASSERT_EQ(n, kMp2FrameSamples);
            // n counts samples per channel, so the copy takes n × channels interleaved values.
            decoded.insert(decoded.end(), out.begin(), out.begin() + n * p.channels);
        }
        // The test expects a tone amplitude of 16000 on channel 0 and 8000 on channel 1; mono uses
        // only the first.
        const double expectedRms[2] = {16000 / std::sqrt(2.0), 8000 / std::sqrt(2.0)};
        for (int ch = 0; ch < p.channels; ++ch) {
            // Two frames' worth of samples at the start are left out. The frequency must lie
            // within 2 Hz and the level within ±0.5 dB.
            const ToneMeasure m =
                test::MeasureTone(decoded, p.channels, ch, p.rate, 2 * kMp2FrameSamples);
            EXPECT_NEAR(m.frequency, 1000.0, 2.0) << "channel " << ch;
            EXPECT_NEAR(20 * std::log10(m.rms / expectedRms[ch]), 0.0, 0.5) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, Mp2RoundTrip,
                         ::testing::Values(RateCase{48000, 1, 5, 288, 0xFD},  // 96 kbit/s
                                           RateCase{48000, 2, 7, 384, 0xFD},  // 128 kbit/s
                                           RateCase{44100, 1, 5, 313,
                                                    0xFD},  // padding off: 313.47 -> 313
                                           RateCase{44100, 2, 9, 626, 0xFD},    // 192 kbit/s
                                           RateCase{32000, 1, 3, 288, 0xFD},    // 64 kbit/s
                                           RateCase{32000, 2, 13, 1728, 0xFD},  // 384 kbit/s
                                           RateCase{24000, 1, 5, 288, 0xF5},    // 48 kbit/s
                                           RateCase{24000, 2, 7, 384, 0xF5},    // 64 kbit/s
                                           RateCase{22050, 1, 3, 208, 0xF5},    // 32 kbit/s
                                           RateCase{22050, 2, 13, 1044, 0xF5},  // 160 kbit/s
                                           RateCase{16000, 1, 5, 432, 0xF5},    // 48 kbit/s
                                           RateCase{16000, 2, 9, 864, 0xF5}),   // 96 kbit/s
                         ::testing::PrintToStringParamName());

// The listed rates map to codes 0 to 5. Other rates give -1, and Open fails for them.
TEST(Mp2EncoderTest, RateCodesAndUnsupportedRates) {
    const std::pair<int, int> codes[] = {{44100, 0}, {48000, 1}, {32000, 2}, {22050, 3},
                                         {24000, 4}, {16000, 5}, {8000, -1}, {96000, -1}};
    for (auto [rate, code] : codes) {
        EXPECT_EQ(Mp2RateCode(rate), code) << rate;
        Mp2Encoder encoder;
        EXPECT_EQ(encoder.Open(Mp2Config(rate, 1, 3)), code >= 0) << rate;
        if (code >= 0) {
            EXPECT_EQ(encoder.RateCode(), code);
        }
    }
}

// A block of three frames yields one hand-off holding all three, 3 × 384 bytes at 128 kbit/s and
// 48 kHz, and the frame counter counts each frame.
TEST(Mp2EncoderTest, LongBlocksAreCollectedIntoOneHandOff) {
    Mp2Encoder encoder;
    ASSERT_TRUE(encoder.Open(Mp2Config(48000, 2, 7)));
    int64_t phase = 0;
    std::vector<int32_t> block = test::PlanarToneBlock(2, 3 * kMp2FrameSamples, 48000, phase);
    FrameSink sink;
    encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].size(), 3u * 384);
    EXPECT_EQ(sink.samples[0], 3 * kMp2FrameSamples);
    EXPECT_EQ(encoder.FrameCount(), 3);
}

// Mp2FrameBytes takes the bit rate as an argument, while the header supplies version, rate and
// padding. Both versions use 144 × bit rate / rate: at 44.1 kHz, 128000 gives 417.9, which becomes
// 417, and the padding bit adds one byte for 418. A reserved rate, another layer or a missing sync
// gives 0.
TEST(Mp2HeaderTest, FrameBytesFollowVersionRatePaddingAndBitrate) {
    struct Case {
        uint8_t b[4];
        int bitrate;
        int frameBytes;
    };
    const Case cases[] = {
        {{0xFF, 0xFD, 0x84, 0xC0}, 128000, 384},   // MPEG-1 48 kHz
        {{0xFF, 0xFC, 0x84, 0x00}, 128000, 384},   // with CRC
        {{0xFF, 0xFD, 0x80, 0xC0}, 128000, 417},   // 44.1 kHz
        {{0xFF, 0xFD, 0x82, 0xC0}, 128000, 418},   // 44.1 kHz padded
        {{0xFF, 0xFD, 0xE8, 0x00}, 384000, 1728},  // 32 kHz
        {{0xFF, 0xF5, 0x84, 0xC0}, 64000, 384},    // MPEG-2 24 kHz
        {{0xFF, 0xF5, 0x80, 0xC0}, 64000, 417},    // 22.05 kHz
        {{0xFF, 0xF5, 0xE8, 0xC0}, 160000, 1440},  // 16 kHz
        {{0xFF, 0xFD, 0x8C, 0xC0}, 128000, 0},     // reserved rate
        {{0xFF, 0xFB, 0x84, 0xC0}, 128000, 0},     // Layer III
        {{0xFE, 0xFD, 0x84, 0xC0}, 128000, 0},     // no sync
    };
    for (const Case& c : cases) {
        const Mp2Header h = ParseMp2Header(c.b);
        EXPECT_EQ(Mp2FrameBytes(h, c.bitrate), c.frameBytes)
            << std::hex << int(c.b[1]) << " " << int(c.b[2]);
    }
    // This header differs from the first case in its protection bit, since the second byte 0xFC
    // marks a CRC as present. It also differs in the fourth byte's top two bits, 01, which give
    // modeBits 1.
    const uint8_t crc[4] = {0xFF, 0xFC, 0x84, 0x40};
    const Mp2Header h = ParseMp2Header(crc);
    EXPECT_TRUE(h.crc);
    EXPECT_EQ(h.modeBits, 1);
    EXPECT_EQ(ParseMp2Header(cases[0].b).crc, false);
}

// A nonzero mp2Bitrate replaces the header's 128 kbit/s in the size: 144 × 64000 / 48000 = 192,
// and 144 × 384000 / 48000 = 1152. A value of 0 keeps the header's 384.
TEST(Mp2DecoderTest, StreamBitrateOverridesTheHeaderForTheFrameSize) {
    const uint8_t header[4] = {0xFF, 0xFD, 0x84, 0xC0};  // says 128 kbit/s
    struct Case {
        int mp2Bitrate;
        int frameBytes;
    };
    for (const Case& c : {Case{0, 384}, Case{64000, 192}, Case{384000, 1152}}) {
        Mp2Decoder decoder;
        DecoderConfig dc;
        dc.mp2Bitrate = c.mp2Bitrate;
        ASSERT_TRUE(decoder.Open(dc, header, sizeof header));
        EXPECT_EQ(decoder.FrameBytes(), c.frameBytes);
    }
}

// Nine frames decoded one per payload and three per payload must give identical samples, so the
// decoder's state carries over the same way whatever the grouping.
TEST(Mp2DecoderTest, ThreeFramesInOnePayloadGiveThreeFramesOfSamples) {
    const EncoderConfig config = Mp2Config(48000, 2, 7);
    FrameSink sink = EncodeTone(config, 9);
    DecoderConfig dc;
    dc.channels = 2;
    dc.mp2Bitrate = config.bitrate;

    Mp2Decoder single, triple;
    // Open succeeds when given only the four header bytes.
    ASSERT_TRUE(single.Open(dc, sink.packets[0].data(), 4));
    ASSERT_TRUE(triple.Open(dc, sink.packets[0].data(), 4));
    std::vector<int32_t> one, three, out(kMaxDecodedSamples);
    for (const auto& p : sink.packets) {
        const int n = single.Decode(p.data(), p.size(), out.data(), out.size());
        one.insert(one.end(), out.begin(), out.begin() + 2 * n);
    }
    for (size_t k = 0; k < sink.packets.size(); k += 3) {
        std::vector<uint8_t> joined;
        for (size_t j = k; j < k + 3; ++j)
            joined.insert(joined.end(), sink.packets[j].begin(), sink.packets[j].end());
        const int n = triple.Decode(joined.data(), joined.size(), out.data(), out.size());
        ASSERT_EQ(n, 3 * kMp2FrameSamples);
        three.insert(three.end(), out.begin(), out.begin() + 2 * n);
    }
    EXPECT_EQ(one, three);

    // A payload one byte short of three frames holds two whole ones; output capacity for one
    // frame limits the result to one.
    std::vector<uint8_t> joined;
    for (int j = 0; j < 3; ++j)
        joined.insert(joined.end(), sink.packets[j].begin(), sink.packets[j].end());
    EXPECT_EQ(triple.Decode(joined.data(), joined.size() - 1, out.data(), out.size()),
              2 * kMp2FrameSamples);
    EXPECT_EQ(triple.Decode(joined.data(), joined.size(), out.data(), 2 * kMp2FrameSamples + 1),
              kMp2FrameSamples);
    // 383 bytes, one short of a single 384-byte frame, decode to nothing.
    EXPECT_EQ(triple.Decode(joined.data(), 383, out.data(), out.size()), 0);
}

// With no payload at Open, the configured two channels stand until the first Decode. That call
// takes mono and 288 bytes (64 kbit/s at 32 kHz) from the frame's header.
TEST(Mp2DecoderTest, OpensFromTheFirstPayloadWhenNoneWasGivenAtOpen) {
    const EncoderConfig config = Mp2Config(32000, 1, 3);
    FrameSink sink = EncodeTone(config, 2);
    Mp2Decoder decoder;
    DecoderConfig dc;
    dc.channels = 2;
    ASSERT_TRUE(decoder.Open(dc, nullptr, 0));
    EXPECT_EQ(decoder.Channels(), 2);
    std::vector<int32_t> out(kMaxDecodedSamples);
    EXPECT_EQ(
        decoder.Decode(sink.packets[0].data(), sink.packets[0].size(), out.data(), out.size()),
        kMp2FrameSamples);
    EXPECT_EQ(decoder.Channels(), 1);
    EXPECT_EQ(decoder.FrameBytes(), 288);
}

// Frames with CRC protection, coded by the library directly (our encoder sends none).
std::vector<std::vector<uint8_t>> CrcFrames(int frames) {
    twolame_options* opts = twolame_init();
    twolame_set_mode(opts, TWOLAME_MONO);
    twolame_set_num_channels(opts, 1);
    twolame_set_in_samplerate(opts, 48000);
    twolame_set_out_samplerate(opts, 48000);
    twolame_set_bitrate(opts, 128);
    // Error protection adds a 16-bit CRC after the header.
    twolame_set_error_protection(opts, TRUE);
    EXPECT_EQ(twolame_init_params(opts), 0);
    std::vector<std::vector<uint8_t>> out;
    std::vector<short> pcm(kMp2FrameSamples);
    int64_t phase = 0;
    std::vector<uint8_t> buf(8192);
    // Dividing phase by 48 gives one period every 48 samples, which is a 1 kHz tone at 48 kHz,
    // with amplitude 16000.
    for (int f = 0; f < frames; ++f) {
        for (auto& s : pcm)
            s = static_cast<short>(std::lround(16000 * std::sin(2 * kPi * (phase++) / 48.0)));
        const int n = twolame_encode_buffer(opts, pcm.data(), nullptr, kMp2FrameSamples, buf.data(),
                                            static_cast<int>(buf.size()));
        // Mono at 48 kHz and 128 kbit/s gives 384 bytes per frame.
        EXPECT_EQ(n, 384);
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    twolame_close(&opts);
    return out;
}

// RMS, in 16-bit units, of the second half of one decoded frame. A sound frame of the 16000 tone
// is expected above 5000, and a muted one below 1.
double TailRms(const std::vector<int32_t>& out) {
    double e = 0;
    for (int i = kMp2FrameSamples / 2; i < kMp2FrameSamples; ++i)
        e += std::pow(out[i] / 65536.0, 2);
    return std::sqrt(e / (kMp2FrameSamples / 2));
}

TEST(Mp2DecoderTest, SecondCrcErrorInARowIsMuted) {
    // Which frames arrive with a broken bit allocation, and which of them come out silent.
    struct Case {
        std::vector<bool> broken;
        std::vector<bool> silent;
    };
    // A single broken frame is still decoded as it is. A second broken frame straight after it
    // comes out silent, and so does each further one in that run. Broken frames with a good frame
    // between them are never muted.
    const Case cases[] = {
        {{false, false, false, false}, {false, false, false, false}},
        {{false, true, false, false}, {false, false, false, false}},
        {{false, true, true, false}, {false, false, true, false}},
        {{false, true, true, true}, {false, false, true, true}},
        {{false, true, false, true}, {false, false, false, false}},
    };
    const std::vector<std::vector<uint8_t>> frames = CrcFrames(4);
    // 0xFC in the second byte confirms that the frames carry a CRC.
    ASSERT_EQ(frames[0][1], 0xFC);
    for (const Case& c : cases) {
        Mp2Decoder decoder;
        DecoderConfig dc;
        ASSERT_TRUE(decoder.Open(dc, frames[0].data(), frames[0].size()));
        std::vector<int32_t> out(kMaxDecodedSamples);
        for (size_t f = 0; f < frames.size(); ++f) {
            std::vector<uint8_t> frame = frames[f];
            if (c.broken[f])
                frame[6] ^= 0x80;  // first allocation bits, covered by the CRC
            ASSERT_EQ(decoder.Decode(frame.data(), frame.size(), out.data(), out.size()),
                      kMp2FrameSamples);
            if (c.silent[f])
                EXPECT_LT(TailRms(out), 1.0) << "frame " << f;
            else
                EXPECT_GT(TailRms(out), 5000.0) << "frame " << f;
        }
    }
}

// Random payloads, some beginning with a real header or a whole real frame, must decode without
// writing past the given capacity. The 32 guard values beyond it must stay untouched.
TEST(Mp2DecoderTest, BadPayloadsNeverWritePastCapacity) {
    const EncoderConfig config = Mp2Config(48000, 2, 13);
    FrameSink sink = EncodeTone(config, 2);
    const std::vector<uint8_t>& good = sink.packets[0];
    // The fixed seed gives every run the same payloads.
    std::mt19937 rng(11);
    constexpr int32_t kGuard = 0x3C3C3C3C;
    for (int round = 0; round < 400; ++round) {
        Mp2Decoder decoder;
        DecoderConfig dc;
        // Even rounds give the stream bit rate, and odd rounds leave the frame size to the
        // headers.
        dc.mp2Bitrate = round % 2 ? 0 : config.bitrate;
        std::vector<uint8_t> junk(rng() % 4000 + 1);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        // round % 4 == 0 copies the 4 header bytes, 1 copies as much of the good 1152-byte frame
        // as fits, and 2 and 3 leave pure noise.
        if (round % 4 < 2) {  // a real header over random or truncated data
            const size_t keep = std::min(junk.size(), good.size());
            std::copy(good.begin(), good.begin() + static_cast<long>(round % 4 ? keep : 4),
                      junk.begin());
        }
        ASSERT_TRUE(decoder.Open(dc, junk.data(), junk.size()));
        // Room for three stereo frames of 1152 samples: 6912 values.
        const size_t capacity = 3 * 2 * kMp2FrameSamples;
        std::vector<int32_t> out(capacity + 32, kGuard);
        const int n = decoder.Decode(junk.data(), junk.size(), out.data(), capacity);
        ASSERT_GE(n, 0);
        // n is per channel, so n × channels values were written.
        ASSERT_LE(static_cast<size_t>(n) * decoder.Channels(), capacity);
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
    }
}

// Keeps only the pointer and count of the last hand-off, without copying, so the sink adds no
// allocation to the counted loop. The bytes are read before the next Encode.
struct NullSink : CodedFrameSink {
    const uint8_t* last = nullptr;
    size_t lastCount = 0;
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        last = bytes;
        lastCount = count;
    }
};

TEST(Mp2AllocationTest, SteadyStateEncodeAndDecodeAllocateNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    // 48000 and 22050 cover one MPEG-1 rate and one MPEG-2 low-sampling-frequency rate.
    for (int rate : {48000, 22050}) {
        const EncoderConfig config = Mp2Config(rate, 2, 7);
        Mp2Encoder encoder;
        ASSERT_TRUE(encoder.Open(config));
        int64_t phase = 0;
        const std::vector<int32_t> block = test::PlanarToneBlock(2, kMp2FrameSamples, rate, phase);
        NullSink sink;
        // One encode before opening the decoder supplies its first frame, so the allocations made
        // by opening fall outside the counted loop.
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
        Mp2Decoder decoder;
        DecoderConfig dc;
        dc.mp2Bitrate = config.bitrate;
        ASSERT_TRUE(decoder.Open(dc, sink.last, sink.lastCount));
        std::vector<int32_t> out(kMaxDecodedSamples);

        size_t encodeAllocations = 0, decodeAllocations = 0;
        int decoded = 0;
        for (int i = 0; i < 1000; ++i) {
            {
                test::AllocationCounter counter;
                encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
                encodeAllocations += counter.count();
            }
            test::AllocationCounter counter;
            decoded += decoder.Decode(sink.last, sink.lastCount, out.data(), out.size());
            decodeAllocations += counter.count();
        }
        EXPECT_EQ(decodeAllocations, 0u) << rate;
        // libtwolame wraps the output buffer in a small bit-stream object it allocates and
        // frees inside every encode call; nothing of ours may add to that.
        EXPECT_LE(encodeAllocations, 1000u) << rate;
        // Each of the 1000 payloads must decode to exactly one frame.
        EXPECT_EQ(decoded, 1000 * kMp2FrameSamples);
    }
}

}  // namespace
}  // namespace tavo::codecs
