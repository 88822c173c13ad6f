/*
 * Runs each open wave device as a WaveQueue: a ring of caller-owned headers, one I/O thread that
 * moves their bytes through a WaveTransport, and a mutex guarding the ring, the flags and the run
 * state. Callers add buffers, set running and request returns under that mutex, then signal an
 * eventfd so the thread wakes from poll or Wait. Finished headers are posted to the MessageLoop
 * with the done message; when the loop refuses a post, they are held and offered again in order.
 * BasicWaveIn and BasicWaveOut apply the prepare, queue, reset and close rules over one queue, and
 * the remaining functions pick a device and word open failures.
 */
#include "platform/wave_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "core/log.h"
#include "platform/messages.h"
#include "platform/wave_alsa.h"
#include "platform/wave_virtual.h"

namespace tavo::platform {
namespace {

// Completed buffers wait for room in the loop's queue; the I/O thread looks again this often.
constexpr int kDeliverRetryMs = 10;
// The waiting is noted in the log at most this often.
constexpr uint64_t kHeldLogIntervalMs = 5000;

// Uses the steady clock, so wall-clock changes do not affect it; the values are only compared as
// differences, and 0 means unset.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// Uses the same bounds that the WAV reader's CheckFormat applies: 16 bits, 1 to 8 channels, 1 to
// 768000 Hz.
bool IsSupportedWaveFormat(const WaveFormat& format) {
    return format.bitsPerSample == 16 && format.channels >= 1 && format.channels <= 8 &&
           format.sampleRate >= 1 && format.sampleRate <= 768000;
}

// ---------------------------------------------------------------------------------------------
// WaveQueue

WaveQueue::WaveQueue(bool capture, std::unique_ptr<WaveTransport> transport, MessageLoop& loop,
                     uint32_t doneMessage)
    : capture_(capture),
      transport_(std::move(transport)),
      loop_(loop),
      doneMessage_(doneMessage),
      ring_(kCapacity, nullptr),
      running_(!capture),
      undelivered_(kCapacity, nullptr) {
    // The eventfd is non-blocking, so the thread's draining read never stalls when the counter is
    // already zero.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        Log("Wave device: eventfd failed, the I/O thread polls instead");
    // The thread is started last, after every member has been initialised; running_ starts true
    // for playback, so output plays as soon as buffers arrive, while capture waits for Start.
    thread_ = std::thread([this] { Run(); });
}

WaveQueue::~WaveQueue() {
    {
        // quit_ is set under the mutex so that the thread sees it on its next pass; join then
        // guarantees the ring is no longer touched.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    Wake();
    thread_.join();
    // Nothing is posted any more: the owner is going away and may free the buffers.
    for (; count_ > 0; --count_, head_ = (head_ + 1) % kCapacity)
        ring_[head_]->flags &= ~WHDR_INQUEUE;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void WaveQueue::Wake() {
    if (wakeFd_ < 0)
        return;
    uint64_t one = 1;
    // Adds to the eventfd counter, which keeps the descriptor readable until the thread reads it
    // back to zero.
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter still wakes the thread
}

int WaveQueue::Add(WaveHeader* header) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The ring holds at most kCapacity headers; a full ring refuses the buffer instead of
        // blocking.
        if (count_ == kCapacity)
            return MMSYSERR_NOMEM;
        // Marks the header as queued and not done, and clears any count left from an earlier
        // capture.
        header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->bytesRecorded = 0;
        // Appends at the tail of the circular ring, which is head plus count, modulo capacity.
        ring_[(head_ + count_) % kCapacity] = header;
        ++count_;
    }
    Wake();
    return MMSYSERR_NOERROR;
}

void WaveQueue::SetRunning(bool running) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = running;
    }
    Wake();
}

// Each call takes a ticket and waits until the thread has finished a return pass at or after it.
// Only the I/O thread advances returnsDone_, so this must be called from another thread.
void WaveQueue::ReturnAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t request = ++returnRequests_;
    Wake();
    returned_.wait(lock, [&] { return returnsDone_ >= request; });
}

bool WaveQueue::Owns(const WaveHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is read under the mutex because the thread clears it in Complete.
    return (header->flags & WHDR_INQUEUE) != 0;
}

