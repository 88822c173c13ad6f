#pragma once
// The wave engine: moves audio between the sound card (or the driver host) and the rest of the
// codec. Capture buffers come back as MM_WIM_DATA and become 32-bit blocks for the stream
// writer; the playout keeps a target number of buffers queued, filled by the network decoder
// through the jitter buffer or by the file player's ring. Everything is allocated when the
// engine is constructed; the handlers allocate nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/driver_host.h"
#include "audio/engine_interfaces.h"
#include "audio/low_latency_playout.h"
#include "codecs/audio_sizes.h"
#include "codecs/equaliser.h"
#include "core/station_kind.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/wave_device.h"

namespace tavo::audio {

// Messages the engine posts to the main window (same numbers as the window procedure's).
constexpr uint32_t kMsgLineState = WM_APP;
constexpr uint32_t kMsgFailover = WM_APP + 6;
constexpr uint32_t kMsgLevels = WM_APP + 7;
constexpr uint32_t kMsgPlayoutStatus = WM_APP + 8;
constexpr uint32_t kMsgPlayLoadedFile = WM_APP + 21;
constexpr uint32_t kMsgExternalStatus = WM_APP + 22;
constexpr uintptr_t kCmdUnprepareFailed = 40070;
constexpr uintptr_t kCmdFilePlayoutEnded = 40072;
constexpr uintptr_t kLineAudioInputRemoved = 4;
constexpr uint32_t kTimerMonitoring = 53;
constexpr uint32_t kMonitoringPeriodMs = 100;

// Station kinds that use only one direction (core/station_kind.h says which).
constexpr int kProtocolMulticastReceive = Stored(StationKind::MulticastReceive);
constexpr int kProtocolMulticastSource = Stored(StationKind::MulticastSource);

constexpr int kPoolSize = 128;
constexpr int kBlockBytes = 65536;
constexpr int kFilePoolFirstId = 128;
constexpr int kEndMarkerId = 256;
constexpr int kWarmUpBuffers = 10;
constexpr int kDelayLineSamples = 1 << 21;
constexpr int kDelayBypassMs = 50;
constexpr int kMinWomLatency = 3;
constexpr int kMaxWomLatency = 64;
constexpr int kMaxQueuedPlusBuffered = 126;
constexpr int kStatWindow = 128;
constexpr int kFirstIntervals = 99;
// A record's level before its first block; never a display index.
constexpr uint8_t kLevelSilent = 0xED;

// One device buffer record.
struct WaveBuffer {
    int32_t id = 0;
    uint8_t queued = 0;
    uint8_t level = kLevelSilent;
    uint8_t levelHold = 0;
    uint8_t leftLevel = 0;
    uint8_t rightLevel = 0;
    platform::WaveHeader header;
    uint8_t* data = nullptr;
};

// What StartWavInOut reads; the application fills it from the settings, the applied station
// and the run state before every start.
struct WaveEngineConfig {
    std::string inputDeviceName;
    int inputDevice = 0;
    std::string outputDeviceName;
    int outputDevice = 0;
    int streamChannels = 1;  // iChannels
    int inputChannels = 1;   // capture device channels
    int channelMode = 0;     // input selection: 1 left, 2 right, anything else both
    int outputChannels = 2;  // output channel count in use
    int inputDelayMs = 0;
    int outputDelayMs = 0;
    int protocol = Stored(StationKind::Rtp);
    int jitter10ms = 10;
    int audioBufferMs = 100;
    int machineClass = 2;
    int noAudioLevel = 170;
    // Driver host (iUseASIO > 0) instead of the wave devices.
    bool useDriverHost = false;
    std::string driverName;
    int inputPair = 0;
    int outputPair = 0;
    // Gains applied at start.
    bool digitalGainKnob = false;
    int digitalGain = 20;
    bool outputVolumeKnob = false;
    int outputVolume = 20;
    bool equaliserOn = false;
    bool invertLeft = false;
    bool muteOutput = false;
    std::string recordingName;
    bool autoStartAfterWarmUp = false;  // the auto-start option and its condition
    // Low-latency mode (driver host only): the server period each packet carries; 0 off.
    int lowLatencyPeriod = 0;
};

// The subsystems the engine calls; any may be null when not present.
struct WaveEngineParts {
    platform::MessageLoop* loop = nullptr;  // required
    StreamWriter* streamWriter = nullptr;
    JitterBuffer* jitterBuffer = nullptr;
    NetworkDecoder* decoder = nullptr;
    FilePlayout* filePlayout = nullptr;
    DriverHost* driverHost = nullptr;
    codecs::Equaliser* equaliser = nullptr;
    codecs::InputMixer* inputMixer = nullptr;
    // Playout tap of the recorder: every block written to the device, 16-bit.
    std::function<void(const int16_t* samples, int count)> playoutTap;
    // The monitoring tick (timer 53) and its start (the watch clears its state).
    std::function<void()> monitoringTick;
    std::function<void()> monitoringStart;
};

// Playout depth from a decoder's frame length.
struct PlayoutLatencyInputs {
    int frame = 0;  // smoothed frame length, samples per channel
    int decoderRate = 48000;
    int outputRate = 48000;
    int audioBufferMs = 100;
    int jitter10ms = 10;
    int machineClass = 2;
    int hostBufferSize = -1;  // frames; negative without a driver host
    int reportedFrame = 0;    // the frame the decoder just reported (host rule)
};
struct PlayoutLatency {
    int womlatency = kMinWomLatency;
    int buflatency = 0;
    int buffersPerSecond = 20;
    int totalMs = 0;
};
PlayoutLatency ComputePlayoutLatency(const PlayoutLatencyInputs& in);

// Distance from buflatency within which the drift counter is cleared.
int DriftTolerance(int buflatency, int jitter10ms, int buffersPerSecond);

// Capture chain steps, in place on a 64 KiB block. Each returns the resulting sample count.
int WidenTo32(uint8_t* block, int bytes16);
int AdaptCaptureChannels(int32_t* block, int samples, int deviceChannels, int streamChannels,
                         int mode);
int AdaptPlayoutChannels(int32_t* block, int samples, int streamChannels, int outputChannels);

// A ring of 2^21 samples that delays a stream by a fixed number of samples; bypassed at 50 ms
// or less.
class DelayLine {
  public:
    DelayLine();
    // channels × rate × ms / 1000 samples of delay; clears the part of the ring in use.
    void Reset(int channels, int rate, int ms);
    void Process(int32_t* block, int count);
    bool Active() const { return active_; }
    int DelaySamples() const { return static_cast<int>(write_); }

