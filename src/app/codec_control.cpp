/*
 * Turns the settings and the applied station into the coder's audio sizes, bit rate and equaliser
 * coefficients. SetupEncoder computes the sizes, narrows them for low latency when needed, stores
 * the input and output rates in the active state, and ends with ComputeBitrate. ComputeBitrate
 * reads the network and packet rates from those sizes, so called alone it uses the sizes of the
 * last SetupEncoder.
 */
#include "app/codec_control.h"

#include "audio/low_latency_mode.h"
#include "codecs/codec_table.h"
#include "core/log.h"

namespace tavo {

void CodecsControl::ComputeBitrate() {
    rates_.encoderType = settings_.iEncoder;
    rates_.sampleRate = sizes_.networkRate;
    // A packet rate of 0 is taken as 1, so the rates never see zero buffers per second.
    rates_.buffersPerSecond = sizes_.packetsPerSecond > 0 ? sizes_.packetsPerSecond : 1;
    rates_.SetBitRate(settings_.BitrateIndex);
}

void CodecsControl::SetupEncoder() {
    codecs::AudioSizeInputs in;
    in.sampleRateIndex = settings_.SampleRateIndex;
    in.profileRate = active_.sampleRate;
    in.encoderType = settings_.iEncoder;
    in.streamChannels = settings_.iChannels;
    in.protocol = settings_.Protocol;
    // Passed by address, so ComputeAudioSizes can write the stored bit-rate index.
    in.bitrateIndex = &settings_.BitrateIndex;
    in.lowBandwidth = settings_.Upload64Max != 0;
    in.asio = settings_.iUseASIO != 0;
    // RecordFormat 2 gives 24-bit files; any other value gives 16-bit.
    in.fileBits = settings_.RecordFormat == 2 ? 24 : 16;
    in.fileChannels = settings_.iChannels;
    in.fadeInMs = settings_.MicFadeInMs;
    in.fadeOutMs = settings_.MicFadeOutMs;
    codecs::ComputeAudioSizes(in, sizes_);
    if (settings_.iUseASIO != 0 && audio::LowLatencyCodec(settings_.iEncoder))
        audio::ApplyLowLatencySizes(sizes_, lowLatencyPeriod_, settings_.iChannels);
    active_.inputSampleRate = sizes_.inputRate;
    active_.outputSampleRate = sizes_.outputRate;
    ComputeBitrate();
}

void CodecsControl::ComputeEqualiserCoefficients() {
    equaliser_.SetBands(settings_.EqBands);
    equaliser_.SetEnabled(settings_.EqEnabled != 0);
    equaliser_.SetMakeUpGain(settings_.OverallGain);
    equaliser_.ComputeAllBands();
}

void CodecsControl::LoadEqualiserPresets(const std::string& path) {
    preset_ = codecs::LoadEqPreset(path);
}

int CodecsControl::BitrateIndexFor(int codec, int bitrate) const {
    return codecs::BitrateIndexFor(codec, bitrate);
}

}  // namespace tavo
