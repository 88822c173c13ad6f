#include "codecs/equaliser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/log.h"

namespace tavo::codecs {

namespace {

constexpr double kOne = 268435456.0;  // 2^28
constexpr double kScale = 1.0 / kOne;
constexpr double kDesignRate = 44100.0;

constexpr EqCoefficients kNeutral = {0, 0, 0, 0, 0x10000000};

inline int32_t Saturate32(double v) {
    return v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// coefficient × value × 2^-28 in floating point, truncated toward zero (saturated, so that a
// section driven past the 32-bit range by an extreme band setting stays defined).
inline int32_t Product(int32_t c, int32_t v) {
    return Saturate32(static_cast<double>(c) * static_cast<double>(v) * kScale);
}

}  // namespace

EqCoefficients ComputeBandCoefficients(const EqBand& band) {
    if (!band.on)
        return kNeutral;
    double bigK = std::tan(std::numbers::pi * band.frequency / kDesignRate);
    double g = band.gain / 10.0;
    // A quality of 0 would divide by zero; the smallest stored step stands in for it.
    double q = std::max<int>(band.quality, 1) / 10.0;
    double v = std::pow(10.0, g / 20.0) - 1.0;
    double k = g >= 0 ? bigK / q : bigK / ((v + 1.0) * q);
    double k2 = bigK * bigK;
    double r = 1.0 / (1.0 + k + k2);
    double c[5] = {
        (1.0 - k * (v + 1.0) + k2) * r,  // b2
        2.0 * (1.0 - k2) * r,            // -a1
        -(1.0 - k + k2) * r,             // -a2
        -2.0 * (1.0 - k2) * r,           // b1
        1.0 + k * v * r,                 // b0
    };
    Log("a0=%f,a1=%f,a2=%f,b1=%f,b2=%f", c[4], c[3], c[0], c[1], c[2]);
    EqCoefficients out{};
    // Extreme gains would leave the ±8 range of the format; they saturate.
    for (int i = 0; i < 5; ++i) out[i] = Saturate32(c[i] * kOne);
    return out;
}

int32_t GainFactor(double db) { return static_cast<int32_t>(std::pow(10.0, db / 20.0) * 256.0); }

uint32_t OutputVolumeValue(int v) {
    double value = std::pow(10.0, (v - 20) / 20.0) * 0xFFFF;
    return value >= 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(value);
}

Equaliser::Equaliser() {
    sections_.fill(kNeutral);
    UpdateGainFactor();
}

void Equaliser::SetInputGainTotal(int db) { inputGainTotal_ = std::clamp(db, 0, kMaxInputGain); }

void Equaliser::UpdateGainFactor() {
    // Only the part of the total above the mixer's range is digital; the make-up gain belongs
    // to the equaliser and counts only while it is on.
    int digital = std::max(inputGainTotal_ - kMixerRange, 0);
    gainFactor_ = GainFactor((enabled_ ? makeUpDb_ : 0) + digital);
}

void Equaliser::ComputeBand(int index) {
    UpdateGainFactor();
    if (!enabled_ || index < 0 || index >= kBands)
        return;
    EqCoefficients c = ComputeBandCoefficients(bands_[index]);
    sections_[index] = c;
    sections_[index + kBands] = c;
}

void Equaliser::ComputeAllBands() {
    for (int i = 0; i < kBands; ++i) ComputeBand(i);
}

int Equaliser::ChangeInputGain(int step, InputMixer* mixer) {
    Log("Gaind=%d", step);
    int total = std::clamp(inputGainTotal_ + step, 0, kMaxInputGain);
    if (total <= kMixerRange) {
        if (!mixer || !mixer->SetInputVolumeDb(total))
            total = kMixerRange;
    } else if (mixer) {
        // Coming from below 20 dB the mixer may not be at its top yet.
        mixer->SetInputVolumeDb(kMixerRange);
    }
    inputGainTotal_ = total;
    UpdateGainFactor();
    return total;
}

void Equaliser::ResetState() {
    states_.fill(SectionState{});
    dcAcc_.fill(0);
}

void Equaliser::Process(int32_t* block, int count, int channels) {
    if (!block || count <= 0)
        return;
    channels = channels == 2 ? 2 : 1;
    const int64_t factor = gainFactor_;
    for (int i = 0; i < count; ++i) {
        int ch = channels == 2 ? (i & 1) : 0;
        int32_t x = block[i];
        // DC filter; the result is on a scale 2^12 below the input.
        int64_t& acc = dcAcc_[ch];
        int32_t v = Saturate32((x >> 12) - (acc >> 10));
        acc += v;
        for (int s = ch * kBands; s < ch * kBands + kBands; ++s) {
            const EqCoefficients& c = sections_[s];
            SectionState& st = states_[s];
            int32_t w = Saturate32(int64_t{v} + Product(c[2], st.w2) + Product(c[1], st.w1));
            v = Saturate32(int64_t{Product(c[3], st.w1)} + Product(c[4], w) +
                           Product(c[0], st.w2));
            st.w2 = st.w1;
            st.w1 = w;
        }
        // Gain (factor / 256) and back to the input scale (× 2^12): × factor × 16, saturated
        // to the 32-bit range.
        int64_t y = static_cast<int64_t>(v) * factor * 16;
        block[i] = Saturate32(y);
    }
}

}  // namespace tavo::codecs
