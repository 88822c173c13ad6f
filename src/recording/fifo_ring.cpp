/*
 * Records 16-bit PCM into a preallocated Wave64 ring file without blocking the caller. Write
 * copies bytes into staging chunks of kFifoChunk, and Submit queues each full chunk. A writer
 * thread running WriterLoop writes each one, runs fdatasync, then records the new end in a
 * two-slot state file. A pending_ flag per slot passes a chunk's staging memory, or the cue
 * snapshot in the extra cue slot, from caller to writer and back. Create must precede Write; it
 * continues, moves aside or creates the ring. Close flushes the partial chunk and joins the
 * writer.
 */
#include "recording/fifo_ring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/file_ops.h"
#include "core/log.h"

namespace tavo::recording {
namespace {

// The cue area uses the slot after the last staging chunk, so its pending flag and requests go
// through the same machinery as the data slots.
constexpr int kCueSlot = kFifoSlots;
// A slot is submitted only while its pending flag is clear, and the flag clears only after its
// request is dequeued. Each slot therefore has at most one queued request, so this queue never
// overruns unread entries.
constexpr int kQueueSize = 2 * (kFifoSlots + 1);
// Audio time between regular cues, in seconds.
constexpr uint64_t kCueSeconds = 900;
constexpr int kStateEvery = 4;

// Returns the directory part with its trailing slash, or "./" when the path has none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// WriteFullyAt's result is kept as the error code, and only zero counts as success.
bool PwriteAll(int fd, const uint8_t* p, size_t count, uint64_t offset, int* error) {
    *error = WriteFullyAt(fd, p, count, offset);
    return *error == 0;
}

// Loops over short reads and retries on EINTR. An error or an early end of file returns false.
bool PreadAll(int fd, uint8_t* p, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Returns zero when the file system cannot be queried, so only space freed by an older previous
// ring can then count.
uint64_t FreeBytes(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return 0;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// Describes a layout for log and failure messages. The MiB figure is truncated.
std::string Layout(int rate, int channels, uint64_t dataBytes) {
    char text[96];
    std::snprintf(text, sizeof text, "%d Hz, %d channel%s, %llu MiB", rate, channels,
                  channels == 1 ? "" : "s",
                  static_cast<unsigned long long>(dataBytes / kFifoChunk));
    return text;
}

}  // namespace

FifoRing::FifoRing() = default;

FifoRing::~FifoRing() {
    Close();
}

// Closes both files, marks the ring not started, stores and logs the reason. It always returns
// false so callers can return its result.
bool FifoRing::Fail(const std::string& reason) {
    if (fd_ >= 0)
        ::close(fd_);
    if (stateFd_ >= 0)
        ::close(stateFd_);
    fd_ = stateFd_ = -1;
    outcome_ = FifoOutcome::kNotStarted;
    reason_ = reason;
    LogText("fifo not started: " + reason);
    return false;
}

// An existing ring is the audio of the last run, possibly of an incident: it is kept under
// another name when the file system can hold both. False when it stays where it is.
bool FifoRing::KeepPreviousRing(const std::string& path, uint64_t fileBytes,
                                const std::string& why) {
    // freeSpace_, when set, replaces the statvfs query.
    const std::string folder = FolderOf(path);
    const std::string previous = folder + "fifo-previous.w64";
    uint64_t free = freeSpace_ ? freeSpace_(folder) : FreeBytes(folder);
    // An older previous ring goes first; its space counts as free.
    struct stat old {};
    if (::stat(previous.c_str(), &old) == 0)
        free += static_cast<uint64_t>(old.st_blocks) * 512;
    // The new ring needs its full file size. Without that room, or if rename fails, the old ring
    // stays where it is.
    if (free >= fileBytes && ::rename(path.c_str(), previous.c_str()) == 0) {
        LogText("fifo of the last run (" + why + ") kept as " + previous);
        return true;
    }
    return false;
}

bool FifoRing::OpenToContinue(const std::string& path, std::string* why) {
    const int stateFd = ::open(StatePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    FifoState state;
    // A missing, unreadable or invalid state file leaves a default state. Its rate of 0 means the
    // ring's end is not known.
    if (stateFd >= 0) {
        uint8_t bytes[kFifoStateFileBytes] = {};
        const ssize_t n = ::pread(stateFd, bytes, sizeof bytes, 0);
        ::close(stateFd);
        if (n <= 0 || !ParseFifoState(bytes, static_cast<size_t>(n), &state))
            state = FifoState{};
    }
    if (state.rate == 0) {
        *why = "where it ends is not known";
        return false;
    }
    const uint64_t fileBytes = FifoFileBytes(dataBytes_);
    // A different rate, channel count or data size rules out continuing. why then describes the
    // old layout for Create's message.
    if (state.rate != rate_ || state.channels != channels_ || state.dataBytes != dataBytes_) {
        *why = Layout(state.rate, state.channels, state.dataBytes);
        return false;
    }
    const uint64_t frameBytes = 2 * static_cast<uint64_t>(channels_);
    // The end must lie inside the data on a frame boundary. The cue index may equal 256, meaning
    // every entry is used.
    if (state.writePosition >= dataBytes_ || state.writePosition % frameBytes != 0 ||
        state.highest > dataBytes_ || state.cueIndex < 0 || state.cueIndex > kFifoCues) {
        *why = "its state is damaged";
        return false;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    uint8_t header[kFifoHeaderBytes];
    uint8_t expected[kFifoHeaderBytes];
    BuildFifoHeader(rate_, channels_, dataBytes_, expected);
    // The file must have exactly the expected size and a byte-identical header, with a valid cue
    // area after the data. The cue area read here becomes cueArea_.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != fileBytes ||
        !PreadAll(fd_, header, sizeof header, 0) ||
        std::memcmp(header, expected, sizeof header) != 0 ||
        !PreadAll(fd_, cueArea_.get(), kFifoCueAreaBytes, kFifoHeaderBytes + dataBytes_) ||
        !IsCueArea(cueArea_.get())) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        *why = "its header does not match its state";
        return false;
    }
    // Positions from where the audio ends; the chunk it ends in is read back into the first
    // staging chunk, so that it is written again whole with the new audio after it.
    const uint64_t end = state.writePosition;
    // For example, an end at 3,500,000 bytes gives position_ 3,145,728 (three chunks) and fill_
    // 354,272. Those bytes are read back into staging slot 0, which Create has made current.
    position_ = end - end % kFifoChunk;
    fill_ = end - position_;
    samples_ = position_ / frameBytes;
    highest_ = std::max(state.highest, end);
    lastCue_ = position_;
    submittedEnd_ = end;  // until the chunk it ends in is written again
    if (fill_ > 0 && !PreadAll(fd_, staging_.get(), fill_, kFifoHeaderBytes + position_)) {
        ::close(fd_);
        fd_ = -1;
        *why = "its last chunk cannot be read";
        return false;
    }
    cueIndex_ = state.cueIndex;
    cueCount_ = CueCount(cueArea_.get());
    // Only entries below the area's count are restored. Each takes its time from the state and its
    // byte position from the sample position times the frame size; the rest are cleared.
    for (int k = 0; k < kFifoCues; ++k) {
        cues_[k] = FifoCue{};
        if (k < cueCount_) {
            cues_[k].fileTime = state.cueTimes[k];
            cues_[k].ringPosition = CueSamplePosition(cueArea_.get(), k) * frameBytes;
        }
    }
    // The loaded state becomes the base of the next WriteState, whose sequence then exceeds the
    // one on disk.
    written_ = state;
    return true;
}

bool FifoRing::CreateNew(const std::string& path) {
    // Everything starts at the ring's beginning, with a fresh cue area and a state that describes
    // this layout.
    position_ = samples_ = highest_ = lastCue_ = fill_ = submittedEnd_ = 0;
    cueIndex_ = cueCount_ = 0;
    for (FifoCue& c : cues_) c = FifoCue{};
    BuildCueArea(cueArea_.get());
    written_ = FifoState{};
    written_.rate = rate_;
    written_.channels = channels_;
    written_.dataBytes = dataBytes_;
    // The ring's file is new: a state left of another ring must not describe it.
    stateFd_ = ::open(StatePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stateFd_ < 0)
        return Fail("cannot create " + StatePath(path) + ": " + std::strerror(errno));
    // Two writes with sequences 1 and 2 land in slots 1 and 0, so neither slot keeps an older
    // ring's state.
    WriteState();
    WriteState();
    // Never over an existing file: this start found none, or moved it away.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        Log("fifo %s: open error:%d", path.c_str(), errno);
        return Fail("cannot create " + path + ": " + std::strerror(errno));
    }
    const uint64_t fileBytes = FifoFileBytes(dataBytes_);
    uint8_t header[kFifoHeaderBytes];
    BuildFifoHeader(rate_, channels_, dataBytes_, header);
    int error = 0;
    if (!PwriteAll(fd_, header, sizeof header, 0, &error)) {
        Log("writeFile:%d", error);
        return Fail("cannot write " + path + ": " + std::strerror(error));
    }
    // Blocks reserved up front, so that no write while running extends the file.
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(fileBytes)) != 0) {
        Log("setfilevaliddata error:%d", errno);
        // When fallocate is refused, ftruncate still gives the file its size, though without
        // reserving blocks.
        if (::ftruncate(fd_, static_cast<off_t>(fileBytes)) != 0) {
            Log("fifo %s: ftruncate error:%d", path.c_str(), errno);
            return Fail("cannot size " + path + ": " + std::strerror(errno));
        }
    }
    // The cue area goes after the data, where OpenToContinue later reads and checks it.
    if (!PwriteAll(fd_, header, sizeof header, 0, &error) ||
        !PwriteAll(fd_, cueArea_.get(), kFifoCueAreaBytes, kFifoHeaderBytes + dataBytes_, &error)) {
        Log("writeFile:%d", error);
        return Fail("cannot write " + path + ": " + std::strerror(error));
    }
    if (::fdatasync(fd_) != 0)
        Log("fifo fdatasync:%d", errno);
    return true;
}

