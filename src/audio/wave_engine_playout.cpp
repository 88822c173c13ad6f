// Playout: opening the output, writing records, the MM_WOM_DONE handler with its refill,
// prebuffering burst and drift control, and the file playout ring.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "audio/wave_engine.h"
#include "core/log.h"

namespace tavo::audio {

using platform::WaveHeader;

namespace {

constexpr int kUnprepareRetries = 50;
// Decoded blocks may double when a mono stream goes to a stereo output.
constexpr int kDecodeCapacity = kBlockBytes / 2;
// Bounds on loops that wait for the store to move; a store that refuses stops them.
constexpr int kMaxCorrections = kPoolSize;
constexpr int kMaxLatencyRestarts = 4;
// Refills after a gap in the output during which the store is held at its target.
constexpr int kAfterGapRefills = 8;

}  // namespace

bool WaveEngine::OpenPlayback() {
    Log("Output Fs=%d", sizes_.outputRate);
    Log("0. audio output device:%d , name: %s", config_.outputDevice,
        config_.outputDeviceName.c_str());
    const int device =
        platform::ResolveWaveDevice(config_.outputDeviceName, config_.outputDevice, false);
    Log("1. audio output device:%d , name: %s", device, config_.outputDeviceName.c_str());
    Log("WAVEDATABUFFERSIZE=%d", sizes_.WAVEDATABUFFERSIZE);
    Log("WAVEFILEDATABUFFERSIZE=%d", sizes_.WAVEFILEDATABUFFERSIZE);
    Log("iOutChannels=%d", config_.outputChannels);
    if (IsSendOnlyKind(config_.protocol))
        return false;
    platform::WaveFormat format;
    format.channels = config_.outputChannels == 2 ? 2 : 1;
    format.sampleRate = sizes_.outputRate;
    format.bitsPerSample = 16;
    waveOut_ = platform::CreateWaveOut(config_.outputDeviceName);
    const int rc = waveOut_->Open(device, format, *parts_.loop);
    dryRunsSeen_ = 0;
    afterGap_ = 0;
    heardMs_.store(-1);
    if (rc != platform::MMSYSERR_NOERROR) {
        waveOut_.reset();
        ShowError(
            platform::WaveOpenErrorText(false, rc, config_.outputDeviceName, sizes_.outputRate));
        return true;
    }
    // The volume needs an open device here, so it follows the open.
    if (config_.outputVolumeKnob) {
        const uint16_t v = static_cast<uint16_t>(codecs::OutputVolumeValue(config_.outputVolume));
        waveOut_->SetVolume(v, v);
    }
    return false;
}

void WaveEngine::PauseAndRestartPlayback() {
    PausePlayback();
    RestartPlayback();
}

void WaveEngine::ResetPlayback() {
    if (waveOut_ && !(config_.useDriverHost && parts_.driverHost))
        waveOut_->Reset();
}

// A driver host has no output of its own to hold: its pause holds the whole transfer, and
// every period it holds is lost from the capture. It plays records in the order they were
// handed in, so a burst written while it runs plays without a gap anyway.
void WaveEngine::PausePlayback() {
    if (waveOut_ && !(config_.useDriverHost && parts_.driverHost))
        waveOut_->Pause();
}

void WaveEngine::RestartPlayback() {
    if (waveOut_ && !(config_.useDriverHost && parts_.driverHost))
        waveOut_->Restart();
}

void WaveEngine::WritePlayoutRecord(WaveBuffer& rec, int bytes, int channels) {
    int32_t* block = reinterpret_cast<int32_t*>(rec.data);
    const int outChannels = NetworkChannels();
    int samples = AdaptPlayoutChannels(block, std::max(bytes, 0) / 4, channels, outChannels);
    if (config_.invertLeft) {
        for (int i = 0; i < samples; i += outChannels)
            block[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(block[i]));
    }
    outputDelay_.Process(block, samples);
    PostLevels(block, samples, outChannels, 1, rec);

    rec.header = WaveHeader{};
    rec.header.data = rec.data;
    rec.header.user = rec.id;
    if (config_.useDriverHost && parts_.driverHost) {
        rec.header.bufferLength = static_cast<uint32_t>(samples * 4);
        rec.queued = 1;
        if (rec.id >= kFilePoolFirstId)
            ++fileQueued_;
        parts_.driverHost->AddPlaybackRecord(&rec.header);
        return;
    }
    if (!waveOut_)
        return;
    int16_t* narrow = reinterpret_cast<int16_t*>(rec.data);
    for (int i = 0; i < samples; ++i) narrow[i] = static_cast<int16_t>(block[i] >> 16);
    if (parts_.playoutTap)
        parts_.playoutTap(narrow, samples);
    if (config_.muteOutput)
        std::memset(narrow, 0, sizeof(int16_t) * static_cast<size_t>(samples));
    rec.header.bufferLength = static_cast<uint32_t>(samples * 2);
    int rc = waveOut_->PrepareHeader(&rec.header);
    if (rc != platform::MMSYSERR_NOERROR) {
        Log("waveOutPrepareHeader err=%d", rc);
        return;
    }
    rc = waveOut_->Write(&rec.header);
    if (rc != platform::MMSYSERR_NOERROR) {
        Log("Play waveOutWrite bufid=%d,err=%d", rec.id, rc);
        waveOut_->UnprepareHeader(&rec.header);
        return;
    }
    rec.queued = 1;
    if (rec.id >= kFilePoolFirstId)
        ++fileQueued_;
}

void WaveEngine::UnprepareOut(WaveBuffer& rec, int entry) {
    if (waveOut_ && !(config_.useDriverHost && parts_.driverHost) &&
        (rec.header.flags & platform::WHDR_PREPARED)) {
        int rc = waveOut_->UnprepareHeader(&rec.header);
        for (int tries = 0; rc == platform::WAVERR_STILLPLAYING && tries < kUnprepareRetries;
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rc = waveOut_->UnprepareHeader(&rec.header);
        }
        if (rc != platform::MMSYSERR_NOERROR) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "waveOutUnprepareHeader, error:%d,entry=%d,id=%d,flags=%d", rc, entry,
                          rec.id, static_cast<int>(rec.header.flags));
            ShowError(text);
            Log("waveOutUnprepareHeader error, user %d ID %d", static_cast<int>(rec.header.user),
                rec.id);
            parts_.loop->Post(WM_COMMAND, kCmdUnprepareFailed, 0);
        }
    }
    rec.queued = 0;
}

