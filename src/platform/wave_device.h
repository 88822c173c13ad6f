#pragma once
// Capture and playback devices with the buffer-header model of the wave engine: the caller owns
// the buffers, prepares a header, queues it, and gets it back as MM_WIM_DATA / MM_WOM_DONE
// posted to its message loop (lParam = the WaveHeader*), in queue order.
//
// Backends are chosen by device name:
//   "null"             capture gives silence, playback discards
//   "tone:FREQ"        capture: a sine of FREQ Hz at -6 dBFS in every channel
//   "file:PATH.wav"    capture reads 16-bit PCM WAV (once, then silence);
//                      playback writes a 16-bit PCM WAV (sizes fixed up on Close)
//   "fast:" + any of the above
//                      the same device without a clock: every queued buffer completes at once
//   anything else      an ALSA PCM, opened by its number in the enumerated list
// Virtual devices without "fast:" complete one buffer per buffer duration on the monotonic clock.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"

namespace tavo::platform {

// Header flags.
constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

// Result codes, numbered as the engine's message table expects.
constexpr int MMSYSERR_NOERROR = 0;
constexpr int MMSYSERR_ERROR = 1;
constexpr int MMSYSERR_BADDEVICEID = 2;
constexpr int MMSYSERR_NOTENABLED = 3;
constexpr int MMSYSERR_ALLOCATED = 4;
constexpr int MMSYSERR_INVALHANDLE = 5;
constexpr int MMSYSERR_NODRIVER = 6;
constexpr int MMSYSERR_NOMEM = 7;
constexpr int MMSYSERR_NOTSUPPORTED = 8;
constexpr int MMSYSERR_BADERRNUM = 9;
constexpr int MMSYSERR_INVALFLAG = 10;
constexpr int MMSYSERR_INVALPARAM = 11;
constexpr int WAVERR_BADFORMAT = 32;
constexpr int WAVERR_STILLPLAYING = 33;
constexpr int WAVERR_UNPREPARED = 34;
constexpr int WAVERR_SYNC = 35;

// Device number that means "the default device".
constexpr int kWaveMapper = -1;

struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    intptr_t user = 0;
    uint32_t flags = 0;
};

// Always interleaved little-endian PCM; only 16 bits per sample is supported.
struct WaveFormat {
    int channels = 2;
    int sampleRate = 48000;
    int bitsPerSample = 16;

    int BlockAlign() const { return channels * bitsPerSample / 8; }
};

// True when the device can carry this format (1..8 channels, 1 Hz..768 kHz, 16 bits).
bool IsSupportedWaveFormat(const WaveFormat& format);

struct WaveDeviceInfo {
    std::string name;  // what the device is opened by, e.g. "default", "plughw:CARD=PCH,DEV=0"
    std::string description;  // what a person reads; may hold several lines
};

class WaveIn {
  public:
    virtual ~WaveIn() = default;
    // deviceNumber indexes EnumerateCaptureDevices() (kWaveMapper: the default device); virtual
    // devices ignore it. Completed buffers are posted to `loop` as MM_WIM_DATA.
    virtual int Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) = 0;
    virtual int PrepareHeader(WaveHeader* header) = 0;
    // WAVERR_STILLPLAYING while the device still owns the header.
    virtual int UnprepareHeader(WaveHeader* header) = 0;
    // Queues an empty buffer; it is filled once capture is started.
    virtual int AddBuffer(WaveHeader* header) = 0;
    virtual int Start() = 0;
    // Stops capture and returns every queued buffer: the one being filled with what it holds,
    // the others empty. Buffers added afterwards wait for the next Start.
    virtual int Stop() = 0;
    // As Stop. When it returns, every buffer has been handed back (posted, or waiting for room
    // in a full message queue).
    virtual int Reset() = 0;
    // WAVERR_STILLPLAYING while buffers are queued.
    virtual int Close() = 0;
};

