/*
 * Tests MainDecoder on loss concealment (nine repeats of the last decoded block, then silence),
 * protocol-dependent skipping of a leading payload byte, latency reports and peak meters, types
 * without a decoder, bounded writes and log output. The parameterised round trip encodes about one
 * second of a 1 kHz tone through MainEncoder. It feeds each hand-off to MainDecoder and
 * ConvertToOutput at 48 kHz, then fits a sine per channel to measure SNR and level. Each decoder
 * is initialised with DecoderInit before Decode, and the latency test attaches its sink before
 * that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "codecs/main_decoder.h"
#include "codecs/main_encoder.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

class PayloadSink : public CodedFrameSink {
  public:
    // Keeps each hand-off as its own payload so the decoder later receives them one at a time; the
    // chunk limit and sample count are ignored.
    void HandOff(const uint8_t* b, size_t n, size_t, int) override {
        payloads.emplace_back(b, b + n);
    }
    std::vector<std::vector<uint8_t>> payloads;
};

class LatencyRecorder : public LatencySink {
  public:
    // Records the sample count of each frame MainDecoder reports.
    void OnDecodedFrame(int samples) override { frames.push_back(samples); }
    std::vector<int> frames;
};

// protocol defaults to 34, a value for which the L24 test shows no leading byte is skipped.
DecoderConfig Config(int type, int channels, int protocol = 34) {
    DecoderConfig c;
    c.type = type;
    c.channels = channels;
    c.protocol = protocol;
    return c;
}

std::vector<uint8_t> L16Payload(std::initializer_list<int16_t> values) {
    std::vector<uint8_t> p;
    for (int16_t v : values) {
        // Stores each value big-endian, high byte first; e.g. 300 = 0x012C gives 0x01, 0x2C and
        // −200 gives 0xFF, 0x38.
        p.push_back(static_cast<uint8_t>(v >> 8));
        p.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return p;
}

// ---- loss concealment, dispatch, meters ----

TEST(MainDecoderTest, NineRepeatsThenSilenceUntilTheNextPayload) {
    MainDecoder decoder;
    ASSERT_TRUE(decoder.DecoderInit(Config(kL16, 1), nullptr, 0));
    const auto payload = L16Payload({100, -200, 300});
    int32_t out[8];
    // Six bytes decode to three 16-bit samples.
    ASSERT_EQ(decoder.Decode(payload.data(), static_cast<long>(payload.size()), out, 8), 3);
    for (int loss = 1; loss <= 12; ++loss) {
        std::fill(std::begin(out), std::end(out), 77);
        // Null data is a loss, and the result stays the previous length, 3.
        ASSERT_EQ(decoder.Decode(nullptr, 0, out, 8), 3) << loss;
        // lossCount rises with each loss and stops at 10.
        EXPECT_EQ(decoder.lossCount(), std::min(loss, 10));
        // Losses 1 to 9 repeat the last decoded samples in the upper half; from the tenth on, the
        // output is silence.
        if (loss <= 9) {
            EXPECT_EQ(out[0], 100 << 16) << loss;
            EXPECT_EQ(out[2], 300 << 16) << loss;
        } else {
            EXPECT_EQ(out[0], 0) << loss;
            EXPECT_EQ(out[2], 0) << loss;
        }
        EXPECT_EQ(out[3], 77) << "nothing written past the last decode's length";
    }
    const auto next = L16Payload({5});
    EXPECT_EQ(decoder.Decode(next.data(), -1, out, 8), 3);  // negative size: a loss too
    // A real two-byte payload decodes one sample and resets the loss count.
    EXPECT_EQ(decoder.Decode(next.data(), 2, out, 8), 1);
    EXPECT_EQ(decoder.lossCount(), 0);
    // The next loss repeats that single sample, not the older three.
    EXPECT_EQ(decoder.Decode(nullptr, 0, out, 8), 1);
    EXPECT_EQ(out[0], 5 << 16);
}

TEST(MainDecoderTest, LeadingByteSkippedOnRtpKindsForTheMarkedTypes) {
    struct Case {
        int type, protocol;
        int32_t first;  // first decoded sample of payload {0x12, 0x34, 0x56, 0x78}
        int samples;
    };
    // L24 payloads skip the first byte under protocols 32 and 41 but not under 33 or 34, while L16
    // skips nothing under 32 or 34. Four bytes give one three-byte L24 sample either way, leaving
    // one byte unused; L16 reads two samples.
    const Case cases[] = {
        {kL24, 32, 0x34567800, 1}, {kL24, 41, 0x34567800, 1}, {kL24, 34, 0x12345600, 1},
        {kL24, 33, 0x12345600, 1}, {kL16, 32, 0x12340000, 2}, {kL16, 34, 0x12340000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " protocol " + std::to_string(c.protocol));
        MainDecoder decoder;
        ASSERT_TRUE(decoder.DecoderInit(Config(c.type, 1, c.protocol), nullptr, 0));
        const uint8_t payload[] = {0x12, 0x34, 0x56, 0x78};
        int32_t out[4] = {};
        EXPECT_EQ(decoder.Decode(payload, 4, out, 4), c.samples);
        EXPECT_EQ(out[0], c.first);
    }
}

TEST(MainDecoderTest, LatencyAndPeaksOnlyAfterSamples) {
    MainDecoder decoder;
    LatencyRecorder latency;
    decoder.SetLatencySink(&latency);
    // Stereo input interleaves the four values as left 1000, −2000 and right −4000, 0, giving two
    // frames.
    ASSERT_TRUE(decoder.DecoderInit(Config(kL16, 2), nullptr, 0));
    const auto payload = L16Payload({1000, -4000, -2000, 0});
    int32_t out[8];
    EXPECT_EQ(decoder.Decode(payload.data(), 8, out, 8), 2);
    const uint8_t half[] = {0x01};  // less than one sample: nothing decoded
    EXPECT_EQ(decoder.Decode(half, 1, out, 8), 0);
    decoder.Decode(nullptr, 0, out, 8);
    // Only the decode that produced samples reached the latency sink; the one-byte decode and the
    // loss did not.
    EXPECT_EQ(latency.frames, std::vector<int>{2});
    // Left: 1000 then 2000 replaces it; right: 4000 then 0 decays by 1/65536.
    EXPECT_EQ(decoder.peakLeft(), 2000 << 16);
    // Worked through: 4000 << 16 = 262144000, and (0 − 262144000) >> 16 = −4000, so the right peak
    // falls to 262140000.
    EXPECT_EQ(decoder.peakRight(), (4000 << 16) + ((0 - (4000 << 16)) >> 16));
}

TEST(MainDecoderTest, TypesWithoutDecoderDecodeNothing) {
    // Init fails for these types, yet Decode must still return 0 rather than decode the non-empty
    // payload.
    for (int type : std::initializer_list<int>{kEaptx, kAacRef}) {
        MainDecoder decoder;
        EXPECT_FALSE(decoder.DecoderInit(Config(type, 2), nullptr, 0)) << type;
        const uint8_t payload[64] = {0xFF, 0xF1};
        int32_t out[256];
        EXPECT_EQ(decoder.Decode(payload, sizeof payload, out, 256), 0) << type;
    }
}

TEST(MainDecoderTest, NeverWritesPastCapacity) {
    MainDecoder decoder;
    ASSERT_TRUE(decoder.DecoderInit(Config(kL16, 1), nullptr, 0));
    // 400 bytes would be 200 samples, but only capacity 10 may be written.
    std::vector<uint8_t> payload(400, 0x11);
    int32_t out[16];
    std::fill(std::begin(out), std::end(out), -5);
    EXPECT_EQ(decoder.Decode(payload.data(), 400, out, 10), 10);
    EXPECT_EQ(out[10], -5);
    EXPECT_EQ(decoder.Decode(nullptr, 0, out, 4), 10);  // the count stays, the copy is bounded
    // Bytes of 0x11 give 0x1111 in the upper half. The concealment copy wrote only the first 4, so
    // out[4] still holds the first decode's sample.
    EXPECT_EQ(out[4], 0x11110000);
    EXPECT_EQ(out[10], -5);
}

TEST(MainDecoderTest, LogLines) {
    test::TempDir tmp;
    // Directs logging to a file in a temporary directory and raises it to level 2, so init, decode
    // and concealment lines are written.
    LogConfig::SetPath(tmp / "TavoLog.txt");
    LogConfig::SetLevel(2);
    MainDecoder decoder;
    decoder.DecoderInit(Config(kMp2, 2), nullptr, 0);
    // A second DecoderInit on the same decoder must log a re-init line.
    decoder.DecoderInit(Config(kMp2, 2), nullptr, 0);
    decoder.DecoderInit(Config(kL16, 2), nullptr, 0);
    const auto payload = L16Payload({1, 2, 3, 4});
    int32_t out[8];
    decoder.Decode(payload.data(), 8, out, 8);
    decoder.Decode(nullptr, 0, out, 8);
    LogConfig::SetLevel(0);
    const std::string log = test::ReadFileBytes(tmp / "TavoLog.txt");
    // Each expected line is matched as a substring anywhere in the file.
    EXPECT_NE(log.find("decoder init:0"), std::string::npos);
    EXPECT_NE(log.find("re-init"), std::string::npos);
    EXPECT_NE(log.find("decoder init:10"), std::string::npos);
    EXPECT_NE(log.find("Decoded samples: 2,chns=2"), std::string::npos);
    EXPECT_NE(log.find("Interpolating a packet"), std::string::npos);
}

// ---- round trips through both pipelines ----

struct RoundTrip {
    const char* name;
    // frame is samples per channel per EncoderConvert block. bitrateIndex selects a table bitrate,
    // which the decoder also receives as mp2Bitrate.
    int type, channels, frame, bitrateIndex, protocol;
    double minSnrDb;    // against everything that is not the tone
    double levelTolDb;  // tone level after the round trip
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
    *os << r.name;
}

class MainPipelineRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MainPipelineRoundTrip, OneKilohertzSurvives) {
    const RoundTrip rt = GetParam();
    PayloadSink sink;
    MainEncoder encoder;
    // The encoder input runs at 48 kHz, and the bool selects stereo.
    ASSERT_TRUE(encoder.EncoderInit(sink, rt.type, 48000, rt.bitrateIndex, rt.channels == 2,
                                    rt.frame, rt.protocol));
    const double level = 0.5;
    std::vector<int32_t> block(static_cast<size_t>(rt.frame) * rt.channels);
    int n = 0;
    // Integer division means 1152-sample frames give 41 blocks, 47232 samples, a little under one
    // second.
    const int blocks = 48000 / rt.frame;  // one second
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < rt.frame; ++i, ++n) {
            // Peak 0.5 × 32767 in 16-bit units, shifted into the upper half.
            const int32_t v = static_cast<int32_t>(std::lround(
                                  level * 32767 * std::sin(2 * kPi * 1000 * n / 48000.0))) *
                              65536;
            for (int ch = 0; ch < rt.channels; ++ch)
                block[static_cast<size_t>(ch) * rt.frame + i] = ch ? -v : v;  // planar
        }
        encoder.EncoderConvert(block.data(), static_cast<int>(block.size()));
    }
    ASSERT_GT(sink.payloads.size(), 0u);

    MainDecoder decoder;
    DecoderConfig config = Config(rt.type, rt.channels, rt.protocol);
    // mp2Bitrate comes from the same table entry the encoder used.
    config.mp2Bitrate = TableBitrate(rt.type, rt.bitrateIndex, 48000);
    const auto& first = sink.payloads.front();
    // The first payload is given to DecoderInit as configuration data, and the loop below also
    // decodes it.
    ASSERT_TRUE(decoder.DecoderInit(config, first.data(), first.size()));
    // Requests 48 kHz output so every codec's result is compared at the input rate.
    decoder.SetOutputTarget(48000);
    std::vector<int32_t> decoded(kMaxDecodedSamples), converted(kMaxDecodedSamples), all;
    for (const auto& p : sink.payloads) {
        const int frames =
            decoder.Decode(p.data(), static_cast<long>(p.size()), decoded.data(), decoded.size());
        const int ch = decoder.decodedChannels();
        // Converts from the decoded rate and channel count to 48 kHz with rt.channels channels.
        // The return is a frame count, so made × channels interleaved values are kept.
        const int made = decoder.ConvertToOutput(decoded.data(), frames, ch, decoder.decodedRate(),
                                                 converted.data(), 32768, rt.channels);
        all.insert(all.end(), converted.begin(), converted.begin() + made * rt.channels);
    }
    const int total = static_cast<int>(all.size()) / rt.channels;
    // At least half a second must come back.
    ASSERT_GT(total, 24000) << "most of the second comes back";
    for (int ch = 0; ch < rt.channels; ++ch) {
        // Fit the tone over the middle of what came back.
        double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
        // The first 4096 and last 1024 frames are left out of the fit.
        const int from = 4096, to = total - 1024;
        for (int i = from; i < to; ++i) {
            const double s = std::sin(2 * kPi * 1000 * i / 48000.0),
                         c = std::cos(2 * kPi * 1000 * i / 48000.0);
            // Dividing by 2^31 maps full scale to 1.0, so the expected amplitude equals level.
            const double x = all[static_cast<size_t>(i) * rt.channels + ch] / 2147483648.0;
            ss += s * s, cc += c * c, sc += s * c, xs += x * s, xc += x * c;
        }
        const double det = ss * cc - sc * sc;
        // Least squares for x ≈ a·sin + b·cos, solving the 2×2 normal equations by Cramer's rule.
        // A free phase means delay and the negated second channel change only a and b, not
        // hypot(a, b).
        const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double signal = 0, noise = 0;
        for (int i = from; i < to; ++i) {
            const double fit = a * std::sin(2 * kPi * 1000 * i / 48000.0) +
                               b * std::cos(2 * kPi * 1000 * i / 48000.0);
            const double x = all[static_cast<size_t>(i) * rt.channels + ch] / 2147483648.0;
            signal += fit * fit, noise += (x - fit) * (x - fit);
        }
        // Signal is the fitted tone's energy and noise the residual's; the 1e-30 floor keeps a
        // lossless path finite.
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        // E.g. hypot(a, b) = 0.5 gives 0 dB; the input peak 0.5 × 32767 × 65536 / 2^31 ≈ 0.49998
        // lies well inside 0.01 dB.
        const double gainDb = 20 * std::log10(std::hypot(a, b) / level);
        // Stores each channel's SNR in the test report.
        RecordProperty(std::string("snr_db_ch") + std::to_string(ch), std::to_string(snr));
        EXPECT_GT(snr, rt.minSnrDb) << "channel " << ch;
        EXPECT_NEAR(gainDb, 0.0, rt.levelTolDb) << "channel " << ch;
    }
}

// Lossless types (L16, L24, FLAC) demand 85 dB SNR and 0.01 dB level, while lossy codecs get
// looser bounds.
INSTANTIATE_TEST_SUITE_P(
    Types, MainPipelineRoundTrip,
    ::testing::Values(RoundTrip{"L16Stereo", kL16, 2, 256, 0, 32, 85, 0.01},
                      RoundTrip{"L24Mono", kL24, 1, 384, 0, 34, 85, 0.01},
                      RoundTrip{"Mp2Stereo", kMp2, 2, 1152, 9, 32, 30, 1.0},
                      RoundTrip{"G711A", kG711A, 1, 960, 0, 32, 30, 0.5},
                      RoundTrip{"G711U", kG711U, 1, 960, 0, 32, 30, 0.5},
                      RoundTrip{"G722", kG722, 1, 960, 0, 34, 40, 1.0},
                      RoundTrip{"UlccStereo", kUlcc, 2, 512, 0, 34, 50, 0.5},
                      RoundTrip{"Ulcc24Mono", kUlcc24, 1, 512, 0, 34, 50, 0.5},
                      RoundTrip{"UlccSpch", kUlccSpch, 1, 640, 0, 34, 30, 1.0},
                      RoundTrip{"FlacStereo", kFlac, 2, 576, 0, 34, 85, 0.01},
                      RoundTrip{"OpusAudioStereo", kOpusAudio, 2, 960, 10, 34, 35, 1.0},
                      RoundTrip{"OpusLowDelayMono", kOpusLowDelay, 1, 240, 6, 34, 25, 1.0},
                      RoundTrip{"AacLcMono", kAacLc, 1, 1024, 8, 32, 20, 1.5},
                      RoundTrip{"AacLcStereoSip", kAacLc, 2, 1024, 10, 34, 20, 1.5},
                      // The replicated band of SBR is noise against a pure tone.
                      RoundTrip{"AacHeStereo", kAacHe, 2, 1024, 6, 32, 8, 2.0},
                      RoundTrip{"FdkAacLcMono", kFdkAacLc, 1, 1024, 8, 32, 20, 1.5},
                      RoundTrip{"FdkAacLdMono", kFdkAacLd, 1, 512, 8, 32, 20, 1.5},
                      RoundTrip{"FdkAacEldStereo", kFdkAacEld, 2, 512, 10, 32, 20, 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::codecs
