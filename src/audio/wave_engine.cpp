// Pools, start and stop, the capture flush, and the helpers both directions share.
#include "audio/wave_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/level_scale.h"
#include "core/log.h"

namespace tavo::audio {

using platform::WaveHeader;

// ---------------------------------------------------------------------------------------------
// Pure helpers

PlayoutLatency ComputePlayoutLatency(const PlayoutLatencyInputs& in) {
    // Derives the playout depth from the frame length. With a driver host it is host buffer over
    // reported frame plus 2 (256/128+2 = 4). Without one it is decoderRate × audioBufferMs over
    // frame × 1000, raised by half above 80 kHz output and doubled above 160 kHz when machineClass
    // is at least 1. For example, 48000 × 100 / 960000 = 5, and at 96 kHz output it becomes 7. A
    // zero frame falls back to kMinWomLatency.
    PlayoutLatency out;
    const int frame = in.frame;
    int wom;
    if (in.hostBufferSize >= 0) {
        const int reported = in.reportedFrame > 0 ? in.reportedFrame : std::max(frame, 1);
        wom = in.hostBufferSize / reported + 2;
        // The host rule never gives fewer than 3 queued buffers; a quotient of 0 or 1 (wom 2 or 3)
        // becomes 3.
        if (wom < 4)
            wom = 3;
    } else {
        wom = frame > 0 ? static_cast<int>(static_cast<int64_t>(in.decoderRate) * in.audioBufferMs /
                                           (static_cast<int64_t>(frame) * 1000))
                        : kMinWomLatency;
        if (in.machineClass >= 1) {
            LogAt(2, "womlatency=%d", wom);
            if (in.outputRate > 80000)
                wom += wom / 2;
            if (in.outputRate > 160000)
                wom *= 2;
        }
    }
    out.womlatency = std::clamp(wom, kMinWomLatency, kMaxWomLatency);
    // Zero frame gives the default of 20 buffers per second.
    out.buffersPerSecond = frame > 0 ? in.decoderRate / frame : 20;
    // jitter10ms tens of milliseconds in frames. For example, 10 × 48000 / (960 × 100) = 5
    // buffers.
    int buf = frame > 0 ? static_cast<int>(static_cast<int64_t>(in.jitter10ms) * in.decoderRate /
                                           (static_cast<int64_t>(frame) * 100))
                        : 0;
    // Buffered plus queued must stay within kMaxQueuedPlusBuffered (126), below the 128 records of
    // a pool.
    out.buflatency = std::min(buf, kMaxQueuedPlusBuffered - out.womlatency);
    // Milliseconds heard: (5 + 7) buffers × 960 frames × 1000 / 48000 = 240 ms.
    out.totalMs = frame > 0 && in.decoderRate > 0
                      ? static_cast<int>(static_cast<int64_t>(out.buflatency + out.womlatency) *
                                         frame * 1000 / in.decoderRate)
                      : 0;
    return out;
}

// Above 200 ms of jitter the tolerance is half the buffered target; otherwise a sixteenth of a
// second's buffers (50/16 = 3). It is never below 2.
int DriftTolerance(int buflatency, int jitter10ms, int buffersPerSecond) {
    const int tolerance = jitter10ms > 20 ? buflatency / 2 : buffersPerSecond / 16;
    return std::max(tolerance, 2);
}

// In place: count 16-bit samples at the start of the block become count 32-bit samples, so the
// block needs room for twice bytes16.
int WidenTo32(uint8_t* block, int bytes16) {
    const int count = bytes16 / 2;
    const int16_t* in = reinterpret_cast<const int16_t*>(block);
    int32_t* out = reinterpret_cast<int32_t*>(block);
    // Backwards: every 32-bit sample lands on or after the 16-bit one it comes from.
    for (int i = count - 1; i >= 0; --i) {
        const int16_t s = in[i];
        // The shift goes through uint32_t so negative samples are not shifted as signed; -1
        // becomes 0xFFFF0000.
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(s)) << 16);
    }
    return count;
}

