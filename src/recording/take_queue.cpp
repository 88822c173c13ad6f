/*
 * Moves a take's bytes from the audio side to a writer thread through one ring of records, each a
 * 32-byte Header followed by its payload padded to 8 bytes. Begin, Push and End append kBegin,
 * kData, kGap and kEnd records and advance tail_. Run copies each record into scratch_, advances
 * head_ so the room is free again, hands the record to Handle and the TakeFile, and then advances
 * done_. Positions are 64-bit byte counts that only grow; they are reduced modulo the capacity
 * only when bytes are copied. Idle() compares done_ with tail_, and Settle joins the thread once
 * everything is done; the next Begin starts a new thread.
 */
#include "recording/take_queue.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/log.h"

namespace tavo::recording {
namespace {

// Top bit of a kBegin record's extra field, which carries TakeStart::created beside the data
// offset, so an offset must stay below 2^63.
constexpr uint64_t kCreatedBit = 1ull << 63;

// Header plus payload rounded up to 8 bytes, so every record starts on a multiple of 8. Example: 5
// payload bytes take 8 + 32 = 40, and an empty record takes 32.
size_t RecordBytes(size_t payload) {
    return sizeof(uint64_t) * ((payload + 7) / 8) + 32;
}

}  // namespace

TakeQueue::TakeQueue(std::unique_ptr<TakeFile> file, size_t capacity)
    : file_(std::move(file)),
      capacity_(capacity),
      ring_(new uint8_t[capacity]),
      scratch_(new uint8_t[kMaxRecord + kMaxPath]) {
    // RecordBytes and the reserve arithmetic count a header as 32 bytes.
    static_assert(sizeof(Header) == 32);
    // Begin never hands out UINT32_MAX as a take number, so Failed() stays false until a write
    // really fails.
    failedTake_.store(UINT32_MAX);
}

TakeQueue::~TakeQueue() {
    // Run checks stop_ only when the ring is empty, so the thread still writes every queued record
    // before the join returns.
    hold_.store(false);
    StopThread();
}

void TakeQueue::StopThread() {
    if (!thread_.joinable())
        return;
    stop_.store(true);
    // The bump changes wake_, so a writer blocked in wake_.wait returns and sees stop_.
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
    thread_.join();
}

bool TakeQueue::Settle(int timeoutMs) {
    // On a timeout the thread is left running, and it finishes the take by itself.
    if (!WaitIdle(timeoutMs))
        return false;
    StopThread();
    return true;
}

bool TakeQueue::Room(size_t bytes, size_t reserve) const {
    // The unsigned difference stays correct as both counters grow. It is measured against head_
    // rather than done_, so room comes back as soon as a record has been copied out.
    const uint64_t used =
        tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire);
    return capacity_ - used >= bytes + reserve;
}

void TakeQueue::CopyIn(uint64_t at, const void* bytes, size_t count) {
    // Splits the copy at the ring's end; the second memcpy is empty when nothing wraps. Example:
    // capacity 100, at 196, count 10 gives pos 96, so 4 bytes go to the end and 6 to the start.
    const size_t pos = static_cast<size_t>(at % capacity_);
    const size_t first = std::min(count, capacity_ - pos);
    std::memcpy(ring_.get() + pos, bytes, first);
    std::memcpy(ring_.get(), static_cast<const uint8_t*>(bytes) + first, count - first);
}

void TakeQueue::CopyOut(uint64_t at, void* bytes, size_t count) const {
    const size_t pos = static_cast<size_t>(at % capacity_);
    const size_t first = std::min(count, capacity_ - pos);
    std::memcpy(bytes, ring_.get() + pos, first);
    std::memcpy(static_cast<uint8_t*>(bytes) + first, ring_.get(), count - first);
}

