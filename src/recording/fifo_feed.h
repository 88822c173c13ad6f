#pragma once
// Brings the played-out blocks to the ring's format: blocks that come at another channel count
// or rate than the ring was created with are adapted and converted (the output-rate converter),
// never written raw. Buffers are sized once; Write allocates nothing.
#include <cstdint>
#include <functional>
#include <memory>

#include "codecs/output_rate_converter.h"
#include "recording/fifo_ring.h"

namespace tavo::recording {

class FifoFeed {
  public:
    static constexpr int kMaxFrames = 32768;  // one 64 KiB block of 16-bit mono

    explicit FifoFeed(FifoRing& ring);
    // samples: count 16-bit samples interleaved at channels and rate.
    void Write(const int16_t* samples, int count, int channels, int rate);
    // Called on the writing thread after a write that completed a chunk of the ring.
    std::function<void()> onChunk;

  private:
    void Feed(const int16_t* samples, int count, int channels, int rate);
    void Put(const int32_t* frames, int frameCount);

    FifoRing& ring_;
    codecs::OutputRateConverter converter_;
    int fromRate_ = 0;
    std::unique_ptr<int32_t[]> carry_;  // ring channels, input rate
    int carryFrames_ = 0;
    std::unique_ptr<int32_t[]> out_;
    std::unique_ptr<int16_t[]> narrow_;
};

}  // namespace tavo::recording
