/*
 * Converts audio at an input rate below 48 kHz (normally 44.1 kHz) to 48 kHz by polyphase FIR
 * interpolation. A shared 16-bit prototype is built once with FillWindowedSinc. Each output frame
 * picks one of 480 phases in that prototype and sums 15 taps spaced 480 entries apart. phase_
 * carries the fractional input position from one call to the next. InputNeeded and the Process
 * calls must therefore see the same phase, and each input window must begin at the frame count the
 * previous call reported consumed.
 */
#include "codecs/resample_441_48.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavo::codecs {
namespace {

// This is the accumulator limit before Finish's << 5. 0x3FFFFFF << 5 is 0x7FFFFFE0, the largest
// multiple of 32 that still fits in int32_t.
constexpr int64_t kClamp = 0x3FFFFFF;

// Sums the power series of the zeroth-order modified Bessel function, ((x/2)^k / k!)^2. It stops
// once a term falls under 1e-12 of the total, or after 49 terms.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

// With taps summing to 32768, a 16-bit input v gives acc = v * 32768 >> 4 = v << 11. The << 5 then
// returns v << 16, the engine scale.
inline int32_t Finish(int64_t acc) {
    acc = std::clamp<int64_t>(acc, -kClamp, kClamp);
    return static_cast<int32_t>(acc << 5);
}

}  // namespace

void FillWindowedSinc(int16_t* table, int size, double center, double halfWidth,
                      double entriesPerSample, double cutoff, double kaiserBeta) {
    const double pi = 3.14159265358979323846;
    const double norm = BesselI0(kaiserBeta);
    double sum = 0.0;
    std::array<double, 16384> tmp{};
    // Sizes beyond 16384 entries get zeros past that point.
    const int n = std::min(size, static_cast<int>(tmp.size()));
    for (int i = 0; i < n; ++i) {
        const double d = i - center;
        if (std::fabs(d) >= halfWidth)
            continue;
        const double r = d / halfWidth;
        const double window = BesselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / norm;
        const double t = d / entriesPerSample;  // in input samples
        // This is the ideal low-pass impulse response with the cutoff given in cycles per input
        // sample. At t = 0 its limit, 2 * cutoff, is used instead of dividing by zero.
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * t) / (pi * t);
        tmp[i] = window * sinc;
        sum += tmp[i];
    }
    // Every stride of entriesPerSample sums to about sum / entriesPerSample.
    const double scale = sum != 0.0 ? 32768.0 * entriesPerSample / sum : 0.0;
    for (int i = 0; i < size; ++i) {
        const double v = i < n ? std::round(tmp[i] * scale) : 0.0;
        table[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

const int16_t* Resampler44To48::Prototype() {
    // Taps start at (48000 - p) / 100 + 32 (32...512) and step by 480: the kernel spans
    // entries 32...7232, centred on 3632.
    static const std::array<int16_t, kPrototypeSize> table = [] {
        std::array<int16_t, kPrototypeSize> t{};
        FillWindowedSinc(t.data(), kPrototypeSize, 3632.0, 3601.0, 480.0, 0.45, 7.0);
        return t;
    }();
    return table.data();
}

Resampler44To48::Resampler44To48() : proto_(Prototype()) {}

void Resampler44To48::Reset(int inputRate) {
    // Clamping keeps rate_ positive and below 48000. Each output step then moves the input
    // position by less than one frame, so pos rises by 0 or 1.
    rate_ = std::clamp(inputRate, 1, 47999);
    phase_ = 0;
}

int Resampler44To48::InputNeeded(int outFrames) const {
    if (outFrames <= 0)
        return 0;
    // Example: phase 0, rate 44100, 480 frames gives (479 * 44100) / 48000 = 440. Adding the 15
    // taps of the last output makes 455 input frames needed.
    const int64_t lastPos = (phase_ + static_cast<int64_t>(outFrames - 1) * rate_) / 48000;
    return static_cast<int>(lastPos) + kTaps;
}

int Resampler44To48::ProcessMono(const int32_t* in, int inFrames, int32_t* out, int outFrames) {
    if (inFrames < InputNeeded(outFrames))
        return -1;
    int pos = 0;
    for (int k = 0; k < outFrames; ++k) {
        // The phase selects the tap offset: phase 0 gives 512 and phase 47999 gives 32. The taps
        // h[0]..h[14 * 480] therefore stay within entries 32...7232.
        const int16_t* h = proto_ + (48000 - phase_) / 100 + 32;
        const int32_t* x = in + pos;
        // Three interleaved groups of five taps.
        int64_t acc0 = 0, acc1 = 0, acc2 = 0;
        for (int j = 0; j < kTaps; j += 3) {
            // x >> 16 keeps the top 16 bits. Each product is pre-shifted by 4 so that 15 of them
            // stay well inside int64, and Finish's scaling restores unity gain.
            acc0 += (static_cast<int64_t>(h[j * 480]) * (x[j] >> 16)) >> 4;
            acc1 += (static_cast<int64_t>(h[(j + 1) * 480]) * (x[j + 1] >> 16)) >> 4;
            acc2 += (static_cast<int64_t>(h[(j + 2) * 480]) * (x[j + 2] >> 16)) >> 4;
        }
        out[k] = Finish(acc0 + acc1 + acc2);
        phase_ += rate_;
        // When the phase passes 47999, the next output starts one input frame later.
        if (phase_ > 47999) {
            phase_ -= 48000;
            ++pos;
        }
    }
    return pos;
}

int Resampler44To48::ProcessStereo(const int32_t* in, int inFrames, int32_t* outLeft,
                                   int32_t* outRight, int outFrames) {
    if (inFrames < InputNeeded(outFrames))
        return -1;
    int pos = 0;
    for (int k = 0; k < outFrames; ++k) {
        const int16_t* h = proto_ + (48000 - phase_) / 100 + 32;
        // The input is interleaved, so frame pos starts at element 2 * pos. Both channels share
        // each coefficient c.
        const int32_t* x = in + 2 * pos;
        int64_t left = 0, right = 0;
        for (int j = 0; j < kTaps; ++j) {
            const int64_t c = h[j * 480];
            left += (c * (x[2 * j] >> 16)) >> 4;
            right += (c * (x[2 * j + 1] >> 16)) >> 4;
        }
        outLeft[k] = Finish(left);
        outRight[k] = Finish(right);
        phase_ += rate_;
        if (phase_ > 47999) {
            phase_ -= 48000;
            ++pos;
        }
    }
    return pos;
}

}  // namespace tavo::codecs