WaveBuffer* WaveEngine::NextFreeNetworkRecord() {
    for (int i = 0; i < kPoolSize; ++i)
        if (!network_[i].queued && pending_[i] == 0)
            return &network_[i];
    return nullptr;
}

int WaveEngine::DecodeInto(WaveBuffer& rec) {
    if (!parts_.decoder)
        return 0;
    return parts_.decoder->DecodeNext(reinterpret_cast<int32_t*>(rec.data), kDecodeCapacity);
}

void WaveEngine::WomDoneMsg(WaveHeader* header) {
    JitterBuffer* jb = parts_.jitterBuffer;
    const bool local = parts_.filePlayout && parts_.filePlayout->LocalPlayMode();
    if (!header) {
        // With a driver host the playout runs on its worker, which refills on every played
        // record; a wake-up from another thread is handed to it rather than run beside it.
        DriverHost* host = parts_.driverHost;
        if (host && config_.useDriverHost && !host->OnWorkerThread() && hostStarted_) {
            host->WakePlayout();
            return;
        }
        LogAt(2, "new buf from udp audio");
        if (local) {
            if (jb)
                jb->ResetReceiveSlots();
            return;
        }
        if (!playing_.load()) {
            LogAt(2, "End in Womdone ");
            return;
        }
        if (!jb)
            return;
        if (lowLatencyOn_) {
            // The worker is the queue's only producer: a wake-up before it runs waits for it.
            if (parts_.driverHost->OnWorkerThread())
                LowLatencyRefill();
            return;
        }
        if (jb->Buffering())
            Prebuffer();
        else if (jb->Warn())
            ResyncWarning();
        return;
    }
    // The host hands back records without the device's done flag.
    if (!(header->flags & platform::WHDR_DONE) && !config_.useDriverHost)
        return;
    const intptr_t id = header->user;
    LogAt(3, "audio buf done playing,id=%d", static_cast<int>(id));
    if (id >= kEndMarkerId) {
        UnprepareOut(endMarker_, 1);
        WavExitPlaying();
        return;
    }
    if (id >= kFilePoolFirstId) {
        FilePlayoutDone(file_[id - kFilePoolFirstId]);
        return;
    }
    if (id < 0) {
        LogAt(2, "End in Womdone ");
        return;
    }
    WaveBuffer& rec = network_[id];
    UnprepareOut(rec, 1);
    if (local) {
        if (jb)
            jb->ResetReceiveSlots();
        return;
    }
    if (playing_.load() && jb)
        NetworkRefill();
}

