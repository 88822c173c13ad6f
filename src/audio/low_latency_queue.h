#pragma once
// The queue between the low-latency playout's refill (the driver host's worker) and the
// server's process callback: stereo frames of 32-bit samples in a fixed ring, one producer and
// one consumer, no lock and no allocation after construction.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavo::audio {

class FrameQueue {
  public:
    static constexpr int kChannels = 2;

    // capacityFrames is rounded up to a power of two.
    explicit FrameQueue(size_t capacityFrames) {
        size_t n = 1;
        while (n < capacityFrames) n <<= 1;
        capacity_ = n;
        samples_ = std::make_unique<int32_t[]>(n * kChannels);
    }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    size_t Capacity() const { return capacity_; }
    // Frames waiting (either side; the other side may move it meanwhile).
    size_t Available() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    size_t Room() const { return capacity_ - Available(); }

    // Producer: appends up to `frames` interleaved frames of `channels` (1 or 2) samples; a
    // mono frame fills both sides. Returns the frames taken.
    size_t Push(const int32_t* samples, size_t frames, int channels) {
        const size_t w = write_.load(std::memory_order_relaxed);
        const size_t room = capacity_ - (w - read_.load(std::memory_order_acquire));
        const size_t n = std::min(frames, room);
        for (size_t i = 0; i < n; ++i) {
            int32_t* to = &samples_[((w + i) & (capacity_ - 1)) * kChannels];
            to[0] = samples[i * channels];
            to[1] = channels == 2 ? samples[i * channels + 1] : to[0];
        }
        write_.store(w + n, std::memory_order_release);
        return n;
    }
    // Producer: appends `frames` frames of silence.
    size_t PushSilence(size_t frames) {
        const size_t w = write_.load(std::memory_order_relaxed);
        const size_t room = capacity_ - (w - read_.load(std::memory_order_acquire));
        const size_t n = std::min(frames, room);
        for (size_t i = 0; i < n; ++i) {
            int32_t* to = &samples_[((w + i) & (capacity_ - 1)) * kChannels];
            to[0] = to[1] = 0;
        }
        write_.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer: hands each of up to `frames` frames to sink(left, right) in order and returns
    // how many there were.
    template <typename Sink>
    size_t Pop(size_t frames, Sink&& sink) {
        const size_t r = read_.load(std::memory_order_relaxed);
        const size_t n = std::min(frames, write_.load(std::memory_order_acquire) - r);
        for (size_t i = 0; i < n; ++i) {
            const int32_t* from = &samples_[((r + i) & (capacity_ - 1)) * kChannels];
            sink(i, from[0], from[1]);
        }
        read_.store(r + n, std::memory_order_release);
        return n;
    }
    // Consumer: drops up to `frames` frames; returns how many.
    size_t Discard(size_t frames) {
        const size_t r = read_.load(std::memory_order_relaxed);
        const size_t n = std::min(frames, write_.load(std::memory_order_acquire) - r);
        read_.store(r + n, std::memory_order_release);
        return n;
    }
    // Only while neither side runs.
    void Clear() { read_.store(write_.load(std::memory_order_relaxed), std::memory_order_release); }

  private:
    size_t capacity_ = 0;
    std::unique_ptr<int32_t[]> samples_;
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
};

}  // namespace tavo::audio
