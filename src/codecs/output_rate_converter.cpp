/*
 * Resamples interleaved 32-bit audio with a fixed-point FIR whose prototype table is built once
 * and shared by every instance. SetRates turns the target rate into step_ and the incoming rate
 * into increment_, both scaled by 128/100. For each output frame, Convert walks the table in step_
 * units across consecutive input frames, then moves the input position on by one frame each time
 * the accumulated phase passes step_. The phase carries over between calls, so the caller must
 * resubmit the unconsumed input at the head of the next call.
 */
#include "codecs/output_rate_converter.h"

#include <algorithm>
#include <array>

#include "codecs/resample_441_48.h"

namespace tavo::codecs {
namespace {

// Keeps the 26-bit range, so the shift by 5 at the output stays within 31 bits.
constexpr int64_t kClamp = 0x3FFFFFF;
// 7680 << 7 is 983040, the table end in steps of 1/128 entry.
constexpr int64_t kPhaseEnd = 0xF0000;  // kPrototypeSize << 7

int64_t StepFor(int rate) {
    // 48000 gives 61440 and 44100 gives 56448.
    return static_cast<int64_t>(rate) * 128 / 100 + ((rate >> 24) & 1);
}

}  // namespace

const int16_t* OutputRateConverter::Prototype() {
    static const std::array<int16_t, kPrototypeSize> table = [] {
        std::array<int16_t, kPrototypeSize> t{};
        FillWindowedSinc(t.data(), kPrototypeSize, 3840.0, 3840.0, 480.0, 0.45, 7.0);
        return t;
    }();
    return table.data();
}

OutputRateConverter::OutputRateConverter() : proto_(Prototype()) {
    SetRates(48000, 48000);
}

void OutputRateConverter::SetRates(int targetRate, int incomingRate) {
    target_ = std::max(targetRate, 100);
    incoming_ = std::max(incomingRate, 100);
    step_ = StepFor(target_);
    increment_ = StepFor(incoming_);
    phase_ = 0;
    // A low target stretches the window over more input frames than the usual 31.
    const int taps = static_cast<int>(kPhaseEnd / step_) + 1;
    // A 48000 target gives 983040/61440 + 1 = 17 taps, so minFrames_ stays at 31; an 8000 target
    // gives 983040/10240 + 1 = 97.
    minFrames_ = std::max(kMinimumInput + 1, taps);
}

template <int Channels>
int OutputRateConverter::Convert(const int32_t* in, int inFrames, int32_t* out, int outCapacity,
                                 int* produced) {
    int pos = 0;
    int made = 0;
    // Stops when the output is full or fewer than minFrames_ frames remain, so the window never
    // reads past the input.
    while (made < outCapacity && inFrames - pos >= minFrames_) {
        int64_t acc[Channels] = {};
        const int32_t* x = in + static_cast<size_t>(pos) * Channels;
        // The start offset step_ - phase_ selects the table position for the fractional input
        // position; each tap moves one input frame and step_ along the table.
        for (int64_t c = step_ - phase_; c < kPhaseEnd; c += step_) {
            const int64_t h = proto_[c >> 7];
            // The sample is reduced to its 16-bit value and each product is shifted down by 4
            // before summing.
            for (int ch = 0; ch < Channels; ++ch) acc[ch] += (h * (x[ch] >> 16)) >> 4;
            x += Channels;
        }
        for (int ch = 0; ch < Channels; ++ch)
            out[made * Channels + ch] =
                static_cast<int32_t>(std::clamp(acc[ch], -kClamp, kClamp) << 5);
        ++made;
        // From 44100 to 48000, increment_ 56448 against step_ 61440 consumes about 0.92 input
        // frames per output frame.
        phase_ += increment_;
        while (phase_ >= step_) {
            phase_ -= step_;
            ++pos;
        }
    }
    if (produced)
        *produced = made;
    return std::min(pos, inFrames);
}

int OutputRateConverter::ConvertMono(const int32_t* in, int inFrames, int32_t* out, int outCapacity,
                                     int* produced) {
    return Convert<1>(in, inFrames, out, outCapacity, produced);
}

int OutputRateConverter::ConvertStereo(const int32_t* in, int inFrames, int32_t* out,
                                       int outCapacity, int* produced) {
    return Convert<2>(in, inFrames, out, outCapacity, produced);
}

}  // namespace tavo::codecs
