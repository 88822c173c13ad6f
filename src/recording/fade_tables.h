#pragma once
// The two fade curves of the file player: gains on the scale 0x8000 = 1, indexed by the step
// of a fade (in buffers) relative to its length.
#include <cstdint>

namespace tavo::recording {

constexpr int kFadeEntries = 256;
constexpr int32_t kFadeUnity = 0x8000;

class FadeTables {
  public:
    // Computes both curves; R[i] = (i / 256)^0.5 × (i × 128) in single precision, truncated.
    FadeTables();
    int32_t rising(int i) const { return rising_[i]; }
    int32_t falling(int i) const { return falling_[i]; }
    // Gain at a step of a fade of lengthBuffers: the curve entry (step × 256) / length; past
    // the curve the rising gain is 0x8000 and the falling gain 0.
    int32_t Rising(int step, int lengthBuffers) const;
    int32_t Falling(int step, int lengthBuffers) const;

  private:
    int32_t rising_[kFadeEntries];
    int32_t falling_[kFadeEntries];
};

// Scales samples by a gain on the 0x8000 scale.
void ApplyGain(int32_t* samples, int count, int32_t gain);
// dst += src with saturation at the 32-bit limits.
void MixSaturated(int32_t* dst, const int32_t* src, int count);

}  // namespace tavo::recording
