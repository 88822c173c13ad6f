/*
 * Codes fixed-size blocks of integer samples as a starting value, a step size and small signed
 * codes, and decodes them back to 32-bit engine samples. For each block the encoder chooses a
 * pre-emphasis mode with hysteresis, pre-emphasises, derives the step from the largest neighbour
 * difference and runs an error-feedback quantiser. The owed error and the last sample pass to the
 * next block through UlccEncoderState, so a channel's blocks must be encoded in order. The decoder
 * sums code times step, then de-emphasises and smooths with filters kept in UlccDecoderState, so
 * blocks must be decoded in order too.
 */
#include "codecs/ulcc.h"

#include <algorithm>

namespace tavo::codecs {
namespace {

// Quantiser ranges and filter constants shared by both ends.
constexpr int kEmphasis = 7;
// Codes of ULCC and ULCC-24 fit a signed 4-bit nibble.
constexpr int kNibbleMin = -8;
constexpr int kNibbleMax = 7;
// ULCC-Spch codes fit a signed 5-bit field.
constexpr int kSpchFieldMin = -16;
constexpr int kSpchFieldMax = 15;
// Gains are out of 256. With 215 the smoothed value keeps 41/256, about 16%, of its previous state
// each sample; with 255 it keeps only 1/256.
constexpr int64_t kSmoothing = 215;
constexpr int64_t kSpchSmoothing = 255;
// Limits the smoothing state so that both reconstructions output at most 0x7FFF0000, which stays
// inside int32_t.
constexpr int64_t kOutputLimit = 0x7FFF000;

// One channel of one block, ready to be packed.
struct ChannelBlock {
    // The pre-emphasis mode actually used for this block, 0 or kEmphasis.
    int mode = 0;
    int64_t first = 0;  // y[0]
    int64_t step = 0;   // S
    // Sized for the longer Spch block so one struct serves every codec. q[0] is never written,
    // since y[0] travels whole in first.
    int q[kUlccSpchBlockSamples] = {};  // q[1..n-1]
};

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// Pre-emphasis with the chosen mode, then the carried error goes into the first sample.
void PreEmphasise(const int32_t* x, int n, int mode, UlccEncoderState& state, int64_t* y) {
    int64_t prev = state.previous;
    for (int i = 0; i < n; ++i) {
        // With mode 7 this is y = 8x - 7prev, which the decoder's division by 8 undoes. Example: x
        // = 100 after prev = 80 gives y = 240.
        y[i] = x[i] + (x[i] - prev) * mode;
        prev = x[i];
    }
    state.previous = x[n - 1];
    // The owed error moves into y[0], which the header carries. Zeroing it lets Quantise start
    // this block with no error.
    y[0] += state.error;
    state.error = 0;
}

int64_t LargestStep(const int64_t* y, int n) {
    int64_t b = 0;
    // The largest absolute difference between neighbours; a constant block gives 0.
    for (int i = 0; i + 1 < n; ++i) b = std::max(b, Abs(y[i + 1] - y[i]));
    return b;
}

// Error-feedback quantiser: the reconstruction D follows y in steps of A; half the error owed
// is added again so the reconstruction catches up quickly after a clamp.
void Quantise(const int64_t* y, int n, int64_t a, int64_t half, int qMin, int qMax,
              UlccEncoderState& state, ChannelBlock& block) {
    int64_t d = y[0];
    int64_t e = state.error;
    for (int i = 1; i < n; ++i) {
        // The target includes one and a half times the owed error, minus the current
        // reconstruction. For a non-negative sum, adding half turns the truncating division into
        // rounding to nearest.
        const int64_t sum = y[i] + e + (e >> 1) + half - d;
        // The 32-bit division gives the same quotient and is much cheaper; real audio always
        // takes it.
        int64_t q = sum == static_cast<int32_t>(sum) && a == static_cast<int32_t>(a)
                        ? static_cast<int32_t>(sum) / static_cast<int32_t>(a)
                        : sum / a;
        // Example with a = 251, half = 125, d = 0, y = 1000, e = 0: sum is 1125, q is 4, d becomes
        // 1004 and e becomes -4. Clamping is what lets e grow beyond one step.
        q = std::clamp<int64_t>(q, qMin, qMax);
        d += q * a;
        // e keeps the running gap between the target and the reconstruction, including what
        // earlier clamps left over.
        e = y[i] + e - d;
        block.q[i] = static_cast<int>(q);
    }
    // The remaining error goes into the next block's y[0] through PreEmphasise.
    state.error = e;
}

void AnalyseUlcc(const int32_t* x, UlccEncoderState& state, int64_t maxStep, ChannelBlock& block) {
    constexpr int n = kUlccBlockSamples;
    int64_t a = 0;
    int64_t e = 0;
    for (int i = 0; i < n; ++i) {
        // e is the peak magnitude and a is the largest neighbour difference over the block.
        e = std::max(e, Abs(x[i]));
        if (i + 1 < n) a = std::max(a, Abs(static_cast<int64_t>(x[i + 1]) - x[i]));
    }
    // Hysteresis: once without pre-emphasis, it takes a much louder block to switch it back on.
    const int64_t factor = state.mode != 0 ? 1 : 10;
    // Example: after a block without emphasis (factor 10), a peak of 5000 with a largest
    // difference of 600 stays at mode 0, since 5000 < 6000. After an emphasised block (factor 1),
    // the same block keeps mode 7. The first block uses factor 1 because state.mode starts at 1.
    const int mode = e < a * factor ? 0 : kEmphasis;
    state.mode = mode;

    int64_t y[n];
    PreEmphasise(x, n, mode, state, y);
    const int64_t b = LargestStep(y, n);
    // Example with b = 1600: mode 7 gives 50 + 200 = 250 and mode 0 gives 100 + 200 = 300. Both
    // ends multiply codes by step + 1, so a step of zero still moves by 1.
    const int64_t step = std::min((mode != 0 ? b >> 5 : b >> 4) + (b >> 3), maxStep);
    const int64_t stepA = step + 1;
    block.mode = mode;
    block.first = y[0];
    block.step = step;
    Quantise(y, n, stepA, stepA / 2, kNibbleMin, kNibbleMax, state, block);
}

void AnalyseSpch(const int32_t* x, UlccEncoderState& state, ChannelBlock& block) {
    constexpr int n = kUlccSpchBlockSamples;
    int64_t c = 0;
    int64_t d = 0;
    for (int i = 0; i + 1 < n; ++i) {
        // The peak covers x[0..94] only, because the loop stops at the last pair.
        c = std::max(c, Abs(x[i]));
        d = std::max(d, Abs(static_cast<int64_t>(x[i]) - x[i + 1]));
    }
    const float factor = state.mode != 0 ? 0.75f : 1.25f;
    // After an emphasised block, emphasis goes off only if the peak is under 0.75 of the largest
    // difference. Once off, it stays off while the peak is under 1.25 of it.
    const int mode = static_cast<float>(c) < static_cast<float>(d) * factor ? 0 : kEmphasis;
    state.mode = mode;

    int64_t y[n];
    PreEmphasise(x, n, mode, state, y);
    const int64_t f = LargestStep(y, n);
    // Example with f = 3200 and mode 7: 200 + 50 = 250. The cap 4095 is the largest value of the
    // 12-bit header field.
    const int64_t step = std::min((f >> 4) + (mode != 0 ? f >> 6 : f >> 5), kUlccSpchMaxStep);
    const int64_t stepA = step + 1;
    block.mode = mode;
    block.first = y[0];
    block.step = step;
    Quantise(y, n, stepA, stepA >> 1, kSpchFieldMin, kSpchFieldMax, state, block);
}

// Keeps the low four bits of the two's complement code, so -1 becomes 0xF and -8 becomes 0x8.
// SignedNibble reverses this.
uint8_t Nibble(int q) { return static_cast<uint8_t>(q & 0x0F); }

void PutBigEndian(uint8_t* out, uint64_t value, int bytes) {
    // The lowest byte goes last, so out[0] holds the most significant of the `bytes` bytes.
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

uint64_t GetBigEndian(const uint8_t* in, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
    return v;
}

// Two's-complement field of `bits` bits, as an unsigned value.
uint64_t Field(int64_t v, int bits) {
    // Keeps the low `bits` bits; for example -1 in 20 bits becomes 0xFFFFF. Values outside the
    // field's range lose their high bits.
    return static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1);
}

int64_t SignExtend(uint64_t v, int bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    v &= (uint64_t{1} << bits) - 1;
    // Flipping the sign bit and then subtracting it sign-extends. For 5 bits, 0x1F becomes 0x0F -
    // 0x10 = -1, and 0x0F stays 15.
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

int SignedNibble(uint8_t v) { return static_cast<int>((v & 0x0F) ^ 0x08) - 8; }

// Mono nibble layout shared by ULCC and ULCC-24: mode and q[1] in one byte, then pairs.
void PackMonoNibbles(const ChannelBlock& block, uint8_t* out) {
    // The mode is in the high nibble and q[1] in the low one. Bytes 1..15 hold q[2..31] high
    // nibble first, 16 bytes in all.
    out[0] = static_cast<uint8_t>((block.mode << 4) | Nibble(block.q[1]));
    for (int i = 1; i <= 15; ++i)
        out[i] = static_cast<uint8_t>((Nibble(block.q[2 * i]) << 4) | Nibble(block.q[2 * i + 1]));
}

void PackStereoNibbles(const ChannelBlock& left, const ChannelBlock& right, uint8_t* out) {
    // Writes 31 bytes for q[1..31], with the left code in the high nibble and the right in the
    // low.
    for (int i = 1; i < kUlccBlockSamples; ++i)
        out[i - 1] = static_cast<uint8_t>((Nibble(left.q[i]) << 4) | Nibble(right.q[i]));
}

// Reads the mono nibble layout into the step values y[0..31], starting from y[0].
void UnpackMono(const uint8_t* modeByte, int64_t first, int64_t stepA, int64_t* y) {
    y[0] = first;
    // Each value is the previous one plus code times step, mirroring d += q * a in Quantise.
    y[1] = y[0] + stepA * SignedNibble(modeByte[0]);
    for (int i = 1; i <= 15; ++i) {
        y[2 * i] = y[2 * i - 1] + stepA * SignedNibble(modeByte[i] >> 4);
        y[2 * i + 1] = y[2 * i] + stepA * SignedNibble(modeByte[i]);
    }
}

void UnpackStereo(const uint8_t* pairs, int64_t firstL, int64_t stepL, int64_t firstR,
                  int64_t stepR, int64_t* yl, int64_t* yr) {
    yl[0] = firstL;
    yr[0] = firstR;
    for (int i = 1; i < kUlccBlockSamples; ++i) {
        yl[i] = yl[i - 1] + stepL * SignedNibble(pairs[i - 1] >> 4);
        yr[i] = yr[i - 1] + stepR * SignedNibble(pairs[i - 1]);
    }
}

// Division by the de-emphasis divisor (mode + 1), truncating toward zero. Modes 0 and 7 are
// what encoders send; their constant divisors compile to shifts.
template <int kDivisor>
int64_t DivideBy(int64_t v, int) {
    return v / kDivisor;
}
// Divisor 0 selects the runtime divisor. Decoded modes are 0..15, so mode + 1 is always between 1
// and 16.
template <>
int64_t DivideBy<0>(int64_t v, int divisor) {
    return v / divisor;
}

// De-emphasis into t (16 times the sample), smoothing into o; 16-bit results, written as
// 32-bit engine samples every `stride` entries.
template <int kDivisor>
void Reconstruct16(UlccDecoderState& s, const int64_t* y, int n, int mode, int64_t smoothing,
                   int32_t* out, int stride) {
    int64_t t = s.t;
    int64_t o = s.o;
    for (int i = 0; i < n; ++i) {
        // Mode 7 undoes the pre-emphasis: if t was 16 * prev, then t + (16(8x - 7prev) - t) / 8 =
        // 16x. Mode 0 sets t = 16y.
        t += DivideBy<kDivisor>(16 * y[i] - t, mode + 1);
        // o settles at 256 * t, the point where t equals o >> 8.
        o += (t - (o >> 8)) * smoothing;
        o = std::clamp(o, -kOutputLimit, kOutputLimit);
        // Example with constant x = 100: t = 1600, o approaches 409600, and (409600 + 2048) >> 12
        // rounds to 100. Multiplying by 65536 puts the 16-bit value in the upper half.
        out[i * stride] = static_cast<int32_t>((o + 2048) >> 12) * 65536;
    }
    s.t = t;
    s.o = o;
}

// The 24-bit variant works on the sample scale directly and yields 32-bit engine samples.
template <int kDivisor>
void Reconstruct24(UlccDecoderState& s, const int64_t* y, int n, int mode, int32_t* out,
                   int stride) {
    int64_t t = s.t;
    int64_t o = s.o;
    for (int i = 0; i < n; ++i) {
        t += DivideBy<kDivisor>(y[i] - t, mode + 1);
        // This smoothing settles where o is 16 * t.
        o += ((t - (o >> 4)) * kSmoothing) >> 4;
        o = std::clamp(o, -kOutputLimit, kOutputLimit);
        // o * 16 is then 256 * t, which places the 24-bit value in the upper three bytes.
        out[i * stride] = static_cast<int32_t>(o * 16);
    }
    s.t = t;
    s.o = o;
}

void Reconstruct(bool wide, UlccDecoderState& s, const int64_t* y, int n, int mode,
                 int64_t smoothing, int32_t* out, int stride) {
    // Modes 7 and 0 use the constant divisors 8 and 1. Any other mode read from the stream divides
    // at run time.
    if (wide) {
        if (mode == 7)
            Reconstruct24<8>(s, y, n, mode, out, stride);
        else if (mode == 0)
            Reconstruct24<1>(s, y, n, mode, out, stride);
        else
            Reconstruct24<0>(s, y, n, mode, out, stride);
    } else {
        if (mode == 7)
            Reconstruct16<8>(s, y, n, mode, smoothing, out, stride);
        else if (mode == 0)
            Reconstruct16<1>(s, y, n, mode, smoothing, out, stride);
        else
            Reconstruct16<0>(s, y, n, mode, smoothing, out, stride);
    }
}

}  // namespace

void EncodeUlccMonoBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out) {
    ChannelBlock block;
    AnalyseUlcc(x, state, kUlccMaxStep, block);
    // The block is a 24-bit start and a 16-bit step followed by 16 code bytes, 21 bytes in all.
    PutBigEndian(out, Field(block.first, 24), 3);
    PutBigEndian(out + 3, static_cast<uint64_t>(block.step), 2);
    PackMonoNibbles(block, out + 5);
}

void EncodeUlccStereoBlock(const int32_t* left, const int32_t* right, UlccEncoderState& leftState,
                           UlccEncoderState& rightState, uint8_t* out) {
    ChannelBlock l;
    ChannelBlock r;
    AnalyseUlcc(left, leftState, kUlccMaxStep, l);
    AnalyseUlcc(right, rightState, kUlccMaxStep, r);
    // Two 20-bit starts, left in the upper half, take 5 bytes. With the steps, the mode byte and
    // 31 code bytes the block is 41 bytes.
    PutBigEndian(out, (Field(l.first, 20) << 20) | Field(r.first, 20), 5);
    PutBigEndian(out + 5, static_cast<uint64_t>(l.step), 2);
    PutBigEndian(out + 7, static_cast<uint64_t>(r.step), 2);
    // The right mode goes in the high nibble, matching DecodeUlccStereoBlock.
    out[9] = static_cast<uint8_t>((r.mode << 4) | l.mode);
    PackStereoNibbles(l, r, out + 10);
}

void EncodeUlcc24MonoBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out) {
    ChannelBlock block;
    AnalyseUlcc(x, state, kUlcc24MonoMaxStep, block);
    const uint64_t step = static_cast<uint64_t>(block.step);
    // A 30-bit start and the top 2 bits of a 26-bit step fill the first word; with the other 3
    // step bytes and 16 code bytes the block is 23 bytes.
    PutBigEndian(out, (Field(block.first, 30) << 2) | (step >> 24), 4);
    PutBigEndian(out + 4, step & 0xFFFFFF, 3);
    PackMonoNibbles(block, out + 7);
}