  private:
    std::unique_ptr<int32_t[]> ring_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
    bool active_ = false;
};

// Display index of a 16-bit peak (core/level_scale.h): 0 full scale, 2 per dB to -30 dB, 0.4 per
// dB below, 79 silence.
uint8_t LevelIndex(int peak16);

class WaveEngine : public DriverHostClient {
  public:
    explicit WaveEngine(const WaveEngineParts& parts);
    ~WaveEngine() override;
    WaveEngine(const WaveEngine&) = delete;
    WaveEngine& operator=(const WaveEngine&) = delete;

    // Read at the next StartWavInOut (and by ProcessCaptureData).
    void SetConfig(const WaveEngineConfig& config, const codecs::AudioSizes& sizes);
    // Streaming / saving state of the stream writer side; gates the hand-off.
    void SetStreaming(bool on) { streaming_.store(on); }
    void SetSaving(bool on) { saving_.store(on); }
    void SetExiting(bool on) { exiting_.store(on); }

    // False on success, true on failure (after showing why).
    bool StartWavInOut();
    void StopWavInOut();
    // Capture flush: returns every queued capture buffer and queues them all again.
    void RestartCapture();
    void WavExitRecording();
    void WavExitPlaying();
    // Volume of the open playback device (0...0xFFFF per channel); MMSYSERR_INVALHANDLE when
    // none is open, MMSYSERR_NOTSUPPORTED when it has no volume control.
    int SetOutputVolume(uint16_t left, uint16_t right);
    // A new network stream: the open output is paused and restarted (it waits for data).
    void PauseAndRestartPlayback();
    // Returns every queued playout buffer.
    void ResetPlayback();

    void WimDataMsg(platform::WaveHeader* header) override;
    // header null: a new buffer arrived from the network.
    void WomDoneMsg(platform::WaveHeader* header) override;

    // A decoder reports its decoded frame length (samples per channel per buffer).
    void OnDecodedFrameLength(int frame, int decoderRate);
    // Sets the store fill the playout waits for and the drift control holds, kept within the
    // pool (the next decoded frame length computes it anew).
    void SetLatencyTarget(int buffers);

    // File playout ring: start with a pre-roll of buffers; the end marker closes the output
    // when it has played.
    void StartFilePlayout(int prerollBuffers);
    bool WriteEndMarker();

    // The capture chain on one captured block: widen (unless a host filled 32-bit samples),
    // adapt channels, delay, DC filter and equaliser, hand-off. Returns the 32-bit samples.
    int ProcessCaptureData(uint8_t* data, int bytesRecorded);