bool FifoRing::Create(const std::string& path, int mode, int rate, int channels, int hours,
                      uint64_t dataBytes) {
    // Any running ring is stopped first, so Create can be called again.
    Close();
    outcome_ = FifoOutcome::kOff;
    reason_.clear();
    // Zero hours and zero bytes turn the ring off: its file and its state file are both removed.
    if (hours == 0 && dataBytes == 0) {
        ::unlink(path.c_str());
        ::unlink(StatePath(path).c_str());
        return false;
    }
    // Another mode, a non-positive rate or an unsupported channel count returns with the outcome
    // kOff.
    if (mode != kFifoModeOn || rate <= 0 || (channels != 1 && channels != 2))
        return false;
    rate_ = rate;
    channels_ = channels;
    // An explicit size is rounded down to whole chunks. Anything under one chunk becomes 0, and
    // nothing is created.
    dataBytes_ =
        dataBytes ? dataBytes - dataBytes % kFifoChunk : FifoDataBytes(rate, channels, hours);
    if (dataBytes_ == 0)
        return false;

    Log("cuehdr size=%d", static_cast<int>(kFifoCueHeaderBytes));
    // The buffers are allocated on the first Create and kept for later ones.
    if (!cueArea_) {
        cueArea_.reset(new uint8_t[kFifoCueAreaBytes]);
        cueWriting_.reset(new uint8_t[kFifoCueAreaBytes]);
        stateSlot_.reset(new uint8_t[kFifoStateSlotBytes]);
    }
    if (!staging_) {
        // Touched now, so that the first pass does not fault its pages in on the audio path.
        staging_.reset(new uint8_t[kFifoSlots * kFifoChunk]);
        std::memset(staging_.get(), 0, kFifoSlots * kFifoChunk);
    }
    // All slots start free and filling starts at slot 0, which OpenToContinue relies on when it
    // reads back the last chunk.
    for (auto& p : pending_) p.store(false);
    current_ = 0;

    const uint64_t fileBytes = FifoFileBytes(dataBytes_);
    struct stat st {};
    bool continued = false;
    if (::stat(path.c_str(), &st) == 0) {
        std::string why;
        // If continuing fails, the old file is moved aside. CreateNew's exclusive create then
        // succeeds at the freed path.
        continued = OpenToContinue(path, &why);
        if (!continued && !KeepPreviousRing(path, fileBytes, why))
            return Fail(path + " holds the audio of the last run (" + why +
                        "), and the disk has no room to keep it beside a new ring (" +
                        Layout(rate_, channels_, dataBytes_) +
                        "); move or delete it to record a new one");
    }
    if (continued) {
        stateFd_ = ::open(StatePath(path).c_str(), O_RDWR | O_CLOEXEC);
        if (stateFd_ < 0)
            return Fail("cannot open " + StatePath(path) + ": " + std::strerror(errno));
        // The restart is marked where the last run's audio ends.
        AddCue(position_ + fill_);
        // The writer thread is not running yet, so the cue area is written and synced here
        // directly. written_ takes the new cue index and times before the state is written.
        std::memcpy(cueWriting_.get(), cueArea_.get(), kFifoCueAreaBytes);
        int error = 0;
        if (!PwriteAll(fd_, cueWriting_.get(), kFifoCueAreaBytes, kFifoHeaderBytes + dataBytes_,
                       &error))
            Log("cues writeFile:%d", error);
        else if (::fdatasync(fd_) != 0)
            Log("fifo fdatasync:%d", errno);
        cueDirty_ = false;
        written_.cueIndex = cueIndex_;
        for (int k = 0; k < kFifoCues; ++k) written_.cueTimes[k] = cues_[k].fileTime;
        WriteState();
        outcome_ = FifoOutcome::kContinued;
        Log("fifo %s continued at %llu", path.c_str(),
            static_cast<unsigned long long>(position_ + fill_));
    } else {
        if (!CreateNew(path))
            return false;
        outcome_ = FifoOutcome::kNew;
    }
    {
        // The queue is emptied and stop_ cleared under the lock before the writer starts. open_ is
        // set last, so Write does nothing until the thread exists.
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = tail_ = 0;
        stop_ = false;
    }
    writer_ = std::thread([this] { WriterLoop(); });
    open_.store(true);
    return true;
}

