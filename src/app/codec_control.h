#pragma once
// The codec subsystem as the start-up and the window procedure see it: bit rates, audio sizes,
// the equaliser and its presets, computed from the settings and the applied station.
#include "app/active_state.h"
#include "app/features.h"
#include "codecs/audio_sizes.h"
#include "codecs/coder_rates.h"
#include "codecs/eq_preset.h"
#include "codecs/equaliser.h"
#include "core/settings.h"

namespace tavo {

class CodecsControl : public CodecControl {
  public:
    CodecsControl(Settings& settings, ActiveState& active) : settings_(settings), active_(active) {}

    void ComputeBitrate() override;
    void SetupEncoder() override;
    void ComputeEqualiserCoefficients() override;
    void LoadEqualiserPresets(const std::string& path) override;
    int BitrateIndexFor(int codec, int bitrate) const override;
    CodecRate Rate() const override { return {rates_.bitrate}; }

    // Low-latency mode: the next SetupEncoder sizes one packet per server period (0: off).
    void SetLowLatencyPeriod(int period) { lowLatencyPeriod_ = period; }
    int lowLatencyPeriod() const { return lowLatencyPeriod_; }
    const codecs::AudioSizes& sizes() const { return sizes_; }
    const codecs::CoderRates& rates() const { return rates_; }
    const codecs::EqPreset& preset() const { return preset_; }
    codecs::Equaliser& equaliser() { return equaliser_; }

  private:
    Settings& settings_;
    ActiveState& active_;
    codecs::CoderRates rates_;
    codecs::AudioSizes sizes_;
    codecs::Equaliser equaliser_;
    codecs::EqPreset preset_;
    int lowLatencyPeriod_ = 0;
};

}  // namespace tavo
