/*
 * Tests of the AAC-HE codec adapters, built around a 1 kHz tone. The tone goes through
 * AacHeEncoderAdapter into a PayloadSink, and the packets are then fed to AacHeDecoderAdapter.
 * Config and DecConfig build matching encoder and decoder configurations, EncodeTone and DecodeAll
 * drive the two adapters, and Frequency and test::MeasureTone judge the decoded PCM. Other tests
 * call the free helpers directly (settings, ADTS bytes, sniffing, AudioSpecificConfig, bit-rate
 * rounding), or build packets by hand or straight from fdk-aac (LoasTone) to play another sender.
 * Further groups check detection, SIP framing, concealment logs, damaged input and steady-state
 * allocation.
 */
#include <fdk-aac/aacenc_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/aac_he_adapter.h"
#include "codecs/aac_he_engine.h"
#include "codecs/codec_table.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/codec_fixtures.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::codecs {
namespace {

// Used only by LoasTone to synthesise its sine.
constexpr double kPi = 3.14159265358979323846;
// Protocol codes written into EncoderConfig and DecoderConfig; in the tests below kSip yields
// packets with an RFC 3640 AU-header section, and kRtp yields ADTS frames.
constexpr int kRtp = 32;
constexpr int kSip = 34;

using PacketSink = test::PayloadSink;

// HE-AAC and HE-AAC v2 blocks are 2048 samples per channel; every other type, kHqSbr included,
// uses 1024. The concealment test relies on the 2048 when it expects a concealed HE frame of that
// size.
int FrameSizeOf(int type) {
    return (type == kAacHe || type == kAacHeV2) ? 2048 : 1024;
}

// The bit rate is looked up from the index through AacTableBitrate, so the two fields always
// agree. The default index 6 is the one the measurement test describes as 64 kbit/s.
EncoderConfig Config(int type, int rate, int channels, int protocol, int bitrateIndex = 6) {
    EncoderConfig c;
    c.type = type;
    c.networkRate = rate;
    c.bitrateIndex = bitrateIndex;
    c.bitrate = AacTableBitrate(bitrateIndex);
    c.channels = channels;
    c.frameSize = FrameSizeOf(type);
    c.protocol = protocol;
    return c;
}

// About `seconds` of tone through the encoder adapter.
PacketSink EncodeTone(const EncoderConfig& c, double seconds) {
    // If Open fails, the EXPECT records it but encoding still runs; the unusable-rate test shows
    // that an unopened adapter then hands off nothing.
    AacHeEncoderAdapter encoder;
    EXPECT_TRUE(encoder.Open(c));
    PacketSink sink;
    int64_t phase = 0;
    // Whole blocks only: for example 1.5 s at 48000 Hz gives 70 blocks of 1024 (70.3 truncated),
    // or 35 blocks of 2048.
    const int blocks = static_cast<int>(seconds * c.networkRate / c.frameSize);
    for (int b = 0; b < blocks; ++b) {
        std::vector<int32_t> block =
            test::PlanarToneBlock(c.channels, c.frameSize, c.networkRate, phase);
        // The length passed is the total across all channels (channels × frameSize), not the
        // per-channel count.
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    return sink;
}

// The link rate goes in sampleRate while the output rate stays at 48000; the round trip checks
// SampleRate() against the link rate.
DecoderConfig DecConfig(int type, int rate, int channels, int protocol) {
    DecoderConfig d;
    d.type = type;
    d.sampleRate = rate;
    d.outputRate = 48000;
    d.channels = channels;
    d.protocol = protocol;
    return d;
}

// Decode returns frames per channel, so n × Channels() interleaved values are appended. Channels()
// is read after every call because detection can change it mid-stream. The scratch buffer is
// reused for every packet.
std::vector<int32_t> DecodeAll(AacHeDecoderAdapter& decoder,
                               const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<int32_t> all, out(kMaxDecodedSamples);
    for (const auto& p : packets) {
        const int n = decoder.Decode(p.data(), p.size(), out.data(), out.size());
        EXPECT_GE(n, 0);
        all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(n) * decoder.Channels());
    }
    return all;
}

// Tone frequency after a 6-sample moving average: SBR fills the upper band with low-level
// noise that would add zero crossings.
double Frequency(const std::vector<int32_t>& pcm, int channels, int channel, int rate,
                 size_t skip = 12288) {
    // One smoothed value per frame of the chosen channel, taken from the interleaved input.
    std::vector<int32_t> smooth(pcm.size() / channels);
    int64_t sum = 0;
    // Running sum over a window of six frames. At i = 7 it holds frames 2..7. The first five
    // outputs divide a partial window by 6, but they fall inside the default skip of 12288.
    for (size_t i = 0; i < smooth.size(); ++i) {
        sum += pcm[i * channels + channel];
        if (i >= 6)
            sum -= pcm[(i - 6) * channels + channel];
        smooth[i] = static_cast<int32_t>(sum / 6);
    }
    // The smoothed signal is already a single channel, so it is measured as mono channel 0.
    return test::MeasureTone(smooth, 1, 0, rate, skip).frequency;
}

// ----------------------------------------------------------------------- configuration tables

struct SettingsCase {
    // Expected fields of AacHeEncoderSettings for one type, channel count and protocol.
    int type;
    bool stereo;
    bool sip;
    int channelMode, coreType, monoFlag, framing;
};

// Per the table, mono sets monoFlag 1 and channel mode 1 and stereo sets mode 2, except HE v2,
// which is mode 4 either way. SIP framing is 4 and RTP framing is 0. kHqSbr's core type depends on
// stereo.
TEST(AacHeSettings, FollowTheTypeTable) {
    const SettingsCase cases[] = {
        {kAacLc, false, false, 1, 1, 1, 0}, {kAacLc, true, true, 2, 1, 0, 4},
        {kAacHe, false, false, 1, 2, 1, 0}, {kAacHe, true, false, 2, 2, 0, 0},
        {kAacHeV2, true, true, 4, 2, 0, 4}, {kAacHeV2, false, false, 4, 2, 1, 0},
        {kHqSbr, false, true, 1, 2, 1, 4},  {kHqSbr, true, false, 2, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " stereo " << c.stereo);
        // Index 7 gives 80000 for every type, so the bit rate does not depend on type or mode.
        const AacHeEncoderSettings s = AacHeSettingsFor(c.type, 44100, 7, c.stereo, c.sip);
        EXPECT_EQ(s.sampleRate, 44100);
        EXPECT_EQ(s.channelMode, c.channelMode);
        EXPECT_EQ(s.coreType, c.coreType);
        EXPECT_EQ(s.monoFlag, c.monoFlag);
        EXPECT_EQ(s.outputFraming, c.framing);
        EXPECT_EQ(s.bitrate, 80000);
    }
    // An index far past the table still yields a bit rate, here 256000, instead of failing.
    EXPECT_EQ(AacHeSettingsFor(kAacLc, 48000, 99, true, false).bitrate, 256000);
}

// profileSampling and channel are the expected bytes 2 and 3 of an ADTS header, as the header test
// reads them.
struct AdtsCase {
    int type, rate, channels;
    uint8_t profileSampling, channel;
};

TEST(AacHeAdts, StoredBytesFromTypeRateAndChannels) {
    // The rate index sits two bits up beside a shared 0x40. SBR types use the index of half the
    // link rate: HE at 32000 expects 8 where LC at 32000 expects 5. HE v2 stereo signals a mono
    // channel byte. LC at 22050, which the encoder refuses elsewhere, expects all four index bits
    // set (0x3C).
    const AdtsCase cases[] = {
        {kAacLc, 32000, 1, 0x40 | (5 << 2), 0x40},   {kAacLc, 44100, 2, 0x40 | (4 << 2), 0x80},
        {kAacLc, 48000, 2, 0x40 | (3 << 2), 0x80},   {kAacHe, 32000, 2, 0x40 | (8 << 2), 0x80},
        {kAacHe, 44100, 1, 0x40 | (7 << 2), 0x40},   {kHqSbr, 48000, 2, 0x40 | (6 << 2), 0x80},
        {kAacHeV2, 48000, 2, 0x40 | (6 << 2), 0x40}, {kAacLc, 22050, 2, 0x40 | 0x3C, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " rate " << c.rate);
        const AdtsBytes a = AdtsBytesFor(c.type, c.rate, c.channels);
        EXPECT_EQ(a.profileSampling, c.profileSampling);
        EXPECT_EQ(a.channel, c.channel);
    }
}

// Sizes up to 8184 keep au + 7 within the 13-bit frame-length field; 8191 is its maximum.
TEST(AacHeAdts, HeaderCarriesSyncBytesAndLength) {
    const AdtsBytes a = AdtsBytesFor(kAacLc, 48000, 2);
    for (size_t au : {0ul, 1ul, 300ul, 2041ul, 8184ul}) {
        uint8_t h[7];
        WriteAdtsHeader(a, au, h);
        EXPECT_EQ(h[0], 0xFF);
        // The mask skips the ID and protection-absent bits, so only the sync continuation and the
        // zero layer bits are checked.
        EXPECT_EQ(h[1] & 0xF6, 0xF0);
        EXPECT_EQ(h[2], a.profileSampling);
        EXPECT_EQ(h[3] & 0xFC, 0x80);
        // The frame length is split over h[3] (low 2 bits), h[4] and h[5] (top 3 bits). For au =
        // 300 the length is 307: h[4] = 0x26 and h[5] >> 5 = 3.
        const size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
        // The header adds 7 bytes, which means no CRC.
        EXPECT_EQ(length, au + 7);
        int rate = 0, aot = 0;
        // The written header must parse back through the decoder's in-band reader to the same rate
        // and object type.
        EXPECT_TRUE(ReadInBandConfig(h, 7, AacFraming::kAdts, rate, aot));
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(aot, 2);
    }
}

TEST(AacHeMeasure, RoundsUpToTheStepOfItsRange) {
    // The cases show rounding up to steps of 4000 at the low end, 8000 around 56000 and 16000
    // above 64000. Exact step values map to themselves, and one past a step rounds to the next.
    const std::pair<int64_t, int> cases[] = {
        {1, 4000},      {4000, 4000},   {4001, 8000},     {16001, 20000},
        {20000, 20000}, {20001, 24000}, {50000, 56000},   {58000, 64000},
        {58001, 64000}, {64001, 80000}, {128000, 128000}, {130000, 144000},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RoundMeasuredBitrate(in), out) << in;
}

// Every encoder type is tried, so the factories must refuse all types outside 2..5, not just the
// neighbours.
TEST(AacHeFactory, OnlyTypesTwoToFive) {
    for (int type = 0; type < kEncoderTypeCount; ++type) {
        const bool ours = type >= 2 && type <= 5;
        EXPECT_EQ(CreateAacHeEncoder(type) != nullptr, ours) << type;
        EXPECT_EQ(CreateAacHeDecoder(type) != nullptr, ours) << type;
    }
    AacHeEncoderAdapter enc;
    // The adapters themselves also refuse foreign types at Open, not only the factories.
    EXPECT_FALSE(enc.Open(Config(kFdkAacLc, 48000, 2, kRtp)));
    AacHeDecoderAdapter dec;
    EXPECT_FALSE(dec.Open(DecConfig(kOpusAudio, 48000, 2, kRtp), nullptr, 0));
}

// Fixture whose LogContents() returns what the code under test logged during the test.
class AacHeLogTest : public test::CapturedLogTest {};

TEST_F(AacHeLogTest, UnsupportedRateCannotBeSet) {
    AacHeEncoderAdapter enc;
    // 22050 Hz is refused for LC. Encode after the failed Open must hand off nothing rather than
    // crash.
    EXPECT_FALSE(enc.Open(Config(kAacLc, 22050, 2, kRtp)));
    EXPECT_NE(LogContents().find("AAC-encoder format can not be set"), std::string::npos);
    PacketSink sink;
    std::vector<int32_t> block(2048, 1 << 20);
    enc.Encode(block.data(), 2048, sink);
    EXPECT_TRUE(sink.packets.empty());
}

// ------------------------------------------------------------------------------- round trips

struct RoundTripCase {
    int type, rate, channels, protocol;
};

// Names the instances through PrintToStringParamName, for example AacHe_48000_2ch_sip. Any type
// not matched earlier prints as HqSbr.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    const char* name = c.type == kAacLc     ? "AacLc"
                       : c.type == kAacHe   ? "AacHe"
                       : c.type == kAacHeV2 ? "AacHeV2"
                                            : "HqSbr";
    *os << name << "_" << c.rate << "_" << c.channels << "ch_"
        << (c.protocol == kSip ? "sip" : "rtp");
}

class AacHeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AacHeRoundTrip, ToneKeepsFrequencyAndLevel) {
    const RoundTripCase p = GetParam();
    const EncoderConfig c = Config(p.type, p.rate, p.channels, p.protocol);
    // 1.5 s leaves room for the 12288-sample skip plus half a second of measured audio.
    const PacketSink sink = EncodeTone(c, 1.5);
    ASSERT_GT(sink.packets.size(), 10u);
    // Each handoff must report exactly one block's worth of samples.
    for (int spc : sink.samples) EXPECT_EQ(spc, c.frameSize);

    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(p.type, p.rate, p.channels, p.protocol), nullptr, 0));
    const std::vector<int32_t> pcm = DecodeAll(decoder, sink.packets);
    EXPECT_EQ(decoder.SampleRate(), p.rate);
    const int outChannels = decoder.Channels();
    // Mono HE-AAC may carry parametric stereo, so the library always plays it as stereo.
    if (p.type == kAacLc || p.type == kAacHeV2 || p.channels == 2)
        EXPECT_EQ(outChannels, p.type == kAacHeV2 ? 2 : p.channels);
    else
        EXPECT_TRUE(outChannels == 1 || outChannels == 2) << outChannels;
    // More than half a second of interleaved output must remain after decoder start-up.
    ASSERT_GT(pcm.size(), static_cast<size_t>(p.rate / 2 * outChannels));
    const auto left = test::MeasureTone(pcm, outChannels, 0, p.rate, 12288);
    EXPECT_NEAR(Frequency(pcm, outChannels, 0, p.rate), 1000.0, 5.0);
    // 16000/√2 ≈ 11314 is the RMS of a sine with peak 16000; 20 % tolerance covers the codec's
    // loss.
    EXPECT_NEAR(left.rms, 16000 / std::sqrt(2.0), 16000 / std::sqrt(2.0) * 0.2);
    if (outChannels == 2) {
        const auto right = test::MeasureTone(pcm, 2, 1, p.rate, 12288);
        EXPECT_NEAR(Frequency(pcm, 2, 1, p.rate), 1000.0, 5.0);
        // When stereo was sent, the right channel is expected at half the left's level. When a
        // mono stream comes back as stereo, it is expected at the same level.
        const double expected = (p.channels == 2 ? 8000 : 16000) / std::sqrt(2.0);
        EXPECT_NEAR(right.rms, expected, expected * 0.25);
    }
}

