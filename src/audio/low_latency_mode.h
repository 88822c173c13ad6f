#pragma once
// The low-latency mode over a JACK server: whether it runs, and the sizes it runs on. With
// the mode each server period of capture is coded and sent as one packet, and the playout
// takes decoded packets straight from the receive store (see low_latency_playout.h).
#include <string>

#include "codecs/audio_sizes.h"
#include "core/studio_ini.h"

namespace tavo::audio {

// The mode's key in studio.ini (core/studio_ini.h).
constexpr char kLowLatencySection[] = "Audio";
constexpr char kLowLatencyKey[] = "LowLatency";

// [Audio] LowLatency=1 in the file; false when the file or the key is missing.
bool LowLatencyRequested(const std::string& studioIniPath);

// Codecs whose packets can be one server period: L16, L24, ULCC and ULCC-24.
bool LowLatencyCodec(int encoderType);

// The period the mode runs on, or 0 when it does not run. A mode asked for but not possible
// here (a wave device, another codec, a period the codec can not cut) is logged once per
// call, saying why.
int LowLatencyPeriod(bool requested, bool driverHost, int encoderType, int serverPeriod);

// The whole choice at a start: the setting in studioIniPath, then (only when asked for) the
// period of the JACK server driverName. 0: the mode does not run.
int ChooseLowLatencyPeriod(const std::string& studioIniPath, bool driverHost,
                           const std::string& driverName, int encoderType);

// Packet per period: one codec frame of `period` frames per engine buffer and per packet.
void ApplyLowLatencySizes(codecs::AudioSizes& sizes, int period, int streamChannels);

// The receive store's target in whole packets: Jitter10ms tens of milliseconds rounded up to
// packets of packetFrames at rate, at least one.
int PacketJitterTarget(int jitter10ms, int packetFrames, int rate);

}  // namespace tavo::audio
