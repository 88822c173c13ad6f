/*
 * Drives the FDK AAC encoder and decoder adapters end to end. Encoders are opened from an
 * EncoderConfig built by Config, fed planar tone blocks one frame at a time, and their packets are
 * collected in a PayloadSink. Decoders are opened from the matching DecoderConfig, with the hex
 * configuration text on SIP kinds or with the first packet on other kinds. The round trip checks
 * framing bytes, frame sizes, tone frequency and level, and the remaining tests cover refused
 * settings, log lines, stream-type detection, malformed AU header sections, loss concealment,
 * output capacity, fuzzed payloads and steady-state allocation. MakeStream runs a whole encode up
 * front so that decoder tests can replay its packets in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/fdk_aac.h"
#include "codecs/fdk_aac_adapter.h"
#include "core/log.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/codec_fixtures.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Protocol kinds passed through the configs; the tests here branch on them only through IsSipKind.
constexpr int kSip = 34;
constexpr int kRtp = 32;

using PacketSink = test::PayloadSink;

// Samples per channel in one frame: LC always uses 1024, while LD and ELD use 480 on SIP kinds and
// 512 otherwise, which is why the decoder tests expect 480 or 512.
int FrameFor(int type, int protocol) {
    if (type == kFdkAacLc)
        return 1024;
    return IsSipKind(protocol) ? 480 : 512;
}

// Builds the encoder settings most tests share; bitrate is read from AacTableBitrate for the
// chosen index, so changing the index alone keeps the two in step.
EncoderConfig Config(int type, int rate, int channels, int protocol) {
    EncoderConfig c;
    c.type = type;
    c.networkRate = rate;
    c.channels = channels;
    // Bit rates the types allow: 64 kbit/s mono, 128 kbit/s stereo.
    c.bitrateIndex = channels == 2 ? 10 : 6;
    c.bitrate = AacTableBitrate(c.bitrateIndex);
    c.frameSize = FrameFor(type, protocol);
    c.protocol = protocol;
    return c;
}

// Encodes `seconds` of tone, one frame per call as the main encoder does.
PacketSink EncodeTone(FdkAacEncoderAdapter& encoder, const EncoderConfig& c, double seconds) {
    PacketSink sink;
    int64_t phase = 0;
    // Whole frames only: 0.3 s at 48 kHz with 480-sample frames gives 14400 / 480 = 30 calls, and
    // any remainder is dropped.
    const int frames = static_cast<int>(seconds * c.networkRate) / c.frameSize;
    for (int f = 0; f < frames; ++f) {
        const std::vector<int32_t> block =
            test::PlanarToneBlock(c.channels, c.frameSize, c.networkRate, phase);
        encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    }
    return sink;
}

// Only SIP kinds carry the hex configuration text; other kinds get an empty text, leaving the
// decoder to learn the setup from the packets.
DecoderConfig DecConfig(const EncoderConfig& c, const std::string& configText) {
    DecoderConfig d;
    d.type = c.type;
    d.channels = c.channels;
    d.sampleRate = c.networkRate;
    d.protocol = c.protocol;
    d.aacConfigText = IsSipKind(c.protocol) ? configText : std::string();
    return d;
}

// What one encoder produced, for the decoder tests.
struct Stream {
    // Settings the stream was encoded with; asc holds the encoder's hex configuration text, read
    // right after Open.
    EncoderConfig config;
    std::string asc;
    PacketSink sink;
};

// Opens an encoder at 48 kHz and encodes a tone of the given length; the encoder is local, so only
// its configuration text and packets survive.
Stream MakeStream(int type, int channels, int protocol, double seconds = 0.3) {
    Stream s;
    s.config = Config(type, 48000, channels, protocol);
    FdkAacEncoderAdapter encoder;
    EXPECT_TRUE(encoder.Open(s.config));
    s.asc = encoder.ConfigText();
    s.sink = EncodeTone(encoder, s.config, seconds);
    return s;
}

// One round-trip case; PrintTo below turns it into the test name, for example
// FdkAacLd_48000_ch2_kind32.
struct RoundTrip {
    int type;
    int rate;
    int channels;
    int protocol;
};

// Used by PrintToStringParamName; any type other than LC or LD prints as FdkAacEld.
void PrintTo(const RoundTrip& r, std::ostream* os) {
    const char* name = r.type == kFdkAacLc   ? "FdkAacLc"
                       : r.type == kFdkAacLd ? "FdkAacLd"
                                             : "FdkAacEld";
    *os << name << "_" << r.rate << "_ch" << r.channels << "_kind" << r.protocol;
}

class FdkRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FdkRoundTrip, ToneKeepsFrequencyLevelAndFraming) {
    const RoundTrip p = GetParam();
    const EncoderConfig config = Config(p.type, p.rate, p.channels, p.protocol);
    FdkAacEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(config));
    EXPECT_EQ(encoder.FrameSize(), config.frameSize);
    const std::string asc = encoder.ConfigText();
    ASSERT_FALSE(asc.empty());
    // The configuration text must be upper-case hex and nothing else.
    EXPECT_EQ(asc.find_first_not_of("0123456789ABCDEF"), std::string::npos) << asc;

    const PacketSink sink = EncodeTone(encoder, config, 1.0);
    // Expected packet count for one second: 48000 / 1024 gives 46 for LC, and 48000 / 480 gives
    // 100 for LD on SIP kinds.
    const size_t frames = static_cast<size_t>(p.rate) / config.frameSize;
    // The library may hold back a frame or two of look-ahead.
    ASSERT_GE(sink.packets.size() + 3, frames);
    const bool sip = IsSipKind(p.protocol);
    for (size_t k = 0; k < sink.packets.size(); ++k) {
        // Each packet must report one full frame of samples per channel.
        EXPECT_EQ(sink.samples[k], config.frameSize);
        const std::vector<uint8_t>& pkt = sink.packets[k];
        // SIP kinds put a 4-byte header section before the access unit: bytes 0 and 1 give the
        // section length in bits (0x0010, one 16-bit header), and bytes 2 and 3 hold the AU size
        // in their top 13 bits; a 100-byte AU gives 0x03 and 0x20.
        if (sip) {
            ASSERT_GT(pkt.size(), 4u);
            const size_t au = pkt.size() - 4;
            EXPECT_EQ(pkt[0], 0x00);
            EXPECT_EQ(pkt[1], 0x10);
            EXPECT_EQ(pkt[2], static_cast<uint8_t>(au >> 5));
            EXPECT_EQ(pkt[3], static_cast<uint8_t>((au << 3) & 0xFF));
        } else if (p.type == kFdkAacLc) {
            ASSERT_GE(pkt.size(), 7u);  // ADTS: sync word, frame length = whole packet
            EXPECT_EQ(pkt[0], 0xFF);
            // Mask 0xF6 keeps the low sync bits and the two layer bits, which must be zero, and
            // ignores the version and protection bits.
            EXPECT_EQ(pkt[1] & 0xF6, 0xF0);
            // The 13-bit frame length spans bytes 3 to 5 and counts the header too, so it must
            // equal the packet size.
            const size_t length = ((pkt[3] & 3u) << 11) | (pkt[4] << 3) | (pkt[5] >> 5);
            EXPECT_EQ(length, pkt.size());
        } else {
            ASSERT_GE(pkt.size(), 3u);  // LOAS: 11-bit sync 0x2B7, 13-bit length
            EXPECT_EQ(pkt[0], 0x56);
            EXPECT_EQ(pkt[1] & 0xE0, 0xE0);
            // The LOAS length leaves out the 3-byte sync and length header, hence the +3.
            const size_t length = ((pkt[1] & 0x1Fu) << 8) | pkt[2];
            EXPECT_EQ(length + 3, pkt.size());
        }
    }

    // SIP decoders take the configuration text from dc and no packet; the others are shown the
    // first packet so that Open can already detect the type.
    FdkAacDecoderAdapter decoder;
    const DecoderConfig dc = DecConfig(config, asc);
    ASSERT_TRUE(
        decoder.Open(dc, sip ? nullptr : sink.packets[0].data(), sip ? 0 : sink.packets[0].size()));
    if (!sip) {
        EXPECT_EQ(decoder.DetectedType(), p.type);
    }
    std::vector<int32_t> decoded;
    std::vector<int32_t> out(kMaxDecodedSamples);
    for (const auto& pkt : sink.packets) {
        const int n = decoder.Decode(pkt.data(), pkt.size(), out.data(), out.size());
        ASSERT_EQ(n, config.frameSize);
        // Decode returns samples per channel, so n * Channels() interleaved values are kept.
        decoded.insert(decoded.end(), out.begin(), out.begin() + n * decoder.Channels());
    }
    EXPECT_EQ(decoder.Channels(), p.channels);
    EXPECT_EQ(decoder.SampleRate(), p.rate);
    // Channel 0 is expected at peak 16000 and channel 1 at 8000; a sine's RMS is its peak over √2,
    // about 11314 and 5657.
    const double expectedRms[2] = {16000 / std::sqrt(2.0), 8000 / std::sqrt(2.0)};
    for (int ch = 0; ch < p.channels; ++ch) {
        const test::ToneMeasure m =
            test::MeasureTone(decoded, p.channels, ch, p.rate, static_cast<size_t>(p.rate / 10));
        EXPECT_NEAR(m.frequency, 1000.0, 2.0) << "channel " << ch;
        // Level within ±1 dB, taken as the ratio of measured to expected RMS in decibels.
        EXPECT_NEAR(20 * std::log10(m.rms / expectedRms[ch]), 0.0, 1.0) << "channel " << ch;
    }
}

// Each case sets type, rate, channels and protocol kind on its own; the frame size then follows
// from type and kind through FrameFor.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, FdkRoundTrip,
    ::testing::Values(RoundTrip{kFdkAacLc, 48000, 1, kRtp}, RoundTrip{kFdkAacLc, 48000, 2, kSip},
                      RoundTrip{kFdkAacLc, 44100, 2, kRtp}, RoundTrip{kFdkAacLc, 44100, 1, 39},
                      RoundTrip{kFdkAacLd, 48000, 1, kSip}, RoundTrip{kFdkAacLd, 48000, 2, kRtp},
                      RoundTrip{kFdkAacLd, 44100, 2, kSip}, RoundTrip{kFdkAacEld, 48000, 1, kRtp},
                      RoundTrip{kFdkAacEld, 48000, 2, kSip}, RoundTrip{kFdkAacEld, 44100, 1, kRtp}),
    ::testing::PrintToStringParamName());

// The raw FdkEncoder's Open returns 0 on success and nonzero on refusal; mode numbers 5, 2, 3 and
// -1 and channel counts 7 and 0 must all be refused.
TEST(FdkEncoderTest, OpenRefusesUnknownModesAndChannelCounts) {
    struct Case {
        int mode, channels;
        int result;
    };
    const Case cases[] = {{kFdkModeLc, 1, 0}, {kFdkModeLd, 2, 0}, {kFdkModeEld, 1, 0},
                          {5, 2, 1},          {2, 2, 1},          {3, 1, 1},
                          {-1, 1, 1},         {kFdkModeLc, 7, 1}, {kFdkModeLc, 0, 1}};
    for (const Case& c : cases) {
        FdkEncoder encoder;
        EXPECT_EQ(encoder.Open(48000, c.mode, c.channels, 128000, 0, false), c.result)
            << "mode " << c.mode << " channels " << c.channels;
        EXPECT_EQ(encoder.IsOpen(), c.result == 0);
        // size starts at 99 so the check proves Config overwrites it: a refused encoder must
        // report 0 bytes and an open one more than 0.
        size_t size = 99;
        encoder.Config(size);
        EXPECT_EQ(size > 0, c.result == 0);
    }
}

// Every type outside kFdkAacLc..kFdkAacEld must get no factory product, a negative mode and a
// refused Open on both adapters.
TEST(FdkEncoderTest, FactoriesAndAdaptersTakeOnlyTheirTypes) {
    for (int type = 0; type < kEncoderTypeCount; ++type) {
        const bool mine = type >= kFdkAacLc && type <= kFdkAacEld;
        EXPECT_EQ(CreateFdkAacEncoder(type) != nullptr, mine) << type;
        EXPECT_EQ(CreateFdkAacDecoder(type) != nullptr, mine) << type;
        EXPECT_EQ(FdkModeForType(type) >= 0, mine) << type;
        if (!mine) {
            FdkAacEncoderAdapter encoder;
            EXPECT_FALSE(encoder.Open(Config(type, 48000, 1, kRtp))) << type;
            FdkAacDecoderAdapter decoder;
            DecoderConfig dc;
            dc.type = type;
            EXPECT_FALSE(decoder.Open(dc, nullptr, 0)) << type;
        }
    }
    EXPECT_EQ(FdkModeForType(kFdkAacLc), 0);
    EXPECT_EQ(FdkModeForType(kFdkAacLd), 1);
    EXPECT_EQ(FdkModeForType(kFdkAacEld), 4);
}

// An Encode call with several frames' worth of samples must hand off one packet per frame: 4 × 480
// samples per channel give 4 packets.
TEST(FdkEncoderTest, LongBlockGivesOneAccessUnitPerFrame) {
    EncoderConfig c = Config(kFdkAacLd, 48000, 2, kSip);
    FdkAacEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(c));
    // 0.1 s of tone first, 48000 × 0.1 / 480 = 10 frames, so the encoder's start-up delay is
    // behind it before the count is taken.
    PacketSink warm = EncodeTone(encoder, c, 0.1);
    int64_t phase = 0;
    // phase restarts at 0; the block need not continue the warm-up tone, since only the packet
    // count is checked.
    const std::vector<int32_t> block = test::PlanarToneBlock(2, 4 * c.frameSize, 48000, phase);
    PacketSink sink;
    encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
    EXPECT_EQ(sink.packets.size(), 4u);
}

TEST(FdkEncoderTest, FullScaleInputSaturatesInsteadOfWrapping) {
    // A full-scale square wave: the dither must clip at +32767, not wrap to -32768.
    EncoderConfig c = Config(kFdkAacLc, 48000, 1, kSip);
    FdkAacEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(c));
    FdkAacDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(c, encoder.ConfigText()), nullptr, 0));
    std::vector<int32_t> block(1024);
    PacketSink sink;
    for (int f = 0; f < 40; ++f) {
        // A square wave with a period of 48 samples, 24 at INT32_MIN + 1 and then 24 at INT32_MAX,
        // about 1 kHz at 48 kHz.
        for (int i = 0; i < 1024; ++i) block[i] = ((i / 24) % 2) ? INT32_MAX : INT32_MIN + 1;
        encoder.Encode(block.data(), 1024, sink);
    }
    std::vector<int32_t> out(kMaxDecodedSamples);
    double energy = 0, sum = 0;
    size_t count = 0;
    // The first 10 packets are skipped as encoder and decoder start-up.
    for (size_t k = 10; k < sink.packets.size(); ++k) {
        const int n =
            decoder.Decode(sink.packets[k].data(), sink.packets[k].size(), out.data(), out.size());
        for (int i = 0; i < n; ++i, ++count) {
            // Dividing by 65536 brings the 32-bit output to the 16-bit scale the thresholds use.
            energy += std::pow(out[i] / 65536.0, 2);
            sum += out[i] / 65536.0;
        }
    }
    ASSERT_GT(count, 0u);
    // Wrapped, every high half would turn into -32768: a large negative offset instead of a
    // symmetric wave near full scale.
    EXPECT_LT(std::fabs(sum / count), 1500.0);
    // An RMS above 20000 on the 16-bit scale shows the wave stayed near full scale.
    EXPECT_GT(std::sqrt(energy / count), 20000.0);
}

// Captures the log with level 3 set in SetUp, so each test can search what the adapters wrote.
class FdkLogTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        test::CapturedLogTest::SetUp();
        LogConfig::SetLevel(3);
    }
    // Substring search over the captured log text.
    bool Logged(const std::string& text) const {
        return LogContents().find(text) != std::string::npos;
    }
};

TEST_F(FdkLogTest, OnlyEldOnSipLogsItsConfiguration) {
    for (int type : {kFdkAacLc, kFdkAacLd, kFdkAacEld}) {
        for (int protocol : {kRtp, kSip}) {
            FdkAacEncoderAdapter encoder;
            ASSERT_TRUE(encoder.Open(Config(type, 48000, 1, protocol)));
            const std::string text = encoder.ConfigText();
            // The text is hex with two characters per byte, so the logged ascsize is size / 2; 8
            // characters log ascsize:4.
            ASSERT_GE(text.size(), 4u);
            ASSERT_EQ(text.size() % 2, 0u);
            const bool logs = type == kFdkAacEld && IsSipKind(protocol);
            const std::string line =
                "ELD,ascsize:" + std::to_string(text.size() / 2) + ",ASC:" + text;
            EXPECT_EQ(Logged(line), logs) << "type " << type << " kind " << protocol;
            // The text grows byte by byte in the log.
            EXPECT_EQ(Logged("LD,asctxt:" + text.substr(0, 2) + "\r\n"), logs);
            EXPECT_EQ(Logged("LD,asctxt:" + text + "\r\n"), logs);
            // Close must also clear the configuration text.
            encoder.Close();
            EXPECT_TRUE(encoder.ConfigText().empty());
        }
    }
}

TEST_F(FdkLogTest, DecoderExplainsWhatItDid) {
    const Stream ld = MakeStream(kFdkAacLd, 1, kSip);
    const Stream eld = MakeStream(kFdkAacEld, 1, kRtp);
    std::vector<int32_t> out(kMaxDecodedSamples);
    {
        FdkAacDecoderAdapter decoder;
        DecoderConfig dc = DecConfig(ld.config, ld.asc);
        ASSERT_TRUE(decoder.Open(dc, nullptr, 0));
        const auto& pkt = ld.sink.packets[3];
        // Strips the 4-byte AU header section, leaving the bare access unit.
        const std::vector<uint8_t> bare(pkt.begin() + 4, pkt.end());
        EXPECT_EQ(decoder.Decode(bare.data(), bare.size(), out.data(), out.size()), 480);
        EXPECT_TRUE(Logged("Decoding raw without AU"));
        // A header section whose single AU size is 0 carries nothing to decode.
        const uint8_t empty[] = {0x00, 0x10, 0x00, 0x00};
        EXPECT_EQ(decoder.Decode(empty, sizeof empty, out.data(), out.size()), 0);
        EXPECT_TRUE(Logged("Nothing decoded,AAC-LD"));
        // ZZ is not hex, so reopening with it fails and the failure is logged.
        dc.aacConfigText = "ZZ";
        EXPECT_FALSE(decoder.Open(dc, nullptr, 0));
        EXPECT_TRUE(Logged("AAC-LD/ELD dec init ERROR"));
    }
    {
        FdkAacDecoderAdapter decoder;
        DecoderConfig dc = DecConfig(eld.config, eld.asc);
        // An ELD stream opened as LD; the stream-info log line shows what the first packet itself
        // reports.
        dc.type = kFdkAacLd;
        const auto& pkt = eld.sink.packets[0];
        ASSERT_TRUE(decoder.Open(dc, pkt.data(), pkt.size()));
        EXPECT_TRUE(Logged("FDK stream info,chns:1,Fs:48000,Aot:39,bitrate:"));
        EXPECT_EQ(decoder.Decode(pkt.data(), pkt.size(), out.data(), out.size()), 512);
        EXPECT_TRUE(Logged("Decoding " + std::to_string(pkt.size()) + " bytes of aac-lc/ld/eld"));
        const uint8_t junk[] = {1, 2, 3};
        // Junk as the first packet does not stop Open; it logs the failure and leaves the type
        // undetected at -1.
        ASSERT_TRUE(decoder.Open(dc, junk, sizeof junk));
        EXPECT_TRUE(Logged("FDK, can not decode first frame"));
        EXPECT_EQ(decoder.DetectedType(), -1);
    }
}

TEST(FdkDecoderTest, ConfigTextMustBeAValidConfiguration) {
    FdkAacEncoderAdapter encoder;
    ASSERT_TRUE(encoder.Open(Config(kFdkAacEld, 48000, 1, kSip)));
    const std::string good = encoder.ConfigText();
    std::string lower = good;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    struct Case {
        std::string text;
        bool opens;
    };
    // Lower case is accepted; rejected are an empty text, an odd length, non-hex characters, a
    // valid text with one extra digit, and hex texts that are no valid configuration or are too
    // long.
    const Case cases[] = {{good, true},  {lower, true},       {"", false},
                          {"1", false},  {"XYZW", false},     {good + "0", false},
                          {"00", false}, {"FFFFFFFF", false}, {std::string(200, 'A'), false}};
    for (const Case& c : cases) {
        FdkAacDecoderAdapter decoder;
        DecoderConfig dc;
        dc.type = kFdkAacEld;
        dc.protocol = kSip;
        dc.aacConfigText = c.text;
        EXPECT_EQ(decoder.Open(dc, nullptr, 0), c.opens) << "'" << c.text << "'";
    }
    size_t size = 0;
    uint8_t bytes[4];
    EXPECT_TRUE(HexToBytes("0aF1", bytes, sizeof bytes, size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xF1);
    EXPECT_EQ(BytesToHex(bytes, 2), "0AF1");
    // Five bytes do not fit the 4-byte buffer.
    EXPECT_FALSE(HexToBytes("0011223344", bytes, sizeof bytes, size));  // too long
}

// Without a first packet at Open, DetectedType stays -1 until the first Decode; with one, it
// already reports the sent type, whatever type the decoder was opened as.
TEST(FdkDecoderTest, RecognisesLdOrEldFromTheStream) {
    struct Case {
        int openedAs, sent;
        bool firstGiven;
    };
    const Case cases[] = {{kFdkAacLd, kFdkAacEld, true},
                          {kFdkAacLd, kFdkAacEld, false},
                          {kFdkAacEld, kFdkAacLd, true},
                          {kFdkAacLd, kFdkAacLd, true},
                          {kFdkAacEld, kFdkAacEld, false}};
    for (const Case& c : cases) {
        const Stream s = MakeStream(c.sent, 1, kRtp);
        FdkAacDecoderAdapter decoder;
        DecoderConfig dc;
        dc.type = c.openedAs;
        dc.protocol = kRtp;
        const auto& first = s.sink.packets[0];
        ASSERT_TRUE(decoder.Open(dc, c.firstGiven ? first.data() : nullptr,
                                 c.firstGiven ? first.size() : 0));
        EXPECT_EQ(decoder.DetectedType(), c.firstGiven ? c.sent : -1);
        std::vector<int32_t> out(kMaxDecodedSamples);
        // 512 because LD and ELD on kRtp use 512-sample frames.
        EXPECT_EQ(decoder.Decode(first.data(), first.size(), out.data(), out.size()), 512);
        EXPECT_EQ(decoder.DetectedType(), c.sent) << c.openedAs << " <- " << c.sent;
    }
}

TEST(FdkDecoderTest, LcDecoderTakesAdtsAndLoas) {
    // The LC encoder sends ADTS; an LD stream (LOAS) reaching a type-22 decoder still decodes.
    for (int sent : {kFdkAacLc, kFdkAacLd}) {
        const Stream s = MakeStream(sent, 2, kRtp);
        FdkAacDecoderAdapter decoder;
        DecoderConfig dc;
        dc.type = kFdkAacLc;
        dc.protocol = kRtp;
        ASSERT_TRUE(decoder.Open(dc, nullptr, 0));
        std::vector<int32_t> out(kMaxDecodedSamples);
        // Every packet must yield a full frame: 1024 for LC and 512 for LD on kRtp.
        for (const auto& pkt : s.sink.packets)
            ASSERT_EQ(decoder.Decode(pkt.data(), pkt.size(), out.data(), out.size()),
                      s.config.frameSize);
        EXPECT_EQ(decoder.Channels(), 2);
        // The decoder reports the type it found in the stream, not the LC type it was opened with.
        EXPECT_EQ(decoder.DetectedType(), sent);
    }
}

TEST(FdkDecoderTest, AuHeaderSectionsThatDoNotAddUpDecodeTheWholePayload) {
    const Stream s = MakeStream(kFdkAacLd, 1, kSip);
    // Packet 5 follows the five packets each decoder below is primed with, and packet 6 follows it
    // in turn.
    const std::vector<uint8_t>& pkt = s.sink.packets[5];
    const std::vector<uint8_t> au(pkt.begin() + 4, pkt.end());
    const size_t auSize = au.size();

    auto withHeader = [&](std::vector<uint8_t> header, const std::vector<uint8_t>& body) {
        header.insert(header.end(), body.begin(), body.end());
        return header;
    };
    // hi and lo rebuild the 16-bit AU header, with the size in the top 13 bits and index 0 below
    // it; a 60-byte AU gives 0x01 and 0xE0.
    const uint8_t hi = static_cast<uint8_t>(auSize >> 5);
    const uint8_t lo = static_cast<uint8_t>((auSize << 3) & 0xFF);
    // Section length 0x0020 bits announces two 16-bit headers naming the same size, followed by
    // the AU twice, which decodes to 960 samples.
    std::vector<uint8_t> twoAus = withHeader({0x00, 0x20, hi, lo, hi, lo}, au);
    twoAus.insert(twoAus.end(), au.begin(), au.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        int samples;  // -1: anything from 0 to one frame
    };
    // Adding or subtracting 8 from lo moves the 13-bit size by one, since the size sits above a
    // 3-bit index.
    const Case cases[] = {
        {"as sent", pkt, 480},
        {"two AUs", twoAus, 960},
        // Without the header section the access unit itself is decoded.
        {"bare AU", au, 480},
        {"size one too big", withHeader({0x00, 0x10, hi, static_cast<uint8_t>(lo + 8)}, au), -1},
        {"size one too small", withHeader({0x00, 0x10, hi, static_cast<uint8_t>(lo - 8)}, au), -1},
        {"two headers, one AU", withHeader({0x00, 0x20, hi, lo, 0, 0}, au), -1},
        {"no headers", withHeader({0x00, 0x00}, au), -1},
        {"header only", {0x00, 0x10, 0x00, 0x00}, 0},
        {"one byte", {0x00}, -1},
        {"truncated", std::vector<uint8_t>(pkt.begin(), pkt.begin() + pkt.size() / 2), -1},
    };
    for (const Case& c : cases) {
        FdkAacDecoderAdapter decoder;
        ASSERT_TRUE(decoder.Open(DecConfig(s.config, s.asc), nullptr, 0));
        std::vector<int32_t> out(kMaxDecodedSamples);
        // Some history first, so that what follows is not the first frame.
        for (int k = 0; k < 5; ++k)
            decoder.Decode(s.sink.packets[k].data(), s.sink.packets[k].size(), out.data(),
                           out.size());
        const int n = decoder.Decode(c.payload.data(), c.payload.size(), out.data(), out.size());
        if (c.samples >= 0) {
            EXPECT_EQ(n, c.samples) << c.name;
        } else {
            // A malformed section may be dropped or decoded as one frame; either outcome is
            // allowed.
            EXPECT_TRUE(n == 0 || n == 480) << c.name << " gave " << n;
        }
        // The decoder is still in step afterwards.
        const auto& next = s.sink.packets[6];
        EXPECT_EQ(decoder.Decode(next.data(), next.size(), out.data(), out.size()), 480) << c.name;
    }
}

TEST(FdkDecoderTest, LostPacketIsConcealedWithOneFrame) {
    for (int type : {kFdkAacLc, kFdkAacLd, kFdkAacEld}) {
        for (int protocol : {kRtp, kSip}) {
            const Stream s = MakeStream(type, 2, protocol);
            FdkAacDecoderAdapter decoder;
            ASSERT_TRUE(decoder.Open(DecConfig(s.config, s.asc), nullptr, 0));
            std::vector<int32_t> out(kMaxDecodedSamples);
            // A lost packet (null, 0) before any frame has been decoded yields no samples.
            EXPECT_EQ(decoder.Decode(nullptr, 0, out.data(), out.size()), 0)
                << "nothing to conceal before the first frame, type " << type;
            for (int k = 0; k < 8; ++k)
                decoder.Decode(s.sink.packets[k].data(), s.sink.packets[k].size(), out.data(),
                               out.size());
            // After 8 packets, a null packet must be concealed with one full frame.
            EXPECT_EQ(decoder.Decode(nullptr, 0, out.data(), out.size()), s.config.frameSize)
                << "type " << type << " kind " << protocol;
            // Packet 8 stands for the lost one and is skipped; packet 9 must decode normally.
            const auto& next = s.sink.packets[9];
            EXPECT_EQ(decoder.Decode(next.data(), next.size(), out.data(), out.size()),
                      s.config.frameSize);
        }
    }
}

TEST(FdkDecoderTest, CapacityBelowAFrameIsRespected) {
    const Stream s = MakeStream(kFdkAacLc, 2, kRtp);
    FdkAacDecoderAdapter decoder;
    ASSERT_TRUE(decoder.Open(DecConfig(s.config, s.asc), nullptr, 0));
    constexpr int32_t kGuard = 0x5A5A5A5A;
    std::vector<int32_t> out(2048 + 64, kGuard);
    const auto& pkt = s.sink.packets[0];
    // A capacity of 101 values holds 50 whole stereo frames (100 values); the odd slot stays
    // unwritten.
    EXPECT_EQ(decoder.Decode(pkt.data(), pkt.size(), out.data(), 101), 50);
    // Nothing from index 100 on may change, including the guard area past the capacity given to
    // Decode.
    for (size_t i = 100; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
}

TEST(FdkDecoderTest, RandomAndTruncatedPayloadsStayInBounds) {
    // Fixed seed, so any failure repeats.
    std::mt19937 rng(11);
    for (int type : {kFdkAacLc, kFdkAacLd, kFdkAacEld}) {
        for (int protocol : {kRtp, kSip}) {
            const Stream s = MakeStream(type, 2, protocol, 1.0);
            FdkAacDecoderAdapter decoder;
            ASSERT_TRUE(decoder.Open(DecConfig(s.config, s.asc), nullptr, 0));
            constexpr int32_t kGuard = 0x7E57C0DE;
            constexpr size_t kCapacity = 4096;
            std::vector<int32_t> out(kCapacity + 64, kGuard);
            // Three kinds of payload, chosen by round % 3: 0 a truncated real packet, 1 a real
            // packet with three bits flipped, 2 between 1 and 600 random bytes.
            for (int round = 0; round < 1500; ++round) {
                std::vector<uint8_t> junk(rng() % 600 + 1);
                for (auto& b : junk) b = static_cast<uint8_t>(rng());
                const auto& good = s.sink.packets[rng() % s.sink.packets.size()];
                // The prefix length is rng() % size, so the payload ranges from empty to one byte
                // short of the packet.
                if (round % 3 == 0)
                    junk.assign(good.begin(),
                                good.begin() + static_cast<long>(rng() % good.size()));
                else if (round % 3 == 1) {  // a real packet with a few bits flipped
                    junk = good;
                    for (int f = 0; f < 3; ++f) junk[rng() % junk.size()] ^= 1u << (rng() % 8);
                }
                const int n = decoder.Decode(junk.data(), junk.size(), out.data(), kCapacity);
                ASSERT_GE(n, 0);
                // The output must fit kCapacity in interleaved values, whatever channel count the
                // junk led the decoder to.
                ASSERT_LE(static_cast<size_t>(n) * decoder.Channels(), kCapacity);
                ASSERT_GE(decoder.Channels(), 1);
                ASSERT_LE(decoder.Channels(), 2);
                // The 64 guard values after kCapacity must stay untouched.
                for (size_t i = kCapacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
            }
            // After all that, real packets decode again.
            int decoded = 0;
            for (const auto& pkt : s.sink.packets)
                decoded += decoder.Decode(pkt.data(), pkt.size(), out.data(), kCapacity) > 0;
            EXPECT_GT(decoded, static_cast<int>(s.sink.packets.size()) / 2)
                << "type " << type << " kind " << protocol;
        }
    }
}

// Keeps only the encoder's pointer and byte count, with no copy, so each Decode below reads the
// last hand-off straight after the Encode that made it.
struct CountingSink : CodedFrameSink {
    const uint8_t* last = nullptr;
    size_t lastCount = 0;
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        last = bytes;
        lastCount = count;
    }
};

TEST(FdkAllocationTest, SteadyStateEncodeAndDecodeAllocateNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    for (int type : {kFdkAacLc, kFdkAacLd, kFdkAacEld}) {
        for (int protocol : {kRtp, kSip}) {
            const EncoderConfig c = Config(type, 48000, 2, protocol);
            FdkAacEncoderAdapter encoder;
            ASSERT_TRUE(encoder.Open(c));
            FdkAacDecoderAdapter decoder;
            ASSERT_TRUE(decoder.Open(DecConfig(c, encoder.ConfigText()), nullptr, 0));
            int64_t phase = 0;
            const std::vector<int32_t> block = test::PlanarToneBlock(2, c.frameSize, 48000, phase);
            std::vector<int32_t> out(kMaxDecodedSamples);
            CountingSink sink;
            // Five warm-up rounds run before the counter exists, so set-up allocations in either
            // object are not counted.
            for (int i = 0; i < 5; ++i) {
                encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
                decoder.Decode(sink.last, sink.lastCount, out.data(), out.size());
            }
            test::AllocationCounter counter;
            int decoded = 0;
            for (int i = 0; i < 300; ++i) {
                encoder.Encode(block.data(), static_cast<int>(block.size()), sink);
                decoded += decoder.Decode(sink.last, sink.lastCount, out.data(), out.size());
            }
            // One concealed frame after the 300 decoded ones makes 301 × frameSize in total, for
            // example 301 × 480 for LD on a SIP kind.
            decoded += decoder.Decode(nullptr, 0, out.data(), out.size());
            EXPECT_EQ(counter.count(), 0u) << "type " << type << " kind " << protocol;
            EXPECT_EQ(decoded, 301 * c.frameSize);
        }
    }
}

}  // namespace
}  // namespace tavo::codecs