void TakeQueue::Put(Header h, const void* payload, size_t count) {
    h.bytes = static_cast<uint32_t>(count);
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    CopyIn(t, &h, sizeof h);
    if (count > 0)
        CopyIn(t + sizeof h, payload, count);
    // The release store publishes the header and payload that were copied before it, and the
    // writer loads tail_ with acquire to see them.
    tail_.store(t + RecordBytes(count), std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

bool TakeQueue::Begin(int fd, const TakeStart& start, const std::string& path) {
    const size_t pathBytes = std::min(path.size(), kMaxPath);
    // Also keeps room for a later gap record and an end record (two empty records, 64 bytes), so
    // this take can always be closed.
    if (!Room(RecordBytes(pathBytes), 2 * RecordBytes(0)))
        return false;
    if (!thread_.joinable()) {
        stop_.store(false);
        // The thread is started on demand, because Settle ends it between takes.
        thread_ = std::thread([this] { Run(); });
    }
    ++take_;
    // Take numbers run from 1 to UINT32_MAX - 1, which keeps failedTake_'s starting value unused.
    if (take_ == UINT32_MAX)
        take_ = 1;
    Header h;
    h.kind = kBegin;
    h.fd = fd;
    h.take = take_;
    h.value = start.fileBytes;
    h.extra = (start.dataOffset & ~kCreatedBit) | (start.created ? kCreatedBit : 0);
    Put(h, path.data(), pathBytes);
    return true;
}

void TakeQueue::PushGap() {
    Header h;
    h.kind = kGap;
    h.take = take_;
    // Hands over the drops counted since the last gap record, then resets the counts; it does not
    // check for room and depends on the reserve.
    h.value = dropping_;
    h.extra = droppingRecords_;
    Put(h, nullptr, 0);
    dropping_ = 0;
    droppingRecords_ = 0;
}

bool TakeQueue::Push(const uint8_t* bytes, size_t count) {
    if (count == 0)
        return true;
    // While drops are pending, the gap record must fit too, because it goes in just before this
    // data.
    const size_t need = RecordBytes(count) + (dropping_ > 0 ? RecordBytes(0) : 0);
    // Data records leave kReserve free, so a gap, an end and the next Begin still fit. A dropped
    // record is counted both for the next gap record and in the running totals.
    if (count > kMaxRecord || !Room(need, kReserve)) {
        dropping_ += count;
        ++droppingRecords_;
        droppedTotal_ += count;
        ++droppedRecordsTotal_;
        return false;
    }
    if (dropping_ > 0)
        PushGap();
    Header h;
    h.kind = kData;
    h.take = take_;
    Put(h, bytes, count);
    return true;
}

void TakeQueue::End() {
    // The reserve that every data record leaves keeps room for these two.
    if (dropping_ > 0)
        PushGap();
    Header h;
    h.kind = kEnd;
    h.take = take_;
    Put(h, nullptr, 0);
}

bool TakeQueue::WaitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(idleMutex_);
    // Run locks idleMutex_ before notify_all, so a waiter that has just checked Idle() and is
    // about to sleep cannot miss the notice.
    return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Idle(); });
}

void TakeQueue::HoldForTest(bool hold) {
    hold_.store(hold);
}

void TakeQueue::Fail(int error) {
    // Stops any further writes to this take in Handle. Publishing the take number makes Failed()
    // true only while the audio side is still on that take.
    writeFailed_ = true;
    // The notice sink queues the box to the main thread; this thread never waits for it.
    ShowSystemError("WriteFile", error);
    failedTake_.store(writing_, std::memory_order_release);
}

void TakeQueue::Handle(const Header& h, const uint8_t* payload) {
    switch (h.kind) {
        case kBegin: {
            // A Begin with no End before it still finishes and closes the previous file.
            if (fd_ >= 0) {
                file_->Finish(fd_);
                ::close(fd_);
            }
            fd_ = h.fd;
            writing_ = h.take;
            writeFailed_ = false;
            path_.assign(reinterpret_cast<const char*>(payload), h.bytes);
            TakeStart start;
            start.created = (h.extra & kCreatedBit) != 0;
            start.fileBytes = h.value;
            start.dataOffset = h.extra & ~kCreatedBit;
            // A failed start marks the take failed, so its data records are skipped.
            if (const int error = file_->Begin(fd_, start))
                Fail(error);
            break;
        }
        case kData:
            if (fd_ >= 0 && !writeFailed_) {
                if (const int error = file_->Write(fd_, payload, h.bytes))
                    Fail(error);
            }
            break;
        case kGap:
            Log("take %s: %llu bytes in %llu blocks dropped, the disk did not keep up",
                path_.c_str(), static_cast<unsigned long long>(h.value),
                static_cast<unsigned long long>(h.extra));
            break;
        case kEnd:
            if (fd_ >= 0) {
                file_->Finish(fd_);
                // An error from close is reported only when no earlier write has already failed.
                if (::close(fd_) != 0 && !writeFailed_)
                    Fail(errno);
                fd_ = -1;
            }
            break;
        default:
            break;
    }
}

void TakeQueue::Run() {
    uint64_t h = head_.load(std::memory_order_acquire);
    for (;;) {
        // Reading wake_ before tail_ means a Put that lands after the tail_ read changes wake_, so
        // the wait below returns at once instead of sleeping.
        const uint32_t wake = wake_.load(std::memory_order_acquire);
        const uint64_t t = tail_.load(std::memory_order_acquire);
        if (h == t) {
            { std::lock_guard<std::mutex> lock(idleMutex_); }
            idleCv_.notify_all();
            if (stop_.load())
                break;
            wake_.wait(wake, std::memory_order_acquire);
            continue;
        }
        // The test hook stalls here, but stop_ ends the stall so the destructor can drain the
        // ring.
        while (hold_.load() && !stop_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Header hdr;
        CopyOut(h, &hdr, sizeof hdr);
        // Clamped to the size of scratch_. The advance below still uses the full hdr.bytes.
        const size_t payload = std::min<size_t>(hdr.bytes, kMaxRecord + kMaxPath);
        CopyOut(h + sizeof hdr, scratch_.get(), payload);
        h += RecordBytes(hdr.bytes);
        // The audio side may reuse the room while the disk is written.
        head_.store(h, std::memory_order_release);
        Handle(hdr, scratch_.get());
        // done_ moves only after the disk work, so Idle() means written and not merely taken.
        done_.store(h, std::memory_order_release);
    }
    // A take still open when the thread stops is finished and closed here.
    if (fd_ >= 0) {
        file_->Finish(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace tavo::recording