bool WaveQueue::Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ == 0;
}

int WaveQueue::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(count_);
}

int WaveQueue::Unprepare(WaveHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A header cannot be unprepared while it is queued.
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Runs on the I/O thread with the mutex held; the header passed in is always the head of the ring.
void WaveQueue::Complete(WaveHeader* header, uint32_t bytes) {
    if (capture_)
        header->bytesRecorded = bytes;
    header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    head_ = (head_ + 1) % kCapacity;
    --count_;
    // The next header starts from its first byte.
    filled_ = 0;
    // Behind the buffers that still wait for room: the owner gets them in queue order.
    if (undeliveredCount_ == 0 && loop_.Post(doneMessage_, 0, reinterpret_cast<intptr_t>(header)))
        return;
    if (undeliveredCount_ == kCapacity) {
        // Every header is either queued or waiting, so this needs a header added twice.
        Log("Wave device: a completed buffer was not delivered");
        return;
    }
    undelivered_[(undeliveredHead_ + undeliveredCount_) % kCapacity] = header;
    ++undeliveredCount_;
    ++heldTotal_;
    // heldSinceMs_ marks the start of the current held stretch, and the warning is logged at most
    // once every 5 s.
    const uint64_t now = NowMs();
    if (heldSinceMs_ == 0)
        heldSinceMs_ = now;
    if (lastHeldLogMs_ == 0 || now - lastHeldLogMs_ >= kHeldLogIntervalMs) {
        lastHeldLogMs_ = now;
        Log("Wave device: message queue full, %d completed buffers wait for delivery",
            static_cast<int>(undeliveredCount_));
    }
}

// Posts held headers oldest first and stops at the first refusal, keeping the rest for a later
// pass.
void WaveQueue::Deliver() {
    if (undeliveredCount_ == 0)
        return;
    while (undeliveredCount_ > 0) {
        WaveHeader* header = undelivered_[undeliveredHead_];
        if (!loop_.Post(doneMessage_, 0, reinterpret_cast<intptr_t>(header)))
            return;
        undeliveredHead_ = (undeliveredHead_ + 1) % kCapacity;
        --undeliveredCount_;
    }
    // The summary shares the 5 s limit with the warning: if the warning was logged at 1000 ms and
    // everything goes out at 3000 ms, no summary is logged.
    const uint64_t now = NowMs();
    if (now - lastHeldLogMs_ >= kHeldLogIntervalMs) {
        lastHeldLogMs_ = now;
        Log("Wave device: %d buffers delivered late, the message queue was full for %d ms",
            static_cast<int>(heldTotal_), static_cast<int>(now - heldSinceMs_));
    }
    heldTotal_ = 0;
    heldSinceMs_ = 0;
}

// Each pass handles quitting first, then held deliveries, then return requests, then idling, and
// finally one transfer. The mutex is released only around poll, Transfer and Wait, so callers
// never wait on device I/O.
void WaveQueue::Run() {
    transport_->OnThreadStart();
    bool active = false;  // the transport has begun and not been halted or idled since
    bool failed = false;  // the transport gave up; buffers wait for a reset
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (quit_)
            break;
        Deliver();
        // A return request halts the device and completes every queued header. The first header
        // gets the bytes already filled and the others get 0, because Complete resets filled_:
        // capture stopped at 3000 of 4096 bytes returns 3000. failed is also cleared, so later
        // buffers try Begin again.
        if (returnsDone_ != returnRequests_) {
            transport_->Halt();
            active = false;
            failed = false;
            while (count_ > 0) Complete(ring_[head_], filled_);
            returnsDone_ = returnRequests_;
            returned_.notify_all();
            continue;
        }
        // No header is worked on while the queue is paused, empty or failed.
        WaveHeader* header = (running_ && count_ > 0 && !failed) ? ring_[head_] : nullptr;
        if (!header) {
            if (active) {
                // Playback that runs out of buffers while active is counted as a dry run if the
                // transport treats that as a gap; the count is a relaxed atomic because it is only
                // read as a counter.
                if (!capture_ && running_ && count_ == 0 && transport_->EmptyQueueIsGap())
                    dryRuns_.fetch_add(1, std::memory_order_relaxed);
                transport_->Idle();
                active = false;
            }
            // Without a wake-up descriptor (eventfd failed) fall back to looking every 10 ms;
            // buffers waiting for room in the loop's queue are offered again as often.
            const int timeout = wakeFd_ >= 0 && undeliveredCount_ == 0 ? -1 : kDeliverRetryMs;
            lock.unlock();
            pollfd pfd{wakeFd_, POLLIN, 0};
            ::poll(&pfd, 1, timeout);
            // Drains the wake counter so the next poll blocks again.
            uint64_t drained;
            ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
            (void)n;
            lock.lock();
            continue;
        }
        // filled_ carries over from earlier passes, so a partly moved buffer resumes where it
        // stopped.
        const uint32_t offset = filled_;
        if (!active) {
            // Begin receives the remaining length, which ALSA turns into its period.
            int err = transport_->Begin(header->bufferLength - offset);
            if (err < 0) {
                Log("Wave device: start failed, error %d", err);
                // After a failure the buffers stay queued until a return request clears failed.
                failed = true;
                continue;
            }
            active = true;
        }
        lock.unlock();
        // The transfer runs without the mutex; the header cannot be freed meanwhile, because
        // Unprepare refuses it while it is queued.
        long moved = transport_->Transfer(header->data + offset, header->bufferLength - offset);
        // When nothing moved, the thread blocks until the device is ready or a caller signals the
        // wake descriptor.
        if (moved == 0) {
            transport_->Wait(wakeFd_);
            uint64_t drained;
            ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
            (void)n;
        }
        lock.lock();
        if (moved < 0) {
            Log("Wave device: transfer failed, error %ld", moved);
            failed = true;
            continue;
        }
        filled_ += static_cast<uint32_t>(moved);
        // The header is finished only when its whole length has moved, which may take several
        // transfers.
        if (filled_ >= header->bufferLength)
            Complete(header, header->bufferLength);
    }
}