// 4 types × 2 rates × 2 channel counts, minus mono HE v2, times 2 protocols gives 28 cases.
std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> v;
    for (int type : {kAacLc, kAacHe, kAacHeV2, kHqSbr})
        for (int rate : {44100, 48000})
            for (int channels : {1, 2}) {
                if (type == kAacHeV2 && channels == 1)
                    continue;  // v2 is a stereo mode
                v.push_back({type, rate, channels, kRtp});
                v.push_back({type, rate, channels, kSip});
            }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Types, AacHeRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------------- framing

TEST(AacHeFraming, SipPacketsCarryOneAuHeaderOtherKindsAdts) {
    // RTP is checked with the same types and rate, so the only difference between the two runs is
    // the protocol.
    for (int type : {kAacLc, kAacHe, kAacHeV2, kHqSbr}) {
        SCOPED_TRACE(type);
        const PacketSink sip = EncodeTone(Config(type, 48000, 2, kSip), 0.5);
        ASSERT_FALSE(sip.packets.empty());
        for (const auto& p : sip.packets) {
            ASSERT_GT(p.size(), 4u);
            // 0x0010 is an AU-headers-length of 16 bits: one header made of a 13-bit size and a
            // 3-bit index.
            EXPECT_EQ(p[0], 0x00);
            EXPECT_EQ(p[1], 0x10);
            // The 13-bit AU size spans p[2] and the top five bits of p[3], and must equal the
            // payload after the 4-byte header section.
            EXPECT_EQ(static_cast<size_t>((p[2] << 5) | (p[3] >> 3)), p.size() - 4);
            // The AU index is zero because each packet carries one access unit.
            EXPECT_EQ(p[3] & 7, 0);
        }
        const PacketSink rtp = EncodeTone(Config(type, 48000, 2, kRtp), 0.5);
        ASSERT_FALSE(rtp.packets.empty());
        for (const auto& p : rtp.packets) {
            EXPECT_EQ(SniffAacFraming(p.data(), p.size()), AacFraming::kAdts);
            // On RTP the ADTS length field covers the whole packet, header included, so a packet
            // is exactly one ADTS frame.
            const size_t length = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
            EXPECT_EQ(length, p.size());
        }
    }
}

