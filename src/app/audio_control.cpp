/*
 * AudioControl links the wave engine, the encoder writer, the recorder and the optional network
 * side. EngineConfigFrom and RecorderConfigFrom turn settings and working values into engine and
 * recorder configs. The engine is made lazily by AllocateWaveBuffers on first need and also
 * published through an atomic pointer, so EngineRunning can be asked from another thread.
 * Reconfiguring steps run while a HandlerHold is held. With no network, the writer outputs, jitter
 * buffer, decoder and latency updates are all left out.
 */
#include "app/audio_control.h"

#include <algorithm>

#include "app/network_control.h"
#include "audio/low_latency_mode.h"
#include "core/level_scale.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {

// Each field is a straight copy. The low-latency period is not set here, so StartCapture fills it
// in after calling this.
audio::WaveEngineConfig EngineConfigFrom(const AppContext& ctx) {
    const Settings& s = ctx.settings;
    const ActiveState& a = ctx.active;
    audio::WaveEngineConfig c;
    c.inputDeviceName = s.InputDeviceName;
    c.inputDevice = a.waveInputDevice;
    c.outputDeviceName = s.OutputDeviceName;
    c.outputDevice = a.waveOutputDevice;
    c.streamChannels = s.iChannels;
    c.inputChannels = a.waveInChannels;
    c.channelMode = static_cast<int>(a.inputSelection);
    c.outputChannels = a.outputChannels;
    c.inputDelayMs = a.inputDelayMs;
    c.outputDelayMs = a.outputDelayMs;
    c.protocol = s.Protocol;
    c.jitter10ms = s.Jitter10ms;
    c.audioBufferMs = s.AudioBufferMs;
    c.machineClass = ctx.machineClass;
    c.noAudioLevel = s.NoAudioLevel;
    // With the driver host the device numbers select the channel pairs.
    c.useDriverHost = s.iUseASIO > 0;
    c.driverName = s.AsioDriverName;
    c.inputPair = a.waveInputDevice;
    c.outputPair = a.waveOutputDevice;
    c.digitalGainKnob = s.DigitalGainKnob != 0;
    c.digitalGain = ctx.runState.DigitalGain;
    c.outputVolumeKnob = s.OutputVolumeKnob != 0;
    c.outputVolume = ctx.runState.OutputVolume;
    c.equaliserOn = s.EqEnabled != 0;
    return c;
}

recording::RecorderConfig RecorderConfigFrom(const AppContext& ctx,
                                             const codecs::AudioSizes& sizes) {
    const Settings& s = ctx.settings;
    recording::RecorderConfig c;
    // The record type is capped at kRecordEncoded, so any stored format above it is recorded as
    // encoded. Any channel setting other than 2 records mono.
    c.writer.recordType = std::min<int>(s.RecordFormat, recording::kRecordEncoded);
    c.writer.encoderType = s.iEncoder;
    c.writer.inputRate = sizes.inputRate;
    c.writer.channels = s.iChannels == 2 ? 2 : 1;
    c.writer.spdifInput = s.SpdifCardMode != 0;
    c.writer.protocol = s.Protocol;
    c.WAVEDATABUFFERSIZE = sizes.WAVEDATABUFFERSIZE;
    return c;
}

// The packed value holds the left index in bits 16 to 23 and the right in bits 0 to 7. An index at
// or above kLevelSilenceIndex prints "-" and 0 prints "0.0". For example, 0x00050000 gives left
// index 5 (formatted through LevelDisplayDb) and right "0.0".
std::string LevelText(uintptr_t levels) {
    auto one = [](unsigned index) {
        if (index >= static_cast<unsigned>(kLevelSilenceIndex))
            return std::string("-");
        if (index == 0)
            return std::string("0.0");
        return Format("%.1f", LevelDisplayDb(static_cast<int>(index)));
    };
    return "L " + one((levels >> 16) & 0xFF) + " R " + one(levels & 0xFF) + " dB";
}
// The recorder encodes through the writer's feed and hand-off, and the hand-off sends recorded
// data back to it. It starts with streaming off. Network outputs and the latency sink are wired
// only when a network is given.
AudioControl::AudioControl(AppContext& ctx, CodecsControl& codecs, NetworkControl* network)
    : ctx_(ctx),
      codecs_(codecs),
      network_(network),
      recorder_(recording::EncoderPath{&writer_.feed(), &writer_.handOff()}),
      host_(std::make_unique<audio::JackHost>(&ctx.loop)) {
    if (network_) {
        writer_.SetOutputs(&network_->stream(), &network_->transport().sender());
        network_->decoder().SetLatencySink(this);
    }
    writer_.handOff().SetRecordOutput(&recorder_);
    recorder_.SetStreaming(false);
}

