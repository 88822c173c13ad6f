#pragma once
// The low-latency playout: the driver host's worker decodes packets from the receive store
// into a lock-free frame queue, and the server's process callback plays from that queue; no
// engine playback records lie between them. The store keeps a target of whole packets; a
// period the callback finds no audio for is concealed (silence) and the packet that comes late
// for it is taken out again, so the latency stays where it started. The drift control and the
// resync work in packets too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/engine_interfaces.h"
#include "audio/low_latency_queue.h"

namespace tavo::audio {

// Holds the store's fill, sampled once per played packet, at its target: when the average
// over a window of packets lies whole packets above the target, that many packets are taken
// out; when it lies a whole packet below (a target above one), a placeholder goes in.
class PacketDriftControl {
  public:
    void Reset(int target, int window);
    // Packets to take out (positive) or to add (negative) once a window is complete.
    int Update(int fill);
    int Target() const { return target_; }

  private:
    int target_ = 1;
    int window_ = 1;
    int64_t sum_ = 0;
    int count_ = 0;
};

class LowLatencyPlayout final : public DirectPlayout {
  public:
    // The queue holds far more than any target: a burst decoded at once never overflows it.
    static constexpr size_t kQueueFrames = 16384;
    // Periods without a packet after which the playout waits for its target again.
    static constexpr int kResyncPackets = 16;
    static constexpr int kMaxDecodeBytes = 32768;
    // Refills within which a concealed period's late packet is expected.
    static constexpr int kOwedRefills = 32;

    // Each decoded block (32-bit samples, interleaved at `channels`) before it is queued: the
    // engine's output processing, levels and the recorder's tap. Set before Start.
    using BlockHook = std::function<void(int32_t* block, int samples, int channels)>;

    LowLatencyPlayout();
    void SetBlockHook(BlockHook hook) { hook_ = std::move(hook); }

    // Neither side runs. period: frames the callback takes per cycle (the packet size this
    // side sends); targetPackets: the store's target; driftWindow: packets per average.
    void Start(int period, int targetPackets, int driftWindow);

    // Worker: takes packets from the store while the queue holds less than a period, pays
    // concealed periods back, runs the drift control. channels: of the decoded blocks.
    void Refill(JitterBuffer& jb, NetworkDecoder& decoder, int channels);

    // DirectPlayout, on the process callback.
    void Pull(float* const* out, int channels, uint32_t frames) override;
    void Skip(uint32_t frames) override;

    bool Playing() const { return playing_.load(std::memory_order_acquire); }
    int TargetPackets() const { return drift_.Target(); }
    int PacketFrames() const { return packetFrames_; }
    size_t QueuedFrames() const { return queue_.Available(); }
    // Frames the listener hears behind the store at the last refill: store and queue.
    int HeardFrames() const { return heardFrames_.load(std::memory_order_relaxed); }
    uint64_t ConcealedFrames() const { return concealed_.load(std::memory_order_relaxed); }
    int Drops() const { return drops_; }
    int Adds() const { return adds_; }
    int Resyncs() const { return resyncs_; }

  private:
    bool DecodeOne(NetworkDecoder& decoder, int channels);

    FrameQueue queue_;
    std::unique_ptr<int32_t[]> block_;
    BlockHook hook_;
    PacketDriftControl drift_;
    int period_ = 128;
    int packetFrames_ = 128;
    // Callback side.
    std::atomic<bool> playing_{false};
    std::atomic<uint64_t> concealed_{0};
    // Worker side.
    uint64_t concealedSeen_ = 0;
    int64_t owedFrames_ = 0;  // concealed frames not yet taken out of the store
    int owedAge_ = 0;
    int64_t dryFrames_ = 0;  // concealed frames since the last decoded packet
    int drops_ = 0;
    int adds_ = 0;
    int resyncs_ = 0;
    int packets_ = 0;
    std::atomic<int> heardFrames_{0};
};

}  // namespace tavo::audio