void FifoRing::Reset() {
    // Starts the ring over from its beginning with no cues. The empty cue area is queued only
    // while the ring is open.
    position_ = samples_ = highest_ = lastCue_ = submittedEnd_ = 0;
    fill_ = 0;
    cueIndex_ = cueCount_ = 0;
    for (FifoCue& c : cues_) c = FifoCue{};
    if (cueArea_) {
        BuildCueArea(cueArea_.get());
        if (open_.load())
            FlushCues();
    }
}

void FifoRing::Write(const uint8_t* bytes, size_t count) {
    // Runs on the caller's thread and never waits. While paused_ is set, input is dropped without
    // being counted.
    if (!open_.load(std::memory_order_relaxed) || paused_)
        return;
    while (count > 0) {
        if (pending_[current_].load(std::memory_order_acquire)) {
            // All 16 chunks are on their way to the disk: this audio is lost, the caller
            // never waits.
            if (!dropping_)
                Log("fifo: all %d writes pending, audio dropped", kFifoSlots);
            dropping_ = true;
            dropped_ += count;
            break;
        }
        // The first write after a drop logs dropped_, the total of bytes lost so far.
        if (dropping_) {
            Log("fifo: %llu bytes dropped", static_cast<unsigned long long>(dropped_));
            dropping_ = false;
        }
        // For example, with fill_ at 1,048,000 and 1,000 bytes given, 576 bytes complete the
        // chunk, which is submitted, and the other 424 start the next slot.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kFifoChunk - fill_, count));
        std::memcpy(staging_.get() + static_cast<size_t>(current_) * kFifoChunk + fill_, bytes, n);
        fill_ += n;
        bytes += n;
        count -= n;
        if (fill_ == kFifoChunk)
            ChunkFull();
    }
    // A cue that found the cue slot busy is retried on each Write until the slot is free.
    if (cueDirty_)
        FlushCues();
}

