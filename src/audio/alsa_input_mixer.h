#pragma once
// The capture mixer of the sound card behind a capture device: the first 20 dB of input gain
// are set there, the rest in the digital stage.
#include <string>

#include "codecs/equaliser.h"

namespace tavo::audio {

// The ALSA control device of the card that a PCM name points at ("hw:1", "plughw:CARD=USB,0"
// → "hw:1", "hw:CARD=USB"); "default" for the default device; empty for virtual devices and
// names without a card.
std::string MixerDeviceFor(const std::string& pcmName);

class AlsaInputMixer : public codecs::InputMixer {
  public:
    explicit AlsaInputMixer(std::string pcmName = {}) : pcmName_(std::move(pcmName)) {}
    // The capture device may change between starts.
    void SetPcmName(std::string pcmName) { pcmName_ = std::move(pcmName); }
    // Sets the capture volume of the card's input line to db (0...20); false when the card
    // has no capture volume control, so the caller keeps the gain in the digital stage.
    bool SetInputVolumeDb(int db) override;

  private:
    std::string pcmName_;
};

}  // namespace tavo::audio
