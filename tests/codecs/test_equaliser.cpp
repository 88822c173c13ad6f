/*
 * Checks the equaliser. ComputeBandCoefficients turns one band into a fixed-point biquad section,
 * and GainFactor and OutputVolumeValue turn decibels into integer factors. An Equaliser splits
 * input gain between an InputMixer and its own digital stage, then filters interleaved int32
 * blocks in place. The tests call ComputeAllBands after setting bands, enabling or setting make-up
 * gain, and before reading the factor or processing. Helpers build tones, measure RMS and evaluate
 * a stored section's response analytically.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "codecs/equaliser.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

// Equals 0x10000000, the value a neutral section stores in c[4], so dividing by it turns stored
// coefficients into real ones.
constexpr double kOne = 268435456.0;

// Magnitude of a stored section's response at freq for the given sample rate.
double SectionGainDb(const EqCoefficients& c, double freq, double rate) {
    // z1 and z2 are z^-1 and z^-2 on the unit circle. c[4], c[3] and c[0] are the feed-forward
    // terms, and c[1] and c[2] are the feedback terms, entered with a minus sign.
    std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * freq / rate);
    std::complex<double> z2 = z1 * z1;
    std::complex<double> num = c[4] / kOne + c[3] / kOne * z1 + c[0] / kOne * z2;
    std::complex<double> den = 1.0 - c[1] / kOne * z1 - c[2] / kOne * z2;
    return 20 * std::log10(std::abs(num / den));
}

// Every channel of a frame gets the same sample, truncated to int32.
std::vector<int32_t> Tone(double freq, double amplitude, int frames, int channels, int rate) {
    std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] =
                static_cast<int32_t>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
    return out;
}

// RMS of one channel of an interleaved block, from frame "from" to the end.
double Rms(const std::vector<int32_t>& x, size_t from, int channel = 0, int channels = 1) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * channels + channel; i < x.size(); i += channels, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n);
}

// Only band 1 is set and switched on; the others stay zero.
EqBandSet OneBand(uint16_t freq, int16_t gainTenths, uint16_t q) {
    EqBandSet bands{};
    bands[1] = EqBand{freq, gainTenths, q, 1};
    return bands;
}

TEST(EqualiserCoefficientsTest, FlatBandIsNeutralInItsOwnWay) {
    EqCoefficients c = ComputeBandCoefficients(EqBand{1000, 0, 20, 1});
    EXPECT_EQ(c[4], 0x10000000);
    // At 0 dB the numerator copies the denominator: c[3] is -c[1], c[0] is -c[2] and c[4] is one.
    // The section therefore passes every frequency at unity gain.
    EXPECT_EQ(c[0], -c[2]);
    EXPECT_EQ(c[3], -c[1]);
    EXPECT_NE(c[1], 0);  // a real section, not the neutral one
}

TEST(EqualiserCoefficientsTest, BandThatIsOffStoresTheNeutralSection) {
    // With its last field 0 the band is off and gets the pass-through section, whatever its gain.
    EqCoefficients c = ComputeBandCoefficients(EqBand{1000, 60, 20, 0});
    EXPECT_EQ(c, (EqCoefficients{0, 0, 0, 0, 0x10000000}));
}

TEST(EqualiserCoefficientsTest, ResponseAtTheCentreIsTheBandGain) {
    struct Case {
        uint16_t freq;
        int16_t gainTenths;
        uint16_t q;
    };
    const Case cases[] = {{1000, 60, 20},  {1000, -60, 20}, {250, 120, 7},
                          {5000, -95, 40}, {100, 30, 10},   {12000, 150, 20}};
    for (const Case& c : cases) {
        EqCoefficients s = ComputeBandCoefficients(EqBand{c.freq, c.gainTenths, c.q, 1});
        // Designed at 44100 Hz: that is where the centre lies exactly.
        EXPECT_NEAR(SectionGainDb(s, c.freq, 44100), c.gainTenths / 10.0, 0.01) << c.freq;
        EXPECT_NEAR(SectionGainDb(s, 0, 44100), 0.0, 0.01) << c.freq;
        // A cut is the mirror image of the same boost.
        EqCoefficients mirror =
            ComputeBandCoefficients(EqBand{c.freq, static_cast<int16_t>(-c.gainTenths), c.q, 1});
        // A boost and a cut of the same size give responses that are exact negatives in dB,
        // checked below and above the centre.
        for (double f : {c.freq * 0.5, c.freq * 1.3})
            EXPECT_NEAR(SectionGainDb(s, f, 44100), -SectionGainDb(mirror, f, 44100), 0.01);
    }
}

TEST(EqualiserGainTest, FactorIsTenthPowerOfDbTimes256) {
    // The factor is 256 × 10^(dB/20), truncated: 5 dB gives 455.2, stored as 455, and 6 dB gives
    // 510.8, stored as 510.
    const std::pair<double, int32_t> cases[] = {{0, 256}, {5, 455}, {20, 2560}, {-6, 128},
                                                {6, 510}};
    for (auto [db, factor] : cases) EXPECT_EQ(GainFactor(db), factor) << db;
}

TEST(EqualiserGainTest, OutputVolumeValues) {
    // 0 is -20 dB of full scale.
    const std::pair<int, uint32_t> cases[] = {{20, 0xFFFF}, {25, 0xFFFF}, {0, 0x1999}, {14, 32845}};
    // A value v maps to v - 20 dB of 0xFFFF, capped from 20 up. For example, 14 gives 65535 ×
    // 10^(-6/20) = 32845.6, stored as 32845.
    for (auto [v, value] : cases) EXPECT_EQ(OutputVolumeValue(v), value) << v;
}

// Mixer double that records the last dB asked for and returns the result given to its constructor.
class FakeMixer : public InputMixer {
public:
    explicit FakeMixer(bool works) : works_(works) {}
    bool SetInputVolumeDb(int db) override {
        lastDb = db;
        return works_;
    }
    int lastDb = -1;

private:
    bool works_;
};

TEST(EqualiserGainTest, InputGainIsSplitBetweenMixerAndDigitalStage) {
    struct Case {
        int start;
        int step;
        bool mixerWorks;
        int total;
        int mixerDb;  // -1: not called
        int32_t factor;
    };
    // The total is clamped to 0 to 40 and the mixer takes up to 20 dB. The digital factor is
    // GainFactor of the rest, so a total of 33 gives 13 dB, 256 × 10^0.65 = 1143.
    const Case cases[] = {
        {20, 5, true, 25, 20, 455},     // mixer at its top, 5 dB digital
        {10, 15, true, 25, 20, 455},    // coming from below the mixer is raised to 20
        {35, 10, true, 40, 20, 2560},   // clamped at 40
        {5, -10, true, 0, 0, 256},      // clamped at 0, all in the mixer
        {20, -8, true, 12, 12, 256},
        {20, -8, false, 20, 12, 256},   // a mixer that refuses forces 20
        {30, 3, false, 33, 20, 1143},   // above 20 the mixer's answer does not matter
    };
    for (const Case& c : cases) {
        Equaliser eq;
        eq.SetInputGainTotal(c.start);
        FakeMixer mixer(c.mixerWorks);
        EXPECT_EQ(eq.ChangeInputGain(c.step, &mixer), c.total) << c.start << "+" << c.step;
        EXPECT_EQ(eq.InputGainTotal(), c.total);
        EXPECT_EQ(mixer.lastDb, c.mixerDb) << c.start << "+" << c.step;
        EXPECT_EQ(eq.DigitalGainFactor(), c.factor) << c.start << "+" << c.step;
    }
    Equaliser noMixer;
    noMixer.SetInputGainTotal(20);
    // Without a mixer the gain stays at 20 even when lowered.
    EXPECT_EQ(noMixer.ChangeInputGain(-5, nullptr), 20);
}

TEST(EqualiserGainTest, MakeUpGainCountsOnlyWithTheEqualiserOn) {
    Equaliser eq;
    // Make-up gain joins the digital stage only while enabled. That gives 25 - 20 = 5 dB off and 5
    // + 6 = 11 dB on.
    eq.SetMakeUpGain(6);
    eq.SetInputGainTotal(25);
    eq.ComputeAllBands();
    EXPECT_EQ(eq.DigitalGainFactor(), GainFactor(5));
    eq.SetEnabled(true);
    eq.ComputeAllBands();
    EXPECT_EQ(eq.DigitalGainFactor(), GainFactor(11));
}

class EqualiserProcessTest : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;
    // Output of an equaliser with the given bands, enabled, for the same input.
    std::vector<int32_t> Run(const EqBandSet& bands, std::vector<int32_t> block, int channels = 1) {
        // A fresh equaliser for each run keeps filter state from carrying over between the runs
        // being compared. The size passed is the sample count over all channels.
        Equaliser eq;
        eq.SetBands(bands);
        eq.SetEnabled(true);
        eq.ComputeAllBands();
        eq.Process(block.data(), static_cast<int>(block.size()), channels);
        return block;
    }
};

TEST_F(EqualiserProcessTest, FlatBandPassesTheSignalUnchanged) {
    std::vector<int32_t> in = Tone(700, 3e8, 8000, 1, kRate);
    // A 0 dB band must give output identical to no bands at all, not merely close to it.
    EXPECT_EQ(Run(OneBand(1000, 0, 20), in), Run(EqBandSet{}, in));
}

TEST_F(EqualiserProcessTest, BandRaisesOrLowersAToneAtItsCentreByItsGain) {
    for (int16_t gain : {60, -60, 120}) {
        std::vector<int32_t> in = Tone(1000, 2e8, kRate, 1, kRate);
        // RMS is taken over the second half of a one-second tone, leaving out the start of the
        // output.
        double flat = Rms(Run(EqBandSet{}, in), kRate / 2);
        double shaped = Rms(Run(OneBand(1000, gain, 20), in), kRate / 2);
        EXPECT_NEAR(20 * std::log10(shaped / flat), gain / 10.0, 0.2) << gain;
    }
}

TEST_F(EqualiserProcessTest, DcIsRemovedAndTheToneIsKept) {
    std::vector<int32_t> in = Tone(1000, 2e8, 2 * kRate, 1, kRate);
    // A 5e8 offset must vanish from the mean of the second second while the tone's RMS stays
    // within 2% of 2e8 / √2.
    for (auto& x : in) x += 5e8;
    std::vector<int32_t> out = Run(EqBandSet{}, in);
    double mean = 0;
    for (size_t i = kRate; i < out.size(); ++i) mean += out[i];
    mean /= kRate;
    EXPECT_LT(std::abs(mean), 1e6);  // from 5e8
    EXPECT_NEAR(Rms(out, kRate), 2e8 / std::sqrt(2.0), 2e8 * 0.02);
}

TEST_F(EqualiserProcessTest, StereoChannelsAreFilteredIndependently) {
    // Left carries a tone, right silence: the right output stays silent and the left output
    // is what a mono run of the same samples gives.
    std::vector<int32_t> mono = Tone(1000, 2e8, 4000, 1, kRate);
    std::vector<int32_t> stereo(mono.size() * 2, 0);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = mono[i];
    EqBandSet bands = OneBand(1000, 90, 20);
    std::vector<int32_t> outMono = Run(bands, mono);
    std::vector<int32_t> outStereo = Run(bands, stereo, 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(outStereo[2 * i], outMono[i]) << i;
        ASSERT_EQ(outStereo[2 * i + 1], 0) << i;
    }
}

TEST_F(EqualiserProcessTest, GainSaturatesAtTheSampleRange) {
    Equaliser eq;
    eq.SetEnabled(true);
    // A total of 40 leaves 20 dB for the digital stage, ten times a 1.5e9 amplitude and far beyond
    // int32. Samples must therefore stop at INT32_MAX or INT32_MIN.
    eq.SetInputGainTotal(40);  // +20 dB digital
    eq.ComputeAllBands();
    std::vector<int32_t> block = Tone(1000, 1.5e9, 4410, 1, kRate);
    std::vector<int32_t> in = block;
    eq.Process(block.data(), static_cast<int>(block.size()), 1);
    int top = 0, bottom = 0;
    for (size_t i = 100; i < block.size(); ++i) {
        // Never a wrapped sign: a loud positive input stays positive.
        if (in[i] > 1e9) {
            ASSERT_GT(block[i], 0) << i;
        }
        if (in[i] < -1e9) {
            ASSERT_LT(block[i], 0) << i;
        }
        // Counting the samples held at each limit shows both limits are reached, over 100 times
        // each.
        top += block[i] == INT32_MAX;
        bottom += block[i] == INT32_MIN;
    }
    EXPECT_GT(top, 100);
    EXPECT_GT(bottom, 100);
}

TEST_F(EqualiserProcessTest, SteadyStateAllocatesNothing) {
    // Allocation counting is unavailable in sanitizer builds, so the test is skipped there.
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    Equaliser eq;
    eq.SetBands(DefaultEqBands());
    eq.SetEnabled(true);
    eq.ComputeAllBands();
    std::vector<int32_t> block = Tone(1000, 2e8, 1152, 2, 48000);
    // The counter is made after all setup, so only the 1000 Process calls on a 1152-frame stereo
    // block are counted.
    test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) eq.Process(block.data(), static_cast<int>(block.size()), 2);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavo::codecs
