#pragma once
// Fixed-point FIR decimators in front of the narrow-band coders. Each keeps a circular history of
// rounded 16-bit input samples and its write index from block to block, so a stream can be fed
// in blocks of any multiple of the decimation factor.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavo::codecs {

// Rounds a 32-bit engine sample to 16 bits ((x + 0x8000) >> 16), saturating at the top.
inline int16_t RoundTo16(int32_t x) {
    int64_t r = (static_cast<int64_t>(x) + 0x8000) >> 16;
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

// Generic Q15 decimating FIR: every Factor() inputs give one output, the sum of tap × history
// over the full history ending at the newest input. The sum stays in 32 bits because the taps'
// absolute sum must be below 65536 (checked at construction; larger sets are scaled by the
// caller).
class FirDecimator {
public:
    static constexpr int kMaxTaps = 64;

    FirDecimator(const int16_t* taps, int tapCount, int factor);

    int Factor() const { return factor_; }
    int TapCount() const { return tapCount_; }
    // Clears the history and its index (the state a newly opened coder starts from).
    void Reset();
    // Takes Factor() samples from in and returns the filter sum (16-bit samples × Q15 taps).
    int32_t Step(const int32_t* in);

private:
    int tapCount_;
    int factor_;
    int newest_ = 0;  // index of the newest sample in the first copy of the history
    // Taps in reverse order, so the dot product runs over the history from oldest to newest.
    std::array<int16_t, kMaxTaps> reversed_{};
    // The history twice in a row: the last tapCount_ samples are always contiguous.
    std::array<int16_t, 2 * kMaxTaps> history_{};
};

// The three filter designs, Q15.
const std::array<int16_t, 51>& Taps48To8k();
const std::array<int16_t, 27>& Taps48To16k();
// Hann-windowed sinc, cutoff 0.1 of the input rate; computed once (centre tap 3276).
const std::array<int16_t, 27>& Taps48To9k6();

// 48 kHz → 8 kHz, 51 taps: each output is sum >> 15, saturated to 16 bits.
class Decimator48To8k {
public:
    Decimator48To8k();
    void Reset() { fir_.Reset(); }
    // count / 6 outputs; a remainder of fewer than 6 inputs is not used.
    int Process(const int32_t* in, int count, int16_t* out);

private:
    FirDecimator fir_;
};

// 48 kHz → 16 kHz, 27 taps: each output is sum >> 15, saturated to 16 bits.
class Decimator48To16k {
public:
    Decimator48To16k();
    void Reset() { fir_.Reset(); }
    // count / 3 outputs; a remainder of fewer than 3 inputs is not used.
    int Process(const int32_t* in, int count, int16_t* out);

private:
    FirDecimator fir_;
};

// 48 kHz → 9.6 kHz, 27 computed taps: each output is sum << 1 on the 32-bit sample scale
// (saturated to 32 bits; the caller rounds to 16 bits with RoundTo16).
class Decimator48To9k6 {
public:
    Decimator48To9k6();
    void Reset() { fir_.Reset(); }
    // count / 5 outputs; a remainder of fewer than 5 inputs is not used.
    int Process(const int32_t* in, int count, int32_t* out);

private:
    FirDecimator fir_;
};

}  // namespace tavo::codecs
