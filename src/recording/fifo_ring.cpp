#include "recording/fifo_ring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/log.h"

namespace tavo::recording {
namespace {

constexpr int kCueSlot = kFifoSlots;
constexpr int kQueueSize = 2 * (kFifoSlots + 1);
constexpr uint64_t kCueSeconds = 900;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool PwriteAll(int fd, const uint8_t* p, size_t count, uint64_t offset, int* error) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// An existing ring is the audio of the last run, possibly of an incident: it is kept under
// another name when the file system can hold both.
void KeepPreviousRing(const std::string& path, uint64_t newFileBytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    const std::string previous = FolderOf(path) + "fifo-previous.w64";
    struct statvfs vfs {};
    uint64_t free = 0;
    if (::statvfs(FolderOf(path).c_str(), &vfs) == 0)
        free = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    // An older previous ring goes first; its space counts as free.
    struct stat old {};
    if (::stat(previous.c_str(), &old) == 0)
        free += static_cast<uint64_t>(old.st_blocks) * 512;
    if (free >= newFileBytes && ::rename(path.c_str(), previous.c_str()) == 0) {
        Log("fifo of the last run kept as %s", previous.c_str());
        return;
    }
    Log("no room to keep the fifo of the last run; %s is re-created", path.c_str());
}

}  // namespace

FifoRing::FifoRing() = default;

FifoRing::~FifoRing() {
    Close();
}

bool FifoRing::Create(const std::string& path, int mode, int rate, int channels, int hours,
                      uint64_t dataBytes) {
    Close();
    if (hours == 0 && dataBytes == 0) {
        ::unlink(path.c_str());
        return false;
    }
    if (mode != kFifoModeOn || rate <= 0 || (channels != 1 && channels != 2))
        return false;
    rate_ = rate;
    channels_ = channels;
    dataBytes_ =
        dataBytes ? dataBytes - dataBytes % kFifoChunk : FifoDataBytes(rate, channels, hours);
    if (dataBytes_ == 0)
        return false;

    Log("cuehdr size=%d", static_cast<int>(kFifoCueHeaderBytes));
    if (!cueArea_) {
        cueArea_.reset(new uint8_t[kFifoCueAreaBytes]);
        cueWriting_.reset(new uint8_t[kFifoCueAreaBytes]);
    }
    BuildCueArea(cueArea_.get());

    const uint64_t fileBytes = FifoFileBytes(dataBytes_);
    KeepPreviousRing(path, fileBytes);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        Log("fifo %s: open error:%d", path.c_str(), errno);
        return false;
    }
    uint8_t header[kFifoHeaderBytes];
    BuildFifoHeader(rate, channels, dataBytes_, header);
    int error = 0;
    if (!PwriteAll(fd_, header, sizeof header, 0, &error)) {
        Log("writeFile:%d", error);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Blocks reserved up front, so that no write while running extends the file.
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(fileBytes)) != 0) {
        Log("setfilevaliddata error:%d", errno);
        if (::ftruncate(fd_, static_cast<off_t>(fileBytes)) != 0) {
            Log("fifo %s: ftruncate error:%d", path.c_str(), errno);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
    }
    if (!PwriteAll(fd_, header, sizeof header, 0, &error) ||
        !PwriteAll(fd_, cueArea_.get(), kFifoCueAreaBytes, kFifoHeaderBytes + dataBytes_, &error)) {
        Log("writeFile:%d", error);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (!staging_) {
        // Touched now, so that the first pass does not fault its pages in on the audio path.
        staging_.reset(new uint8_t[kFifoSlots * kFifoChunk]);
        std::memset(staging_.get(), 0, kFifoSlots * kFifoChunk);
    }
    for (auto& p : pending_) p.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = tail_ = 0;
        stop_ = false;
    }
    current_ = 0;
    Reset();
    writer_ = std::thread([this] { WriterLoop(); });
    open_.store(true);
    return true;
}

void FifoRing::Reset() {
    position_ = samples_ = highest_ = lastCue_ = 0;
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
        if (dropping_) {
            Log("fifo: %llu bytes dropped", static_cast<unsigned long long>(dropped_));
            dropping_ = false;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kFifoChunk - fill_, count));
        std::memcpy(staging_.get() + static_cast<size_t>(current_) * kFifoChunk + fill_, bytes, n);
        fill_ += n;
        bytes += n;
        count -= n;
        if (fill_ == kFifoChunk)
            ChunkFull();
    }
    if (cueDirty_)
        FlushCues();
}

void FifoRing::ChunkFull() {
    pending_[current_].store(true, std::memory_order_relaxed);
    Submit({current_, kFifoHeaderBytes + position_, kFifoChunk});
    position_ += kFifoChunk;
    samples_ += kFifoChunk / (static_cast<uint64_t>(channels_) * 2);
    highest_ = std::max(highest_, position_);
    const bool first = position_ == kFifoChunk;
    if (first)
        cueIndex_ = 0;
    const uint64_t cueBytes =
        kCueSeconds * static_cast<uint64_t>(rate_) * static_cast<uint64_t>(channels_) * 2;
    if (first || (position_ >= lastCue_ && position_ - lastCue_ >= cueBytes))
        AddCue();
    if (position_ >= dataBytes_) {
        position_ = 0;
        samples_ = 0;
    }
    current_ = (current_ + 1) % kFifoSlots;
    fill_ = 0;
}

void FifoRing::AddCue() {
    lastCue_ = position_;
    const int k = cueIndex_;
    if (k >= kFifoCues)
        return;
    int64_t nanos = testClock_;
    if (nanos == 0)
        nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    char label[96];
    CueLabel(nanos / 1000000000, label, sizeof label);
    SetCue(cueArea_.get(), k, samples_, label);
    cues_[k].fileTime = FileTimeFromUnixNanos(nanos);
    cues_[k].ringPosition = position_;
    cueCount_ = std::max(cueCount_, k + 1);
    ++cueIndex_;
    FlushCues();
}

void FifoRing::FlushCues() {
    if (pending_[kCueSlot].load(std::memory_order_acquire)) {
        cueDirty_ = true;
        return;
    }
    cueDirty_ = false;
    std::memcpy(cueWriting_.get(), cueArea_.get(), kFifoCueAreaBytes);
    pending_[kCueSlot].store(true, std::memory_order_relaxed);
    Submit({kCueSlot, kFifoHeaderBytes + dataBytes_, kFifoCueAreaBytes});
}

void FifoRing::Submit(const Request& r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[tail_] = r;
        tail_ = (tail_ + 1) % kQueueSize;
    }
    wake_.notify_one();
}

void FifoRing::WriterLoop() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || head_ != tail_; });
            if (head_ == tail_)
                break;  // stopping, and nothing left to write
            r = queue_[head_];
            head_ = (head_ + 1) % kQueueSize;
        }
        const int delay = delayMicros_.load(std::memory_order_relaxed);
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        const uint8_t* src = r.slot == kCueSlot
                                 ? cueWriting_.get()
                                 : staging_.get() + static_cast<size_t>(r.slot) * kFifoChunk;
        int error = 0;
        if (!PwriteAll(fd_, src, r.bytes, r.offset, &error))
            Log(r.slot == kCueSlot ? "cues writeFile:%d" : "writeFile:%d", error);
        pending_[r.slot].store(false, std::memory_order_release);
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
    open_.store(false);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace tavo::recording