int WaveEngine::HeardLatencyMs() const {
    const int heard = heardMs_.load();
    return playing_.load() && heard >= 0 ? heard : latency_.totalMs;
}

bool WaveEngine::OutputRanDry() {
    if (!waveOut_ || (config_.useDriverHost && parts_.driverHost))
        return false;
    const uint32_t dry = waveOut_->DryRuns();
    const bool ran = dry != dryRunsSeen_;
    dryRunsSeen_ = dry;
    return ran;
}

// The output had a gap: everything after it plays that much later, and the packets that came
// in meanwhile wait in the store. The drift control would take them out only after seconds of
// extra delay; the audio is broken here anyway, so the store goes back to `keep` now.
void WaveEngine::DropAfterGap(int& d, int keep) {
    JitterBuffer& jb = *parts_.jitterBuffer;
    for (int n = 0; d > keep && n < kMaxCorrections; ++n) {
        jb.DropOne();
        d = jb.FillCount();
        Log("Skp buff,bufinuse=%d,bcntr=%d", d, bcntr_);
        parts_.loop->Post(kMsgPlayoutStatus, 2, 1);
    }
    drift_ = 0;
}

bool WaveEngine::QueueDecodedRecord() {
    WaveBuffer* rec = NextFreeNetworkRecord();
    if (!rec)
        return false;
    const int bytes = DecodeInto(*rec);
    if (bytes <= 0)
        return false;
    WritePlayoutRecord(*rec, bytes, NetworkChannels());
    return true;
}

void WaveEngine::NetworkRefill() {
    JitterBuffer& jb = *parts_.jitterBuffer;
    LogAt(3, "WomDoneMsg playudp");
    ++bcntr_;
    // Asked before the refill: a device that ran dry holds none of its buffers now.
    const bool ranDry = OutputRanDry();
    int woms = QueuedPlayoutRecords();
    int d = jb.FillCount();
    while (woms < latency_.womlatency && d >= 1) {
        if (!QueueDecodedRecord())
            break;
        ++woms;
        LogAt(3, "add 1 buf,woms=%d", woms);
        d = jb.FillCount();
    }
    LogAt(3, "woms=%d,buse=%d", woms, d);
    // Records whose MM_WOM_DONE is still on its way count as queued here, yet the device has
    // played them; each of those messages takes one more packet from the store.
    const int pending = waveOut_ ? waveOut_->PendingBuffers() : -1;
    const int held = pending >= 0 ? std::min(pending, woms) : woms;
    if (ranDry) {
        Log("Output ran dry,bufinuse=%d,bcntr=%d", d, bcntr_);
        afterGap_ = kAfterGapRefills;
    }
    // The receive side may have been held up as well: what it took in meanwhile can come in
    // a few refills after the gap.
    if (afterGap_ > 0 && woms > 0) {
        --afterGap_;
        DropAfterGap(d, latency_.buflatency + (woms - held));
    }
    if (decoderRate_ > 0)
        heardMs_.store(static_cast<int>(int64_t{d + held} * frame_ * 1000 / decoderRate_));
    parts_.loop->Post(kMsgPlayoutStatus, 1, d + woms);
    DriftControl(d);
    if (woms == 1) {
        LogAt(2, "warn resync,bufcntr=%d", bcntr_);
        jb.SetWarn(true);
    } else if (woms == 0) {
        if (!(parts_.decoder && parts_.decoder->Paused()))
            parts_.loop->Post(kMsgPlayoutStatus, 2, -1);
        Log("Resync,bufcntr=%d", bcntr_);
        jb.SetBuffering(true);
    }
}

