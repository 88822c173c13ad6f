/*
 * Turns 48 kHz engine samples into 8, 16 or 9.6 kHz streams for the narrow-band coders. Each
 * decimator wraps a FirDecimator built from a fixed tap set. For each output, Process hands it one
 * factor-sized group of inputs; Step rounds them to 16 bits into the doubled circular history and
 * returns the dot product with the reversed taps. Process then scales and saturates that sum.
 */
#include "codecs/decimator.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tavo::codecs {

namespace {

template <size_t N>
constexpr std::array<int16_t, N> Mirror(const std::array<int16_t, N / 2 + 1>& half) {
    std::array<int16_t, N> taps{};
    for (size_t i = 0; i <= N / 2; ++i) {
        taps[i] = half[i];
        taps[N - 1 - i] = half[i];
    }
    return taps;
}

constexpr std::array<int16_t, 26> kHalf8k = {
    -257, -395, -452, -410, -268, -49,  204,  437,  596,  633,  525,  276,  -76,
    -469, -821, -1041, -1054, -805, -281, 489, 1439, 2464, 3441, 4248, 4779, 4964};
constexpr std::array<int16_t, 14> kHalf16k = {-480,  -869,  -585, 260,  1066, 1134, 204,
                                              -1222, -2069, -1312, 1321, 5034, 8280, 9567};

// Fixed lengths let the compiler unroll and vectorise the dot product.
template <int N>
int32_t DotFixed(const int16_t* taps, const int16_t* window) {
    int32_t sum = 0;
    for (int k = 0; k < N; ++k) sum += static_cast<int32_t>(taps[k]) * window[k];
    return sum;
}

int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

FirDecimator::FirDecimator(const int16_t* taps, int tapCount, int factor)
    : tapCount_(tapCount), factor_(factor) {
    int32_t absSum = 0;
    // Taps beyond kMaxTaps are not summed; an out-of-range count is caught just below.
    for (int i = 0; i < tapCount && i < kMaxTaps; ++i) absSum += std::abs(taps[i]);
    // A set the 32-bit sum could not hold, or an impossible size, makes a silent filter rather
    // than one that overflows.
    if (tapCount_ < 1 || tapCount_ > kMaxTaps || absSum >= 65536) {
        tapCount_ = 1;
        reversed_[0] = 0;
    } else {
        // Reversing the taps lets Step multiply tap k with window sample k, running from oldest to
        // newest.
        for (int i = 0; i < tapCount_; ++i) reversed_[i] = taps[tapCount_ - 1 - i];
    }
    if (factor_ < 1)
        factor_ = 1;
    Reset();
}

void FirDecimator::Reset() {
    history_.fill(0);
    // Setting newest_ to the last slot makes the first Step wrap round to index 0.
    newest_ = tapCount_ - 1;
}

int32_t FirDecimator::Step(const int32_t* in) {
    int n = tapCount_;
    for (int i = 0; i < factor_; ++i) {
        // Each sample is written at newest_ and at newest_ + n, so both copies stay equal.
        newest_ = newest_ + 1 == n ? 0 : newest_ + 1;
        int16_t s = RoundTo16(in[i]);
        history_[newest_] = s;
        history_[newest_ + n] = s;
    }
    // Oldest of the window is just after the newest in the first copy.
    const int16_t* window = history_.data() + newest_ + 1;
    // The two lengths the decimators use take the fixed-length paths; any other count runs the
    // general loop with the same result.
    if (n == 27)
        return DotFixed<27>(reversed_.data(), window);
    if (n == 51)
        return DotFixed<51>(reversed_.data(), window);
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += static_cast<int32_t>(reversed_[k]) * window[k];
    return sum;
}

const std::array<int16_t, 51>& Taps48To8k() {
    static constexpr std::array<int16_t, 51> kTaps = Mirror<51>(kHalf8k);
    return kTaps;
}

const std::array<int16_t, 27>& Taps48To16k() {
    static constexpr std::array<int16_t, 27> kTaps = Mirror<27>(kHalf16k);
    return kTaps;
}

const std::array<int16_t, 27>& Taps48To9k6() {
    static const std::array<int16_t, 27> kTaps = [] {
        std::array<int16_t, 27> taps{};
        for (int i = 0; i < 27; ++i) {
            // The centre is set directly because the sinc expression divides by a, which is 0
            // there.
            if (i == 13) {
                taps[i] = 3276;
                continue;
            }
            double a = i - 13;
            double window = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * a / 27);
            double sinc = std::sin(2 * std::numbers::pi * 0.1 * a) / (std::numbers::pi * a);
            taps[i] = static_cast<int16_t>(window * 32767 * sinc);  // truncated toward zero
        }
        return taps;
    }();
    return kTaps;
}

Decimator48To8k::Decimator48To8k() : fir_(Taps48To8k().data(), 51, 6) {}

int Decimator48To8k::Process(const int32_t* in, int count, int16_t* out) {
    int outputs = count / 6;
    // Shifting right by 15 removes the Q15 tap scale, leaving a 16-bit-scale sample that is then
    // saturated.
    for (int i = 0; i < outputs; ++i) out[i] = Saturate16(fir_.Step(in + 6 * i) >> 15);
    return outputs;
}

Decimator48To16k::Decimator48To16k() : fir_(Taps48To16k().data(), 27, 3) {}

int Decimator48To16k::Process(const int32_t* in, int count, int16_t* out) {
    int outputs = count / 3;
    for (int i = 0; i < outputs; ++i) out[i] = Saturate16(fir_.Step(in + 3 * i) >> 15);
    return outputs;
}

Decimator48To9k6::Decimator48To9k6() : fir_(Taps48To9k6().data(), 27, 5) {}

int Decimator48To9k6::Process(const int32_t* in, int count, int32_t* out) {
    int outputs = count / 5;
    for (int i = 0; i < outputs; ++i) {
        // Doubling in 64 bits and then clamping keeps a sum near the 32-bit limits from wrapping.
        int64_t v = static_cast<int64_t>(fir_.Step(in + 5 * i)) * 2;
        out[i] = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    }
    return outputs;
}

}  // namespace tavo::codecs
