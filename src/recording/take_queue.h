#pragma once
// The hand-over of a take's bytes from the audio side to a writer thread, which runs from a
// take's start until its file is finished. The capture handler
// (the main loop with ALSA, the real-time worker with JACK) only copies records into a bounded
// ring and never waits for the disk: a record that does not fit is dropped and counted, and the
// writer thread logs the gap. The writer thread owns the take's file from its start to its end:
// headers, periodic size patches, the writes and the close. A failed write is shown from the
// writer thread (the notice sink queues the box to the main thread) and read by the audio side
// as Failed().
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavo::recording {

// How a take's file starts, as the audio side found it when it opened the file.
struct TakeStart {
    bool created = true;      // a new, empty file (else data is appended to what is there)
    uint64_t fileBytes = 0;   // size of the file at the start
    uint64_t dataOffset = 0;  // WAV kinds: first sample byte of an appended file
};

// One kind of take file, run on the writer thread only. Each call returns 0 or an errno.
class TakeFile {
  public:
    virtual ~TakeFile() = default;
    // The file is open and positioned at its end; a created file gets its header here.
    virtual int Begin(int fd, const TakeStart& start) = 0;
    // One record as the audio side handed it over (a block, a coded frame, staged bytes).
    virtual int Write(int fd, const uint8_t* bytes, size_t count) = 0;
    // The take ends (also after a failed write): trailers and sizes; the queue closes fd.
    virtual void Finish(int fd) = 0;
};

class TakeQueue {
  public:
    static constexpr size_t kDefaultCapacity = 8u << 20;  // about 29 s of 24-bit stereo at 48 kHz
    static constexpr size_t kMaxRecord = 1u << 16;

    TakeQueue(std::unique_ptr<TakeFile> file, size_t capacity = kDefaultCapacity);
    // Finishes what was handed over (waiting for the disk), then ends the thread.
    ~TakeQueue();
    TakeQueue(const TakeQueue&) = delete;
    TakeQueue& operator=(const TakeQueue&) = delete;

    // ---- the audio side: never blocks, never allocates ----
    // Hands an open file over; the writer thread closes it at End. False when the ring has no
    // room even for the start (the caller closes fd itself).
    bool Begin(int fd, const TakeStart& start, const std::string& path);
    // One record of at most kMaxRecord bytes; false when it was dropped.
    bool Push(const uint8_t* bytes, size_t count);
    // The take ends; the writer thread finishes and closes the file.
    void End();
    // The writer thread could not write the current take (it has stopped writing it).
    bool Failed() const { return failedTake_.load(std::memory_order_acquire) == take_; }
    // Nothing handed over is waiting or being written.
    bool Idle() const {
        return done_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
    }
    uint64_t droppedBytes() const { return droppedTotal_; }
    uint64_t droppedRecords() const { return droppedRecordsTotal_; }

    // Waits at most timeoutMs for the take to be on disk; then the writer thread ends (the
    // next Begin starts one) so that no thread idles between takes. While the disk stalls the
    // thread goes on and finishes the take by itself. True when everything was written.
    bool Settle(int timeoutMs);

    // ---- any thread ----
    // Waits until Idle(), at most timeoutMs; true when idle.
    bool WaitIdle(int timeoutMs) const;
    // Test hook: while held the writer thread writes nothing (a disk that stalls).
    void HoldForTest(bool hold);

  private:
    enum Kind : uint32_t { kData = 1, kBegin = 2, kEnd = 3, kGap = 4 };
    struct Header {
        uint32_t kind = 0;
        uint32_t bytes = 0;  // payload after the header
        int32_t fd = -1;
        uint32_t take = 0;
        uint64_t value = 0;  // kBegin: file size; kGap: bytes dropped
        uint64_t extra = 0;  // kBegin: data offset (bit 63: created); kGap: records dropped
    };
    static constexpr size_t kHeaderBytes = sizeof(Header);
    // Kept free by data records, so that a gap, an end and the next start always fit.
    static constexpr size_t kReserve = 8192;
    static constexpr size_t kMaxPath = 4096;

    bool Room(size_t bytes, size_t reserve) const;
    void StopThread();
    void Put(Header h, const void* payload, size_t count);
    void CopyIn(uint64_t at, const void* bytes, size_t count);
    void CopyOut(uint64_t at, void* bytes, size_t count) const;
    void PushGap();
    void Run();
    void Handle(const Header& h, const uint8_t* payload);
    void Fail(int error);

    std::unique_ptr<TakeFile> file_;
    size_t capacity_;
    std::unique_ptr<uint8_t[]> ring_;
    std::atomic<uint64_t> tail_{0};  // written by the audio side
    std::atomic<uint64_t> head_{0};  // records taken by the writer thread
    std::atomic<uint64_t> done_{0};  // records the writer thread has finished
    std::atomic<uint32_t> failedTake_{0};
    uint32_t take_ = 0;  // the audio side's current take number

    // The audio side's drop accounting.
    uint64_t dropping_ = 0;  // bytes dropped since the last gap record
    uint64_t droppingRecords_ = 0;
    uint64_t droppedTotal_ = 0;
    uint64_t droppedRecordsTotal_ = 0;

    // The writer thread's take.
    int fd_ = -1;
    uint32_t writing_ = 0;
    bool writeFailed_ = false;
    std::string path_;
    std::unique_ptr<uint8_t[]> scratch_;

    std::atomic<uint32_t> wake_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    mutable std::mutex idleMutex_;
    mutable std::condition_variable idleCv_;
    std::thread thread_;
};

}  // namespace tavo::recording
