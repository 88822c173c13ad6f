#pragma once
// The driver host on a JACK server. The server is the "driver": its process callback is the
// buffer switch, and our input and output ports for one channel pair are the driver buffers.
// The callback moves samples between the ports and the engine's records; completed records go
// through two single-producer single-consumer queues to a worker thread that hands them to the
// engine (WimDataMsg / WomDoneMsg), so the engine sees the same flow as with the wave devices.
// The queues hold every record the engine can hand in: a worker held up by a loaded machine
// delays records, it never makes the callback drop a period of input.
// When the server goes away the worker closes the client and opens it again every second until
// the server is back, with the same ports and connections; the records the host holds wait.
#include <jack/jack.h>
#include <semaphore.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/driver_host.h"
#include "audio/engine_interfaces.h"
#include "platform/message_loop.h"
#include "platform/wave_device.h"

namespace tavo::audio {

// Engine samples (full scale 2^31) and the server's float samples (full scale 1.0).
// Saturating; NaN gives 0.
int32_t SampleFromFloat(float value);
inline float FloatFromSample(int32_t sample) {
    return static_cast<float>(sample) * (1.0f / 2147483648.0f);
}

// Server names whose sockets lie in `dir`: "jack_<name>_<uid>_0" for this user, or
// "jack_<name>_0" for servers shared between users. Sorted, without duplicates.
std::vector<std::string> JackServerNamesIn(const std::string& dir, uid_t uid);

// Fixed ring of record pointers. One thread pushes, one thread pops; either side may move to
// another thread only across a synchronising hand-over (the host's pause handshake).
template <size_t N>
class RecordRing {
    static_assert((N & (N - 1)) == 0, "power of two");

  public:
    bool Push(platform::WaveHeader* header) {
        size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N)
            return false;
        slots_[w & (N - 1)] = header;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    // The record Pop would take, left in the ring (consumer side).
    platform::WaveHeader* Peek() const {
        size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return nullptr;
        return slots_[r & (N - 1)];
    }
    platform::WaveHeader* Pop() {
        size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return nullptr;
        platform::WaveHeader* h = slots_[r & (N - 1)];
        read_.store(r + 1, std::memory_order_release);
        return h;
    }
    size_t Count() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    // Positions modulo N, for the log.
    int WriteIndex() const { return static_cast<int>(write_.load(std::memory_order_relaxed) % N); }
    int ReadIndex() const { return static_cast<int>(read_.load(std::memory_order_relaxed) % N); }
    // Only while neither side runs.
    void Clear() { read_.store(write_.load(std::memory_order_relaxed), std::memory_order_release); }

  private:
    std::array<platform::WaveHeader*, N> slots_{};
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
};

// Follows the start of every cycle the server runs us for. On a loaded machine the server
// leaves a late client out of a cycle; the frames of such cycles are to be made up so that the
// streams stay on the server's clock. A late cycle reads the next cycle's start, and the
// catch-up cycle after it the same start again: a difference counts only once a cycle in step
// confirms it.
class ServerCycleClock {
  public:
    // start: the server's frame time at the start of this cycle. Returns the frames of cycles
    // we were left out of (negative: cycles run twice), at most `limit` either way.
    int64_t Track(jack_nframes_t start, jack_nframes_t frames, int64_t limit);
    // The next cycle starts counting afresh (after a held transfer).
    void Reset() { running_ = false; }

  private:
    jack_nframes_t next_ = 0;
    bool running_ = false;
    int64_t unconfirmed_ = 0;
};

class JackHost final : public DriverHost {
  public:
    // Pending records the engine has handed in; both playout pools fit at once.
    static constexpr size_t kPendingSlots = 256;
    static constexpr size_t kQueueSlots = kPendingSlots;
    // Playback records are always stereo frames (the output is stereo with a driver host); a
    // server with one output channel plays the left samples.
    static constexpr int kPlaybackRecordChannels = 2;
    // ASIOSTFloat32LSB: what the "input-format" of a channel reports for JACK's float ports.
    static constexpr int kFloat32SampleType = 19;
    static constexpr const char* kClientName = "TavoStudio";
    static constexpr const char* kDefaultServer = "default";
    // How often a client whose server went away tries to join it again.
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

    // `loop` receives MM_WIM_DATA when capture runs on the main loop (SetCaptureOnLoop) and is
    // pumped while Pause waits; Pause must then be called on the loop's thread.
    explicit JackHost(platform::MessageLoop* loop = nullptr);
    ~JackHost() override;
    JackHost(const JackHost&) = delete;
    JackHost& operator=(const JackHost&) = delete;