void FifoRing::ChunkFull() {
    // The flag is raised before Submit, so the writer cannot clear it before it is set. The caller
    // leaves this slot alone until the writer releases it.
    pending_[current_].store(true, std::memory_order_relaxed);
    // The chunk's file offset is taken before position_ advances.
    const uint64_t offset = kFifoHeaderBytes + position_;
    position_ += kFifoChunk;
    samples_ += kFifoChunk / (static_cast<uint64_t>(channels_) * 2);
    highest_ = std::max(highest_, position_);
    // At the ring's end this wraps to 0, where the next audio goes.
    submittedEnd_ = position_ % dataBytes_;
    Submit({current_, offset, kFifoChunk, submittedEnd_, highest_});
    // At 48000 Hz stereo the interval is 900 × 48000 × 2 × 2 = 172,800,000 bytes. A cue therefore
    // follows the first full chunk and then roughly every 165 chunks.
    const uint64_t cueBytes =
        kCueSeconds * static_cast<uint64_t>(rate_) * static_cast<uint64_t>(channels_) * 2;
    // After a wrap, position_ is below lastCue_, so only the position_ == kFifoChunk test applies
    // and each pass's first chunk gets a cue.
    if (position_ == kFifoChunk || (position_ >= lastCue_ && position_ - lastCue_ >= cueBytes))
        AddCue(position_);
    if (position_ >= dataBytes_) {
        // A new pass: its first chunk sets cue entry 0 again.
        position_ = 0;
        samples_ = 0;
        cueIndex_ = 0;
        FlushCues();  // the next cue entry is part of what a restart reads
    }
    // Filling moves to the next staging slot, whose pending flag Write checks before using it.
    current_ = (current_ + 1) % kFifoSlots;
    fill_ = 0;
}

