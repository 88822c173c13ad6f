/*
 * Turns played-out 16-bit blocks of any rate, mono or stereo, into the ring's own rate and channel
 * count before they reach the ring. A block that already matches is written as it is. Any other
 * block is widened to 32 bits in a carry buffer and adapted to the ring's channels. It then runs
 * through the rate converter in passes bounded by the output buffer, and Put narrows the result
 * back to 16 bits. Frames the converter has not yet consumed stay in the carry for the next call.
 */
#include "recording/fifo_feed.h"

#include <algorithm>
#include <cstring>

namespace tavo::recording {
namespace {

constexpr int kCarryFrames = 2 * FifoFeed::kMaxFrames;
constexpr int kOutFrames = 8192;

}  // namespace

FifoFeed::FifoFeed(FifoRing& ring)
    : ring_(ring),
      carry_(new int32_t[2 * kCarryFrames]),
      out_(new int32_t[2 * kOutFrames]),
      narrow_(new int16_t[2 * kCarryFrames]) {}

void FifoFeed::Put(const int32_t* frames, int frameCount) {
    // Each 32-bit sample keeps its top 16 bits, which undoes the << 16 applied in Feed. The clamp
    // bounds the result to 16 bits.
    const int n = frameCount * ring_.channels();
    for (int i = 0; i < n; ++i)
        narrow_[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::clamp<int32_t>(frames[i] >> 16, INT16_MIN, INT16_MAX));
    ring_.Write(reinterpret_cast<const uint8_t*>(narrow_.get()), static_cast<size_t>(n) * 2);
}

void FifoFeed::Write(const int16_t* samples, int count, int channels, int rate) {
    const uint64_t before = ring_.position();
    Feed(samples, count, channels, rate);
    // onChunk fires only when the ring's position() changed during this feed.
    if (onChunk && ring_.position() != before)
        onChunk();
}

void FifoFeed::Feed(const int16_t* samples, int count, int channels, int rate) {
    if (!ring_.IsOpen() || count <= 0 || (channels != 1 && channels != 2) || rate <= 0)
        return;
    const int ringChannels = ring_.channels();
    // A block already in the ring's format skips the carry and is written raw as count × 2 bytes.
    if (channels == ringChannels && rate == ring_.rate()) {
        ring_.Write(reinterpret_cast<const uint8_t*>(samples), static_cast<size_t>(count) * 2);
        return;
    }
    // A new input rate reprograms the converter and discards the carried frames, because they
    // belong to the old rate.
    if (rate != fromRate_) {
        converter_.SetRates(ring_.rate(), rate);
        fromRate_ = rate;
        carryFrames_ = 0;
    }
    // Channel adaption into the carry, at the ring's channel count.
    const int frames = std::min(count / channels, kCarryFrames - carryFrames_);
    int32_t* dst = carry_.get() + static_cast<size_t>(carryFrames_) * ringChannels;
    for (int f = 0; f < frames; ++f) {
        if (channels == ringChannels) {
            for (int c = 0; c < channels; ++c)
                dst[f * channels + c] = samples[f * channels + c] << 16;
        } else if (ringChannels == 2) {
            dst[2 * f] = dst[2 * f + 1] = samples[f] << 16;
        } else {
            // Stereo to mono halves each channel before adding them, so two full-scale samples
            // cannot overflow 32 bits.
            dst[f] = ((samples[2 * f] << 16) >> 1) + ((samples[2 * f + 1] << 16) >> 1);
        }
    }
    carryFrames_ += frames;
    // When the converter reports bypass, the adapted frames go to the ring unchanged and the carry
    // empties.
    if (converter_.Bypassed()) {
        Put(carry_.get(), carryFrames_);
        carryFrames_ = 0;
        return;
    }
    int used = 0;
    // Each pass converts from the first unused carry frame into at most kOutFrames output frames.
    // Passes repeat until one neither consumes nor produces.
    for (;;) {
        int produced = 0;
        const int32_t* in = carry_.get() + static_cast<size_t>(used) * ringChannels;
        const int consumed = ringChannels == 2
                                 ? converter_.ConvertStereo(in, carryFrames_ - used, out_.get(),
                                                            kOutFrames, &produced)
                                 : converter_.ConvertMono(in, carryFrames_ - used, out_.get(),
                                                          kOutFrames, &produced);
        if (produced > 0)
            Put(out_.get(), produced);
        used += consumed;
        if (consumed <= 0 && produced <= 0)
            break;
    }
    // Unconsumed frames move to the front of the carry, and the next call appends after them.
    carryFrames_ -= used;
    if (carryFrames_ > 0 && used > 0)
        std::memmove(carry_.get(), carry_.get() + static_cast<size_t>(used) * ringChannels,
                     sizeof(int32_t) * static_cast<size_t>(carryFrames_) * ringChannels);
}

}  // namespace tavo::recording