    // The servers to choose from: "default" first, then $JACK_DEFAULT_SERVER, `configuredName`
    // and every server with a socket of this user. The description says whether it runs.
    static std::vector<DriverInfo> EnumerateDrivers(const std::string& configuredName = {});
    // Physical capture and playback port names of a running server (the driver's channel
    // names). 0 on success, 1 when the server can not be reached.
    static int DriverChannels(const std::string& driverName, std::vector<std::string>& inputs,
                              std::vector<std::string>& outputs);

    // The period of a running server in frames, 0 when it can not be reached.
    static int ServerPeriod(const std::string& driverName);

    // driverName is the server name ("" or "default": the default server). The server's rate
    // is kept when it differs from sampleRate; SampleRate() tells which one runs.
    int Start(const std::string& driverName, int inputPair, int outputPair, int sampleRate,
              int frameLength, DriverHostClient& client) override;
    // Safe from the worker thread (inside a handler): the thread then ends after the handler.
    void Stop() override;
    // Capture records are full at header->bufferLength bytes (whole frames of InputChannels()
    // 32-bit samples). While the transfer is held, adding a record the host already holds
    // queues it again, empty, behind the others (a capture flush hands every record in anew).
    void AddCaptureRecord(platform::WaveHeader* header) override;
    void AddPlaybackRecord(platform::WaveHeader* header) override;
    // Holds the transfer: returns once neither the process callback nor the worker is inside
    // a transfer; while held the ports carry silence and no record moves.
    void Pause() override;
    void Restart() override;
    // Keeps the worker out of the engine's handlers while another thread changes what they
    // use (the take, the file player, the recorder's and the encoder's switches): returns once
    // no handler runs. The process callback goes on filling and playing the records the host
    // holds, so a short hold costs no audio. Holds nest; on the worker itself they do nothing
    // (it is the only thread that runs the handlers).
    void HoldHandlers();
    void ReleaseHandlers();
    int BufferSize() const override { return bufferSize_.load(std::memory_order_relaxed); }
    bool OnWorkerThread() const override;
    void SetDirectPlayout(DirectPlayout* playout) override {
        direct_.store(playout, std::memory_order_release);
    }
    // With a direct playout a wake-up from the network is taken at once, not at the next tick.
    void WakePlayout() override;

    // SIP-type protocols: completed capture records are posted to the loop as MM_WIM_DATA
    // (lParam = the header) instead of calling WimDataMsg on the worker thread.
    void SetCaptureOnLoop(bool on) { captureOnLoop_.store(on, std::memory_order_relaxed); }

    bool Started() const { return started_.load(std::memory_order_acquire); }
    int SampleRate() const { return sampleRate_; }
    int FrameLength() const { return frameLength_; }
    // Ports of the pair in use (1 or 2 each).
    int InputChannels() const { return inChannels_; }
    int OutputChannels() const { return outChannels_; }
    int InputLatency() const { return inputLatency_; }
    int OutputLatency() const { return outputLatency_; }
    // Full names of our ports ("TavoStudio:in_1"), empty when not registered.
    std::string InputPortName(int index) const;
    std::string OutputPortName(int index) const;
    // Input frames lost because no capture record (or no queue slot) was free.
    uint64_t LostCaptureFrames() const { return lostFrames_.load(std::memory_order_relaxed); }
    // Times the client joined its server again after the server went away.
    int Reconnections() const { return reconnections_.load(std::memory_order_relaxed); }

  private:
    static int ProcessThunk(jack_nframes_t frames, void* arg);
    static int BufferSizeThunk(jack_nframes_t frames, void* arg);
    static void ShutdownThunk(void* arg);

    // The buffer switch.
    void Process(jack_nframes_t frames);
    void ProcessOutput(jack_nframes_t frames);
    void ProcessInput(jack_nframes_t frames);
    void ProcessDirectOutput(DirectPlayout& direct, float* const* out, jack_nframes_t frames);
    uint32_t SilenceRepeatedCycle(float* const* out, jack_nframes_t frames);
    std::array<float*, 2> ChannelsFrom(float* const* out, uint32_t offset) const;
    // Moves count frames out of the playback records into out (null: drops them); returns the
    // frames moved.
    uint32_t PlayFrames(float* const* out, uint32_t count);
    // Moves count frames into the capture records (in null: silence).
    void CaptureFrames(const float* const* in, uint32_t count);
    void WorkerMain();
    void StopWorker();
    void CloseClient(bool unregister);
    void DropClient();
    // Registers the ports of the pair in use on jack_; false when one could not be registered.
    bool RegisterPorts();
    // Our ports to the pair's physical ports, as at the start.
    void ConnectPhysicalPorts(const std::vector<std::string>& physicalIn,
                              const std::vector<std::string>& physicalOut);
    // Worker: after the server went away, the client is opened again at intervals.
    void KeepClientOnServer();
    bool Reopen();
    bool HoldsCaptureRecord(const platform::WaveHeader* header);
    void RequeueHeldCaptureRecord(platform::WaveHeader* header);
    void ReportTransferFaults();
    // Posts a capture record to the loop; false (the record stays queued) when the queue is full.
    bool PostCapture(platform::WaveHeader* header);