TEST(AacHeFraming, SniffsTheFirstBytes) {
    const struct {
        std::vector<uint8_t> bytes;
        AacFraming framing;
    } cases[] = {
        {{0xFF, 0xF1, 0x50, 0x80}, AacFraming::kAdts},
        {{0xFF, 0xF9, 0x50}, AacFraming::kAdts},
        {{0x56, 0xE2, 0x00}, AacFraming::kLoas},
        {{'A', 'D', 'I', 'F', 0}, AacFraming::kAdif},
        {{0xFF, 0xE1, 0x50}, AacFraming::kRaw},
        {{0x56, 0xC0}, AacFraming::kRaw},
        {{'A', 'D', 'I'}, AacFraming::kRaw},
        {{0x21, 0x10, 0x04}, AacFraming::kRaw},
        {{}, AacFraming::kRaw},
    };
    // F1 and F9 differ only in the ADTS ID bit and both sniff as ADTS. 0xFFE1 misses the last sync
    // bit. Short near-misses and an empty buffer fall back to raw.
    for (const auto& c : cases)
        EXPECT_EQ(SniffAacFraming(c.bytes.data(), c.bytes.size()), c.framing)
            << testing::PrintToString(c.bytes);
}

TEST(AacHeFraming, AudioSpecificConfigForRawStreams) {
    const struct {
        AacRawProperties props;
        std::vector<uint8_t> asc;
    } cases[] = {
        {{48000, 2, false, false}, {0x11, 0x90}},
        {{44100, 1, false, false}, {0x12, 0x08}},
        // Explicit SBR: type 5, core index 6 (24 kHz), stereo, extension index 3, core AAC-LC.
        {{48000, 2, true, false}, {0x2B, 0x11, 0x88, 0x00}},
        // Explicit PS: type 29, core index 7 (22.05 kHz), mono core, extension index 4.
        {{44100, 2, true, true}, {0xEB, 0x8A, 0x08, 0x00}},
    };
    // Each table row is read bit by bit: a 5-bit object type, a 4-bit rate index and 4-bit
    // channels, then padding. For 48000 stereo that is 00010 0011 0010 000, which gives 0x11 0x90.
    for (const auto& c : cases) {
        uint8_t out[8];
        const size_t n = BuildAudioSpecificConfig(c.props, out, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.asc);
    }
    uint8_t out[8];
    // On failure the builder returns 0 bytes. This covers a rate with no index, three channels,
    // SBR with PS at 48000, and a two-byte buffer too small for the four-byte explicit-SBR form.
    EXPECT_EQ(BuildAudioSpecificConfig({22000, 2, false, false}, out, sizeof out), 0u);
    EXPECT_EQ(BuildAudioSpecificConfig({48000, 3, false, false}, out, sizeof out), 0u);
    EXPECT_EQ(BuildAudioSpecificConfig({48000, 1, true, true}, out, sizeof out), 0u);
    EXPECT_EQ(BuildAudioSpecificConfig({48000, 2, true, false}, out, 2), 0u);
}