// ---------------------------------------------------------------------------------------------
// Checks and the shared WaveIn / WaveOut operations

namespace {

int Prepare(WaveHeader* header) {
    // A header needs a data pointer and a non-zero length to be prepared.
    if (!header || !header->data || header->bufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int CheckQueueable(const WaveHeader* header, const WaveFormat& format) {
    if (!header)
        return MMSYSERR_INVALPARAM;
    if (!(header->flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // The buffer must hold whole frames: with a block align of 4, a 4098-byte buffer is refused.
    if (header->bufferLength % static_cast<uint32_t>(format.BlockAlign()) != 0)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

int OpenQueue(bool capture, int deviceNumber, const WaveFormat& format, MessageLoop& loop,
              std::unique_ptr<WaveQueue>& queue,
              const std::function<int(int, const WaveFormat&, std::unique_ptr<WaveTransport>&)>&
                  openTransport) {
    // A device that is already open refuses a second Open. The format is checked before any device
    // is opened, and the done message follows the direction.
    if (queue)
        return MMSYSERR_ALLOCATED;
    if (!IsSupportedWaveFormat(format))
        return WAVERR_BADFORMAT;
    std::unique_ptr<WaveTransport> transport;
    int rc = openTransport(deviceNumber, format, transport);
    if (rc != MMSYSERR_NOERROR)
        return rc;
    queue = std::make_unique<WaveQueue>(capture, std::move(transport), loop,
                                        capture ? MM_WIM_DATA : MM_WOM_DONE);
    return MMSYSERR_NOERROR;
}

int CloseQueue(std::unique_ptr<WaveQueue>& queue) {
    if (!queue)
        return MMSYSERR_INVALHANDLE;
    // Close refuses while buffers are still queued, so the owner has to reset first; reset() joins
    // the I/O thread.
    if (!queue->Empty())
        return WAVERR_STILLPLAYING;
    queue.reset();
    return MMSYSERR_NOERROR;
}

}  // namespace

BasicWaveIn::~BasicWaveIn() = default;

int BasicWaveIn::Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) {
    int rc = OpenQueue(true, deviceNumber, format, loop, queue_,
                       [this](int n, const WaveFormat& f, std::unique_ptr<WaveTransport>& t) {
                           return OpenTransport(n, f, t);
                       });
    // The format is kept only after a successful open, because CheckQueueable measures buffers
    // against it.
    if (rc == MMSYSERR_NOERROR)
        format_ = format;
    return rc;
}

int BasicWaveIn::PrepareHeader(WaveHeader* header) {
    return queue_ ? Prepare(header) : MMSYSERR_INVALHANDLE;
}

int BasicWaveIn::UnprepareHeader(WaveHeader* header) {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    return header ? queue_->Unprepare(header) : MMSYSERR_INVALPARAM;
}

int BasicWaveIn::AddBuffer(WaveHeader* header) {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    int rc = CheckQueueable(header, format_);
    return rc != MMSYSERR_NOERROR ? rc : queue_->Add(header);
}

int BasicWaveIn::Start() {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    queue_->SetRunning(true);
    return MMSYSERR_NOERROR;
}

int BasicWaveIn::Stop() {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    queue_->SetRunning(false);
    // Stopping also returns every queued buffer, and a partly filled capture buffer reports the
    // bytes it holds.
    queue_->ReturnAll();
    return MMSYSERR_NOERROR;
}

int BasicWaveIn::Reset() {
    return Stop();
}

int BasicWaveIn::Close() {
    return CloseQueue(queue_);
}

BasicWaveOut::~BasicWaveOut() = default;

int BasicWaveOut::Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) {
    int rc = OpenQueue(false, deviceNumber, format, loop, queue_,
                       [this](int n, const WaveFormat& f, std::unique_ptr<WaveTransport>& t) {
                           return OpenTransport(n, f, t);
                       });
    if (rc == MMSYSERR_NOERROR)
        format_ = format;
    return rc;
}

int BasicWaveOut::PrepareHeader(WaveHeader* header) {
    return queue_ ? Prepare(header) : MMSYSERR_INVALHANDLE;
}

int BasicWaveOut::UnprepareHeader(WaveHeader* header) {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    return header ? queue_->Unprepare(header) : MMSYSERR_INVALPARAM;
}

int BasicWaveOut::Write(WaveHeader* header) {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    int rc = CheckQueueable(header, format_);
    return rc != MMSYSERR_NOERROR ? rc : queue_->Add(header);
}

int BasicWaveOut::Pause() {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    // Pausing only stops the thread from taking new work; its next pass finds no header and idles
    // the transport.
    queue_->SetRunning(false);
    return MMSYSERR_NOERROR;
}

int BasicWaveOut::Restart() {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    queue_->SetRunning(true);
    return MMSYSERR_NOERROR;
}

int BasicWaveOut::Reset() {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    // Returns every buffer, then leaves output running, so a paused output plays again after a
    // reset.
    queue_->ReturnAll();
    queue_->SetRunning(true);
    return MMSYSERR_NOERROR;
}

int BasicWaveOut::SetVolume(uint16_t left, uint16_t right) {
    if (!queue_)
        return MMSYSERR_INVALHANDLE;
    return SetDeviceVolume(left, right);
}

int BasicWaveOut::PendingBuffers() {
    // Returns -1 when no device is open.
    return queue_ ? queue_->Pending() : -1;
}

uint32_t BasicWaveOut::DryRuns() const {
    return queue_ ? queue_->DryRuns() : 0;
}

int BasicWaveOut::Close() {
    return CloseQueue(queue_);
}

// ---------------------------------------------------------------------------------------------
// Device choice

bool IsVirtualWaveDevice(const std::string& deviceName) {
    VirtualDeviceSpec spec;
    return ParseVirtualDeviceName(deviceName, &spec);
}

std::unique_ptr<WaveIn> CreateWaveIn(const std::string& deviceName) {
    VirtualDeviceSpec spec;
    // Names that parse as virtual devices go to the virtual backend, and every other name goes to
    // ALSA, which picks its device by number at Open.
    if (ParseVirtualDeviceName(deviceName, &spec))
        return CreateVirtualWaveIn(spec);
    return CreateAlsaWaveIn();
}

std::unique_ptr<WaveOut> CreateWaveOut(const std::string& deviceName) {
    VirtualDeviceSpec spec;
    if (ParseVirtualDeviceName(deviceName, &spec))
        return CreateVirtualWaveOut(spec);
    return CreateAlsaWaveOut();
}

std::vector<WaveDeviceInfo> EnumerateCaptureDevices() {
    return EnumerateAlsaDevices(true);
}

std::vector<WaveDeviceInfo> EnumeratePlaybackDevices() {
    return EnumerateAlsaDevices(false);
}

// An exact name match wins over a description match; an empty or unknown name keeps the configured
// number. For example, a name equal only to entry 2's description resolves to 2.
int ResolveWaveDevice(const std::string& name, int configuredNumber,
                      const std::vector<WaveDeviceInfo>& devices) {
    if (name.empty())
        return configuredNumber;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return static_cast<int>(i);
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].description == name)
            return static_cast<int>(i);
    return configuredNumber;
}

int ResolveWaveDevice(const std::string& name, int configuredNumber, bool capture) {
    // Virtual names skip the device enumeration altogether.
    if (name.empty() || IsVirtualWaveDevice(name))
        return configuredNumber;
    return ResolveWaveDevice(name, configuredNumber,
                             capture ? EnumerateCaptureDevices() : EnumeratePlaybackDevices());
}

// ---------------------------------------------------------------------------------------------
// Open failure texts

namespace {

// Replaces each "%s" with the name and copies every other character as it is, so a '%' inside the
// name is never read as a format.
std::string WithName(const char* fmt, const std::string& name) {
    std::string text;
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += name;
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

std::string FormatText(const std::string& name, int rate, bool output) {
    std::string text = WithName(output ? "Audio output:\n%s\nFormat can not be set.\n"
                                       : "Audio input:\n%s\nFormat can not be set.\n",
                                name);
    char tail[64];
    // At 44100 Hz the tail reads "Possibly sample-rate:44100, can not be set.", which fits in 64
    // bytes.
    std::snprintf(tail, sizeof tail, "Possibly sample-rate:%d, can not be set.", rate);
    return text + tail;
}

}  // namespace

std::string WaveOpenErrorText(bool capture, int code, const std::string& deviceName, int rate) {
    // Input has only four texts; output gives a separate text for each listed result code.
    if (capture) {
        switch (code) {
            case MMSYSERR_BADDEVICEID:
                return "Audio input not present.";
            case MMSYSERR_ALLOCATED:
                return WithName("Audio input:\n%s\nIs already being used.", deviceName);
            case WAVERR_BADFORMAT:
                return FormatText(deviceName, rate, false);
            default:
                return WithName("Audio input:\n%s\nCan not be used.\nUnknown reason.", deviceName);
        }
    }
    const char* fmt = nullptr;
    switch (code) {
        case MMSYSERR_BADDEVICEID:
            return "Audio output not present.";
        case WAVERR_BADFORMAT:
            return FormatText(deviceName, rate, true);
        case MMSYSERR_NOTENABLED:
            fmt = "Audio output:\n%s\ndriver failed enable";
            break;
        case MMSYSERR_ALLOCATED:
            fmt = "Audio output:\n%s\nIs already being used.";
            break;
        case MMSYSERR_INVALHANDLE:
            fmt = "Audio output:\n%s\ndevice handle is invalid";
            break;
        case MMSYSERR_NODRIVER:
            fmt = "Audio output:\n%s\no device driver present";
            break;
        case MMSYSERR_NOMEM:
            fmt = "Audio output:\n%s\nmemory allocation error";
            break;
        case MMSYSERR_NOTSUPPORTED:
            fmt = "Audio output:\n%s\nfunction isn't supported";
            break;
        case MMSYSERR_BADERRNUM:
            fmt = "Audio output:\n%s\nerror value out of range";
            break;
        case MMSYSERR_INVALFLAG:
            fmt = "Audio output:\n%s\ninvalid flag passed";
            break;
        case MMSYSERR_INVALPARAM:
            fmt = "Audio output:\n%s\ninvalid parameter passed";
            break;
        case WAVERR_STILLPLAYING:
            fmt = "Audio output:\n%s\nOutput is already playing.\n";
            break;
        case WAVERR_SYNC:
            fmt = "Audio output:\n%s\nDevice is synchronous.\n";
            break;
        default:
            fmt = "Audio output:\n%s\nCan not be used.\nUnspecified error returned.";
            break;
    }
    return WithName(fmt, deviceName);
}

}  // namespace tavo::platform
