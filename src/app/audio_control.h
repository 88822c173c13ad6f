#pragma once
// The wave engine as the window procedure sees it: started and stopped from the settings, the
// applied station and the run state; capture levels kept for the headless status line.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/codec_control.h"
#include "app/encoder_writer.h"
#include "audio/alsa_input_mixer.h"
#include "audio/jack_host.h"
#include "audio/wave_engine.h"
#include "codecs/main_decoder.h"
#include "recording/fifo_feed.h"
#include "recording/recorder.h"

namespace tavo {

// The engine's settings for the next start.
audio::WaveEngineConfig EngineConfigFrom(const AppContext& ctx);

// The recorder's format for the next start.
recording::RecorderConfig RecorderConfigFrom(const AppContext& ctx,
                                             const codecs::AudioSizes& sizes);

// "L -6.0 R -6.5 dB" from the two display indices of a level message, each as the dBFS its step
// stands for; "-" for silence (79).
std::string LevelText(uintptr_t levels);

class NetworkControl;

class AudioControl : public AudioEngine, private codecs::LatencySink {
  public:
    // While alive, the driver host's worker runs none of the engine's handlers, so what they
    // use (the take, the file player, the recorder's and the encoder's switches, the ring) may
    // change on this thread. The host's transfer goes on meanwhile. With the wave devices the
    // handlers run on the loop's thread and nothing needs holding.
    class HandlerHold {
      public:
        explicit HandlerHold(audio::JackHost* host) : host_(host) {
            if (host_)
                host_->HoldHandlers();
        }
        ~HandlerHold() {
            if (host_)
                host_->ReleaseHandlers();
        }
        HandlerHold(const HandlerHold&) = delete;
        HandlerHold& operator=(const HandlerHold&) = delete;

      private:
        audio::JackHost* host_;
    };

    // network may be null: the engine then plays nothing from the network.
    AudioControl(AppContext& ctx, CodecsControl& codecs, NetworkControl* network = nullptr);
    // At exit the devices are closed directly, without waiting for queued buffers.
    ~AudioControl() override;

    void AllocateWaveBuffers() override;
    void OnWaveInData(platform::WaveHeader* header) override;
    void OnWaveOutDone(platform::WaveHeader* header) override;
    void StartCapture() override;
    void StopCaptureAndPlayout() override;
    bool IsCapturing() const override;
    void ApplyDigitalGain(int change) override;
    void ApplyOutputVolume(int change) override;
    std::string StatusText() const override;
    RecorderTake Take() const override { return {recorder_.naming().TakeName()}; }

    // Coded frames go out while transmitting live (the stream writer's gate).
    void SetStreaming(bool on);
    // Whether coded frames reach the link.
    void SetLinkUp(bool up);
    // Holds the driver host's handlers for the life of the returned object.
    [[nodiscard]] HandlerHold HoldHandlers() const { return HandlerHold(host_.get()); }
    // The playout waits for a new stream: the open output device is paused and restarted.
    void PauseAndRestartPlayback();
    // Returns every queued playout buffer (a long run of missing packets).
    void ResetPlayback();
    // Whether the engine runs, for other threads (the receive thread).
    bool EngineRunning() const;
    // The delay the listener hears (the configured one until the playout runs).
    int TotalLatencyMs() const { return engine_ ? engine_->HeardLatencyMs() : 0; }
    // The monitoring timer's start and tick; set before the engine is allocated.
    void SetMonitoringHooks(std::function<void()> start, std::function<void()> tick) {
        monitoringStart_ = std::move(start);
        monitoringTick_ = std::move(tick);
    }
    // Input peak levels kept by the encoder (R = L for mono input).
    void InputPeaks(int32_t& left, int32_t& right) const;
    audio::WaveEngine* engine() { return engine_.get(); }

    // The recorder behind the capture and the fallback ring behind the playout.
    recording::Recorder& recorder() { return recorder_; }
    // The Record button: the take opens at once while capture runs. False without a writer.
    bool RecordSwitch(bool on);
    void SetFallbackRing(recording::FifoFeed* fifo);
    // The file player behind the engine's file playout; set before the engine is allocated.
    void SetFilePlayout(audio::FilePlayout* player) { filePlayout_ = player; }
    const codecs::AudioSizes& sizes() const { return codecs_.sizes(); }
    const codecs::CoderRates& rates() const { return codecs_.rates(); }

  private:
    void OnDecodedFrame(int samplesPerChannel) override;

    AppContext& ctx_;
    CodecsControl& codecs_;
    NetworkControl* network_ = nullptr;
    EncoderStreamWriter writer_;
    recording::Recorder recorder_;
    recording::FifoFeed* fifo_ = nullptr;
    audio::FilePlayout* filePlayout_ = nullptr;
    std::unique_ptr<audio::AlsaInputMixer> mixer_;
    // Made at once, so that a hold taken before the engine exists covers a start inside it.
    const std::unique_ptr<audio::JackHost> host_;
    std::unique_ptr<audio::WaveEngine> engine_;
    std::atomic<const audio::WaveEngine*> published_{nullptr};
    std::function<void()> monitoringStart_;
    std::function<void()> monitoringTick_;
};

}  // namespace tavo