// A LOAS stream straight from the library, as another sender would make it.
std::vector<std::vector<uint8_t>> LoasTone(int rate, int channels, int aot) {
    HANDLE_AACENCODER enc = nullptr;
    // The fdk-aac encoder is opened with all modules allowed and the requested channel count. A
    // first aacEncEncode call with null buffers applies the parameters before any audio is passed.
    EXPECT_EQ(aacEncOpen(&enc, 0, channels), AACENC_OK);
    aacEncoder_SetParam(enc, AACENC_AOT, aot);
    aacEncoder_SetParam(enc, AACENC_SAMPLERATE, rate);
    aacEncoder_SetParam(enc, AACENC_CHANNELMODE, channels == 1 ? MODE_1 : MODE_2);
    aacEncoder_SetParam(enc, AACENC_BITRATE, 64000);
    aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_LOAS);
    EXPECT_EQ(aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(1024 * channels);
    std::vector<uint8_t> out(8192);
    int64_t phase = 0;
    // rate / 1024 frames of 1024 samples is about one second; at 48000 that is 46 frames.
    for (int f = 0; f < rate / 1024; ++f) {
        // Interleaved 16-bit samples, with the same sine on every channel; phase runs across
        // frames so the tone is continuous.
        for (int i = 0; i < 1024; ++i, ++phase)
            for (int ch = 0; ch < channels; ++ch)
                pcm[i * channels + ch] = static_cast<int16_t>(
                    std::lround(16000 * std::sin(2 * kPi * 1000.0 * phase / rate)));
        void* inPtr = pcm.data();
        // The input size is in bytes (2 per sample), while numInSamples below counts samples
        // across all channels.
        INT inId = IN_AUDIO_DATA, inSize = static_cast<INT>(pcm.size() * 2), inEl = 2;
        void* outPtr = out.data();
        INT outId = OUT_BITSTREAM_DATA, outSize = static_cast<INT>(out.size()), outEl = 1;
        AACENC_BufDesc in{1, &inPtr, &inId, &inSize, &inEl};
        AACENC_BufDesc o{1, &outPtr, &outId, &outSize, &outEl};
        AACENC_InArgs ia{};
        ia.numInSamples = static_cast<INT>(pcm.size());
        AACENC_OutArgs oa{};
        EXPECT_EQ(aacEncEncode(enc, &in, &o, &ia, &oa), AACENC_OK);
        // Early calls can return no bytes while the encoder fills its look-ahead, so only
        // non-empty outputs become packets.
        if (oa.numOutBytes > 0)
            packets.emplace_back(out.begin(), out.begin() + oa.numOutBytes);
    }
    aacEncClose(&enc);
    return packets;
}

TEST(AacHeDetection, LoasStreamIsDetectedAndDecoded) {
    const auto packets = LoasTone(48000, 2, AOT_AAC_LC);
    ASSERT_GT(packets.size(), 20u);
    int rate = 0, aot = 0;
    // The first LOAS packet must already carry the stream configuration in-band.
    ASSERT_TRUE(
        ReadInBandConfig(packets[0].data(), packets[0].size(), AacFraming::kLoas, rate, aot));
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(aot, 2);
    AacHeDecoderAdapter decoder;
    // The decoder is opened for RTP and must find LOAS framing by itself.
    ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 48000, 2, kRtp), nullptr, 0));
    const auto pcm = DecodeAll(decoder, packets);
    EXPECT_EQ(decoder.Framing(), AacFraming::kLoas);
    EXPECT_EQ(decoder.DetectedType(), kAacLc);
    // The skip is 4096 rather than 12288 because the stream is only about a second long.
    const auto m = test::MeasureTone(pcm, 2, 0, 48000, 4096);
    EXPECT_NEAR(m.frequency, 1000.0, 5.0);
}