int AdaptCaptureChannels(int32_t* block, int samples, int deviceChannels, int streamChannels,
                         int mode) {
    if (deviceChannels == 2 && streamChannels == 2) {
        // Samples interleave left then right, so zeroing odd indices silences the right channel
        // and zeroing even indices silences the left.
        if (mode == 1 || mode == 2) {
            // Mode 1 keeps the left channel, mode 2 the right.
            for (int i = mode == 1 ? 1 : 0; i < samples; i += 2) block[i] = 0;
        }
        return samples;
    }
    if (deviceChannels == 2 && streamChannels == 1) {
        const int frames = samples / 2;
        for (int f = 0; f < frames; ++f) {
            const int32_t l = block[2 * f];
            const int32_t r = block[2 * f + 1];
            // Each half is shifted before adding, so two full-scale samples cannot overflow the
            // sum.
            block[f] = mode == 1 ? l : mode == 2 ? r : (l >> 1) + (r >> 1);
        }
        return frames;
    }
    // Mono becomes stereo in place and backwards for the same reason as WidenTo32; the block needs
    // room for twice the samples.
    if (deviceChannels == 1 && streamChannels == 2) {
        for (int i = samples - 1; i >= 0; --i) {
            block[2 * i + 1] = block[i];
            block[2 * i] = block[i];
        }
        return samples * 2;
    }
    // Matching channel counts, or any other combination, leave the block as it is.
    return samples;
}

int AdaptPlayoutChannels(int32_t* block, int samples, int streamChannels, int outputChannels) {
    if (outputChannels == 1 && streamChannels == 2) {
        const int frames = samples / 2;
        // Keeps the left sample of each frame with its lowest bit cleared.
        for (int f = 0; f < frames; ++f) block[f] = block[2 * f] & ~1;
        return frames;
    }
    if (outputChannels == 2 && streamChannels == 1) {
        for (int i = samples - 1; i >= 0; --i) {
            block[2 * i + 1] = block[i];
            block[2 * i] = block[i];
        }
        return samples * 2;
    }
    return samples;
}

// The ring starts zeroed, so a first run's delay plays silence.
DelayLine::DelayLine() : ring_(new int32_t[kDelayLineSamples]()) {}

void DelayLine::Reset(int channels, int rate, int ms) {
    const uint32_t mask = kDelayLineSamples - 1;
    // write_ starts the delay ahead of read_. For example, 2 channels × 48000 × 100 ms / 1000 =
    // 9600 samples. The mask wraps anything beyond the 2^21-sample ring.
    write_ = static_cast<uint32_t>(static_cast<int64_t>(channels) * rate * ms / 1000) & mask;
    read_ = 0;
    // At kDelayBypassMs or less the line is bypassed and the ring is left untouched.
    active_ = ms > kDelayBypassMs;
    // The ring keeps what the previous run left; the first pass of the delay must be silence.
    if (active_)
        std::memset(ring_.get(), 0, sizeof(int32_t) * write_);
}

// Each sample goes in at write_ and the sample written the delay earlier comes out, so the stream
// is late by write_ − read_ samples.
void DelayLine::Process(int32_t* block, int count) {
    if (!active_)
        return;
    const uint32_t mask = kDelayLineSamples - 1;
    int32_t* ring = ring_.get();
    for (int i = 0; i < count; ++i) {
        ring[write_] = block[i];
        block[i] = ring[read_];
        write_ = (write_ + 1) & mask;
        read_ = (read_ + 1) & mask;
    }
}

uint8_t LevelIndex(int peak16) {
    return static_cast<uint8_t>(LevelDisplayIndex(peak16));
}

// ---------------------------------------------------------------------------------------------
// Engine