class WaveOut {
  public:
    virtual ~WaveOut() = default;
    // deviceNumber indexes EnumeratePlaybackDevices() (kWaveMapper: the default device); virtual
    // devices ignore it. Played buffers are posted to `loop` as MM_WOM_DONE.
    virtual int Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) = 0;
    virtual int PrepareHeader(WaveHeader* header) = 0;
    // WAVERR_STILLPLAYING while the device still owns the header.
    virtual int UnprepareHeader(WaveHeader* header) = 0;
    // Queues a buffer to be played after those queued before it.
    virtual int Write(WaveHeader* header) = 0;
    // Holds playback before the next buffer; queued buffers wait. Restart resumes.
    virtual int Pause() = 0;
    virtual int Restart() = 0;
    // Stops playback and returns every queued buffer as done; also ends a pause.
    // When it returns, every buffer has been handed back (posted, or waiting for room in a full
    // message queue).
    virtual int Reset() = 0;
    // left and right 0..0xFFFF. MMSYSERR_NOTSUPPORTED when the device has no volume control.
    virtual int SetVolume(uint16_t left, uint16_t right) = 0;
    // WAVERR_STILLPLAYING while buffers are queued.
    virtual int Close() = 0;
    // Buffers written that the device has not taken yet (their MM_WOM_DONE may be on its way
    // while the engine counts them as queued; a device ring behind them, as ALSA's, is not
    // counted), -1 when the device can not tell.
    virtual int PendingBuffers() { return -1; }
    // Times the device ran out of buffers while playing: each one is a gap the listener hears,
    // after which everything plays that much later. Counted where the queue running empty is
    // such a gap (the virtual devices with a clock).
    virtual uint32_t DryRuns() const { return 0; }
};

std::unique_ptr<WaveIn> CreateWaveIn(const std::string& deviceName);
std::unique_ptr<WaveOut> CreateWaveOut(const std::string& deviceName);

// True for names of virtual devices (with or without "fast:").
bool IsVirtualWaveDevice(const std::string& deviceName);

// ALSA PCM devices with their descriptions, "default" first. Device numbers index these lists.
std::vector<WaveDeviceInfo> EnumerateCaptureDevices();
std::vector<WaveDeviceInfo> EnumeratePlaybackDevices();

// The number of the device whose name (or, failing that, full description) equals `name`
// exactly; else `configuredNumber`.
int ResolveWaveDevice(const std::string& name, int configuredNumber,
                      const std::vector<WaveDeviceInfo>& devices);
int ResolveWaveDevice(const std::string& name, int configuredNumber, bool capture);

// The text shown when opening a device failed with `code`.
std::string WaveOpenErrorText(bool capture, int code, const std::string& deviceName, int rate);

// ---------------------------------------------------------------------------------------------
// Backend side: the queue and I/O thread every backend shares.

// The device end of one direction, driven from the I/O thread only.
class WaveTransport {
  public:
    virtual ~WaveTransport() = default;
    // Before the first transfer after start, reset or running dry. `bytes` is the length of the
    // buffer about to be transferred. Returns 0 or a negative errno.
    virtual int Begin(uint32_t bytes) = 0;
    // Moves up to `bytes` bytes; returns how many (0: nothing now, call Wait), or a negative
    // errno for a failure the device does not recover from.
    virtual long Transfer(uint8_t* data, uint32_t bytes) = 0;
    // Blocks until Transfer can make progress or wakeFd becomes readable.
    virtual void Wait(int wakeFd) = 0;
    // Stops the device and drops what it holds.
    virtual void Halt() = 0;
    // Called when the queue ran empty (or was held) while transferring.
    virtual void Idle() {}
    // True when the queue running empty while playing means the listener hears a gap: the
    // transport plays each buffer as it takes it. Not so for a device without a clock (it takes
    // every buffer at once) nor for one with a ring of its own that keeps playing (ALSA).
    virtual bool EmptyQueueIsGap() const { return false; }
    // First thing on the I/O thread (e.g. to raise its priority).
    virtual void OnThreadStart() {}
};

// Queue of headers and the I/O thread that moves them through a transport. No allocation per
// buffer: the queue is a fixed ring of header pointers.
class WaveQueue {
  public:
    static constexpr size_t kCapacity = 1024;