// Raw access units on a non-SIP link: the decoder builds its configuration from the link.
TEST(AacHeDetection, RawAccessUnitsUseTheConfigurationOfTheLink) {
    for (int type : {kAacLc, kAacHe, kAacHeV2}) {
        SCOPED_TRACE(type);
        const PacketSink sip = EncodeTone(Config(type, 48000, 2, kSip), 1.0);
        std::vector<std::vector<uint8_t>> raw;
        // Dropping the 4-byte AU-header section of SIP packets leaves bare access units with no
        // in-band configuration.
        for (const auto& p : sip.packets) raw.emplace_back(p.begin() + 4, p.end());
        AacHeDecoderAdapter decoder;
        // On a non-SIP link with no in-band header, the type, rate and channels given here are all
        // the decoder can configure from.
        ASSERT_TRUE(decoder.Open(DecConfig(type, 48000, 2, kRtp), nullptr, 0));
        const auto pcm = DecodeAll(decoder, raw);
        EXPECT_EQ(decoder.Framing(), AacFraming::kRaw);
        ASSERT_EQ(decoder.Channels(), 2);
        const auto m = test::MeasureTone(pcm, 2, 0, 48000, 12288);
        EXPECT_NEAR(Frequency(pcm, 2, 0, 48000), 1000.0, 5.0);
        // 8000 is a loose floor against the 11314 RMS a full-level tone would give.
        EXPECT_GT(m.rms, 8000);
    }
}

TEST(AacHeDetection, PlainRtpReportsTheIncomingType) {
    const struct {
        int sentType, channels, detected, detectedChannels;
    } cases[] = {
        {kAacLc, 2, kAacLc, 2},     {kAacLc, 1, kAacLc, 1}, {kAacHe, 2, kAacHe, 2},
        {kAacHeV2, 2, kAacHeV2, 2}, {kHqSbr, 2, kAacHe, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentType);
        const PacketSink sink = EncodeTone(Config(c.sentType, 48000, c.channels, kRtp), 1.0);
        // The receiver only knows it is some AAC-HE type, mono.
        AacHeDecoderAdapter decoder;
        // The decoder is opened as LC mono on purpose, so channels and type must come from the
        // ADTS headers, not the configuration.
        ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 48000, 1, kRtp), nullptr, 0));
        // -1 means nothing has been detected yet, before the first packet.
        EXPECT_EQ(decoder.DetectedType(), -1);
        DecodeAll(decoder, sink.packets);
        EXPECT_EQ(decoder.Framing(), AacFraming::kAdts);
        // A kHqSbr sender is reported as kAacHe because the stream carries no mark of the
        // difference.
        EXPECT_EQ(decoder.DetectedType(), c.detected);
        EXPECT_EQ(decoder.Channels(), c.detectedChannels);
        EXPECT_EQ(decoder.SampleRate(), 48000);
    }
}

TEST(AacHeDetection, SipDoesNotDetect) {
    const PacketSink sink = EncodeTone(Config(kAacHe, 48000, 2, kSip), 1.0);
    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(kAacHe, 48000, 2, kSip), nullptr, 0));
    DecodeAll(decoder, sink.packets);
    EXPECT_EQ(decoder.DetectedType(), -1);
    // On SIP, neither type detection nor bit-rate measurement runs: both stay at their initial
    // values.
    EXPECT_EQ(decoder.MeasuredBitrateKbps(), 0);
}

TEST(AacHeSip, AccessUnitWithoutHeaderSectionIsDecodedWhole) {
    const PacketSink sip = EncodeTone(Config(kAacLc, 48000, 1, kSip), 1.0);
    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 48000, 1, kSip), nullptr, 0));
    std::vector<std::vector<uint8_t>> bare;
    // The header section is stripped, so the decoder must treat the whole payload as one access
    // unit.
    for (const auto& p : sip.packets) bare.emplace_back(p.begin() + 4, p.end());
    const auto pcm = DecodeAll(decoder, bare);
    const auto m = test::MeasureTone(pcm, 1, 0, 48000, 4096);
    EXPECT_NEAR(m.frequency, 1000.0, 5.0);
    EXPECT_NEAR(m.rms, 11314, 2000);
}

TEST(AacHeSip, SeveralAccessUnitsInOnePayload) {
    const PacketSink sip = EncodeTone(Config(kAacLc, 48000, 2, kSip), 1.0);
    ASSERT_GT(sip.packets.size(), 8u);
    // Two AUs per payload: header section of 32 bits.
    std::vector<std::vector<uint8_t>> paired;
    for (size_t i = 0; i + 1 < sip.packets.size(); i += 2) {
        const auto& a = sip.packets[i];
        const auto& b = sip.packets[i + 1];
        // AU-headers-length 0x0020 means 32 bits, two 16-bit headers copied from each packet's
        // bytes 2 and 3, then both access units back to back.
        std::vector<uint8_t> p = {0x00, 0x20, a[2], a[3], b[2], b[3]};
        p.insert(p.end(), a.begin() + 4, a.end());
        p.insert(p.end(), b.begin() + 4, b.end());
        paired.push_back(p);
    }
    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 48000, 2, kSip), nullptr, 0));
    std::vector<int32_t> out(kMaxDecodedSamples);
    int total = 0;
    for (const auto& p : paired)
        total += decoder.Decode(p.data(), p.size(), out.data(), out.size());
    // Both units of every pair must decode: 2 × 1024 frames per payload, with no frame lost to the
    // pairing.
    EXPECT_EQ(total, static_cast<int>(paired.size()) * 2 * 1024);
}

