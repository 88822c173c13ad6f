// ULCC family: byte layouts pinned by hand-computed blocks, the mode and clamp rules, the
// adapters' framing, round trips of a 1 kHz tone, allocation-free steady state and hostile
// payloads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "codecs/decimator.h"
#include "codecs/ulcc.h"
#include "codecs/ulcc_adapter.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

using Bytes = std::vector<uint8_t>;

// A block of 32 (or n) values alternating between a (even indices) and b (odd indices).
std::vector<int32_t> Alternating(int32_t a, int32_t b, int n = kUlccBlockSamples) {
    std::vector<int32_t> x(n);
    for (int i = 0; i < n; ++i) x[i] = i % 2 == 0 ? a : b;
    return x;
}

// Block encoders under one signature: mono variants ignore the right channel.
enum class Variant { kMono16, kStereo16, kMono24, kStereo24, kSpch };

size_t BlockSize(Variant v) {
    switch (v) {
        case Variant::kMono16: return kUlccMonoBlockBytes;
        case Variant::kStereo16: return kUlccStereoBlockBytes;
        case Variant::kMono24: return kUlcc24MonoBlockBytes;
        case Variant::kStereo24: return kUlcc24StereoBlockBytes;
        case Variant::kSpch: return kUlccSpchBlockBytes;
    }
    return 0;
}

Bytes EncodeBlock(Variant v, const std::vector<int32_t>& left, const std::vector<int32_t>& right,
                  UlccEncoderState& l, UlccEncoderState& r) {
    Bytes out(BlockSize(v) + 4, 0xEE);  // tail guard
    switch (v) {
        case Variant::kMono16: EncodeUlccMonoBlock(left.data(), l, out.data()); break;
        case Variant::kStereo16:
            EncodeUlccStereoBlock(left.data(), right.data(), l, r, out.data());
            break;
        case Variant::kMono24: EncodeUlcc24MonoBlock(left.data(), l, out.data()); break;
        case Variant::kStereo24:
            EncodeUlcc24StereoBlock(left.data(), right.data(), l, r, out.data());
            break;
        case Variant::kSpch: EncodeUlccSpchBlock(left.data(), l, out.data()); break;
    }
    for (size_t i = BlockSize(v); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past block";
    out.resize(BlockSize(v));
    return out;
}

Bytes EncodeFresh(Variant v, const std::vector<int32_t>& left,
                  const std::vector<int32_t>& right = std::vector<int32_t>(kUlccBlockSamples)) {
    UlccEncoderState l;
    UlccEncoderState r;
    return EncodeBlock(v, left, right, l, r);
}

// ---------------------------------------------------------------------------------------------
// Hand-computed blocks.

TEST(UlccBlockTest, RampBlockMatchesHandComputedBytes) {
    // x[i] = i from rest: e = 31 >= a = 1, so pre-emphasis (7). y = 0, 8, 9, ... 38; b = 8 gives
    // S = 1, A = 2; the quantiser then settles into the repeating 1, 1, 0, 0.
    std::vector<int32_t> x(32);
    for (int i = 0; i < 32; ++i) x[i] = i;
    const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x01, 0x74, 0x10, 0x01, 0x10, 0x01, 0x10,
                            0x01, 0x10, 0x01, 0x10, 0x01, 0x10, 0x01, 0x10, 0x01, 0x10};
    UlccEncoderState state;
    EXPECT_EQ(EncodeBlock(Variant::kMono16, x, x, state, state), expected);
    EXPECT_EQ(state.previous, 31);
    EXPECT_EQ(state.mode, 7);
    EXPECT_EQ(state.error, -1);

    // The decoder's first samples, by hand: T = 0, 16, 34; O = 0, 3440, 7955.
    UlccDecoderState decoder;
    std::array<int32_t, 32> out{};
    DecodeUlccMonoBlock(expected.data(), decoder, out.data());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1 << 16);
    EXPECT_EQ(out[2], 2 << 16);
}