WaveEngine::WaveEngine(const WaveEngineParts& parts)
    : parts_(parts), blocks_(new uint8_t[static_cast<size_t>(3) * kPoolSize * kBlockBytes]()) {
    GetLevelTables();  // built here, not in the first capture buffer
    // The three pools share blocks_ in thirds: capture, network, file. File records carry ids from
    // kFilePoolFirstId and the end marker carries kEndMarkerId.
    for (int i = 0; i < kPoolSize; ++i) {
        capture_[i].id = i;
        capture_[i].data = blocks_.get() + static_cast<size_t>(i) * kBlockBytes;
        network_[i].id = i;
        network_[i].data = blocks_.get() + static_cast<size_t>(kPoolSize + i) * kBlockBytes;
        file_[i].id = kFilePoolFirstId + i;
        file_[i].data = blocks_.get() + static_cast<size_t>(2 * kPoolSize + i) * kBlockBytes;
    }
    endMarker_.id = kEndMarkerId;
    endMarker_.data = endMarkerData_;
    lowLatency_ = std::make_unique<LowLatencyPlayout>();
    // Every block the low-latency playout decodes passes through LowLatencyBlock before it is
    // queued.
    lowLatency_->SetBlockHook([this](int32_t* block, int samples, int channels) {
        LowLatencyBlock(block, samples, channels);
    });
}

WaveEngine::~WaveEngine() {
    // Devices are closed before the blocks they point to go away.
    if (waveIn_) {
        waveIn_->Reset();
        waveIn_.reset();
    }
    if (waveOut_) {
        waveOut_->Reset();
        waveOut_.reset();
    }
    if (hostStarted_ && parts_.driverHost)
        parts_.driverHost->Stop();
}

void WaveEngine::SetConfig(const WaveEngineConfig& config, const codecs::AudioSizes& sizes) {
    config_ = config;
    sizes_ = sizes;
    // At most half a 64 KiB block, so widening 16-bit capture to 32 bits in place, which doubles
    // the bytes, stays inside the block.
    sizes_.WAVEDATABUFFERSIZE = std::clamp(sizes_.WAVEDATABUFFERSIZE, 4, kBlockBytes / 2);
}

int WaveEngine::QueuedCaptureRecords() const {
    int n = 0;
    // Sums the queued flags, so the result is the number of records the device holds.
    for (const WaveBuffer& rec : capture_) n += rec.queued;
    return n;
}

int WaveEngine::QueuedPlayoutRecords() const {
    int n = 0;
    for (const WaveBuffer& rec : network_) n += rec.queued;
    return n;
}

double WaveEngine::MeasuredSampleRate() const {
    // A driver host's worker may still be counting buffers while the main thread stops.
    const uint32_t elapsed = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(elapsedMs_))
                                 .load(std::memory_order_relaxed);
    const int count =
        std::atomic_ref<int>(const_cast<int&>(bufferCount_)).load(std::memory_order_relaxed);
    if (elapsed == 0)
        return 0.0;
    // Computes (WAVEDATABUFFERSIZE / 4) × buffers × 500 / elapsed ms. It is 0 before any time has
    // been counted.
    return static_cast<double>(sizes_.WAVEDATABUFFERSIZE / 4) * count * 500.0 /
           static_cast<double>(elapsed);
}

