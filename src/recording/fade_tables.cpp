/*
 * Builds the fade-in and fade-out gain curves once and maps a fade's step onto a curve entry.
 * ApplyGain scales samples by such a gain, and MixSaturated adds two sample runs without wrapping.
 */
#include "recording/fade_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::recording {
namespace {

int Index(int step, int lengthBuffers) {
    if (lengthBuffers <= 0 || step < 0)
        return kFadeEntries;
    // Step 5 of a 20-buffer fade maps to 5 × 256 / 20 = 64, and rising_[64] is 0.5 × 8192 = 4096.
    // A step at or past the length, a negative step or a zero length gives 256, which Rising and
    // Falling treat as past the curve.
    return static_cast<int>(
        std::min<int64_t>(int64_t{step} * kFadeEntries / lengthBuffers, kFadeEntries));
}

}  // namespace

FadeTables::FadeTables() {
    for (int i = 0; i < kFadeEntries; ++i) {
        const float x = static_cast<float>(i) / 256.0f;
        const float v = std::pow(x, 0.5f) * static_cast<float>(i * 128);
        rising_[i] = static_cast<int32_t>(v);
    }
    // The falling curve is the rising one read backwards, so falling_[0] equals rising_[255].
    for (int i = 0; i < kFadeEntries; ++i) falling_[i] = rising_[kFadeEntries - 1 - i];
}

int32_t FadeTables::Rising(int step, int lengthBuffers) const {
    const int i = Index(step, lengthBuffers);
    return i < kFadeEntries ? rising_[i] : kFadeUnity;
}

int32_t FadeTables::Falling(int step, int lengthBuffers) const {
    const int i = Index(step, lengthBuffers);
    return i < kFadeEntries ? falling_[i] : 0;
}

void ApplyGain(int32_t* samples, int count, int32_t gain) {
    // Unity leaves the samples untouched. Any other gain computes (sample × gain) >> 15 in 64
    // bits, so 0x4000 halves each sample.
    if (gain == kFadeUnity)
        return;
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<int32_t>((int64_t{samples[i]} * gain) >> 15);
}

void MixSaturated(int32_t* dst, const int32_t* src, int count) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<int32_t>(std::clamp(int64_t{dst[i]} + src[i], kMin, kMax));
}

}  // namespace tavo::recording