// published_ is cleared so EngineRunning sees no engine. The engine is then told it is exiting
// before its recording and playing are ended.
AudioControl::~AudioControl() {
    // The receive thread asks whether the engine runs: it ends before the engine goes.
    if (network_) {
        network_->Disconnect();
        network_->SetAudio(nullptr);
    }
    published_.store(nullptr);
    if (!engine_)
        return;
    engine_->SetExiting(true);
    engine_->WavExitRecording();
    engine_->WavExitPlaying();
}

// published_ goes to null before the old engine is replaced. Any reader then sees null rather than
// a pointer to the engine being destroyed, and only the fully built new one is published.
void AudioControl::AllocateWaveBuffers() {
    mixer_ = std::make_unique<audio::AlsaInputMixer>();
    audio::WaveEngineParts parts;
    parts.loop = &ctx_.loop;
    parts.equaliser = &codecs_.equaliser();
    parts.inputMixer = mixer_.get();
    parts.driverHost = host_.get();
    parts.streamWriter = &recorder_;
    parts.filePlayout = filePlayout_;
    // Every played block, converted to the ring's format when it differs.
    parts.playoutTap = [this](const int16_t* samples, int count) {
        if (fifo_)
            fifo_->Write(samples, count, ctx_.active.outputChannels == 2 ? 2 : 1,
                         codecs_.sizes().outputRate);
    };
    if (network_) {
        parts.jitterBuffer = &network_->transport();
        parts.decoder = &network_->transport();
    }
    parts.monitoringStart = monitoringStart_;
    parts.monitoringTick = monitoringTick_;
    published_.store(nullptr);
    engine_ = std::make_unique<audio::WaveEngine>(parts);
    published_.store(engine_.get());
}

// Reads the published pointer rather than engine_, so it stays usable while engine_ is being
// replaced.
bool AudioControl::EngineRunning() const {
    const audio::WaveEngine* engine = published_.load();
    return engine && engine->running();
}

void AudioControl::OnWaveInData(platform::WaveHeader* header) {
    if (engine_)
        engine_->WimDataMsg(header);
}

void AudioControl::OnWaveOutDone(platform::WaveHeader* header) {
    if (engine_)
        engine_->WomDoneMsg(header);
}

void AudioControl::StartCapture() {
    if (!engine_)
        AllocateWaveBuffers();
    // A start while capture runs sets the coder and the writers up again under the handlers.
    const HandlerHold hold = HoldHandlers();
    // The low-latency period has to be set before SetupEncoder, which recomputes the sizes that
    // the writer, the recorder and the engine all read below.
    codecs_.SetLowLatencyPeriod(audio::ChooseLowLatencyPeriod(
        StudioIniPath(ctx_.paths.runStateFile), ctx_.settings.iUseASIO > 0,
        ctx_.settings.AsioDriverName, ctx_.settings.iEncoder));
    codecs_.SetupEncoder();  // the sizes are recomputed before every start
    mixer_->SetPcmName(ctx_.settings.InputDeviceName);
    const Settings& s = ctx_.settings;
    EncoderWriterConfig wc;
    wc.encoderType = s.iEncoder;
    wc.bitrateIndex = s.BitrateIndex;
    wc.channels = s.iChannels;
    wc.protocol = s.Protocol;
    wc.connected = network_ && network_->LinkUp();
    writer_.Configure(wc, codecs_.sizes());
    recording::RecorderConfig rc = RecorderConfigFrom(ctx_, codecs_.sizes());
    // The writer is configured first, because the recorder takes the encoder's config text from
    // it.
    rc.writer.aacConfig = writer_.encoder().ConfigText();
    recorder_.Configure(rc);
    engine_->SetSaving(recorder_.recordRequest());
    audio::WaveEngineConfig engineConfig = EngineConfigFrom(ctx_);
    engineConfig.lowLatencyPeriod = codecs_.lowLatencyPeriod();
    engine_->SetConfig(engineConfig, codecs_.sizes());
    engine_->StartWavInOut();
}

