/*
 * Tests the 44.1 to 48 kHz resampler and the output-rate converter that
 * MainDecoder::ConvertToOutput drives. Sine builds interleaved int32 tones with the 16-bit audio
 * in the upper half. FitTone fits a sine of known frequency to the output by least squares and
 * reports its amplitude and its SNR. Together they check level and frequency, passband ripple,
 * image rejection and clamping. Further checks cover exact stereo/mono agreement, input
 * requirements and how input is consumed, independence from piece size, and equal-rate bypass with
 * channel adaption.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/main_decoder.h"
#include "codecs/output_rate_converter.h"
#include "codecs/resample_441_48.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 32-bit engine samples (16-bit audio in the upper half) of a sine at `level` of full scale.
std::vector<int32_t> Sine(double freq, double rate, int frames, double level, int channels = 1,
                          double otherFreq = 0) {
    // Frames are interleaved at i * channels + ch. Only channel 1 uses otherFreq, and only when it
    // is positive. At level 0.5 the peak is lround(16383.5), which is 16384, times 65536, giving
    // 0x40000000.
    std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            const double f = ch == 1 && otherFreq > 0 ? otherFreq : freq;
            const double v = level * 32767.0 * std::sin(2 * kPi * f * i / rate);
            out[static_cast<size_t>(i) * channels + ch] =
                static_cast<int32_t>(std::lround(v)) * 65536;
        }
    return out;
}

struct ToneFit {
    double level = 0;  // amplitude, fraction of full scale
    double snrDb = 0;  // tone against everything else
};

// Least-squares fit of one sine of known frequency; x on the 32-bit scale.
ToneFit FitTone(const int32_t* x, int n, int stride, double freq, double rate) {
    // Solves the 2×2 normal equations for x ≈ a·sin + b·cos. Samples are divided by 2^31, so full
    // scale is 1.0 and hypot(a, b) is the fitted amplitude as a fraction of full scale. The SNR
    // compares the energy of the fit with the energy of the residual, and the 1e-30 floor keeps a
    // perfect fit from dividing by zero.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int i = 0; i < n; ++i) {
        const double s = std::sin(2 * kPi * freq * i / rate),
                     c = std::cos(2 * kPi * freq * i / rate);
        const double v = x[static_cast<size_t>(i) * stride] / 2147483648.0;
        ss += s * s, cc += c * c, sc += s * c, xs += v * s, xc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (int i = 0; i < n; ++i) {
        const double fit =
            a * std::sin(2 * kPi * freq * i / rate) + b * std::cos(2 * kPi * freq * i / rate);
        const double v = x[static_cast<size_t>(i) * stride] / 2147483648.0;
        signal += fit * fit;
        noise += (v - fit) * (v - fit);
    }
    return {std::hypot(a, b), 10 * std::log10(signal / std::max(noise, 1e-30))};
}

double Db(double ratio) {
    return 20 * std::log10(ratio);
}

// ---- 44.1 -> 48 kHz ----

std::vector<int32_t> Convert44To48Mono(const std::vector<int32_t>& in, int outFrames,
                                       int inputRate = 44100) {
    // A fresh resampler for every call, so each conversion starts from the reset state. The stereo
    // test depends on this when it compares results exactly.
    Resampler44To48 r;
    r.Reset(inputRate);
    std::vector<int32_t> out(outFrames);
    const int consumed =
        r.ProcessMono(in.data(), static_cast<int>(in.size()), out.data(), outFrames);
    EXPECT_GT(consumed, 0);
    return out;
}

TEST(Resampler44To48Test, OneKilohertzKeepsFrequencyAndLevel) {
    const auto in = Sine(1000, 44100, 44100, 0.5);
    const auto out = Convert44To48Mono(in, 40000);
    // The first 100 output samples are skipped as the filter start-up. The fit then covers 38400
    // samples, which is 0.8 s at 48 kHz.
    const ToneFit fit = FitTone(out.data() + 100, 38400, 1, 1000, 48000);
    EXPECT_NEAR(Db(fit.level / 0.5), 0.0, 0.1);
    EXPECT_GT(fit.snrDb, 70.0);
}

TEST(Resampler44To48Test, PassbandAndImageRejection) {
    double lo = 1e9, hi = -1e9, worstImage = -1e9;
    for (double f : {100.0, 1000.0, 3000.0, 6000.0, 10000.0, 14000.0, 16000.0}) {
        const auto in = Sine(f, 44100, 22050, 0.5);
        const auto out = Convert44To48Mono(in, 19200);
        const ToneFit fit = FitTone(out.data() + 100, 19000, 1, f, 48000);
        const double gain = Db(fit.level / 0.5);
        lo = std::min(lo, gain), hi = std::max(hi, gain);
        // The image of f at 44100 - f folds to 48000 - (44100 - f) in the output.
        const ToneFit image = FitTone(out.data() + 100, 19000, 1, 3900 + f, 48000);
        worstImage = std::max(worstImage, Db(image.level / fit.level));
    }
    // Stores the measured ripple and image level in the test report, so they can be seen even when
    // the test passes.
    RecordProperty("passband_ripple_db", std::to_string(hi - lo));
    RecordProperty("worst_image_db", std::to_string(worstImage));
    EXPECT_LT(hi - lo, 0.6) << "gain " << lo << " .. " << hi << " dB";
    EXPECT_LT(worstImage, -70.0);
}

TEST(Resampler44To48Test, StereoMatchesMonoPerChannelAndIsPlanar) {
    const auto stereo = Sine(1000, 44100, 4410, 0.4, 2, 3000);
    std::vector<int32_t> left(4410), right(4410);
    for (int i = 0; i < 4410; ++i) left[i] = stereo[2 * i], right[i] = stereo[2 * i + 1];
    Resampler44To48 r;
    r.Reset();
    std::vector<int32_t> outL(4000), outR(4000);
    // The input is interleaved, but the left and right outputs are separate arrays. 4000 outputs
    // consume 4000 × 44100 / 48000 = 3675 input frames, and each channel must equal its mono
    // conversion bit for bit.
    const int consumed = r.ProcessStereo(stereo.data(), 4410, outL.data(), outR.data(), 4000);
    EXPECT_EQ(consumed, 4000 * 44100 / 48000);
    EXPECT_EQ(outL, Convert44To48Mono(left, 4000));
    EXPECT_EQ(outR, Convert44To48Mono(right, 4000));
}

TEST(Resampler44To48Test, NeedsEnoughInputAndAdvancesByTheInputRate) {
    Resampler44To48 r;
    r.Reset();
    std::vector<int32_t> in(2000, 0), out(1152);
    // One output needs 15 input samples. One sample less returns -1 and no output.
    EXPECT_EQ(r.InputNeeded(1), 15);
    EXPECT_EQ(r.ProcessMono(in.data(), 14, out.data(), 1), -1);
    const int needed = r.InputNeeded(1152);
    EXPECT_EQ(r.ProcessMono(in.data(), needed - 1, out.data(), 1152), -1);
    int total = 0;
    for (int k = 0; k < 10; ++k) total += r.ProcessMono(in.data(), needed + 1, out.data(), 1152);
    // Ten calls of 1152 outputs consume 11520 × 44100 / 48000 = 10584 inputs in total. The
    // fractional input position therefore carries over between calls.
    EXPECT_EQ(total, 11520 * 44100 / 48000);

    // A card measured at 44000 Hz is consumed at that rate.
    r.Reset(44000);
    total = 0;
    for (int k = 0; k < 10; ++k) total += r.ProcessMono(in.data(), 2000, out.data(), 1152);
    // After Reset(44000), the same ten calls consume 11520 × 44000 / 48000 = 10560 inputs.
    EXPECT_EQ(total, 11520 * 44000 / 48000);
}

TEST(Resampler44To48Test, FullScaleIsClampedNotWrapped) {
    std::vector<int32_t> in(400);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 7) % 2 ? INT32_MIN : 0x7FFF0000;  // square wave: overshoots
    const auto out = Convert44To48Mono(in, 300);
    for (size_t i = 1; i < out.size(); ++i) {
        // The bound 0x3FFFFFF << 5 is 0x7FFFFFE0.
        EXPECT_LE(out[i], 0x3FFFFFF << 5);
        EXPECT_GE(out[i], -(0x3FFFFFF << 5));
    }
}

TEST(Resampler44To48Test, PrototypeGainIsCloseToOne) {
    const int16_t* h = Resampler44To48::Prototype();
    // Sums kTaps coefficients spaced 480 apart, starting from offsets 32, 80, … 512. Read as Q15
    // by dividing by 32768, each such sum must be within 0.5% of 1.
    for (int s = 32; s <= 512; s += 48) {
        int64_t sum = 0;
        for (int j = 0; j < Resampler44To48::kTaps; ++j) sum += h[s + 480 * j];
        EXPECT_NEAR(static_cast<double>(sum) / 32768.0, 1.0, 0.005) << s;
    }
}

// ---- output-rate converter ----

struct RateCase {
    int incoming, target, channels;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.incoming << "to" << c.target << "x" << c.channels;
}

// Runs the decoder pipeline's conversion in payload-sized pieces, as the network input does.
std::vector<int32_t> ConvertInPieces(const RateCase& c, const std::vector<int32_t>& in, int piece) {
    // Each call uses a new MainDecoder, so every run starts from the same state. The output has as
    // many channels as the input, with room for 8192 frames per piece.
    MainDecoder decoder;
    decoder.SetOutputTarget(c.target);
    std::vector<int32_t> out, buf(8192 * 2);
    const int frames = static_cast<int>(in.size()) / c.channels;
    for (int at = 0; at < frames; at += piece) {
        const int n = std::min(piece, frames - at);
        const int made =
            decoder.ConvertToOutput(in.data() + static_cast<size_t>(at) * c.channels, n, c.channels,
                                    c.incoming, buf.data(), 8192, c.channels);
        out.insert(out.end(), buf.begin(), buf.begin() + made * c.channels);
    }
    return out;
}

class OutputRateConverterTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(OutputRateConverterTest, OneKilohertzKeepsFrequencyAndLevel) {
    const RateCase c = GetParam();
    const auto in = Sine(1000, c.incoming, c.incoming / 2, 0.5, c.channels);
    const auto out = ConvertInPieces(c, in, 160);
    const int frames = static_cast<int>(out.size()) / c.channels;
    // Everything but the window the converter keeps back comes out.
    EXPECT_NEAR(frames, static_cast<double>(c.target) / 2, c.target / c.incoming * 40 + 40);
    const int n = frames - 200;
    for (int ch = 0; ch < c.channels; ++ch) {
        // Leaves out 100 frames at each end of the output, which is why n is the frame count minus
        // 200.
        const ToneFit fit =
            FitTone(out.data() + 100 * c.channels + ch, n, c.channels, 1000, c.target);
        // Unity at a 48 kHz target; a 44.1 kHz target steps the table 441/480 as far.
        const double expectedDb = Db(480.0 / (c.target / 100.0));
        EXPECT_NEAR(Db(fit.level / 0.5), expectedDb, 0.1);
        EXPECT_GT(fit.snrDb, 60.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, OutputRateConverterTest,
                         ::testing::Values(RateCase{8000, 48000, 1}, RateCase{16000, 48000, 2},
                                           RateCase{9600, 48000, 1}, RateCase{44100, 48000, 2},
                                           RateCase{48000, 44100, 1}, RateCase{96000, 48000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.incoming) + "to" +
                                    std::to_string(info.param.target) + "x" +
                                    std::to_string(info.param.channels);
                         });

TEST(OutputRateConverterBasicsTest, PieceSizeDoesNotChangeTheResult) {
    const RateCase c{16000, 48000, 2};
    const auto in = Sine(700, 16000, 4000, 0.3, 2, 1900);
    const auto whole = ConvertInPieces(c, in, 4000);
    const auto pieces = ConvertInPieces(c, in, 37);
    // Piecewise output may fall short by at most 240 samples, but the common prefix must match
    // exactly. This shows the converter carries its state across calls.
    ASSERT_GE(pieces.size(), whole.size() - 2 * 40 * 3);
    const size_t n = std::min(whole.size(), pieces.size());
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.begin() + n, whole.begin()));
}

TEST(OutputRateConverterBasicsTest, NeedsThirtyOneInputFrames) {
    OutputRateConverter conv;
    // SetRates(48000, 16000) gives three outputs per input frame. The expected counts show that
    // each later SetRates starts again from position 0.
    conv.SetRates(48000, 16000);
    std::vector<int32_t> in(64, 1 << 24), out(256);
    int produced = -1;
    EXPECT_EQ(conv.ConvertMono(in.data(), 30, out.data(), 256, &produced), 0);
    EXPECT_EQ(produced, 0);
    const int consumed = conv.ConvertMono(in.data(), 31, out.data(), 256, &produced);
    // Three outputs per input frame; stops once fewer than 31 remain beyond the position.
    EXPECT_EQ(produced, 3);
    EXPECT_EQ(consumed, 1);
    conv.SetRates(48000, 16000);
    conv.ConvertMono(in.data(), 40, out.data(), 256, &produced);
    // With 40 frames, positions p with p + 31 ≤ 40 are produced, which is p = 0 to 9, three
    // outputs each.
    EXPECT_EQ(produced, 3 * 10);  // positions 0...9
    // The capacity bounds the output.
    conv.SetRates(48000, 16000);
    conv.ConvertMono(in.data(), 64, out.data(), 5, &produced);
    // With a capacity of 5, production stops after 5 outputs, partway through a group of three.
    EXPECT_EQ(produced, 5);
}

TEST(OutputRateConverterBasicsTest, SteppingFollowsTheRates) {
    OutputRateConverter conv;
    conv.SetRates(48000, 8000);
    EXPECT_FALSE(conv.Bypassed());
    conv.SetRates(44100, 44100);
    // The converter is bypassed only when the two rates are equal.
    EXPECT_TRUE(conv.Bypassed());
}

TEST(OutputRateConverterBasicsTest, EqualRatesBypassWithChannelAdaption) {
    MainDecoder decoder;
    decoder.SetOutputTarget(48000);
    const int32_t mono[3] = {100 << 16, -7, 5};
    int32_t out[6] = {};
    // Going from mono to stereo copies each sample into both channels unchanged. A capacity of 3
    // frames here means 6 samples.
    ASSERT_EQ(decoder.ConvertToOutput(mono, 3, 1, 48000, out, 3, 2), 3);
    const int32_t expectedStereo[6] = {100 << 16, 100 << 16, -7, -7, 5, 5};
    EXPECT_TRUE(std::equal(out, out + 6, expectedStereo));
    const int32_t stereo[4] = {7, 9, -3, 4};
    ASSERT_EQ(decoder.ConvertToOutput(stereo, 2, 2, 48000, out, 3, 1), 2);
    // Going from stereo to mono keeps the left sample with bit 0 cleared: 7 becomes 6 and -3
    // becomes -4. The right samples are dropped.
    EXPECT_EQ(out[0], 6);  // left, lowest bit cleared
    EXPECT_EQ(out[1], -4);
    // Bypass holds back no frames for the next call.
    EXPECT_EQ(decoder.carriedFrames(), 0);
}

}  // namespace
}  // namespace tavo::codecs