void EncodeUlcc24StereoBlock(const int32_t* left, const int32_t* right,
                             UlccEncoderState& leftState, UlccEncoderState& rightState,
                             uint8_t* out) {
    ChannelBlock l;
    ChannelBlock r;
    AnalyseUlcc(left, leftState, kUlcc24StereoMaxStep, l);
    AnalyseUlcc(right, rightState, kUlcc24StereoMaxStep, r);
    // Two 28-bit starts take 7 bytes. With two 3-byte steps, the mode byte and 31 code bytes the
    // block is 45 bytes.
    PutBigEndian(out, (Field(l.first, 28) << 28) | Field(r.first, 28), 7);
    PutBigEndian(out + 7, static_cast<uint64_t>(l.step), 3);
    PutBigEndian(out + 10, static_cast<uint64_t>(r.step), 3);
    // Left mode in the high nibble here, unlike the 16-bit stereo block.
    out[13] = static_cast<uint8_t>((l.mode << 4) | r.mode);
    PackStereoNibbles(l, r, out + 14);
}

void EncodeUlccSpchBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out) {
    ChannelBlock block;
    AnalyseSpch(x, state, block);
    // A 20-bit start and the 12-bit step share one 32-bit word.
    PutBigEndian(out, (Field(block.first, 20) << 12) | static_cast<uint64_t>(block.step), 4);
    // Three bits of mode sit above the 5-bit q[1].
    out[4] = static_cast<uint8_t>((block.mode << 5) | (block.q[1] & 0x1F));
    // q[2..95] as 5-bit fields, least significant bit first, from byte 5 on.
    std::fill(out + 5, out + kUlccSpchBlockBytes, uint8_t{0});
    for (int k = 0; k < kUlccSpchBlockSamples - 2; ++k) {
        const unsigned v = static_cast<unsigned>(block.q[k + 2]) & 0x1F;
        const int bit = 5 * k;
        uint8_t* p = out + 5 + bit / 8;
        const int shift = bit % 8;
        p[0] = static_cast<uint8_t>(p[0] | (v << shift));
        // Example: k = 1 starts at bit 5 with shift 5, so three bits go into the top of byte 5 and
        // two into byte 6. The last code, k = 93, starts at bit 465, which is byte 63 at shift 1,
        // the block's final byte.
        if (shift > 3) p[1] = static_cast<uint8_t>(p[1] | (v >> (8 - shift)));
    }
}

void DecodeUlccMonoBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out) {
    const int64_t first = SignExtend(GetBigEndian(in, 3), 24);
    const int64_t stepA = static_cast<int64_t>(GetBigEndian(in + 3, 2)) + 1;
    // Byte 5 holds the mode in its high nibble and q[1] in its low nibble.
    const int mode = in[5] >> 4;
    int64_t y[kUlccBlockSamples];
    UnpackMono(in + 5, first, stepA, y);
    Reconstruct(false, state, y, kUlccBlockSamples, mode, kSmoothing, out, 1);
}

void DecodeUlccStereoBlock(const uint8_t* in, UlccDecoderState& leftState,
                           UlccDecoderState& rightState, int32_t* out) {
    const uint64_t starts = GetBigEndian(in, 5);
    const int64_t stepL = static_cast<int64_t>(GetBigEndian(in + 5, 2)) + 1;
    const int64_t stepR = static_cast<int64_t>(GetBigEndian(in + 7, 2)) + 1;
    const int modeL = in[9] & 0x0F;
    const int modeR = in[9] >> 4;
    int64_t yl[kUlccBlockSamples];
    int64_t yr[kUlccBlockSamples];
    // The upper 20 bits of the 40-bit word are the left start.
    UnpackStereo(in + 10, SignExtend(starts >> 20, 20), stepL, SignExtend(starts, 20), stepR, yl,
                 yr);
    Reconstruct(false, leftState, yl, kUlccBlockSamples, modeL, kSmoothing, out, 2);
    Reconstruct(false, rightState, yr, kUlccBlockSamples, modeR, kSmoothing, out + 1, 2);
}