TEST(UlccBlockTest, QuantiserClampsToSevenInHandComputedBlock) {
    // -7, 8, ... : e = 8 < a = 15, no pre-emphasis; b = 15 gives S = 1, A = 2. The first step
    // wants (15 + 1) / 2 = 8 and is sent as 7; the rest cycles -6, 5, -5, 6.
    const Bytes expected = {0xFF, 0xFF, 0xF9, 0x00, 0x01, 0x07, 0xA6, 0xA5, 0xB6, 0xA5, 0xB6,
                            0xA5, 0xB6, 0xA5, 0xB6, 0xA5, 0xB6, 0xA5, 0xB6, 0xA5, 0xB6};
    EXPECT_EQ(EncodeFresh(Variant::kMono16, Alternating(-7, 8)), expected);
}

TEST(UlccBlockTest, CarriedErrorIsHalvedByArithmeticShift) {
    // -20, 3, ...: e = 20 < a = 23, no pre-emphasis; b = 23 gives S = 3, A = 4, half 2.
    // q[1] = 25 / 4 = 6 leaves E = -1; q[2] = (-20 - 1 + (-1 >> 1) + 2 - 4) / 4 = -6, where
    // halving by division would give -5; then 5, -3, ...
    const Bytes expected = {0xFF, 0xFF, 0xEC, 0x00, 0x03, 0x06, 0xA5, 0xD2, 0xD4, 0xC3, 0xE2,
                            0xE2, 0xD4, 0xC3, 0xE2, 0xE2, 0xD4, 0xC3, 0xE2, 0xE2, 0xD4};
    EXPECT_EQ(EncodeFresh(Variant::kMono16, Alternating(-20, 3)), expected);
}