    // State, for the display and tests.
    bool running() const { return running_.load(); }
    bool playing() const { return playing_.load(); }
    bool processing() const { return processing_.load(); }
    bool CaptureOpen() const { return waveIn_ != nullptr; }
    bool PlaybackOpen() const { return waveOut_ != nullptr; }
    int warmUpRemaining() const { return warmUp_; }
    int QueuedCaptureRecords() const;
    int QueuedPlayoutRecords() const;
    int womlatency() const { return latency_.womlatency; }
    int buflatency() const { return latency_.buflatency; }
    // Store fill at which the prebuffering burst starts.
    int PrebufferTarget() const { return latency_.buflatency + latency_.womlatency; }
    int networkFrame() const { return frame_; }
    int totalLatencyMs() const { return latency_.totalMs; }
    // What the listener hears while the playout runs: the store's packets and the buffers the
    // output still holds, at the last refill; the configured total otherwise.
    int HeardLatencyMs() const;
    // Times the output ran out of buffers while playing (0 without an output).
    uint32_t OutputDryRuns() const { return waveOut_ ? waveOut_->DryRuns() : 0; }
    int captureBufferCount() const { return bufferCount_; }
    uint32_t elapsedMs() const { return elapsedMs_; }
    double MeasuredSampleRate() const;
    int maxArrivalAverage() const { return maxWindowAverage_; }
    int firstIntervalCount() const { return firstIntervalCount_; }
    double silenceThreshold() const { return silenceThreshold_; }
    int CaptureBufferBytes() const;
    const WaveBuffer& CaptureRecord(int i) const { return capture_[i]; }
    // The low-latency playout while the mode runs, else null.
    const LowLatencyPlayout* lowLatency() const {
        return lowLatencyOn_ ? lowLatency_.get() : nullptr;
    }

  private:
    // Capture side (wave_engine_capture.cpp).
    bool OpenCapture();
    bool QueueCaptureRecord(WaveBuffer& rec);
    void QueueAllCapture();
    void ProcessAndRequeue(WaveBuffer& rec);
    void StopPathRecord(WaveBuffer& rec);
    void FilePlayTick(WaveBuffer& rec);
    void ArrivalStatistics(uint32_t interval);
    void PostLevels(const int32_t* block, int count, int channels, intptr_t direction,
                    WaveBuffer& rec);

    // Playout side (wave_engine_playout.cpp).
    bool OpenPlayback();
    // channels: of the samples in the record (network records come at the output count).
    void WritePlayoutRecord(WaveBuffer& rec, int bytes, int channels);
    // The network decoder delivers its blocks at the output channel count.
    int NetworkChannels() const { return config_.outputChannels == 2 ? 2 : 1; }
    void UnprepareOut(WaveBuffer& rec, int entry);
    void NetworkRefill();
    void Prebuffer();
    void ResyncWarning();
    void DriftControl(int d);
    bool OutputRanDry();
    void DropAfterGap(int& d, int keep);
    int DecodeInto(WaveBuffer& rec);
    WaveBuffer* NextFreeNetworkRecord();
    // Decodes the next packet into a free record and queues it on the output; false when
    // there is no free record or nothing to decode.
    bool QueueDecodedRecord();
    void PausePlayback();
    void RestartPlayback();
    void FilePlayoutDone(WaveBuffer& rec);
    // Low-latency mode (wave_engine_low_latency.cpp).
    bool StartLowLatency();
    void StopLowLatency();
    void LowLatencyRefill();
    void LowLatencyBlock(int32_t* block, int samples, int channels);

    WaveEngineParts parts_;
    WaveEngineConfig config_;
    codecs::AudioSizes sizes_;

    std::unique_ptr<uint8_t[]> blocks_;  // 3 × 128 × 64 KiB
    WaveBuffer capture_[kPoolSize];
    WaveBuffer network_[kPoolSize];
    WaveBuffer file_[kPoolSize];
    WaveBuffer endMarker_;
    uint8_t endMarkerData_[64] = {};
    int pending_[kPoolSize] = {};  // decoded bytes waiting for the prebuffering burst

    std::unique_ptr<platform::WaveIn> waveIn_;
    std::unique_ptr<platform::WaveOut> waveOut_;
    bool hostStarted_ = false;

    std::atomic<bool> running_{false};
    std::atomic<bool> flushing_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> processing_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> saving_{false};
    bool armed_ = false;
    int warmUp_ = kWarmUpBuffers;

    uint32_t previousTick_ = 0;
    uint32_t elapsedMs_ = 0;
    int bufferCount_ = 0;
    uint32_t lastInterval_ = 0;
    int intervalCount_ = 0;
    uint32_t window_[kStatWindow] = {};
    int maxWindowAverage_ = 0;
    uint32_t firstIntervals_[kFirstIntervals] = {};
    int firstIntervalCount_ = 0;

    PlayoutLatency latency_;
    int frame_ = 0;
    bool frameGuessed_ = false;  // frame_ is the start-up guess, not a decoder's report
    int drift_ = 0;
    int bcntr_ = 0;
    int decoderRate_ = 0;
    uint32_t dryRunsSeen_ = 0;
    int afterGap_ = 0;  // refills left that take a gap's backlog out of the store
    std::atomic<int> heardMs_{-1};

    int fileWrite_ = 0;
    int fileRead_ = 0;
    int filePreroll_ = 0;
    int fileQueued_ = 0;

    std::unique_ptr<LowLatencyPlayout> lowLatency_;
    bool lowLatencyOn_ = false;
    int lowLatencyPeaks_[2] = {0, 0};
    int lowLatencyPeakPackets_ = 0;
    WaveBuffer lowLatencyLevels_;  // level fields only

    DelayLine inputDelay_;
    DelayLine outputDelay_;
    double silenceThreshold_ = 0;
};

}  // namespace tavo::audio