void FifoRing::AddCue(uint64_t ringPosition) {
    // lastCue_ moves even when all 256 entries are used and no cue is set, so the interval still
    // counts from here.
    lastCue_ = position_;
    const int k = cueIndex_;
    if (k >= kFifoCues)
        return;
    // testClock_, when non-zero, replaces the system clock.
    int64_t nanos = testClock_;
    if (nanos == 0)
        nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    char label[96];
    CueLabel(nanos / 1000000000, label, sizeof label);
    // The area stores a sample position (bytes divided by the frame size), while cues_ keeps the
    // byte position.
    SetCue(cueArea_.get(), k, ringPosition / (static_cast<uint64_t>(channels_) * 2), label);
    cues_[k].fileTime = FileTimeFromUnixNanos(nanos);
    cues_[k].ringPosition = ringPosition;
    cueCount_ = std::max(cueCount_, k + 1);
    ++cueIndex_;
    // While Create is continuing a ring, open_ is still false, and Create writes the cue area
    // itself.
    if (open_.load(std::memory_order_relaxed))
        FlushCues();
}

void FifoRing::FlushCues() {
    // While the previous cue write is in flight, the change is only marked, and Write or Close
    // flushes it later.
    if (pending_[kCueSlot].load(std::memory_order_acquire)) {
        cueDirty_ = true;
        return;
    }
    cueDirty_ = false;
    // The area, times and index are copied into the writing buffers. The writer reads those copies
    // while the caller keeps changing the live ones.
    std::memcpy(cueWriting_.get(), cueArea_.get(), kFifoCueAreaBytes);
    for (int k = 0; k < kFifoCues; ++k) cueTimesWriting_[k] = cues_[k].fileTime;
    cueIndexWriting_ = cueIndex_;
    pending_[kCueSlot].store(true, std::memory_order_relaxed);
    // The request carries the end of the last submitted chunk, so the state written after it keeps
    // that same end.
    Submit({kCueSlot, kFifoHeaderBytes + dataBytes_, kFifoCueAreaBytes, submittedEnd_,
            std::max(highest_, submittedEnd_)});
}

void FifoRing::Submit(const Request& r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[tail_] = r;
        tail_ = (tail_ + 1) % kQueueSize;
    }
    // The writer is notified after the lock is released, so it does not wake only to block on the
    // lock.
    wake_.notify_one();
}