// Constant channels from rest: y[0] = 8 v (pre-emphasis against p = 0), then v. Left -5 gives
// y[0] = -40, b = 35, S = 5, q[1] = 6; right 3 gives y[0] = 24, b = 21, S = 2, q[1] = -6.
struct HeaderCase {
    const char* name;
    Variant variant;
    Bytes header;  // the leading bytes of the block
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class UlccHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(UlccHeaderTest, NegativeStartValuesAndStepsSitInTheirFields) {
    const HeaderCase& c = GetParam();
    const Bytes block = EncodeFresh(c.variant, Alternating(-5, -5), Alternating(3, 3));
    ASSERT_EQ(block.size(), BlockSize(c.variant));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + c.header.size()), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UlccHeaderTest,
    ::testing::Values(
        // 24-bit start, 16-bit step, mode | q[1].
        HeaderCase{"Mono16", Variant::kMono16, {0xFF, 0xFF, 0xD8, 0x00, 0x05, 0x76}},
        // Two 20-bit starts, two steps, right mode high, then q_L | q_R pairs.
        HeaderCase{"Stereo16",
                   Variant::kStereo16,
                   {0xFF, 0xFD, 0x80, 0x00, 0x18, 0x00, 0x05, 0x00, 0x02, 0x77, 0x6A}},
        // 30-bit start and 26-bit step sharing byte 3.
        HeaderCase{"Mono24", Variant::kMono24, {0xFF, 0xFF, 0xFF, 0x60, 0x00, 0x00, 0x05, 0x76}},
        // Two 28-bit starts sharing byte 3, two 24-bit steps, left mode high.
        HeaderCase{"Stereo24",
                   Variant::kStereo24,
                   {0xFF, 0xFF, 0xFD, 0x80, 0x00, 0x00, 0x18, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02,
                    0x77, 0x6A}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UlccBlockTest, StereoModeNibblesAreInOppositeOrderForTheTwoDepths) {
    // Left constant (pre-emphasis), right alternating +-1 (e = 1 < a = 2: none).
    const auto left = Alternating(100, 100);
    const auto right = Alternating(1, -1);
    EXPECT_EQ(EncodeFresh(Variant::kStereo16, left, right)[9], 0x07);
    EXPECT_EQ(EncodeFresh(Variant::kStereo24, left, right)[13], 0x70);
}

// Mode choice: off when the peak is below the largest difference times 1 (after a block with
// pre-emphasis, and at the start) or times 10 (after a block without).
struct ModeCase {
    const char* name;
    std::vector<int32_t> before;  // empty: fresh state
    std::vector<int32_t> block;
    int expectedMode;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class UlccModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(UlccModeTest, HysteresisDependsOnThePreviousBlock) {
    const ModeCase& c = GetParam();
    for (Variant v : {Variant::kMono16, Variant::kMono24}) {
        UlccEncoderState state;
        if (!c.before.empty()) {
            EncodeBlock(v, c.before, c.before, state, state);
        }
        const size_t modeByte = v == Variant::kMono16 ? 5 : 7;
        EXPECT_EQ(EncodeBlock(v, c.block, c.block, state, state)[modeByte] >> 4, c.expectedMode)
            << (v == Variant::kMono16 ? "16-bit" : "24-bit");
        EXPECT_EQ(state.mode, c.expectedMode);
    }
}

const auto kQuiet = Alternating(5, -5);      // e = 5 < a = 10: no pre-emphasis
const auto kSteady = Alternating(100, 100);  // a = 0: pre-emphasis

INSTANTIATE_TEST_SUITE_P(
    Modes, UlccModeTest,
    ::testing::Values(ModeCase{"FreshPeakEqualsDifference", {}, Alternating(20, 0), 7},
                      ModeCase{"FreshPeakBelowDifference", {}, Alternating(20, -1), 0},
                      ModeCase{"AfterEmphasisRatio5", kSteady, Alternating(100, 80), 7},
                      ModeCase{"AfterPlainRatio5", kQuiet, Alternating(100, 80), 0},
                      ModeCase{"AfterPlainRatio10", kQuiet, Alternating(200, 180), 7},
                      ModeCase{"AfterPlainJustBelow10", kQuiet, Alternating(199, 179), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UlccBlockTest, SpeechModeUsesItsOwnFactors) {
    // c = 100, d = 100: off only after a block without pre-emphasis (factor 1.25, not 0.75).
    const auto block = Alternating(100, 0, kUlccSpchBlockSamples);
    const auto quiet = Alternating(5, -5, kUlccSpchBlockSamples);  // c = 5 < 0.75 × 10
    const auto steady = Alternating(9, 9, kUlccSpchBlockSamples);
    for (const auto& [before, mode] : {std::pair{quiet, 0}, std::pair{steady, 7}}) {
        UlccEncoderState state;
        EncodeBlock(Variant::kSpch, before, before, state, state);
        EXPECT_EQ(EncodeBlock(Variant::kSpch, block, block, state, state)[4] >> 5, mode);
    }
}

// Step clamps: the largest step each layout can carry.
TEST(UlccBlockTest, StepsAreClampedToTheirFields) {
    // 32767, 0, ...: e = a, so pre-emphasis; b = 491505 wants S = 76797.
    const auto loud16 = Alternating(32767, 0);
    Bytes mono = EncodeFresh(Variant::kMono16, loud16);
    EXPECT_EQ(mono[3], 0xFF);
    EXPECT_EQ(mono[4], 0xFF);
    Bytes stereo = EncodeFresh(Variant::kStereo16, loud16, loud16);
    EXPECT_EQ(Bytes(stereo.begin() + 5, stereo.begin() + 9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    // The 24-bit stereo field holds at most 0xFFFF00 (full scale wants 19660797).
    const auto loud24 = Alternating(8388607, 0);
    Bytes stereo24 = EncodeFresh(Variant::kStereo24, loud24, loud24);
    EXPECT_EQ(Bytes(stereo24.begin() + 7, stereo24.begin() + 13),
              (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00}));

    // The 24-bit mono step (0x3FFFC00) is out of reach of plain samples; a large carried error
    // gets there: y[0] = 5e8, b = 5e8 wants S = 78125000.
    UlccEncoderState state;
    state.error = 500000000;
    UlccEncoderState unused;
    Bytes mono24 = EncodeBlock(Variant::kMono24, Alternating(0, 0), {}, state, unused);
    // 5e8 << 2 = 0x77359400, low two bits = step >> 24 = 3; then the step's low 24 bits.
    EXPECT_EQ(Bytes(mono24.begin(), mono24.begin() + 7),
              (Bytes{0x77, 0x35, 0x94, 0x03, 0xFF, 0xFC, 0x00}));
}

// ULCC-Spch: x = 0, then 10240 for the rest of the block. Pre-emphasis (c = d); y = 0, 81920,
// then 10240; f = 81920 wants S = 6400, sent as 4095 (A = 4096). q[1] wants 20 and is sent as
// 15; hand-run quantiser gives -4, -13, 6, -1, -1 and then 0, 1, 0, -1 by i mod 4 from i = 7.
int SpchExpectedQ(int i) {
    static const int kFirst[] = {0, 15, -4, -13, 6, -1, -1};
    if (i < 7)
        return kFirst[i];
    static const int kCycle[] = {1, 0, -1, 0};  // i mod 4 = 0, 1, 2, 3
    return kCycle[i % 4];
}

// Field k of the bit stream from byte 5, least significant bit first, sign-extended.
int SpchField(const Bytes& block, int k) {
    int v = 0;
    for (int b = 0; b < 5; ++b) {
        const int bit = 5 * k + b;
        v |= ((block[5 + bit / 8] >> (bit % 8)) & 1) << b;
    }
    return v >= 16 ? v - 32 : v;
}

TEST(UlccSpchBlockTest, HandComputedBlockPinsHeaderClampsAndBitPacking) {
    std::vector<int32_t> x(kUlccSpchBlockSamples, 10240);
    x[0] = 0;
    const Bytes block = EncodeFresh(Variant::kSpch, x);
    ASSERT_EQ(block.size(), 64u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x00, 0x00, 0x0F, 0xFF}));
    EXPECT_EQ(block[4], 0xEF);  // mode 7, q[1] = 15
    EXPECT_EQ(block[5], 0x7C);  // q[2] = -4 in bits 0-4, low bits of q[3] = -13 above
    EXPECT_EQ(block[6], 0x9A);
    EXPECT_EQ(block[63], 0x01);  // top bit of q[94] = -1; q[95] = 0; top two bits unused
    for (int i = 2; i < kUlccSpchBlockSamples; ++i)
        EXPECT_EQ(SpchField(block, i - 2), SpchExpectedQ(i)) << "q[" << i << "]";

    // Mirrored: q[1] wants -19 and is sent as -16.
    for (auto& v : x) v = -v;
    EXPECT_EQ(EncodeFresh(Variant::kSpch, x)[4], 0xF0);
}

TEST(UlccSpchBlockTest, NegativeStartValueTakesTwentyBits) {
    // Constant -5 from rest: y[0] = -40 (0xFFFD8), f = 35: S = (35 >> 4) + (35 >> 6) = 2.
    const Bytes block =
        EncodeFresh(Variant::kSpch, std::vector<int32_t>(kUlccSpchBlockSamples, -5));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0xFF, 0xFD, 0x80, 0x02}));
}

// ---------------------------------------------------------------------------------------------
// Decoders read hand-made payloads: start values with A = 1 and no mode; steps move only the
// channel whose nibble carries them.

struct DecodeCase {
    const char* name;
    int type;
    int channels;
    Bytes payload;
    double left;   // expected final value, 16- or 24-bit scale
    double right;
    double scale;  // engine sample per unit
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class UlccDecodeLayoutTest : public ::testing::TestWithParam<DecodeCase> {};

Bytes WithTail(Bytes head, size_t size, uint8_t fill) {
    head.resize(size, fill);
    return head;
}

TEST_P(UlccDecodeLayoutTest, StartValuesAndNibblesLandOnTheirChannels) {
    const DecodeCase& c = GetParam();
    UlccDecoder decoder(c.type);
    DecoderConfig config;
    config.type = c.type;
    config.channels = c.channels;
    ASSERT_TRUE(decoder.Open(config, nullptr, 0));
    std::vector<int32_t> out(96 * 2);
    const int n = decoder.Decode(c.payload.data(), c.payload.size(), out.data(), out.size());
    ASSERT_GT(n, 0);
    const int last = (n - 1) * c.channels;
    EXPECT_NEAR(out[last] / c.scale, c.left, 1.5);
    if (c.channels == 2) {
        EXPECT_NEAR(out[last + 1] / c.scale, c.right, 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, UlccDecodeLayoutTest,
    ::testing::Values(
        // y[0] = -1000 (24-bit field), step 0, mode 0, no changes.
        DecodeCase{"Mono16", kUlcc, 1, WithTail({0xFF, 0xFC, 0x18, 0, 0, 0}, 21, 0), -1000, 0,
                   65536},
        // L = -1000, R = 2000 (20-bit fields); every pair +1 for left only: L ends 31 higher.
        DecodeCase{"Stereo16", kUlcc, 2,
                   WithTail({0xFF, 0xC1, 0x80, 0x07, 0xD0, 0, 0, 0, 0, 0}, 41, 0x10), -969, 2000,
                   65536},
        // y[0] = -1000 in the upper 30 bits (0xFFFFF060), 24-bit scale.
        DecodeCase{"Mono24", kUlcc24, 1, WithTail({0xFF, 0xFF, 0xF0, 0x60, 0, 0, 0, 0}, 23, 0),
                   -1000, 0, 256},
        // L = 2000, R = -1000 (28-bit fields); every pair +1 for right only.
        DecodeCase{"Stereo24", kUlcc24, 2,
                   WithTail({0x00, 0x00, 0x7D, 0x0F, 0xFF, 0xFC, 0x18, 0, 0, 0, 0, 0, 0, 0}, 45,
                            0x01),
                   2000, -969, 256},
        // y[0] = -1000 (20-bit field), step 0; every 5-bit field +1 (bits 00001 repeating:
        // 0x21 0x84 0x10 0x42 0x08 covers eight fields).
        DecodeCase{"Spch", kUlccSpch, 1, [] {
                       Bytes b = {0xFF, 0xC1, 0x80, 0x00, 0x00};
                       const uint8_t pattern[] = {0x21, 0x84, 0x10, 0x42, 0x08};
                       for (int i = 0; i < 59; ++i) b.push_back(pattern[i % 5]);
                       b[63] &= 0x3F;
                       return b;
                   }(),
                   -1000 + 94, 0, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Adapters.

struct Handoff {
    size_t bytes;
    size_t maxChunk;
    int samples;
};

class RecordingSink : public CodedFrameSink {
public:
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk,
                 int samplesPerChannel) override {
        calls.push_back({count, maxChunk, samplesPerChannel});
        data.insert(data.end(), bytes, bytes + count);
    }
    std::vector<Handoff> calls;
    Bytes data;
};

UlccEncoder OpenEncoder(int type, int channels, int frameSize = 512) {
    UlccEncoder encoder(type);
    EncoderConfig config;
    config.type = type;
    config.channels = channels;
    config.frameSize = frameSize;
    EXPECT_TRUE(encoder.Open(config));
    return encoder;
}

struct FramingCase {
    const char* name;
    int type;
    int channels;
    int count;                     // samples over all channels, per call
    std::vector<Handoff> expected; // one entry per call (bytes 0: no hand-off)
    int pendingAfter;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class UlccFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(UlccFramingTest, BlocksPerCallAndLeftovers) {
    const FramingCase& c = GetParam();
    UlccEncoder encoder = OpenEncoder(c.type, c.channels);
    std::vector<int32_t> block(c.count, 1 << 20);
    size_t calls = 0;
    for (const Handoff& want : c.expected) {
        RecordingSink sink;
        encoder.Encode(block.data(), c.count, sink);
        ++calls;
        if (want.bytes == 0) {
            EXPECT_TRUE(sink.calls.empty()) << "call " << calls;
            continue;
        }
        ASSERT_EQ(sink.calls.size(), 1u) << "call " << calls;
        EXPECT_EQ(sink.calls[0].bytes, want.bytes) << "call " << calls;
        EXPECT_EQ(sink.calls[0].maxChunk, want.bytes) << "call " << calls;
        EXPECT_EQ(sink.calls[0].samples, want.samples) << "call " << calls;
    }
    EXPECT_EQ(encoder.PendingSamples(), c.pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, UlccFramingTest,
    ::testing::Values(
        FramingCase{"Mono512", kUlcc, 1, 512, {{16 * 21, 0, 512}}, 0},
        FramingCase{"Stereo512", kUlcc, 2, 1024, {{16 * 41, 0, 512}}, 0},
        FramingCase{"Mono24x512", kUlcc24, 1, 512, {{16 * 23, 0, 512}}, 0},
        FramingCase{"Stereo24x256", kUlcc24, 2, 512, {{8 * 45, 0, 256}}, 0},
        // 40 per call: one block, 8 wait; then 48: one block, 16 wait.
        FramingCase{"MonoLeftovers", kUlcc, 1, 40, {{21, 0, 32}, {21, 0, 32}}, 16},
        FramingCase{"StereoShort", kUlcc, 2, 40, {{0, 0, 0}, {41, 0, 32}}, 8},
        FramingCase{"Speech960", kUlccSpch, 1, 960, {{128, 0, 192}}, 0},
        // 640 → 128 decimated: one block, 32 wait; then 160: one block, 64 wait.
        FramingCase{"Speech640", kUlccSpch, 1, 640, {{64, 0, 128}, {64, 0, 128}}, 64},
        FramingCase{"Speech320", kUlccSpch, 1, 320, {{0, 0, 0}}, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// A sine at amplitude amp (fraction of full scale), planar for stereo with the right channel at
// half the left amplitude.
std::vector<int32_t> Sine(int perChannel, int channels, double freq, double amp,
                          double rate = 48000) {
    std::vector<int32_t> s(static_cast<size_t>(perChannel) * channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < perChannel; ++i)
            s[static_cast<size_t>(c) * perChannel + i] = static_cast<int32_t>(
                std::lround((c == 0 ? amp : amp / 2) * 2147483647.0 *
                            std::sin(2 * std::numbers::pi * freq * i / rate)));
    return s;
}

TEST(UlccEncoderTest, SplittingTheInputDoesNotChangeTheBytes) {
    // Odd call sizes (not multiples of 5 either) must give the stream of one big call.
    const int kTypes[][2] = {{kUlcc, 1}, {kUlcc, 2}, {kUlcc24, 1}, {kUlcc24, 2}, {kUlccSpch, 1}};
    const int kSplits[] = {7, 33, 101, 479, 1};
    for (const auto& [type, channels] : kTypes) {
        const int perChannel = 4800;
        const auto signal = Sine(perChannel, channels, 997, 0.4);
        RecordingSink whole;
        UlccEncoder a = OpenEncoder(type, channels, perChannel);
        a.Encode(signal.data(), static_cast<int>(signal.size()), whole);

        RecordingSink pieces;
        UlccEncoder b = OpenEncoder(type, channels);
        std::vector<int32_t> part;
        int at = 0;
        for (int k = 0; at < perChannel; ++k) {
            const int n = std::min(kSplits[k % 5], perChannel - at);
            part.clear();
            for (int c = 0; c < channels; ++c)
                part.insert(part.end(), signal.begin() + c * perChannel + at,
                            signal.begin() + c * perChannel + at + n);
            b.Encode(part.data(), n * channels, pieces);
            at += n;
        }
        EXPECT_EQ(pieces.data, whole.data) << "type " << type << " channels " << channels;
    }
}

TEST(UlccEncoderTest, SamplesAreRoundedOrShiftedBeforeCoding) {
    // Engine sample → the value the block encoder sees (via a constant block).
    struct Case {
        int type;
        int32_t sample;
        int32_t value;
    };
    const Case kCases[] = {
        {kUlcc, 0x00018000, 2},          {kUlcc, 0x00017FFF, 1},
        {kUlcc, -0x00018000, -1},        {kUlcc, -0x00018001, -2},
        {kUlcc, INT32_MAX, 32767},       {kUlcc24, 0x00000180, 1},
        {kUlcc24, -0x00000180, -2},      {kUlcc24, INT32_MIN, -8388608},
    };
    for (const Case& c : kCases) {
        UlccEncoder encoder = OpenEncoder(c.type, 1);
        std::vector<int32_t> block(32, c.sample);
        RecordingSink sink;
        encoder.Encode(block.data(), 32, sink);
        const Variant v = c.type == kUlcc ? Variant::kMono16 : Variant::kMono24;
        EXPECT_EQ(sink.data, EncodeFresh(v, Alternating(c.value, c.value)))
            << "sample " << c.sample;
    }
}

TEST(UlccEncoderTest, OpenRejectsWhatItCanNotCode) {
    EncoderConfig config;
    config.channels = 3;
    EXPECT_FALSE(UlccEncoder(kUlcc).Open(config));
    config.channels = 1;
    EXPECT_FALSE(UlccEncoder(kG722).Open(config));
    UlccDecoder decoder(kUlcc24);
    DecoderConfig dconfig;
    dconfig.channels = 4;
    EXPECT_FALSE(decoder.Open(dconfig, nullptr, 0));
    std::array<int32_t, 64> out{};
    const uint8_t payload[45] = {};
    EXPECT_EQ(decoder.Decode(payload, sizeof payload, out.data(), out.size()), 0);
}

TEST(UlccDecoderTest, WholeBlocksOnlyAndNeverPastCapacity) {
    struct Case {
        int type;
        int channels;
        size_t payload;
        size_t capacity;
        int expected;  // samples per channel
    };
    const Case kCases[] = {
        {kUlcc, 1, 21 * 2 + 20, 1000, 64},   // trailing partial block ignored
        {kUlcc, 2, 41 * 3, 2 * 64 + 63, 64}, // room for two stereo blocks only
        {kUlcc24, 1, 22, 1000, 0},           // less than one block
        {kUlcc24, 2, 45 * 4, 64 * 4, 128},
        {kUlccSpch, 1, 64 * 3, 96 * 2 + 95, 192},
        {kUlccSpch, 1, 63, 1000, 0},
    };
    for (const Case& c : kCases) {
        UlccDecoder decoder(c.type);
        DecoderConfig config;
        config.channels = c.channels;
        config.sampleRate = 44100;
        ASSERT_TRUE(decoder.Open(config, nullptr, 0));
        EXPECT_EQ(decoder.Channels(), c.channels);
        EXPECT_EQ(decoder.SampleRate(), c.type == kUlccSpch ? 9600 : 44100);
        Bytes payload(c.payload, 0x5A);
        std::vector<int32_t> out(c.capacity + 16, 0x12345678);
        EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), out.data(), c.capacity),
                  c.expected)
            << "type " << c.type << " payload " << c.payload;
        for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x12345678);
    }
}

// ---------------------------------------------------------------------------------------------
// Round trips of a 1 kHz tone.

// Least-squares fit of a sine and cosine at freq; level of the fitted tone (amplitude) and the
// ratio of its energy to what remains.
struct ToneFit {
    double amplitude;
    double snrDb;
};

ToneFit FitTone(const std::vector<double>& x, double freq, double rate) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double tone = 0, rest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        tone += fit * fit;
        rest += (x[i] - fit) * (x[i] - fit);
    }
    return {std::hypot(a, b), 10 * std::log10(tone / std::max(rest, 1e-30))};
}

struct RoundTripCase {
    const char* name;
    int type;
    int channels;
    double minSnrDb;
    double levelToleranceDb;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

// ULCC-Spch passes the tone through its decimation filter first: its response at 1 kHz, in dB
// (the 16-bit rounding after "sum << 1" makes the Q15 taps' gain sum / 32768).
double SpeechFilterGainDb() {
    const auto& taps = Taps48To9k6();
    double re = 0, im = 0;
    for (size_t i = 0; i < taps.size(); ++i) {
        const double w = 2 * std::numbers::pi * 1000.0 / 48000.0 * static_cast<double>(i);
        re += taps[i] * std::cos(w);
        im -= taps[i] * std::sin(w);
    }
    return 20 * std::log10(std::hypot(re, im) / 32768.0);
}

class UlccRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(UlccRoundTripTest, ToneKeepsFrequencyAndLevel) {
    const RoundTripCase& c = GetParam();
    constexpr int kFrame = 480;
    constexpr int kFrames = 100;  // one second
    constexpr double kAmp = 0.5;
    UlccEncoder encoder = OpenEncoder(c.type, c.channels, kFrame);
    UlccDecoder decoder(c.type);
    DecoderConfig dconfig;
    dconfig.channels = c.channels;
    ASSERT_TRUE(decoder.Open(dconfig, nullptr, 0));
    const double rate = decoder.SampleRate();

    const auto all = Sine(kFrame * kFrames, c.channels, 1000, kAmp);
    std::vector<std::vector<double>> decoded(c.channels);
    std::vector<int32_t> frame(kFrame * c.channels);
    std::vector<int32_t> out(kMaxDecodedSamples);
    for (int f = 0; f < kFrames; ++f) {
        for (int ch = 0; ch < c.channels; ++ch)
            std::copy_n(all.begin() + ch * kFrame * kFrames + f * kFrame, kFrame,
                        frame.begin() + ch * kFrame);
        RecordingSink sink;
        encoder.Encode(frame.data(), static_cast<int>(frame.size()), sink);
        const int n = decoder.Decode(sink.data.data(), sink.data.size(), out.data(), out.size());
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                decoded[ch].push_back(out[i * c.channels + ch] / 2147483648.0);
    }
    for (int ch = 0; ch < c.channels; ++ch) {
        // Skip the first 0.1 s (start-up of the filters); fit over the rest.
        std::vector<double> tail(decoded[ch].begin() + static_cast<long>(rate / 10),
                                 decoded[ch].end());
        ASSERT_GT(tail.size(), rate / 2);
        const ToneFit fit = FitTone(tail, 1000, rate);
        const double want = ch == 0 ? kAmp : kAmp / 2;
        const double levelDb = 20 * std::log10(fit.amplitude / want);
        std::printf("[ %s ch%d ] 1 kHz: level %+.3f dB, SNR %.1f dB\n", c.name, ch, levelDb,
                    fit.snrDb);
        const double gainDb = c.type == kUlccSpch ? SpeechFilterGainDb() : 0.0;
        EXPECT_NEAR(levelDb, gainDb, c.levelToleranceDb) << "channel " << ch;
        EXPECT_GE(fit.snrDb, c.minSnrDb) << "channel " << ch;
        // A tone at another frequency fits nothing of it.
        EXPECT_LT(FitTone(tail, 1300, rate).amplitude, fit.amplitude / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, UlccRoundTripTest,
                         ::testing::Values(RoundTripCase{"Mono16", kUlcc, 1, 50, 0.3},
                                           RoundTripCase{"Stereo16", kUlcc, 2, 50, 0.3},
                                           RoundTripCase{"Mono24", kUlcc24, 1, 50, 0.3},
                                           RoundTripCase{"Stereo24", kUlcc24, 2, 50, 0.3},
                                           RoundTripCase{"Speech", kUlccSpch, 1, 30, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Steady state allocates nothing.

class FixedSink : public CodedFrameSink {
public:
    void HandOff(const uint8_t* bytes, size_t count, size_t, int) override {
        size = std::min(count, buffer.size());
        std::copy_n(bytes, size, buffer.begin());
    }
    std::array<uint8_t, 4096> buffer{};
    size_t size = 0;
};

TEST(UlccEncoderTest, SteadyStateAllocatesNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    const int kTypes[][3] = {
        {kUlcc, 1, 512}, {kUlcc, 2, 512}, {kUlcc24, 1, 512}, {kUlcc24, 2, 256}, {kUlccSpch, 1, 640}};
    for (const auto& [type, channels, frame] : kTypes) {
        UlccEncoder encoder = OpenEncoder(type, channels, frame);
        UlccDecoder decoder(type);
        DecoderConfig config;
        config.channels = channels;
        ASSERT_TRUE(decoder.Open(config, nullptr, 0));
        const auto block = Sine(frame, channels, 1000, 0.5);
        std::vector<int32_t> out(kMaxDecodedSamples);
        FixedSink sink;
        int decoded = 0;
        test::AllocationCounter counter;
        for (int i = 0; i < 1000; ++i) {
            encoder.Encode(block.data(), frame * channels, sink);
            decoded += decoder.Decode(sink.buffer.data(), sink.size, out.data(), out.size());
        }
        EXPECT_EQ(counter.count(), 0u) << "type " << type << " channels " << channels;
        EXPECT_GT(decoded, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile payloads.

TEST(UlccDecoderTest, RandomAndTruncatedPayloadsStayInBounds) {
    std::mt19937 rng(12345);
    const int kTypes[][2] = {{kUlcc, 1}, {kUlcc, 2}, {kUlcc24, 1}, {kUlcc24, 2}, {kUlccSpch, 1}};
    for (const auto& [type, channels] : kTypes) {
        UlccDecoder decoder(type);
        DecoderConfig config;
        config.channels = channels;
        ASSERT_TRUE(decoder.Open(config, nullptr, 0));
        for (int round = 0; round < 2000; ++round) {
            const size_t size = rng() % 300;
            const size_t capacity = rng() % 400;
            // Payload in its own exact-size buffer so ASan sees any over-read.
            std::vector<uint8_t> payload(size);
            for (auto& b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
            std::vector<int32_t> out(capacity + 8, 0x0BADF00D);
            const int n = decoder.Decode(payload.data(), size, out.data(), capacity);
            ASSERT_GE(n, 0);
            ASSERT_LE(static_cast<size_t>(n) * channels, capacity);
            for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x0BADF00D);
        }
    }
}

}  // namespace
}  // namespace tavo::codecs