// ------------------------------------------------------------------------ bit-rate measurement

TEST(AacHeMeasure, SetOnceAtTheTwentiethPacket) {
    const PacketSink sink = EncodeTone(Config(kAacLc, 48000, 2, kRtp, 6), 1.5);
    ASSERT_GT(sink.packets.size(), 40u);
    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 48000, 2, kRtp), nullptr, 0));
    std::vector<int32_t> out(kMaxDecodedSamples);
    int64_t bytes = 0;
    int producing = 0;
    int expectedKbps = 0;
    for (const auto& p : sink.packets) {
        const int n = decoder.Decode(p.data(), p.size(), out.data(), out.size());
        // Mirrors the decoder's own count: only packets that produced audio are counted, and only
        // the first 20.
        if (n > 0 && producing < 20) {
            bytes += static_cast<int64_t>(p.size());
            if (++producing == 20)
                expectedKbps = RoundMeasuredBitrate(((48000 / 20) * bytes * 8 + n / 2) / n) / 1000;
        }
        // The value stays 0 until the twentieth producing packet, then stays fixed.
        if (producing < 20)
            EXPECT_EQ(decoder.MeasuredBitrateKbps(), 0);
        else
            EXPECT_EQ(decoder.MeasuredBitrateKbps(), expectedKbps);
    }
    // 64 kbit/s was coded; the measurement lands on a table step near it.
    EXPECT_GE(expectedKbps, 48);
    EXPECT_LE(expectedKbps, 80);
    // A burst of bigger packets later changes nothing.
    const PacketSink big = EncodeTone(Config(kAacLc, 48000, 2, kRtp, 14), 0.5);
    DecodeAll(decoder, big.packets);
    EXPECT_EQ(decoder.MeasuredBitrateKbps(), expectedKbps);
}

// ---------------------------------------------------------------------------- concealment

TEST_F(AacHeLogTest, ConcealsWithoutPayloadOnlyAfterAGoodFrame) {
    const PacketSink sink = EncodeTone(Config(kAacHe, 48000, 2, kRtp), 0.5);
    AacHeDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(kAacHe, 48000, 2, kRtp), nullptr, 0));
    std::vector<int32_t> out(kMaxDecodedSamples);
    // Concealment with no payload yields nothing before any frame has decoded.
    EXPECT_EQ(decoder.Decode(nullptr, 0, out.data(), out.size()), 0);
    DecodeAll(decoder, sink.packets);
    const int n = decoder.Decode(nullptr, 0, out.data(), out.size());
    // After good HE frames, one concealed frame is a full 2048-sample block.
    EXPECT_EQ(n, 2048);
    const std::string log = LogContents();
    EXPECT_NE(log.find("AAC-HE Library "), std::string::npos);
    EXPECT_NE(log.find("TRY CONCEAL DECODE"), std::string::npos);
    EXPECT_NE(log.find("CONCEALED FRAME, samples: 2048"), std::string::npos);
    EXPECT_NE(log.find("Detected ADTS bitstream format."), std::string::npos);
    EXPECT_NE(log.find("SBR Enabled: Yes"), std::string::npos);
    EXPECT_NE(log.find("PS Enabled:  No"), std::string::npos);
    // The logged stream info shows HE with SBR on and PS off, a core type of 2 and a core rate of
    // 24000, half the 48000 link rate.
    EXPECT_NE(log.find("bitstream type=2"), std::string::npos);
    EXPECT_NE(log.find("Sample-rate=24000"), std::string::npos);
}

// ------------------------------------------------------------------------------- bad input

TEST(AacHeBadInput, RandomAndTruncatedPayloadsNeverOverrun) {
    // Fixed seed, so the same junk is generated on every run.
    std::mt19937 rng(1234);
    for (int protocol : {kRtp, kSip}) {
        for (int type : {kAacLc, kAacHe, kAacHeV2, kHqSbr}) {
            SCOPED_TRACE(testing::Message() << type << " " << protocol);
            const PacketSink sink = EncodeTone(Config(type, 48000, 2, protocol), 1.0);
            AacHeDecoderAdapter decoder;
            ASSERT_TRUE(decoder.Open(DecConfig(type, 48000, 2, protocol), nullptr, 0));
            constexpr size_t kCap = 4096;
            // 16 guard words past kCap hold a known pattern. Decode is told only kCap, so any
            // write beyond it changes a guard word.
            std::vector<int32_t> out(kCap + 16, 0x5A5A5A5A);
            for (size_t i = 0; i < 60; ++i) {
                std::vector<uint8_t> p;
                if (i % 3 == 0) {
                    // Every third payload is random bytes, 0 to 599 long. The rest are valid
                    // packets cut to a random length shorter than the original.
                    p.resize(rng() % 600);
                    for (auto& b : p) b = static_cast<uint8_t>(rng());
                } else {
                    const auto& src = sink.packets[i % sink.packets.size()];
                    p.assign(src.begin(), src.begin() + static_cast<long>(rng() % src.size()));
                }
                std::unique_ptr<uint8_t[]> exact(new uint8_t[p.size() + 1]);
                std::memcpy(exact.get(), p.data(), p.size());
                const int n = decoder.Decode(exact.get(), p.size(), out.data(), kCap);
                EXPECT_GE(n, 0);
                // The decoded frames times the channel count must fit inside the capacity that was
                // passed.
                EXPECT_LE(static_cast<size_t>(n) * decoder.Channels(), kCap);
                for (size_t k = kCap; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5A5A5A5A);
                // Concealment calls are mixed in so that the recovery paths also meet damaged
                // state.
                if (i % 7 == 0)
                    decoder.Decode(nullptr, 0, out.data(), kCap);
            }
            // Still decodes good packets afterwards, once a bogus frame length the junk may
            // have announced (up to 8 KB) has passed.
            int good = 0;
            // Two passes through the good packets give the decoder room to skip a bogus announced
            // length and resync.
            for (int pass = 0; pass < 2; ++pass)
                for (const auto& p : sink.packets)
                    good += decoder.Decode(p.data(), p.size(), out.data(), kCap) > 0;
            EXPECT_GT(good, 0);
        }
    }
}

