#pragma once
// Input processing of every captured block: DC-blocking filter, three peaking sections per
// channel and the digital gain stage; the input gain split between the sound card's mixer and
// the digital stage; the output volume value for the playback device.
#include <array>
#include <cstdint>

#include "core/settings.h"

namespace tavo::codecs {

// The capture line's volume control of the sound card; the audio backend implements it.
class InputMixer {
public:
    virtual ~InputMixer() = default;
    // Sets the selected input line to db (0…20); false when the card has no usable control.
    virtual bool SetInputVolumeDb(int db) = 0;
};

// One peaking section in 2^28 fixed point: c0 = b2, c1 = −a1, c2 = −a2, c3 = b1, c4 = b0.
using EqCoefficients = std::array<int32_t, 5>;

// The section for one band, designed at 44100 Hz whatever the input rate; a band that is off
// gives the neutral section (c4 = 1.0, the rest 0). Logs the coefficients of an active band.
EqCoefficients ComputeBandCoefficients(const EqBand& band);

// 10^(db / 20) × 256, truncated (8 fractional bits).
int32_t GainFactor(double db);

// Device volume for an output volume step v (0…20): 10^((v − 20) / 20) × 0xFFFF, at most
// 0xFFFF.
uint32_t OutputVolumeValue(int v);

class Equaliser {
public:
    static constexpr int kBands = 3;
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxInputGain = 40;
    static constexpr int kMixerRange = 20;  // the first 20 dB go to the sound card's mixer

    Equaliser();

    // Settings; none of them recomputes anything until ComputeBand / ComputeAllBands.
    void SetBands(const EqBandSet& bands) { bands_ = bands; }
    void SetEnabled(bool on) { enabled_ = on; }
    void SetMakeUpGain(int db) { makeUpDb_ = db; }  // OverallGain, whole dB
    // The stored input gain total (DigitalGain), clamped to 0…40; apply it with
    // ChangeInputGain(0, mixer).
    void SetInputGainTotal(int db);

    // Recomputes the digital gain factor and, with the equaliser on, the section of band
    // index for both channels (sections index and index + 3).
    void ComputeBand(int index);
    void ComputeAllBands();

    // Input gain step: total += step, clamped to 0…40. Up to 20 dB the mixer takes the total
    // (a mixer that is null or refuses forces the total to 20); above it the mixer stays at 20
    // and the digital stage takes the rest. Returns the new total.
    int ChangeInputGain(int step, InputMixer* mixer);

    // DC filter, the three sections of each channel and the gain, in place. block holds
    // count samples over all channels, interleaved; channels 1 or 2 (channel 0 uses sections
    // 0-2, channel 1 sections 3-5).
    void Process(int32_t* block, int count, int channels);
    // Clears the DC accumulators and the section states (filter states persist otherwise).
    void ResetState();

    int InputGainTotal() const { return inputGainTotal_; }
    int32_t DigitalGainFactor() const { return gainFactor_; }
    const EqCoefficients& Section(int index) const { return sections_[index]; }

private:
    void UpdateGainFactor();

    struct SectionState {
        int32_t w1 = 0;
        int32_t w2 = 0;
    };

    EqBandSet bands_ = DefaultEqBands();
    bool enabled_ = false;
    int makeUpDb_ = 0;
    int inputGainTotal_ = 20;
    int32_t gainFactor_ = 256;
    std::array<EqCoefficients, 2 * kBands> sections_{};
    std::array<SectionState, 2 * kBands> states_{};
    std::array<int64_t, kMaxChannels> dcAcc_{};
};

}  // namespace tavo::codecs