void AudioControl::StopCaptureAndPlayout() {
    if (engine_)
        engine_->StopWavInOut();
    recorder_.CaptureStopped();
}

// Returns false only when the take fails to open. In that case the engine's saving flag is left as
// it was.
bool AudioControl::RecordSwitch(bool on) {
    if (!engine_)
        AllocateWaveBuffers();
    // The take's file opens and closes while no handler writes to it.
    const HandlerHold hold = HoldHandlers();
    if (on) {
        // The writer follows the record type before the take opens.
        if (!IsCapturing())
            recorder_.Configure(RecorderConfigFrom(ctx_, codecs_.sizes()));
        if (!recorder_.RecordOn())
            return false;
    } else {
        recorder_.RecordOff();
    }
    engine_->SetSaving(recorder_.recordRequest());
    return true;
}

bool AudioControl::IsCapturing() const {
    return engine_ && engine_->running();
}

void AudioControl::ApplyDigitalGain(int change) {
    if (!engine_)
        AllocateWaveBuffers();
    const HandlerHold hold = HoldHandlers();
    mixer_->SetPcmName(ctx_.settings.InputDeviceName);
    codecs::Equaliser& eq = codecs_.equaliser();
    // The equaliser is loaded with the stored gain first, so the change applies on top of it. The
    // resulting gain is stored back.
    eq.SetInputGainTotal(ctx_.runState.DigitalGain);
    ctx_.runState.DigitalGain = eq.ChangeInputGain(change, mixer_.get());
}

void AudioControl::ApplyOutputVolume(int change) {
    if (!ctx_.settings.OutputVolumeKnob)
        return;
    Log("Vold=%d", change);
    // The volume stays within 0 to 20. For example, 19 with a change of +3 becomes 20. Without an
    // engine, nothing changes.
    int volume = std::clamp(ctx_.runState.OutputVolume + change, 0, 20);
    auto value = static_cast<uint16_t>(codecs::OutputVolumeValue(volume));
    // Kept only when the device took it, so the knob never shows a volume that is not set.
    if (engine_ && engine_->SetOutputVolume(value, value) == platform::MMSYSERR_NOERROR) {
        ctx_.runState.OutputVolume = volume;
    }
}

void AudioControl::SetLinkUp(bool up) {
    const HandlerHold hold = HoldHandlers();
    writer_.SetConnected(up);
}

void AudioControl::SetFallbackRing(recording::FifoFeed* fifo) {
    const HandlerHold hold = HoldHandlers();
    fifo_ = fifo;
}

void AudioControl::SetStreaming(bool on) {
    if (!engine_)
        AllocateWaveBuffers();
    const HandlerHold hold = HoldHandlers();
    engine_->SetStreaming(on);
    recorder_.SetStreaming(on);
}

void AudioControl::PauseAndRestartPlayback() {
    if (engine_)
        engine_->PauseAndRestartPlayback();
}

void AudioControl::ResetPlayback() {
    if (engine_)
        engine_->ResetPlayback();
}

void AudioControl::OnDecodedFrame(int samplesPerChannel) {
    if (!engine_ || !network_)
        return;
    // The sender's playout latency is read after the engine takes the new frame length, so it
    // reflects that frame.
    engine_->OnDecodedFrameLength(samplesPerChannel, network_->decoder().decodedRate());
    network_->transport().sender().SetPlayoutLatencyMs(engine_->totalLatencyMs());
}

void AudioControl::InputPeaks(int32_t& left, int32_t& right) const {
    const codecs::MainEncoder& e = writer_.encoder();
    left = e.sharedPeakLeft();
    // A mono encoder reports its left peak for both sides.
    right = e.channels() == 2 ? e.sharedPeakRight() : left;
}

std::string AudioControl::StatusText() const {
    if (!IsCapturing())
        return "capture off";
    // Uses the last capture levels kept in the context, not a fresh reading.
    return "capture " + LevelText(ctx_.inputLevels);
}

}  // namespace tavo