void WaveEngine::DriftControl(int d) {
    JitterBuffer& jb = *parts_.jitterBuffer;
    const int ch = std::max(config_.streamChannels, 1);
    const int perBuffer = sizes_.WAVEDATABUFFERSIZE / (ch * 2);
    const int bps = perBuffer > 0 ? sizes_.inputRate / perBuffer : 0;
    const int j = config_.jitter10ms;
    const int threshold = bps * (j / 10 + 2);
    const int buf = latency_.buflatency;
    if (drift_ > threshold) {
        for (int n = 0; d > buf && n < kMaxCorrections; ++n) {
            jb.DropOne();
            d = jb.FillCount();
            Log("Skp buff,bufinuse=%d,bcntr=%d", d, bcntr_);
            parts_.loop->Post(kMsgPlayoutStatus, 2, 1);
            drift_ = 0;
        }
        for (int n = 0; d < buf && n < kMaxCorrections; ++n) {
            jb.AddPlaceholder();
            d = jb.FillCount();
            Log("add dummy buff,bufinuse=%d,bcntr=%d", d, bcntr_);
            parts_.loop->Post(kMsgPlayoutStatus, 2, -1);
            drift_ = 0;
        }
        return;
    }
    const int tolerance = DriftTolerance(buf, j, bps);
    if (std::abs(d - buf) < tolerance)
        drift_ = 0;
    else
        ++drift_;
}

void WaveEngine::Prebuffer() {
    JitterBuffer& jb = *parts_.jitterBuffer;
    Log("buflatency=%d,bfilled=%d", latency_.buflatency, jb.FillCount());
    // The burst takes womlatency packets out of the store; waiting for both leaves the store
    // at its buflatency target, where the drift control keeps it. Waiting for buflatency
    // alone leaves the store short by the burst and the drift control pads it with dummy
    // buffers (a gap) a few seconds into every stream.
    // Records decoded by an earlier pass that could not start yet count towards the target.
    int decodedEarlier = 0;
    for (int i = 0; i < kPoolSize; ++i)
        if (pending_[i] > 0)
            ++decodedEarlier;
    if (jb.FillCount() + decodedEarlier < PrebufferTarget())
        return;
    int filled = 0;
    for (int restarts = 0; restarts <= kMaxLatencyRestarts; ++restarts) {
        filled = 0;
        for (int i = 0; i < kPoolSize; ++i)
            if (pending_[i] > 0)
                ++filled;
        bool lowered = false;
        for (int i = 0; i < kPoolSize && filled < latency_.womlatency; ++i) {
            if (network_[i].queued || pending_[i] > 0)
                continue;
            if (jb.FillCount() < 1)
                break;
            const int before = latency_.buflatency;
            const int bytes = DecodeInto(network_[i]);
            // Only a real drop restarts the burst (a decoder re-initialised with a smaller
            // frame): the smoothing of varying packet sizes moves buflatency by a step now
            // and then, and restarting on that can keep the playout from ever starting.
            if (latency_.buflatency * 4 < before * 3) {
                LogAt(2, "new lower latency");
                for (WaveBuffer& rec : network_) UnprepareOut(rec, 2);
                std::memset(pending_, 0, sizeof pending_);
                for (int n = 0; jb.FillCount() > PrebufferTarget() && n < kMaxCorrections; ++n)
                    jb.DropOne();
                lowered = true;
                break;
            }
            if (bytes <= 0)
                break;
            pending_[i] = bytes;
            ++filled;
        }
        if (!lowered)
            break;
    }
    Log("emptywom WOM=%d", filled);
    // Starting with the store below its target would make the drift control pad it (a gap)
    // soon after; the decoded records wait for the next wake-up instead.
    if (filled < latency_.womlatency || jb.FillCount() < latency_.buflatency)
        return;
    // Packets that came in a burst (after a gap on the way or at the sender) beyond the
    // target would be heard as extra delay until the drift control took them out.
    int d = jb.FillCount();
    if (d > latency_.buflatency)
        DropAfterGap(d, latency_.buflatency);
    // The gap this start follows is dealt with.
    OutputRanDry();
    PausePlayback();
    int written = 0;
    for (int i = 0; i < kPoolSize; ++i) {
        if (pending_[i] <= 0)
            continue;
        WritePlayoutRecord(network_[i], pending_[i], NetworkChannels());
        pending_[i] = 0;
        ++written;
    }
    jb.SetBuffering(false);
    jb.SetWarn(false);
    Log("lat=%d,buffnrs=%d", latency_.buflatency, written);
    RestartPlayback();
    parts_.loop->Post(kMsgExternalStatus, 1, 0);
    parts_.loop->Post(kMsgFailover, 2, 0);
    parts_.loop->Post(kMsgPlayoutStatus, 3, 0);
}

