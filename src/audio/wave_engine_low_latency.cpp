// The low-latency mode of the engine: with a driver host, the playout is the host's direct
// playout, refilled on the host's worker from the receive store; no playback records are
// queued. The capture path is unchanged: its records are one server period each.
#include <algorithm>
#include <cstdlib>

#include "audio/low_latency_mode.h"
#include "audio/wave_engine.h"
#include "core/log.h"

namespace tavo::audio {

namespace {

// Output levels go to the window about as often as with engine buffers.
constexpr int kLevelsPerSecond = 50;

}  // namespace

bool WaveEngine::StartLowLatency() {
    DriverHost* host = parts_.driverHost;
    lowLatencyOn_ = config_.lowLatencyPeriod > 0 && host && config_.useDriverHost &&
                    parts_.jitterBuffer && parts_.decoder;
    if (!lowLatencyOn_) {
        if (host)
            host->SetDirectPlayout(nullptr);
        return false;
    }
    const int period = config_.lowLatencyPeriod;
    const int rate = std::max(sizes_.outputRate, 1);
    lowLatency_->Start(period, PacketJitterTarget(config_.jitter10ms, period, rate),
                       std::max(rate / period, 1));
    lowLatencyPeaks_[0] = lowLatencyPeaks_[1] = 0;
    lowLatencyPeakPackets_ = 0;
    host->SetDirectPlayout(lowLatency_.get());
    return true;
}

void WaveEngine::StopLowLatency() {
    if (parts_.driverHost)
        parts_.driverHost->SetDirectPlayout(nullptr);
    lowLatencyOn_ = false;
}

void WaveEngine::LowLatencyRefill() {
    lowLatency_->Refill(*parts_.jitterBuffer, *parts_.decoder, NetworkChannels());
    if (decoderRate_ > 0)
        heardMs_.store(static_cast<int>(int64_t{lowLatency_->HeardFrames()} * 1000 / decoderRate_));
}

// What WritePlayoutRecord does to a block before the host plays it, on one decoded packet:
// the left side's inversion and the station's output delay. (With a driver host the recorder's
// playout tap and the output mute are not applied, in either mode.)
void WaveEngine::LowLatencyBlock(int32_t* block, int samples, int channels) {
    if (config_.invertLeft) {
        for (int i = 0; i < samples; i += channels)
            block[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(block[i]));
    }
    outputDelay_.Process(block, samples);
    for (int i = 0; i < samples; i += channels) {
        lowLatencyPeaks_[0] = std::max(lowLatencyPeaks_[0], std::abs(block[i] >> 16));
        const int32_t right = channels == 2 ? block[i + 1] : block[i];
        lowLatencyPeaks_[1] = std::max(lowLatencyPeaks_[1], std::abs(right >> 16));
    }
    const int frames = samples / std::max(channels, 1);
    const int every = std::max(sizes_.outputRate / std::max(frames, 1) / kLevelsPerSecond, 1);
    if (++lowLatencyPeakPackets_ < every)
        return;
    WaveBuffer& rec = lowLatencyLevels_;
    rec.leftLevel = LevelIndex(lowLatencyPeaks_[0]);
    rec.rightLevel = LevelIndex(lowLatencyPeaks_[1]);
    rec.level = LevelIndex(std::max(lowLatencyPeaks_[0], lowLatencyPeaks_[1]));
    parts_.loop->Post(kMsgLevels, (static_cast<uintptr_t>(rec.leftLevel) << 16) + rec.rightLevel,
                      1);
    lowLatencyPeaks_[0] = lowLatencyPeaks_[1] = 0;
    lowLatencyPeakPackets_ = 0;
}

}  // namespace tavo::audio