void FifoRing::WriteState() {
    // Each write advances the sequence and goes to slot sequence % 2, the slot not holding the
    // newest state. A torn write therefore leaves the other slot valid for ParseFifoState.
    // written_ is touched only by Create before the writer starts, then by the writer.
    ++written_.sequence;
    BuildFifoState(written_, stateSlot_.get());
    int error = 0;
    if (!PwriteAll(stateFd_, stateSlot_.get(), kFifoStateSlotBytes,
                   (written_.sequence % 2) * kFifoStateSlotBytes, &error))
        Log("fifo state writeFile:%d", error);
    else if (::fdatasync(stateFd_) != 0)
        Log("fifo state fdatasync:%d", errno);
}

void FifoRing::WriterLoop() {
    // Writes since the state was last written: with a backlog the state follows every few
    // writes rather than each one, so that its own flush does not slow the ring down.
    int sinceState = 0;
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The loop ends only when stopping with an empty queue, so every request Close submits
            // is written first.
            wake_.wait(lock, [this] { return stop_ || head_ != tail_; });
            if (head_ == tail_)
                break;  // stopping, and nothing left to write
            r = queue_[head_];
            head_ = (head_ + 1) % kQueueSize;
        }
        // delayMicros_, when positive, delays each write.
        const int delay = delayMicros_.load(std::memory_order_relaxed);
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        const bool cues = r.slot == kCueSlot;
        const uint8_t* src =
            cues ? cueWriting_.get() : staging_.get() + static_cast<size_t>(r.slot) * kFifoChunk;
        int error = 0;
        // Each write goes to the disk before the state says it is there: a power loss keeps
        // what was written.
        bool ok = PwriteAll(fd_, src, r.bytes, r.offset, &error);
        if (!ok)
            Log(cues ? "cues writeFile:%d" : "writeFile:%d", error);
        else if (::fdatasync(fd_) != 0)
            Log("fifo fdatasync:%d", errno);
        if (cues) {
            // Read before the slot is handed back: the main thread writes them again then.
            std::memcpy(written_.cueTimes, cueTimesWriting_, sizeof written_.cueTimes);
            written_.cueIndex = cueIndexWriting_;
        }
        // The slot is released even after a failed write: that audio is lost, and Write can fill
        // the slot again.
        pending_[r.slot].store(false, std::memory_order_release);
        if (ok) {
            // Only a successful write advances the recorded end and extent.
            written_.writePosition = r.position;
            written_.highest = r.highest;
            ++sinceState;
            bool more = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                more = head_ != tail_;
            }
            // With kStateEvery at 4, a backlog of ten writes rewrites the state after the fourth,
            // the eighth and the tenth, when the queue empties.
            if (!more || sinceState >= kStateEvery) {
                WriteState();
                sinceState = 0;
            }
        }
        // Counts every request handled, whether its write failed or not.
        completed_.fetch_add(1, std::memory_order_release);
    }
}

void FifoRing::Close() {
    if (writer_.joinable()) {
        // A cue set while the previous cue write was in flight still goes to the disk.
        while (cueDirty_ && pending_[kCueSlot].load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cueDirty_)
            FlushCues();
        // The chunk being filled holds the last seconds: it goes to the disk too, and the
        // state says the audio ends after it (the next start continues there).
        if (fill_ > 0 && !pending_[current_].load(std::memory_order_acquire)) {
            const uint64_t end = position_ + fill_;
            pending_[current_].store(true, std::memory_order_relaxed);
            // This happens only when the slot is free. The request's end, position_ + fill_, is
            // where the next start continues.
            Submit({current_, kFifoHeaderBytes + position_, static_cast<size_t>(fill_), end,
                    std::max(highest_, end)});
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        // Joining waits for the writer to drain the queue, including the partial chunk and cue
        // area submitted just above.
        writer_.join();
    }
    // Also reached when no writer ran, as after a failed Create, to close whatever files are open.
    open_.store(false);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (stateFd_ >= 0) {
        ::close(stateFd_);
        stateFd_ = -1;
    }
}

}  // namespace tavo::recording