    // capture: buffers move only between Start and Stop; playback: while not paused.
    WaveQueue(bool capture, std::unique_ptr<WaveTransport> transport, MessageLoop& loop,
              uint32_t doneMessage);
    ~WaveQueue();  // drops queued and undelivered buffers without posting them
    WaveQueue(const WaveQueue&) = delete;
    WaveQueue& operator=(const WaveQueue&) = delete;

    int Add(WaveHeader* header);
    void SetRunning(bool running);
    // Halts the transport and posts every queued buffer as done; returns after the posting
    // (buffers the loop had no room for are delivered as soon as it has).
    void ReturnAll();
    bool Owns(const WaveHeader* header);
    bool Empty();
    int Pending();
    // Times a running playback queue ran empty after it had begun, where that is a gap.
    uint32_t DryRuns() const { return dryRuns_.load(std::memory_order_relaxed); }
    // Clears WHDR_PREPARED unless the header is queued.
    int Unprepare(WaveHeader* header);

  private:
    void Run();
    void Wake();
    void Complete(WaveHeader* header, uint32_t bytes);  // under mutex_
    // Posts the completed buffers the loop had no room for, oldest first; under mutex_.
    void Deliver();

    const bool capture_;
    std::unique_ptr<WaveTransport> transport_;
    MessageLoop& loop_;
    const uint32_t doneMessage_;
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<WaveHeader*> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint32_t filled_ = 0;  // bytes moved of the header at head_
    bool running_ = false;
    bool quit_ = false;
    uint64_t returnRequests_ = 0;
    uint64_t returnsDone_ = 0;
    // Completed buffers whose post found the loop's queue full (a stalled loop): they are
    // posted later, in order, so the owner never loses one and capture goes on after the stall.
    std::vector<WaveHeader*> undelivered_;
    size_t undeliveredHead_ = 0;
    size_t undeliveredCount_ = 0;
    uint64_t heldSinceMs_ = 0;    // when the current wait for room began
    uint64_t lastHeldLogMs_ = 0;  // the waiting is logged at most every few seconds
    uint64_t heldTotal_ = 0;      // buffers that had to wait, since the last log line
    std::atomic<uint32_t> dryRuns_{0};

    std::thread thread_;
};

// The WaveIn / WaveOut operations on top of a WaveQueue; a backend only opens its transport.
class BasicWaveIn : public WaveIn {
  public:
    ~BasicWaveIn() override;
    int Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) override;
    int PrepareHeader(WaveHeader* header) override;
    int UnprepareHeader(WaveHeader* header) override;
    int AddBuffer(WaveHeader* header) override;
    int Start() override;
    int Stop() override;
    int Reset() override;
    int Close() override;

  protected:
    virtual int OpenTransport(int deviceNumber, const WaveFormat& format,
                              std::unique_ptr<WaveTransport>& transport) = 0;

  private:
    WaveFormat format_;
    std::unique_ptr<WaveQueue> queue_;
};

class BasicWaveOut : public WaveOut {
  public:
    ~BasicWaveOut() override;
    int Open(int deviceNumber, const WaveFormat& format, MessageLoop& loop) override;
    int PrepareHeader(WaveHeader* header) override;
    int UnprepareHeader(WaveHeader* header) override;
    int Write(WaveHeader* header) override;
    int Pause() override;
    int Restart() override;
    int Reset() override;
    int SetVolume(uint16_t left, uint16_t right) override;
    int Close() override;
    int PendingBuffers() override;
    uint32_t DryRuns() const override;

  protected:
    virtual int OpenTransport(int deviceNumber, const WaveFormat& format,
                              std::unique_ptr<WaveTransport>& transport) = 0;
    // Only called while open.
    virtual int SetDeviceVolume(uint16_t left, uint16_t right) { return MMSYSERR_NOTSUPPORTED; }
    bool IsOpen() const { return queue_ != nullptr; }

  private:
    WaveFormat format_;
    std::unique_ptr<WaveQueue> queue_;
};

}  // namespace tavo::platform
