/*
 * Decides whether streams send one network packet per server period, and resizes the audio sizes
 * to match. ChooseLowLatencyPeriod reads the request from the studio ini. It asks the JACK server
 * for its period only when a driver host and one of the listed codecs are in use, and
 * LowLatencyPeriod checks that period. A result of 0 keeps the normal sizes; otherwise
 * ApplyLowLatencySizes rewrites the sizes from the period. PacketJitterTarget turns a jitter
 * setting into a count of packets.
 */
#include "audio/low_latency_mode.h"

#include <algorithm>
#include <cstdint>

#include "audio/jack_host.h"
#include "core/log.h"

namespace tavo::audio {

namespace {

constexpr int kL16 = 10;
constexpr int kUlcc = 11;
constexpr int kUlcc24 = 12;
constexpr int kL24 = 21;
// ULCC codes blocks of 32 frames; a packet carries whole blocks.
constexpr int kUlccBlockFrames = 32;
constexpr int kMaxPeriod = 4096;

}  // namespace

bool LowLatencyRequested(const std::string& studioIniPath) {
    return StudioIni::Load(studioIniPath).GetInt(kLowLatencySection, kLowLatencyKey, 0) == 1;
}

bool LowLatencyCodec(int encoderType) {
    return encoderType == kL16 || encoderType == kL24 || encoderType == kUlcc ||
           encoderType == kUlcc24;
}

// Each refusal logs why and returns 0, which leaves the sizes untouched.
int LowLatencyPeriod(bool requested, bool driverHost, int encoderType, int serverPeriod) {
    if (!requested)
        return 0;
    if (!driverHost) {
        Log("LowLatency ignored: wave devices, not a JACK server");
        return 0;
    }
    if (!LowLatencyCodec(encoderType)) {
        Log("LowLatency ignored: codec %d has no packet per period", encoderType);
        return 0;
    }
    const bool ulcc = encoderType == kUlcc || encoderType == kUlcc24;
    // For example, a period of 48 passes for kL16 but fails for the ULCC codecs, since 48 % 32 =
    // 16.
    if (serverPeriod <= 0 || serverPeriod > kMaxPeriod ||
        (ulcc && serverPeriod % kUlccBlockFrames != 0)) {
        Log("LowLatency ignored: server period %d", serverPeriod);
        return 0;
    }
    Log("LowLatency on: %d frames per packet", serverPeriod);
    return serverPeriod;
}

int ChooseLowLatencyPeriod(const std::string& studioIniPath, bool driverHost,
                           const std::string& driverName, int encoderType) {
    if (!LowLatencyRequested(studioIniPath))
        return 0;
    const int period =
        driverHost && LowLatencyCodec(encoderType) ? JackHost::ServerPeriod(driverName) : 0;
    return LowLatencyPeriod(true, driverHost, encoderType, period);
}

void ApplyLowLatencySizes(codecs::AudioSizes& sizes, int period, int streamChannels) {
    if (period <= 0)
        return;
    const int channels = streamChannels == 2 ? 2 : 1;
    // At least 1, so the rescaling below never divides by zero. For example, a product of 512 and
    // a period of 128 gives a quarter of the file buffer and four times the fade buffers.
    const int before = std::max(sizes.Convert_WSIZE * sizes.framesPerBuffer, 1);
    sizes.Convert_WSIZE = period;
    sizes.framesPerBuffer = 1;
    sizes.receiveFrame = period;
    // Period frames of `channels` samples, 4 bytes each.
    sizes.WAVEDATABUFFERSIZE = period * channels * 4;
    sizes.packetsPerSecond = sizes.networkRate / period;
    sizes.WAVEFILEDATABUFFERSIZE =
        static_cast<int>(int64_t{sizes.WAVEFILEDATABUFFERSIZE} * period / before);
    // The fades keep their length in time.
    sizes.fadeInBuffers = static_cast<int>(int64_t{sizes.fadeInBuffers} * before / period);
    sizes.fadeOutBuffers = static_cast<int>(int64_t{sizes.fadeOutBuffers} * before / period);
}

int PacketJitterTarget(int jitter10ms, int packetFrames, int rate) {
    if (packetFrames <= 0 || rate <= 0)
        return 1;
    // For example, jitter 5 at 48000 Hz is 2400 frames; with 128-frame packets that rounds up to
    // 19 packets. A negative jitter counts as 0, which gives 1 packet after the clamp.
    const int64_t frames = int64_t{std::max(jitter10ms, 0)} * rate / 100;
    const int64_t packets = (frames + packetFrames - 1) / packetFrames;
    return static_cast<int>(std::clamp<int64_t>(packets, 1, 64));
}

}  // namespace tavo::audio