void DecodeUlcc24MonoBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out) {
    const uint64_t word = GetBigEndian(in, 4);
    const int64_t first = SignExtend(word >> 2, 30);
    // The step joins the 2 low bits of the first word to the next 3 bytes, plus one.
    const int64_t stepA = static_cast<int64_t>(((word & 3) << 24) | GetBigEndian(in + 4, 3)) + 1;
    const int mode = in[7] >> 4;
    int64_t y[kUlccBlockSamples];
    UnpackMono(in + 7, first, stepA, y);
    Reconstruct(true, state, y, kUlccBlockSamples, mode, kSmoothing, out, 1);
}

void DecodeUlcc24StereoBlock(const uint8_t* in, UlccDecoderState& leftState,
                             UlccDecoderState& rightState, int32_t* out) {
    const uint64_t starts = GetBigEndian(in, 7);
    const int64_t stepL = static_cast<int64_t>(GetBigEndian(in + 7, 3)) + 1;
    const int64_t stepR = static_cast<int64_t>(GetBigEndian(in + 10, 3)) + 1;
    const int modeL = in[13] >> 4;
    const int modeR = in[13] & 0x0F;
    int64_t yl[kUlccBlockSamples];
    int64_t yr[kUlccBlockSamples];
    UnpackStereo(in + 14, SignExtend(starts >> 28, 28), stepL, SignExtend(starts, 28), stepR, yl,
                 yr);
    Reconstruct(true, leftState, yl, kUlccBlockSamples, modeL, kSmoothing, out, 2);
    Reconstruct(true, rightState, yr, kUlccBlockSamples, modeR, kSmoothing, out + 1, 2);
}

void DecodeUlccSpchBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out) {
    const uint64_t header = GetBigEndian(in, 4);
    const int64_t stepA = static_cast<int64_t>(header & 0xFFF) + 1;
    // The top three bits give mode 0..7; SignExtend(in[4], 5) below reads the low five bits as
    // q[1].
    const int mode = in[4] >> 5;
    int64_t y[kUlccSpchBlockSamples];
    y[0] = SignExtend(header >> 12, 20);
    y[1] = y[0] + stepA * SignExtend(in[4], 5);
    for (int k = 0; k < kUlccSpchBlockSamples - 2; ++k) {
        const int bit = 5 * k;
        const uint8_t* p = in + 5 + bit / 8;
        const int shift = bit % 8;
        unsigned v = p[0] >> shift;
        // Reassembles a code split across two bytes, just as the encoder wrote it.
        if (shift > 3) v |= static_cast<unsigned>(p[1]) << (8 - shift);
        y[k + 2] = y[k + 1] + stepA * SignExtend(v, 5);
    }
    Reconstruct(false, state, y, kUlccSpchBlockSamples, mode, kSpchSmoothing, out, 1);
}

}  // namespace tavo::codecs