TEST(AacHeBadInput, UnconfigurableRawStreamStopsDecoding) {
    // Raw bytes on a link whose rate has no configuration: never decodes, never crashes.
    AacHeDecoderAdapter decoder;
    // Open succeeds at 22000, but raw access units at this rate have no AudioSpecificConfig (the
    // builder returns 0 for 22000).
    ASSERT_TRUE(decoder.Open(DecConfig(kAacLc, 22000, 2, kRtp), nullptr, 0));
    std::vector<int32_t> out(kMaxDecodedSamples);
    const uint8_t junk[] = {0x21, 0x10, 0x05, 0x00, 0x11, 0x22};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(decoder.Decode(junk, sizeof junk, out.data(), out.size()), 0);
    const PacketSink sink = EncodeTone(Config(kAacLc, 48000, 2, kRtp), 0.3);
    // Once raw configuration has failed, even valid ADTS packets produce nothing: decoding stays
    // stopped.
    for (const auto& p : sink.packets)
        EXPECT_EQ(decoder.Decode(p.data(), p.size(), out.data(), out.size()), 0);
}

// ---------------------------------------------------------------------------- no allocation

TEST(AacHeNoAllocation, EncodeAndDecodeInSteadyState) {
    // Under ASan or TSan the malloc replacements are compiled out, so the counter would always
    // read zero.
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    for (int protocol : {kRtp, kSip}) {
        for (int type : {kAacLc, kAacHe, kAacHeV2, kHqSbr}) {
            SCOPED_TRACE(testing::Message() << type << " " << protocol);
            const EncoderConfig c = Config(type, 48000, 2, protocol);
            AacHeEncoderAdapter encoder;
            ASSERT_TRUE(encoder.Open(c));
            PacketSink sink;
            sink.packets.reserve(200);
            sink.samples.reserve(200);
            int64_t phase = 0;
            std::vector<int32_t> block = test::PlanarToneBlock(2, c.frameSize, 48000, phase);
            // Warm-up outside the counted scope, so that any one-time allocations by encoder and
            // decoder happen before counting.
            for (int i = 0; i < 10; ++i) encoder.Encode(block.data(), 2 * c.frameSize, sink);
            AacHeDecoderAdapter decoder;
            ASSERT_TRUE(decoder.Open(DecConfig(type, 48000, 2, protocol), nullptr, 0));
            std::vector<int32_t> out(kMaxDecodedSamples);
            for (const auto& p : sink.packets)
                decoder.Decode(p.data(), p.size(), out.data(), out.size());
            // The copy of the packets is made before the counter starts, so it is not counted.
            const auto keep = sink.packets;
            // Only counts handoffs and stores nothing, so the sink itself cannot allocate while
            // counting.
            struct CountingSink : CodedFrameSink {
                size_t calls = 0;
                void HandOff(const uint8_t*, size_t, size_t, int) override { ++calls; }
            } counting;
            int decoded = 0;
            {
                // Counts malloc, calloc and realloc on this thread only, from construction until
                // the end of this scope.
                test::AllocationCounter counter;
                for (int i = 0; i < 50; ++i) {
                    encoder.Encode(block.data(), 2 * c.frameSize, counting);
                    const auto& p = keep[i % keep.size()];
                    decoded += decoder.Decode(p.data(), p.size(), out.data(), out.size());
                    if (i % 10 == 0)
                        decoded += decoder.Decode(nullptr, 0, out.data(), out.size());
                }
                EXPECT_EQ(counter.count(), 0u);
            }
            // Over 50 encodes, kHqSbr is expected to hand off more than 20 packets and the other
            // types more than 40.
            EXPECT_GT(counting.calls, type == kHqSbr ? 20u : 40u);
            EXPECT_GT(decoded, 0);
        }
    }
}

}  // namespace
}  // namespace tavo::codecs