bool WaveEngine::StartWavInOut() {
    if (running_.load())
        return false;
    // A capture device still draining from the previous stop is closed now.
    if (waveIn_)
        WavExitRecording();

    const int ch = config_.streamChannels;
    // Delays and statistics are reset before any device starts, since buffers can come back as
    // soon as a device runs.
    inputDelay_.Reset(ch, sizes_.inputRate, config_.inputDelayMs);
    outputDelay_.Reset(config_.outputChannels, sizes_.outputRate, config_.outputDelayMs);

    elapsedMs_ = 0;
    bufferCount_ = 0;
    intervalCount_ = 0;
    firstIntervalCount_ = 0;
    maxWindowAverage_ = 0;
    std::memset(window_, 0, sizeof window_);
    warmUp_ = kWarmUpBuffers;
    armed_ = true;
    processing_.store(false);
    fileWrite_ = fileRead_ = filePreroll_ = fileQueued_ = 0;
    Log("Input Fs=%d", sizes_.inputRate);
    if (parts_.equaliser)
        parts_.equaliser->ResetState();

    if (config_.useDriverHost && parts_.driverHost) {
        // Capture records are queued and the low-latency playout is started before the host
        // starts. If the host start fails, the low-latency side is stopped again.
        for (WaveBuffer& rec : capture_) QueueCaptureRecord(rec);
        StartLowLatency();
        if (parts_.driverHost->Start(config_.driverName, config_.inputPair, config_.outputPair,
                                     sizes_.inputRate, sizes_.Convert_WSIZE, *this) != 0) {
            StopLowLatency();
            return true;
        }
        hostStarted_ = true;
        // On the host path running_ is set before the host's first buffers are counted below.
        running_.store(true);
        Log("ASIO start");
    } else {
        if (OpenCapture())
            return true;
        if (OpenPlayback())
            return true;
    }

    playing_.store(true);
    Log("StartWavInOut FrameTime %d",
        sizes_.inputRate > 0 ? sizes_.Convert_WSIZE * 1000 / sizes_.inputRate : 0);
    running_.store(true);
    frame_ = 0;
    drift_ = 0;
    bcntr_ = 0;
    std::memset(pending_, 0, sizeof pending_);
    // Seeds frame_ and latency_ from this side's own receive frame until a decoder reports.
    OnDecodedFrameLength(sizes_.receiveFrame, sizes_.networkRate);
    // That was a guess from this side's own codec; the first decoder report replaces it, so
    // a caller sending another codec does not start the playout on a smoothed wrong frame.
    frameGuessed_ = true;
    // noAudioLevel dB below 32-bit full scale. For example, 120 gives 10^-6 × 2^31 ≈ 2147.
    silenceThreshold_ = std::pow(10.0, -config_.noAudioLevel / 20.0) * 2147483648.0;
    if (parts_.loop) {
        if (parts_.monitoringStart)
            parts_.monitoringStart();
        // The timer lambda holds its own copy of the tick function.
        auto tick = parts_.monitoringTick;
        parts_.loop->SetTimer(kTimerMonitoring, kMonitoringPeriodMs, [tick](uint32_t) {
            if (tick)
                tick();
        });
    }
    return false;
}

void WaveEngine::StopWavInOut() {
    Log("StopWavInOut...");
    // running_ is cleared first, and the monitoring timer is killed before the devices stop.
    running_.store(false);
    if (parts_.loop)
        parts_.loop->KillTimer(kTimerMonitoring);
    Log("Measured Samplerate was:%f", MeasuredSampleRate());
    // Written through atomic_ref because a driver host's worker may still touch the count.
    std::atomic_ref<int>(intervalCount_).store(0, std::memory_order_relaxed);
    if (waveIn_) {
        // The queued buffers come back as MM_WIM_DATA; the last one closes the device.
        if (waveIn_->Stop() != platform::MMSYSERR_NOERROR)
            ShowError("waveInStop");
    }
    Log("Wave In stopped");
    if (waveOut_) {
        if (waveOut_->Reset() != platform::MMSYSERR_NOERROR)
            ShowError("waveOutReset");
        WavExitPlaying();
    }
    playing_.store(false);
    Log("StopWavInOut ASIO");
    // The host is stopped before the low-latency playout, so the process callback no longer pulls
    // from it.
    if (hostStarted_ && parts_.driverHost) {
        parts_.driverHost->Stop();
        hostStarted_ = false;
        StopLowLatency();
        // The host gave up the records it held; the next start queues afresh.
        for (WaveBuffer& rec : network_) rec.queued = 0;
        for (WaveBuffer& rec : file_) rec.queued = 0;
        fileQueued_ = 0;
    }
    Log("StopWavInOut End");
}