    platform::MessageLoop* const loop_;
    DriverHostClient* client_ = nullptr;

    // What a reconnection needs: the server and the first physical channel of each pair.
    std::string serverName_;
    int inFirst_ = 0;
    int outFirst_ = 0;
    // Held while the worker opens the client again, and by Stop around its use of the client.
    std::mutex clientMutex_;
    bool reconnecting_ = false;  // worker only
    std::chrono::steady_clock::time_point nextReconnect_{};
    std::atomic<int> reconnections_{0};

    // Set up by Start before activation, read by the callback.
    jack_client_t* jack_ = nullptr;
    std::array<jack_port_t*, 2> inPorts_{};
    std::array<jack_port_t*, 2> outPorts_{};
    int inChannels_ = 0;
    int outChannels_ = 0;
    int sampleRate_ = 0;
    int frameLength_ = 0;
    int inputLatency_ = 0;
    int outputLatency_ = 0;
    std::atomic<int> bufferSize_{0};

    // Records handed in by the engine (whwip/whrip, whwop/whrop) and the two return queues.
    std::mutex addMutex_;  // the engine may add from its main thread and the worker thread
    RecordRing<kPendingSlots> pendingCapture_;
    RecordRing<kPendingSlots> pendingPlayback_;
    RecordRing<kQueueSlots> captureQueue_;
    RecordRing<kQueueSlots> playbackQueue_;

    // Callback-only state (and the pausing thread's while the callback is held).
    platform::WaveHeader* currentCapture_ = nullptr;
    uint32_t bsp_ = 0;              // bytes filled in currentCapture_
    bool captureFullHeld_ = false;  // currentCapture_ is full but the queue had no slot
    platform::WaveHeader* currentPlayback_ = nullptr;
    uint32_t playPos_ = 0;  // bytes played of currentPlayback_
    bool playbackDoneHeld_ = false;
    // Keeping to the server's clock: frames still to be made up in each direction.
    ServerCycleClock cycleClock_;
    int64_t captureDebt_ = 0;
    int64_t playbackDebt_ = 0;
    bool playedAny_ = false;
    uint64_t gapFrames_ = 0;

    // Pause handshake: each side raises its busy flag before it looks at paused_.
    std::atomic<bool> paused_{false};
    std::atomic<bool> callbackBusy_{false};
    std::atomic<bool> workerBusy_{false};
    std::atomic<bool> held_{false};  // Pause has completed its handshake
    std::atomic<int> handlerHolds_{0};
    std::atomic<bool> active_{false};  // the callback may transfer

    std::atomic<bool> started_{false};
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> captureOnLoop_{false};
    std::atomic<uint64_t> lostFrames_{0};
    uint64_t reportedLost_ = 0;  // worker only
    // A capture record waits at the head of its queue for room in the loop's queue (worker).
    bool capturePostWaiting_ = false;
    std::chrono::steady_clock::time_point postNotedAt_{};
    // Frames of cycles the server left us out of (negative: cycles run twice), made up since.
    std::atomic<int64_t> skippedFrames_{0};
    int64_t reportedSkipped_ = 0;  // worker only
    // Frames of silence inside the playout, where the next record came late.
    std::atomic<uint64_t> playoutGaps_{0};
    uint64_t reportedGaps_ = 0;  // worker only
    std::atomic<bool> wake_{false};
    // The low-latency playout the outputs read instead of the playback records.
    std::atomic<DirectPlayout*> direct_{nullptr};
    // Posted (never waited on) by the callback and the receive thread while a direct playout
    // runs; the worker's tick waits on it for at most its millisecond.
    sem_t tick_{};

    std::atomic<bool> workerRun_{false};
    std::atomic<bool> workerExited_{false};
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
};

}  // namespace tavo::audio
