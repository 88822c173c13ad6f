// Capture: opening the input, the MM_WIM_DATA handler, the capture chain and re-queueing.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/wave_engine.h"
#include "core/clock.h"
#include "core/level_scale.h"
#include "core/log.h"

namespace tavo::audio {

using platform::WaveHeader;

// With a driver host the buffer is the full WAVEDATABUFFERSIZE (32-bit samples), otherwise half of
// it (16-bit samples), so a device record widened in place to 32 bits by WidenTo32 fills the full
// size again.
int WaveEngine::CaptureBufferBytes() const {
    // 16-bit samples from a device, 32-bit from the host; a device with more channels than the
    // stream needs a longer buffer for the same frames, one with fewer a shorter one.
    int bytes = config_.useDriverHost ? sizes_.WAVEDATABUFFERSIZE : sizes_.WAVEDATABUFFERSIZE / 2;
    if (config_.inputChannels == 2 && config_.streamChannels == 1)
        bytes *= 2;
    else if (config_.inputChannels == 1 && config_.streamChannels == 2)
        bytes /= 2;
    // Rounds down to whole frames, with at least one frame. For example, with a driver host, 3
    // input channels and 4096 bytes, align is 12 and 4096 % 12 is 4, giving 4092.
    const int align = config_.useDriverHost ? 4 * std::max(config_.inputChannels, 1)
                                            : 2 * std::max(config_.inputChannels, 1);
    return std::max(bytes - bytes % align, align);
}

// Returns true only after an error has been shown. It returns false both when capture started and
// when the protocol is receive-only, in which case no device is opened.
bool WaveEngine::OpenCapture() {
    Log("0. audio input device:%d , name: %s", config_.inputDevice,
        config_.inputDeviceName.c_str());
    const int device =
        platform::ResolveWaveDevice(config_.inputDeviceName, config_.inputDevice, true);
    Log("1. audio input device:%d , name: %s", device, config_.inputDeviceName.c_str());
    // This runs before the receive-only check, so the equaliser's input gain is set even when no
    // capture device is opened.
    if (config_.digitalGainKnob && parts_.equaliser) {
        parts_.equaliser->SetInputGainTotal(config_.digitalGain);
        parts_.equaliser->ChangeInputGain(0, parts_.inputMixer);
    }
    if (IsReceiveOnlyKind(config_.protocol))
        return false;
    platform::WaveFormat format;
    format.channels = config_.inputChannels;
    format.sampleRate = sizes_.inputRate;
    format.bitsPerSample = 16;
    // waveIn_ stays null after a failed open, so the handlers below test it before use.
    waveIn_ = platform::CreateWaveIn(config_.inputDeviceName);
    const int rc = waveIn_->Open(device, format, *parts_.loop);
    if (rc != platform::MMSYSERR_NOERROR) {
        waveIn_.reset();
        ShowError(platform::WaveOpenErrorText(true, rc, config_.inputDeviceName, sizes_.inputRate));
        return true;
    }
    // The records are queued before Start, so the device has buffers to fill as soon as it runs. A
    // Start failure tears down both paths through StopWavInOut and WavExitRecording.
    QueueAllCapture();
    if (waveIn_->Start() != platform::MMSYSERR_NOERROR) {
        StopWavInOut();
        WavExitRecording();
        ShowError("waveInStart");
        return true;
    }
    return false;
}

// The header is rebuilt from zero on every queueing, so no flags from the previous round reach the
// device. The user field carries the record id, which is how WimDataMsg finds the record again.
bool WaveEngine::QueueCaptureRecord(WaveBuffer& rec) {
    rec.header = WaveHeader{};
    rec.header.data = rec.data;
    rec.header.bufferLength = static_cast<uint32_t>(CaptureBufferBytes());
    rec.header.user = rec.id;
    if (config_.useDriverHost && parts_.driverHost) {
        parts_.driverHost->AddCaptureRecord(&rec.header);
        rec.queued = 1;
        return true;
    }
    if (waveIn_->PrepareHeader(&rec.header) != platform::MMSYSERR_NOERROR) {
        Log("waveInPrepareHeader");
        // A failed prepare is reported as the input being removed. The record stays unqueued.
        parts_.loop->Post(kMsgLineState, kLineAudioInputRemoved, 0);
        return false;
    }
    if (waveIn_->AddBuffer(&rec.header) != platform::MMSYSERR_NOERROR) {
        // The buffer drops out of the rotation.
        waveIn_->UnprepareHeader(&rec.header);
        ShowError("waveInAddBuffer");
        return false;
    }
    rec.queued = 1;
    return true;
}

void WaveEngine::QueueAllCapture() {
    // Return values are ignored: a record that fails to queue stays out of the rotation.
    for (WaveBuffer& rec : capture_) QueueCaptureRecord(rec);
}

// The timing counters are updated before the header is checked, so even a bad message counts. The
// branches are exclusive and taken in this order: flushing, stopping, local file play, then
// processing or warm-up.
void WaveEngine::WimDataMsg(WaveHeader* header) {
    LogAt(3, "WimDataMsg");
    const uint32_t now = TickCount();
    uint32_t interval = 0;
    // With a driver host this runs on its worker while StopWavInOut reads the counters.
    std::atomic_ref<int> count(bufferCount_);
    // The first message has no earlier tick, so interval stays 0 and nothing is added to
    // elapsedMs_.
    if (count.load(std::memory_order_relaxed) != 0) {
        interval = now - previousTick_;
        std::atomic_ref<uint32_t>(elapsedMs_).fetch_add(interval, std::memory_order_relaxed);
    }
    previousTick_ = now;
    count.fetch_add(1, std::memory_order_relaxed);

    // A null header maps to -1 and is rejected with the out-of-range ids.
    const intptr_t id = header ? header->user : -1;
    if (id < 0 || id >= kPoolSize) {
        ShowError("WimDataMsg");
        return;
    }
    WaveBuffer& rec = capture_[id];

    // While flushing, the record is released but not requeued, so the pool drains.
    if (flushing_.load()) {
        if (rec.queued && waveIn_)
            waveIn_->UnprepareHeader(&rec.header);
        rec.queued = 0;
        Log("WimDataMsg Flushing Id %d", rec.id);
        return;
    }
    if (!running_.load()) {
        StopPathRecord(rec);
        return;
    }
    if (parts_.filePlayout && parts_.filePlayout->LocalPlayMode()) {
        FilePlayTick(rec);
        return;
    }
    if (processing_.load()) {
        ProcessAndRequeue(rec);
    } else {
        if (!config_.useDriverHost && waveIn_)
            waveIn_->UnprepareHeader(&rec.header);
        rec.queued = 0;
        QueueCaptureRecord(rec);
        // While armed, each arrival counts warmUp_ down. With warmUp_ at 3, the third arrival
        // starts the writer and switches to processing, and the fourth arrival is the first one
        // processed.
        if (armed_ && --warmUp_ <= 0) {
            if (parts_.streamWriter)
                parts_.streamWriter->Start(config_.recordingName);
            armed_ = false;
            processing_.store(true);
            if (config_.autoStartAfterWarmUp)
                parts_.loop->Post(kMsgPlayLoadedFile, 0, 0);
        }
    }
    // The count is at least 2 here only when an earlier message set previousTick_, so only real
    // intervals reach the statistics.
    if (count.load(std::memory_order_relaxed) > 1)
        ArrivalStatistics(interval);
}

// Each returning record is released. Only the last one, with no exit under way, resets and closes
// the device and stops a started host.
void WaveEngine::StopPathRecord(WaveBuffer& rec) {
    if (waveIn_)
        waveIn_->UnprepareHeader(&rec.header);
    rec.queued = 0;
    Log("WimDataMsg Exit Id %d", rec.id);
    if (exiting_.load() || QueuedCaptureRecords() != 0)
        return;
    if (waveIn_) {
        if (waveIn_->Reset() != platform::MMSYSERR_NOERROR)
            ShowError("waveInReset at exit");
        for (WaveBuffer& r : capture_) waveIn_->UnprepareHeader(&r.header);
        if (waveIn_->Close() != platform::MMSYSERR_NOERROR)
            ShowError("waveInClose");
        waveIn_.reset();
        Log("WavExitRecording...");
    }
    if (hostStarted_ && parts_.driverHost) {
        parts_.driverHost->Stop();
        hostStarted_ = false;
    }
}

// Each captured record paces the file playout. It fills one file_ record from the captured data
// and then writes out the oldest filled one.
void WaveEngine::FilePlayTick(WaveBuffer& rec) {
    WaveBuffer& target = file_[fileWrite_];
    if (target.queued) {
        // Still with the output (a play restarted before the last one had played out): its
        // samples and header must not change under the device. The play waits for it.
        if (!config_.useDriverHost && waveIn_)
            waveIn_->UnprepareHeader(&rec.header);
        rec.queued = 0;
        QueueCaptureRecord(rec);
        return;
    }
    const int bytes = parts_.filePlayout->FillRecord(
        reinterpret_cast<int32_t*>(target.data), kBlockBytes / 2,
        reinterpret_cast<const int16_t*>(rec.data), static_cast<int>(rec.header.bytesRecorded / 2));
    target.header.bytesRecorded = static_cast<uint32_t>(std::max(bytes, 0));
    if (!config_.useDriverHost && waveIn_)
        waveIn_->UnprepareHeader(&rec.header);
    rec.queued = 0;
    QueueCaptureRecord(rec);
    fileWrite_ = (fileWrite_ + 1) % kPoolSize;
    // During preroll the records are only filled. With filePreroll_ at 3, the third tick pauses
    // the output, writes all three records in a burst and restarts, so the output then stays three
    // records behind the fill.
    if (filePreroll_ > 0) {
        if (--filePreroll_ == 0) {
            PausePlayback();
            while (fileRead_ != fileWrite_) {
                WaveBuffer& out = file_[fileRead_];
                WritePlayoutRecord(out, static_cast<int>(out.header.bytesRecorded),
                                   config_.streamChannels);
                fileRead_ = (fileRead_ + 1) % kPoolSize;
            }
            RestartPlayback();
        }
        return;
    }
    WaveBuffer& out = file_[fileRead_];
    WritePlayoutRecord(out, static_cast<int>(out.header.bytesRecorded), config_.streamChannels);
    fileRead_ = (fileRead_ + 1) % kPoolSize;
}

// The order matters: channel adaptation, the input delay and the equaliser all run before the
// stream writer, so it receives the processed block. The returned value is a count of 32-bit
// samples, not bytes.
int WaveEngine::ProcessCaptureData(uint8_t* data, int bytesRecorded) {
    int32_t* block = reinterpret_cast<int32_t*>(data);
    int samples = config_.useDriverHost ? bytesRecorded / 4 : WidenTo32(data, bytesRecorded);
    samples = AdaptCaptureChannels(block, samples, config_.inputChannels, config_.streamChannels,
                                   config_.channelMode);
    inputDelay_.Process(block, samples);
    if (config_.equaliserOn && parts_.equaliser)
        parts_.equaliser->Process(block, samples, config_.streamChannels);
    if ((streaming_.load() || saving_.load()) && parts_.streamWriter)
        parts_.streamWriter->WriteBlock(block, samples);
    return samples;
}

void WaveEngine::ProcessAndRequeue(WaveBuffer& rec) {
    // If the unprepare fails, the record is neither processed nor requeued.
    if (!config_.useDriverHost && waveIn_ &&
        waveIn_->UnprepareHeader(&rec.header) != platform::MMSYSERR_NOERROR) {
        ShowError("waveInUnprepareHeader");
        return;
    }
    rec.queued = 0;
    const int samples = ProcessCaptureData(rec.data, static_cast<int>(rec.header.bytesRecorded));
    PostLevels(reinterpret_cast<const int32_t*>(rec.data), samples, config_.streamChannels, 0, rec);
    QueueCaptureRecord(rec);
}

// Peaks are taken on the top 16 bits of each 32-bit sample; a sample of 0x12340000 gives 4660.
// Mono fills both sides with the same peak. The two level indexes are packed as left << 16 plus
// right, and direction is 0 for capture and 1 for playout.
void WaveEngine::PostLevels(const int32_t* block, int count, int channels, intptr_t direction,
                            WaveBuffer& rec) {
    int peak[2] = {0, 0};
    if (channels == 2) {
        // In stereo, an odd trailing sample is left out.
        for (int i = 0; i + 1 < count; i += 2) {
            peak[0] = std::max(peak[0], std::abs(block[i] >> 16));
            peak[1] = std::max(peak[1], std::abs(block[i + 1] >> 16));
        }
    } else {
        for (int i = 0; i < count; ++i) peak[0] = std::max(peak[0], std::abs(block[i] >> 16));
        peak[1] = peak[0];
    }
    rec.leftLevel = LevelIndex(peak[0]);
    rec.rightLevel = LevelIndex(peak[1]);
    rec.level = LevelIndex(std::max(peak[0], peak[1]));
    // The level-history byte the recorder keeps: the history scale over the louder channel.
    rec.levelHold = static_cast<uint8_t>(LevelHistoryIndexOfPeak(std::max(peak[0], peak[1])));
    parts_.loop->Post(kMsgLevels, (static_cast<uintptr_t>(rec.leftLevel) << 16) + rec.rightLevel,
                      direction);
}

// The first call only counts. After that, each interval pushes the oldest one out of the window,
// and the largest window average seen so far is kept.
void WaveEngine::ArrivalStatistics(uint32_t interval) {
    std::atomic_ref<int> intervals(intervalCount_);
    if (intervals.load(std::memory_order_relaxed) > 0) {
        std::memmove(window_, window_ + 1, sizeof(uint32_t) * (kStatWindow - 1));
        window_[kStatWindow - 1] = interval;
        uint64_t sum = 0;
        for (uint32_t v : window_) sum += v;
        maxWindowAverage_ = std::max(maxWindowAverage_, static_cast<int>(sum / kStatWindow));
    }
    intervals.fetch_add(1, std::memory_order_relaxed);
    // Only the first kFirstIntervals intervals are recorded; later calls leave them unchanged.
    if (firstIntervalCount_ < kFirstIntervals)
        firstIntervals_[firstIntervalCount_++] = interval;
}

}  // namespace tavo::audio