void WaveEngine::RestartCapture() {
    // With a running host, capture records are cleared and requeued between Pause and Restart
    // instead of flushing a wave device.
    if (config_.useDriverHost && parts_.driverHost && hostStarted_) {
        parts_.driverHost->Pause();
        for (WaveBuffer& rec : capture_) rec.queued = 0;
        for (WaveBuffer& rec : capture_) QueueCaptureRecord(rec);
        parts_.driverHost->Restart();
        return;
    }
    if (!waveIn_)
        return;
    flushing_.store(true);
    waveIn_->Reset();
    // Let the returned buffers pass through the handler; a dispatched message resets nothing,
    // only 100 empty looks end the wait.
    for (int empty = 0; empty < 100;) {
        if (parts_.loop->DispatchPending() == 0) {
            ++empty;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The flag is cleared before the buffers are queued and capture starts again.
    flushing_.store(false);
    QueueAllCapture();
    if (waveIn_->Start() != platform::MMSYSERR_NOERROR)
        ShowError("waveInStart");
}

void WaveEngine::WavExitRecording() {
    if (!waveIn_)
        return;
    // Reset returns every queued buffer before the headers are unprepared and the device is
    // closed.
    if (waveIn_->Reset() != platform::MMSYSERR_NOERROR)
        ShowError("waveInReset at exit");
    for (WaveBuffer& rec : capture_) {
        waveIn_->UnprepareHeader(&rec.header);
        rec.queued = 0;
    }
    if (waveIn_->Close() != platform::MMSYSERR_NOERROR)
        ShowError("waveInClose");
    waveIn_.reset();
    Log("WavExitRecording...");
}

void WaveEngine::WavExitPlaying() {
    // Without an open output only the queued flags need clearing.
    if (!waveOut_) {
        for (WaveBuffer& rec : network_) rec.queued = 0;
        return;
    }
    waveOut_->Reset();
    for (WaveBuffer& rec : network_) UnprepareOut(rec, 3);
    for (WaveBuffer& rec : file_) UnprepareOut(rec, 3);
    UnprepareOut(endMarker_, 3);
    fileQueued_ = 0;
    if (waveOut_->Close() != platform::MMSYSERR_NOERROR)
        ShowError("waveOutClose");
    waveOut_.reset();
}

void WaveEngine::OnDecodedFrameLength(int frame, int decoderRate) {
    if (frame <= 0)
        return;
    // A guess or the first report is taken as it is; later reports move frame_ an eighth of the
    // way. For example, 960 with a report of 480 gives 960 + (−480 >> 3) = 900.
    frame_ = frame_ == 0 || frameGuessed_ ? frame : frame_ + ((frame - frame_) >> 3);
    frameGuessed_ = false;
    decoderRate_ = decoderRate;
    PlayoutLatencyInputs in;
    in.frame = frame_;
    in.decoderRate = decoderRate;
    in.outputRate = sizes_.outputRate;
    in.audioBufferMs = config_.audioBufferMs;
    in.jitter10ms = config_.jitter10ms;
    in.machineClass = config_.machineClass;
    // The host rule divides by the raw report, not the smoothed frame.
    in.reportedFrame = frame;
    if (config_.useDriverHost && parts_.driverHost)
        in.hostBufferSize = parts_.driverHost->BufferSize();
    latency_ = ComputePlayoutLatency(in);
}

void WaveEngine::SetLatencyTarget(int buffers) {
    // Keeps buffered plus queued within kMaxQueuedPlusBuffered for the current womlatency.
    latency_.buflatency = std::clamp(buffers, 0, kMaxQueuedPlusBuffered - latency_.womlatency);
}

int WaveEngine::SetOutputVolume(uint16_t left, uint16_t right) {
    return waveOut_ ? waveOut_->SetVolume(left, right) : platform::MMSYSERR_INVALHANDLE;
}

}  // namespace tavo::audio
