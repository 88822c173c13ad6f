/*
 * Tests the G.711 and G.722 paths end to end. Each codec case opens an encoder fed 48 kHz samples
 * held in the upper 16 bits of an int32, hands its coded bytes to a recording sink, and decodes
 * them back at 8 or 16 kHz. Goertzel amplitude, RMS and zero-crossing frequency then judge tone
 * level, frequency and noise. Further tests decode random payloads against guard words, count
 * allocations in steady state, and check fixed code words, refused codec types and multi-frame
 * input. The decimator tests check the three FIR tap sets, that filter history survives any block
 * split, and that extreme input saturates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "codecs/decimator.h"
#include "codecs/g711.h"
#include "codecs/g722.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

// Keeps every hand-off in storage reserved up front, so it allocates nothing while coding.
class RecordingSink : public CodedFrameSink {
public:
    // One mebibyte of capacity keeps the inserts in HandOff from reallocating inside
    // SteadyStateAllocatesNothing, whose loop clears the vector but keeps this capacity.
    RecordingSink() { bytes.reserve(1 << 20); }
    // Appends each hand-off to bytes, so several hand-offs concatenate. Only the most recent
    // count, chunk limit and sample count are kept, and calls counts hand-offs.
    void HandOff(const uint8_t* data, size_t count, size_t maxChunk, int samples) override {
        bytes.insert(bytes.end(), data, data + count);
        lastCount = count;
        lastMaxChunk = maxChunk;
        lastSamples = samples;
        ++calls;
    }
    std::vector<uint8_t> bytes;
    size_t lastCount = 0;
    size_t lastMaxChunk = 0;
    int lastSamples = 0;
    int calls = 0;
};

// Builds a sine of freq at rate, rounded in 16-bit units and then multiplied by 65536 so the low
// half is zero; e.g. amplitude16 16384 peaks at 16384 × 65536 = 2^30.
std::vector<int32_t> Tone(double freq, double amplitude16, int count, int rate = 48000) {
    std::vector<int32_t> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<int32_t>(
            std::lround(amplitude16 * std::sin(2 * std::numbers::pi * freq * i / rate)) * 65536);
    return out;
}

// Amplitude (in 32-bit sample units) of the component at freq, by the Goertzel recurrence.
double ToneAmplitude(const int32_t* x, size_t n, double freq, int rate) {
    double coeff = 2 * std::cos(2 * std::numbers::pi * freq / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude of the bin at freq from the final two states. For a sine of amplitude A
    // over whole cycles it is (A·n/2)², so 2·sqrt/n gives back A. max clamps a slightly negative
    // rounding result before sqrt.
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / n;
}

// Root mean square in the same 32-bit units; doubles avoid the overflow of squaring int32 samples.
double Rms(const int32_t* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n);
}

// Frequency from the rising zero crossings of the signal.
double ZeroCrossingFrequency(const int32_t* x, size_t n, int rate) {
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++crossings;
        }
    }
    // Counts cycles between the first and last rising crossing over their span. E.g. a 1 kHz tone
    // at 8 kHz crosses every 8 samples, so 100 crossings span 792 samples and give 99 × 8000 / 792
    // = 1000 Hz. Fewer than two crossings give 0.
    return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / (last - first) : 0;
}

struct CodecCase {
    const char* name;
    int type;
    int decodedRate;
    int bytesFor960;
    int samplesFor960;
};

// Lets googletest print a case by its name in failure messages instead of raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

// kG722 selects the G.722 encoder. Every other type goes to G711Encoder, whose Open rejects types
// that are not G.711 (see OtherTypesDoNotOpen).
std::unique_ptr<Encoder> MakeEncoder(int type) {
    if (type == kG722)
        return std::make_unique<G722Encoder>();
    return std::make_unique<G711Encoder>(type);
}

std::unique_ptr<Decoder> MakeDecoder(int type) {
    if (type == kG722)
        return std::make_unique<G722Decoder>();
    return std::make_unique<G711Decoder>(type);
}

class G7xxTest : public ::testing::TestWithParam<CodecCase> {
protected:
    // Opens both sides for the parameter's type with 960-sample frames, and ASSERT stops the test
    // if either refuses. The decoder gets no extra configuration bytes.
    void SetUp() override {
        EncoderConfig config;
        config.type = GetParam().type;
        config.frameSize = 960;
        ASSERT_TRUE(encoder->Open(config));
        DecoderConfig dconfig;
        dconfig.type = GetParam().type;
        ASSERT_TRUE(decoder->Open(dconfig, nullptr, 0));
    }

    // Encodes the signal frame by frame and decodes every hand-off.
    std::vector<int32_t> RoundTrip(const std::vector<int32_t>& in) {
        std::vector<int32_t> out;
        std::vector<int32_t> buffer(kMaxDecodedSamples);
        // Only whole frames are coded, so a trailing remainder under 960 samples is dropped. A new
        // sink per frame makes each decode see exactly that frame's bytes, while encoder and
        // decoder state carry over. 48000 input samples give 50 frames, i.e. decodedRate samples
        // out.
        for (size_t at = 0; at + 960 <= in.size(); at += 960) {
            RecordingSink sink;
            encoder->Encode(in.data() + at, 960, sink);
            int n = decoder->Decode(sink.bytes.data(), sink.bytes.size(), buffer.data(),
                                    buffer.size());
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

    // Created in the fixture's constructor, before SetUp opens them; GetParam is already valid
    // there.
    std::unique_ptr<Encoder> encoder = MakeEncoder(GetParam().type);
    std::unique_ptr<Decoder> decoder = MakeDecoder(GetParam().type);
};

TEST_P(G7xxTest, OneFrameGivesOneChunkOfTheExpectedSize) {
    RecordingSink sink;
    std::vector<int32_t> block = Tone(1000, 8000, 960);
    encoder->Encode(block.data(), 960, sink);
    // One 960-sample block must produce a single hand-off whose chunk limit equals its size.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.lastCount, static_cast<size_t>(GetParam().bytesFor960));
    EXPECT_EQ(sink.lastMaxChunk, sink.lastCount);
    EXPECT_EQ(sink.lastSamples, GetParam().samplesFor960);

    std::vector<int32_t> out(kMaxDecodedSamples);
    EXPECT_EQ(decoder->Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size()),
              GetParam().samplesFor960);
    EXPECT_EQ(decoder->Channels(), 1);
    EXPECT_EQ(decoder->SampleRate(), GetParam().decodedRate);
}

TEST_P(G7xxTest, ToneKeepsItsFrequencyAndLevel) {
    const double amplitude = 16384;  // -6 dBFS
    std::vector<int32_t> out = RoundTrip(Tone(1000, amplitude, 48000));
    const int rate = GetParam().decodedRate;
    // 50 frames × samplesFor960 equals one second at decodedRate, 8000 or 16000 samples.
    ASSERT_EQ(out.size(), static_cast<size_t>(rate));
    // Leave the filter and codec start-up behind.
    const int32_t* steady = out.data() + rate / 10;
    // Skipping rate / 10 drops the first 100 ms, which is 800 or 1600 samples.
    size_t n = out.size() - rate / 10;
    EXPECT_NEAR(ZeroCrossingFrequency(steady, n, rate), 1000.0, 5.0);
    double level = ToneAmplitude(steady, n, 1000, rate);
    // Level in dB against the input amplitude in 32-bit units, 16384 × 65536, with ±1 dB allowed.
    double db = 20 * std::log10(level / (amplitude * 65536));
    EXPECT_NEAR(db, 0.0, 1.0);
    // Almost all energy is the tone: what is left is coding noise.
    double tonePower = level * level / 2;
    double rms = Rms(steady, n);
    // A sine of peak A has power A²/2. Subtracting it from the total mean square leaves the noise
    // power, floored at 1 so log10 never sees zero or a negative value. The ratio must be below
    // −25 dB.
    double noiseDb = 10 * std::log10(std::max(rms * rms - tonePower, 1.0) / tonePower);
    EXPECT_LT(noiseDb, -25.0);
}

TEST_P(G7xxTest, ToneAboveTheNarrowBandIsFilteredBeforeCoding) {
    // 7/8 of the 48 kHz Nyquist lies far above the 4 or 8 kHz band of the coder.
    const double amplitude = 16384;
    std::vector<int32_t> out = RoundTrip(Tone(21000, amplitude, 48000));
    const int rate = GetParam().decodedRate;
    double rms = Rms(out.data() + rate / 10, out.size() - rate / 10);
    // The input RMS is A/√2, and the output must sit at least 30 dB under it once the first 100 ms
    // are skipped.
    EXPECT_LT(20 * std::log10(rms / (amplitude * 65536 / std::sqrt(2.0))), -30.0);
}

TEST_P(G7xxTest, BadPayloadsStayWithinCapacity) {
    // A fixed seed keeps the random payload the same on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> payload(4000);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    const int32_t kGuard = 0x5A5A5A5A;
    // Sizes and capacities include zero, one and sizes far beyond a frame. The same decoder runs
    // all 25 combinations, so state left by one bad payload meets the next.
    for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{161}, size_t{4000}}) {
        for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{320}, size_t{9000}}) {
            // Eight guard words past capacity reveal any write beyond the capacity passed to
            // Decode.
            std::vector<int32_t> out(capacity + 8, kGuard);
            int n = decoder->Decode(payload.data(), size, out.data(), capacity);
            EXPECT_GE(n, 0);
            EXPECT_LE(static_cast<size_t>(n), capacity);
            for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << size;
        }
    }
    std::array<int32_t, 16> out{};
    // A null payload with a nonzero size must decode nothing.
    EXPECT_EQ(decoder->Decode(nullptr, 10, out.data(), out.size()), 0);
}

TEST_P(G7xxTest, SteadyStateAllocatesNothing) {
    // Without allocation counting the test is skipped rather than failed.
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    std::vector<int32_t> block = Tone(1000, 12000, 960);
    std::vector<int32_t> out(kMaxDecodedSamples);
    RecordingSink sink;
    // Counting starts after the tone, output buffer and sink are allocated, so only the coding
    // work in the loop is measured.
    test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
        // clear keeps the reserved capacity, so the append in HandOff stays allocation-free.
        sink.bytes.clear();
        encoder->Encode(block.data(), 960, sink);
        decoder->Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size());
    }
    EXPECT_EQ(counter.count(), 0u);
}

// The lambda names each instantiation after its case, e.g.
// Codecs/G7xxTest.ToneKeepsItsFrequencyAndLevel/G722.
INSTANTIATE_TEST_SUITE_P(Codecs, G7xxTest,
                         ::testing::Values(CodecCase{"G711A", kG711A, 8000, 160, 160},
                                           CodecCase{"G711U", kG711U, 8000, 160, 160},
                                           CodecCase{"G722", kG722, 16000, 160, 320}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(G711DecoderTest, KnownCodeWordsWidenToTheUpperHalf) {
    struct Case {
        int type;
        uint8_t byte;
        int16_t linear;
    };
    // Smallest and largest steps of both laws.
    const Case cases[] = {{kG711A, 0xD5, 8},      {kG711A, 0x55, -8},  {kG711A, 0xAA, 32256},
                          {kG711A, 0x2A, -32256}, {kG711U, 0xFF, 0},   {kG711U, 0x80, 32124},
                          {kG711U, 0x00, -32124}, {kG711U, 0x7E, -8}};
    for (const Case& c : cases) {
        // A fresh decoder per case, so no earlier code word can affect the result.
        G711Decoder decoder(c.type);
        ASSERT_TRUE(decoder.Open(DecoderConfig{}, nullptr, 0));
        int32_t out = 0;
        ASSERT_EQ(decoder.Decode(&c.byte, 1, &out, 1), 1);
        // The decoded 16-bit linear value must arrive shifted into the upper half of the int32.
        EXPECT_EQ(out, c.linear * 65536) << c.type << " " << int{c.byte};
    }
}

TEST(G711EncoderTest, OtherTypesDoNotOpen) {
    // The G.711 encoder and decoder must both refuse kMp2, kG722 and kL16.
    for (int type : {kMp2, kG722, kL16}) {
        G711Encoder encoder(type);
        EXPECT_FALSE(encoder.Open(EncoderConfig{})) << type;
        G711Decoder decoder(type);
        EXPECT_FALSE(decoder.Open(DecoderConfig{}, nullptr, 0)) << type;
    }
}

TEST(G7xxEncoderTest, BlocksLargerThanAFrameAreCodedCompletely) {
    // An engine buffer can hold more than one frame; nothing may be lost or written past the
    // encoder's buffers.
    for (int type : {kG711A, kG722}) {
        std::unique_ptr<Encoder> encoder = MakeEncoder(type);
        EncoderConfig config;
        config.frameSize = 960;
        ASSERT_TRUE(encoder->Open(config));
        RecordingSink sink;
        std::vector<int32_t> block = Tone(440, 9000, 960 * 5 + 6);
        encoder->Encode(block.data(), static_cast<int>(block.size()), sink);
        // Uses 4806 input samples. G.711 keeps one 8 kHz sample per 6 inputs at one byte each, and
        // G.722 keeps two 16 kHz samples per 6 inputs at four bits each, so both must give 4806 /
        // 6 = 801 bytes.
        EXPECT_EQ(sink.bytes.size(), block.size() / 6) << type;
    }
}

// ---- decimators ----

TEST(DecimatorTest, ImpulseResponseIsTheTapSet) {
    // With factor 1 the outputs after a unit impulse (1.0 in Q15 after rounding) walk through
    // the taps.
    struct Case {
        const int16_t* taps;
        int count;
    };
    const Case cases[] = {{Taps48To8k().data(), 51},
                          {Taps48To16k().data(), 27},
                          {Taps48To9k6().data(), 27}};
    for (const Case& c : cases) {
        // Factor 1 emits an output for every input, so step i meets the impulse at tap i.
        FirDecimator fir(c.taps, c.count, 1);
        for (int i = 0; i < c.count; ++i) {
            int32_t x = i == 0 ? (1 << 16) : 0;
            EXPECT_EQ(fir.Step(&x), c.taps[i]) << i;
        }
        int32_t zero = 0;
        EXPECT_EQ(fir.Step(&zero), 0);  // the impulse has left the history
    }
}

TEST(DecimatorTest, TapSetsAreSymmetricWithTheirKnownCentres) {
    // Centre taps sit at index 25 of 51 and 13 of 27; the other checks cover end taps and the
    // mirror image.
    EXPECT_EQ(Taps48To8k()[25], 4964);
    EXPECT_EQ(Taps48To8k()[0], -257);
    EXPECT_EQ(Taps48To16k()[13], 9567);
    EXPECT_EQ(Taps48To16k()[26], -480);
    const auto& spch = Taps48To9k6();
    EXPECT_EQ(spch[13], 3276);
    EXPECT_EQ(spch[12], 6048);  // Hann 0.9864 × 32767 × sin(0.2π) / π, truncated
    EXPECT_EQ(spch[8], 0);      // the sinc's zero at a = 5
    // Symmetric taps make a linear-phase filter, so every frequency is delayed by the same amount.
    for (int i = 0; i < 27; ++i) EXPECT_EQ(spch[i], spch[26 - i]) << i;
    for (int i = 0; i < 51; ++i) EXPECT_EQ(Taps48To8k()[i], Taps48To8k()[50 - i]) << i;
}

TEST(DecimatorTest, HistoryCarriesAcrossBlocksOfAnySize) {
    std::vector<int32_t> in = Tone(1234, 20000, 48000);
    std::mt19937 random(3);
    // Adds noise in [−32768, 32767] so the low 16 bits of the input are not all zero.
    for (auto& x : in) x += static_cast<int32_t>(random() % 65536) - 32768;

    Decimator48To16k whole;
    // At factor 3, 48000 inputs give 16000 outputs in one call, the reference for every split.
    std::vector<int16_t> expected(in.size() / 3);
    whole.Process(in.data(), static_cast<int>(in.size()), expected.data());

    // Every piece size is a multiple of 3, so each call starts on an output boundary and writes at
    // at / 3.
    for (int piece : {3, 9, 30, 960}) {
        Decimator48To16k split;
        std::vector<int16_t> got(in.size() / 3);
        for (size_t at = 0; at < in.size(); at += piece) {
            // min trims the last piece; e.g. with 9, 5333 pieces cover 47997 samples and the final
            // call gets 3.
            int n = static_cast<int>(std::min<size_t>(piece, in.size() - at));
            split.Process(in.data() + at, n, got.data() + at / 3);
        }
        // Split processing must match the single call bit for bit.
        EXPECT_EQ(got, expected) << piece;
    }
}

TEST(DecimatorTest, OutputScalesOfTheThreeDesigns) {
    // A constant 0x1000 (16-bit) input settles at tap sum × 0x1000, scaled per design.
    std::vector<int32_t> dc(600, 0x1000 << 16);
    // 600 inputs give 100 outputs at factor 6, 200 at factor 3 and 120 at factor 5.
    std::vector<int16_t> out8(100), out16(200);
    std::vector<int32_t> out9k6(120);
    Decimator48To8k d8;
    Decimator48To16k d16;
    Decimator48To9k6 d9k6;
    d8.Process(dc.data(), 600, out8.data());
    d16.Process(dc.data(), 600, out16.data());
    d9k6.Process(dc.data(), 600, out9k6.data());
    // Only the last output is checked, long after the 51- or 27-tap history has filled with the
    // constant. 31270 × 0x1000 >> 15 is 3908 and 31091 × 0x1000 >> 15 is 3886. The 9.6 kHz design
    // keeps a 32-bit output, 241123328.
    EXPECT_EQ(out8.back(), (31270 * 0x1000) >> 15);
    EXPECT_EQ(out16.back(), (31091 * 0x1000) >> 15);
    EXPECT_EQ(out9k6.back(), 29434 * 0x1000 * 2);
}

TEST(DecimatorTest, ExtremeInputSaturatesInsteadOfWrapping) {
    // Full-scale samples with the signs of the taps drive each sum beyond its output range.
    auto worst = [](const int16_t* taps, int n, int factor) {
        // The last n inputs fill the history, the oldest meeting the first tap.
        size_t size = static_cast<size_t>((n + factor - 1) / factor * factor);
        std::vector<int32_t> in(size, 0);
        for (int k = 0; k < n; ++k)
            in[size - n + k] = taps[k] >= 0 ? INT32_MAX : INT32_MIN;
        return in;
    };
    {
        std::vector<int32_t> in = worst(Taps48To8k().data(), 51, 6);
        std::vector<int16_t> out(9);
        Decimator48To8k d;
        d.Process(in.data(), static_cast<int>(in.size()), out.data());
        // Clamped to the int16 maximum instead of wrapping to a negative value.
        EXPECT_EQ(out.back(), 32767);
    }
    {
        std::vector<int32_t> in = worst(Taps48To9k6().data(), 27, 5);
        std::vector<int32_t> out(6);
        Decimator48To9k6 d;
        d.Process(in.data(), static_cast<int>(in.size()), out.data());
        // The 32-bit design clamps at INT32_MAX.
        EXPECT_EQ(out.back(), INT32_MAX);
    }
}

}  // namespace
}  // namespace tavo::codecs