void WaveEngine::ResyncWarning() {
    JitterBuffer& jb = *parts_.jitterBuffer;
    int woms = QueuedPlayoutRecords();
    while (woms < latency_.womlatency && jb.FillCount() >= 1) {
        if (!QueueDecodedRecord())
            break;
        ++woms;
        Log("added PostOnRecMsg buffer");
    }
    jb.SetWarn(false);
}

void WaveEngine::StartFilePlayout(int prerollBuffers) {
    fileWrite_ = 0;
    fileRead_ = 0;
    filePreroll_ = std::clamp(prerollBuffers, 0, kPoolSize - 1);
}

bool WaveEngine::WriteEndMarker() {
    if (!waveOut_)
        return false;
    std::memset(endMarkerData_, 0, sizeof endMarkerData_);
    endMarker_.header = WaveHeader{};
    endMarker_.header.data = endMarkerData_;
    endMarker_.header.bufferLength = sizeof endMarkerData_;
    endMarker_.header.user = endMarker_.id;
    if (waveOut_->PrepareHeader(&endMarker_.header) != platform::MMSYSERR_NOERROR)
        return false;
    if (waveOut_->Write(&endMarker_.header) != platform::MMSYSERR_NOERROR) {
        waveOut_->UnprepareHeader(&endMarker_.header);
        return false;
    }
    endMarker_.queued = 1;
    return true;
}

void WaveEngine::FilePlayoutDone(WaveBuffer& rec) {
    UnprepareOut(rec, 1);
    if (fileQueued_ > 0)
        --fileQueued_;
    JitterBuffer* jb = parts_.jitterBuffer;
    if (parts_.filePlayout && parts_.filePlayout->LocalPlayMode()) {
        if (jb)
            jb->ResetReceiveSlots();
        return;
    }
    // Only the ring running empty ends the file playout.
    if (fileQueued_ != 0)
        return;
    if (!streaming_.load() && !saving_.load() && !processing_.load()) {
        parts_.loop->Post(WM_COMMAND, kCmdFilePlayoutEnded, 0);
        return;
    }
    if (waveOut_)
        waveOut_->Reset();
    if (jb) {
        jb->ResetReceiveSlots();
        jb->SetBuffering(true);
    }
}

}  // namespace tavo::audio
