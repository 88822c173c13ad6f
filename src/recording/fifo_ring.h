#pragma once
// The fallback ring: the last hours of played-out audio in a pre-allocated Wave64 file. The
// main thread copies into 16 staging chunks of 1 MiB; one writer thread puts full chunks and
// the cue area on disk with pwrite. The main thread never waits for the disk: when all 16
// chunks are still being written, incoming audio is dropped and counted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recording/fifo_layout.h"

namespace tavo::recording {

constexpr int kFifoModeOn = 10;
constexpr int kFifoSlots = 16;

struct FifoCue {
    uint64_t fileTime = 0;      // UTC, 100 ns since 1601
    uint64_t ringPosition = 0;  // bytes from the start of the data
};

class FifoRing {
  public:
    FifoRing();
    ~FifoRing();  // Close()
    FifoRing(const FifoRing&) = delete;
    FifoRing& operator=(const FifoRing&) = delete;

    // hours 0 deletes an old ring and leaves the fifo off. dataBytes, when not 0, sizes the
    // ring instead of the hours (whole MiB; tests). An existing ring is kept as
    // "fifo-previous.w64" beside it when the file system has room for both. False when the
    // ring could not be created (it then stays off).
    bool Create(const std::string& path, int mode, int rate, int channels, int hours,
                uint64_t dataBytes = 0);
    // 16-bit PCM at the ring's format. Main thread.
    void Write(const uint8_t* bytes, size_t count);
    // A new start of recording: positions, counters, staging fill and cues from the start.
    void Reset();
    // Waits for the writes in flight, then closes the file.
    void Close();
    void SetPaused(bool paused) { paused_ = paused; }

    bool IsOpen() const { return open_.load(); }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    uint64_t dataBytes() const { return dataBytes_; }
    uint64_t position() const { return position_; }
    uint64_t samplesWritten() const { return samples_; }
    uint64_t highestPosition() const { return highest_; }
    int cueCount() const { return cueCount_; }
    const FifoCue& cue(int k) const { return cues_[k]; }
    uint64_t droppedBytes() const { return dropped_; }
    // Whether the chunk being filled is free (false: a Write now would drop).
    bool ChunkFree() const { return !pending_[current_].load(std::memory_order_acquire); }
    // Writes the writer thread has finished (for tests and the bench).
    uint64_t completedWrites() const { return completed_.load(); }

    // Test hook: the writer sleeps this long before each write.
    void SetWriteDelayMicros(int us) { delayMicros_.store(us); }
    // Test hook: the clock of the cues (Unix nanoseconds); 0 = the system clock.
    void SetClockForTest(int64_t unixNanos) { testClock_ = unixNanos; }

  private:
    struct Request {
        int slot = 0;  // chunk slot, or kFifoSlots for the cue area
        uint64_t offset = 0;
        size_t bytes = 0;
    };

    void WriterLoop();
    void Submit(const Request& r);
    void ChunkFull();
    void AddCue();
    void FlushCues();

    int fd_ = -1;
    std::atomic<bool> open_{false};
    bool paused_ = false;
    int rate_ = 48000;
    int channels_ = 2;
    uint64_t dataBytes_ = 0;

    std::unique_ptr<uint8_t[]> staging_;  // kFifoSlots × 1 MiB
    int current_ = 0;
    uint64_t fill_ = 0;
    std::atomic<bool> pending_[kFifoSlots + 1] = {};
    uint64_t dropped_ = 0;
    bool dropping_ = false;

    uint64_t position_ = 0;
    uint64_t samples_ = 0;
    uint64_t highest_ = 0;
    uint64_t lastCue_ = 0;
    int cueIndex_ = 0;
    int cueCount_ = 0;
    FifoCue cues_[kFifoCues];
    std::unique_ptr<uint8_t[]> cueArea_;     // the main thread's copy
    std::unique_ptr<uint8_t[]> cueWriting_;  // the copy the writer puts on disk
    bool cueDirty_ = false;
    int64_t testClock_ = 0;

    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Request queue_[2 * (kFifoSlots + 1)];
    int head_ = 0;
    int tail_ = 0;
    int inFlight_ = 0;
    bool stop_ = false;
    std::atomic<uint64_t> completed_{0};
    std::atomic<int> delayMicros_{0};
};

}  // namespace tavo::recording
