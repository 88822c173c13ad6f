#pragma once
// The fallback ring: the last hours of played-out audio in a pre-allocated Wave64 file. The
// main thread copies into 16 staging chunks of 1 MiB; one writer thread puts full chunks and
// the cue area on disk with pwrite. The main thread never waits for the disk: when all 16
// chunks are still being written, incoming audio is dropped and counted.
//
// Each write is flushed to the disk, and a small state file beside the ring ("fifo.w64.state")
// then records where the audio ends; at the next start a ring of the same layout is continued
// from there, so a restart (or a crash loop) never overwrites the audio of the run before it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recording/fifo_layout.h"

namespace tavo::recording {

constexpr int kFifoModeOn = 10;
constexpr int kFifoSlots = 16;

// What Create did.
enum class FifoOutcome {
    kOff,         // hours 0, or not created yet
    kNew,         // a new ring
    kContinued,   // the ring of the last run goes on where it stopped
    kNotStarted,  // the ring stays off (reason())
};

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
    // ring instead of the hours (whole MiB; tests). An existing ring of the same layout is
    // continued where it stopped (a cue marks the restart); one of another layout, or one whose
    // end is unknown, is kept as "fifo-previous.w64" beside it when the file system has room
    // for both, and otherwise left as it is while this ring stays off. A ring is never
    // truncated. False when the ring is not running (outcome() and reason() say why).
    bool Create(const std::string& path, int mode, int rate, int channels, int hours,
                uint64_t dataBytes = 0);
    // 16-bit PCM at the ring's format. Main thread.
    void Write(const uint8_t* bytes, size_t count);
    // A new start of recording: positions, counters, staging fill and cues from the start.
    void Reset();
    // Writes the chunk being filled and the cues, waits for every write to reach the disk,
    // then closes the file.
    void Close();
    void SetPaused(bool paused) { paused_ = paused; }

    bool IsOpen() const { return open_.load(); }
    FifoOutcome outcome() const { return outcome_; }
    // Why the ring is not running (empty when it runs or is simply off).
    const std::string& reason() const { return reason_; }
    // The state file kept beside a ring.
    static std::string StatePath(const std::string& ringPath) { return ringPath + ".state"; }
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
    // Test hook: the free bytes of the ring's folder; empty = statvfs.
    void SetFreeSpaceQueryForTest(std::function<uint64_t(const std::string& folder)> query) {
        freeSpace_ = std::move(query);
    }

  private:
    struct Request {
        int slot = 0;  // chunk slot, or kFifoSlots for the cue area
        uint64_t offset = 0;
        size_t bytes = 0;
        // Where the audio ends once this and every earlier request is written.
        uint64_t position = 0;
        uint64_t highest = 0;
    };

    bool Fail(const std::string& reason);
    bool KeepPreviousRing(const std::string& path, uint64_t fileBytes, const std::string& why);
    // Opens the ring at path when it has this layout and a state that says where it stopped.
    bool OpenToContinue(const std::string& path, std::string* why);
    bool CreateNew(const std::string& path);
    void WriterLoop();
    void Submit(const Request& r);
    void ChunkFull();
    void AddCue(uint64_t ringPosition);
    void FlushCues();
    // Writer thread (or while it is not running): the next state slot, then to the disk.
    void WriteState();

    int fd_ = -1;
    int stateFd_ = -1;
    std::atomic<bool> open_{false};
    FifoOutcome outcome_ = FifoOutcome::kOff;
    std::string reason_;
    std::function<uint64_t(const std::string&)> freeSpace_;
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
    uint64_t submittedEnd_ = 0;  // where the audio ends once every submitted write is done
    int cueIndex_ = 0;
    int cueCount_ = 0;
    FifoCue cues_[kFifoCues];
    std::unique_ptr<uint8_t[]> cueArea_;     // the main thread's copy
    std::unique_ptr<uint8_t[]> cueWriting_;  // the copy the writer puts on disk
    // Beside cueWriting_, handed over the same way: the cue times and the next cue entry.
    uint64_t cueTimesWriting_[kFifoCues] = {};
    int cueIndexWriting_ = 0;
    // The writer's record of what is on the disk, and its slot buffer.
    FifoState written_;
    std::unique_ptr<uint8_t[]> stateSlot_;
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
