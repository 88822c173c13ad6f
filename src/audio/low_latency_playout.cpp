#include "audio/low_latency_playout.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace tavo::audio {

void PacketDriftControl::Reset(int target, int window) {
    target_ = std::max(target, 1);
    window_ = std::max(window, 1);
    sum_ = 0;
    count_ = 0;
}

int PacketDriftControl::Update(int fill) {
    sum_ += fill;
    if (++count_ < window_)
        return 0;
    // Whole packets only: the fill moves by one whenever a packet comes just before or just
    // after the playout takes one, which is no drift.
    const int64_t above = sum_ / count_ - target_;
    const bool below = target_ > 1 && sum_ <= int64_t{target_ - 1} * count_;
    sum_ = 0;
    count_ = 0;
    if (above >= 1)
        return static_cast<int>(above);
    return below ? -1 : 0;
}

LowLatencyPlayout::LowLatencyPlayout()
    : queue_(kQueueFrames), block_(std::make_unique<int32_t[]>(kMaxDecodeBytes / 4)) {}

void LowLatencyPlayout::Start(int period, int targetPackets, int driftWindow) {
    period_ = std::max(period, 1);
    packetFrames_ = period_;
    drift_.Reset(targetPackets, driftWindow);
    queue_.Clear();
    playing_.store(false, std::memory_order_release);
    concealedSeen_ = concealed_.load(std::memory_order_relaxed);
    owedFrames_ = 0;
    owedAge_ = 0;
    dryFrames_ = 0;
    drops_ = adds_ = resyncs_ = 0;
    packets_ = 0;
    heardFrames_.store(0, std::memory_order_relaxed);
    Log("LowLatency playout: period=%d,target=%d packets", period_, drift_.Target());
}

bool LowLatencyPlayout::DecodeOne(NetworkDecoder& decoder, int channels) {
    const int bytes = decoder.DecodeNext(block_.get(), kMaxDecodeBytes);
    if (bytes <= 0)
        return false;
    const int samples = bytes / 4;
    if (hook_)
        hook_(block_.get(), samples, channels);
    const int frames = samples / channels;
    if (frames > 0)
        packetFrames_ = frames;
    queue_.Push(block_.get(), static_cast<size_t>(frames), channels);
    return true;
}

void LowLatencyPlayout::Refill(JitterBuffer& jb, NetworkDecoder& decoder, int channels) {
    channels = channels == 2 ? 2 : 1;
    const uint64_t concealed = concealed_.load(std::memory_order_relaxed);
    const auto newlyConcealed = static_cast<int64_t>(concealed - concealedSeen_);
    concealedSeen_ = concealed;
    owedFrames_ += newlyConcealed;
    dryFrames_ += newlyConcealed;
    if (newlyConcealed > 0)
        Log("concealed %d frames,bufinuse=%d", static_cast<int>(newlyConcealed), jb.FillCount());

    if (jb.Buffering() || !playing_.load(std::memory_order_acquire)) {
        // Waits for the target, then starts from it: packets beyond it would only add delay.
        if (jb.FillCount() < drift_.Target())
            return;
        for (int n = 0; jb.FillCount() > drift_.Target() && n < kResyncPackets * 8; ++n)
            jb.DropOne();
        jb.SetBuffering(false);
        jb.SetWarn(false);
        owedFrames_ = 0;
        dryFrames_ = 0;
        Log("lat=%d,buffnrs=%d", drift_.Target(), 0);
        playing_.store(true, std::memory_order_release);
    }

    while (queue_.Available() < static_cast<size_t>(period_) && jb.FillCount() >= 1 &&
           queue_.Room() >= static_cast<size_t>(kMaxDecodeBytes / 4)) {
        const int fill = jb.FillCount();
        if (!DecodeOne(decoder, channels))
            break;
        ++packets_;
        dryFrames_ = 0;
        const int step = drift_.Update(fill);
        for (int n = 0; n < step && jb.FillCount() >= 1; ++n) {
            jb.DropOne();
            ++drops_;
            Log("Skp buff,bufinuse=%d,bcntr=%d", jb.FillCount(), packets_);
        }
        if (step < 0) {
            jb.AddPlaceholder();
            ++adds_;
            Log("add dummy buff,bufinuse=%d,bcntr=%d", jb.FillCount(), packets_);
        }
    }
    // A concealed period delays everything after it by a period. Once the next period is
    // queued and the store holds its target again, a packet leaves the store for it, so the
    // latency goes back to where it was.
    while (owedFrames_ >= packetFrames_ && queue_.Available() >= static_cast<size_t>(period_) &&
           jb.FillCount() >= drift_.Target()) {
        jb.DropOne();
        owedFrames_ -= packetFrames_;
        ++drops_;
        Log("Skp buff,bufinuse=%d,bcntr=%d", jb.FillCount(), packets_);
    }
    // Owed frames that found no surplus for a while were a lost packet or a slower sender,
    // not a late packet: nothing is to be taken out for them.
    if (owedFrames_ > 0 && ++owedAge_ > kOwedRefills) {
        owedFrames_ = 0;
        owedAge_ = 0;
    } else if (owedFrames_ <= 0) {
        owedAge_ = 0;
    }
    heardFrames_.store(jb.FillCount() * packetFrames_ + static_cast<int>(queue_.Available()),
                       std::memory_order_relaxed);
    if (dryFrames_ >= int64_t{packetFrames_} * kResyncPackets) {
        Log("Resync,bufcntr=%d", packets_);
        ++resyncs_;
        dryFrames_ = 0;
        owedFrames_ = 0;
        playing_.store(false, std::memory_order_release);
        jb.SetBuffering(true);
    }
}

namespace {
constexpr float kSampleScale = 1.0f / 2147483648.0f;  // 32-bit samples to JACK's floats
}  // namespace

void LowLatencyPlayout::Pull(float* const* out, int channels, uint32_t frames) {
    size_t got;
    if (channels == 2) {
        got = queue_.Pop(frames, [out](size_t i, int32_t l, int32_t r) {
            out[0][i] = static_cast<float>(l) * kSampleScale;
            out[1][i] = static_cast<float>(r) * kSampleScale;
        });
    } else {
        got = queue_.Pop(frames, [out](size_t i, int32_t l, int32_t) {
            out[0][i] = static_cast<float>(l) * kSampleScale;
        });
    }
    for (int k = 0; k < channels; ++k) std::fill(out[k] + got, out[k] + frames, 0.0f);
    if (got < frames && playing_.load(std::memory_order_acquire))
        concealed_.fetch_add(frames - got, std::memory_order_relaxed);
}

void LowLatencyPlayout::Skip(uint32_t frames) {
    queue_.Discard(frames);
}

}  // namespace tavo::audio
