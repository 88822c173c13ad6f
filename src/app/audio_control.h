#pragma once
// The wave engine as the window procedure sees it: started and stopped from the settings, the
// applied station and the run state; capture levels kept for the headless status line.
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/codec_control.h"
#include "audio/alsa_input_mixer.h"
#include "audio/jack_host.h"
#include "audio/wave_engine.h"

namespace tavo {

// The engine's settings for the next start.
audio::WaveEngineConfig EngineConfigFrom(const AppContext& ctx);

// "L -6.0 R -6.5 dB" from the two level indexes of a level message; "-" for silence.
std::string LevelText(uintptr_t levels);

class AudioControl : public AudioEngine {
  public:
    AudioControl(AppContext& ctx, CodecsControl& codecs) : ctx_(ctx), codecs_(codecs) {}
    // At exit the devices are closed directly, without waiting for queued buffers.
    ~AudioControl() override;

    void AllocateWaveBuffers() override;
    void FillReciprocalTable() override;
    void OnWaveInData(intptr_t header) override;
    void OnWaveOutDone(intptr_t header) override;
    void StartCapture() override;
    void StopCaptureAndPlayout() override;
    bool IsCapturing() const override;
    void ApplyDigitalGain(int change) override;
    void ApplyOutputVolume(int change) override;
    std::string StatusText() const override;

  private:
    AppContext& ctx_;
    CodecsControl& codecs_;
    std::unique_ptr<audio::AlsaInputMixer> mixer_;
    std::unique_ptr<audio::JackHost> host_;
    std::unique_ptr<audio::WaveEngine> engine_;
};

// Transmit as far as it goes without a network: transmit on starts capture (levels, encoder
// input), transmit off stops it; connecting is not available yet.
class CaptureOnlyLiveControl : public LiveControl {
  public:
    explicit CaptureOnlyLiveControl(AudioEngine& audio) : audio_(audio) {}
    void TransmitOn() override;
    void TransmitOff() override;
    void ConnectOn() override;
    void ConnectOff() override;
    void Reconnect() override;
    bool IsTransmitting() const override { return audio_.IsCapturing(); }
    bool IsConnected() const override { return false; }

  private:
    AudioEngine& audio_;
};

}  // namespace tavo
