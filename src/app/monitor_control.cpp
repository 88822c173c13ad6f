/*
 * Feeds the audio and link watch and the failover from the codec's live state, and turns the
 * results into status texts, JSON, external status records and stream reconnects. AudioControl
 * calls TimerStarted, which copies the watch thresholds from the settings, and then Tick
 * repeatedly. Each Tick samples the transport, the stream and the input peaks into watch_, updates
 * the packets-per-second figure and refreshes the status model, posting the text when ServerView
 * is on and the text changed. Alarms come back through the loop as WM_APP_FAILOVER to
 * FailoverControl, which hands them to failover_. For streaming kinds, a link time-out also plans
 * a reconnect with backoff_, which is run later through the same message. The class is passed as
 * *this to watch_ and failover_, which call back into its hooks.
 */
#include "app/monitor_control.h"

#include <unistd.h>

#include <algorithm>

#include "app/audio_control.h"
#include "app/codec_control.h"
#include "app/commands.h"
#include "app/live_control.h"
#include "app/network_control.h"
#include "app/srt_room.h"
#include "codecs/codec_table.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "core/text.h"
#include "monitor/status_report.h"
#include "net/net_kinds.h"

namespace tavo {
namespace {

constexpr uint32_t kFpsWindowMs = 1000;
// A SIP state above this value makes Record report the controller's status text instead of the
// server setting.
constexpr int kSipRegistered = 3;
// The failover's alarm states besides normal (0).
constexpr int kAlarmStateTimeOut = 1;
constexpr int kAlarmStateLevel = 2;

// Returns null when the selection lies outside the station table.
const Station* AppliedStation(const Settings& s) {
    if (s.SelectedStation < 0 || s.SelectedStation >= s.StationCount)
        return nullptr;
    return &s.Stations[static_cast<size_t>(s.SelectedStation)];
}

}  // namespace

MonitorControl::MonitorControl(AppContext& ctx, LiveSwitches& live, NetworkControl& network,
                               AudioControl& audio, CodecsControl& codecs)
    : ctx_(ctx),
      live_(live),
      network_(network),
      audio_(audio),
      codecs_(codecs),
      primary_(ctx.loop) {
    // Both hooks capture this; the destructor clears them.
    audio_.SetMonitoringHooks([this] { TimerStarted(); }, [this] { Tick(); });
}

MonitorControl::~MonitorControl() {
    // The reconnect timer's callback also captures this, so it is killed along with the hooks
    // before the object goes.
    ctx_.loop.KillTimer(streaming::kTimerStreamReconnect);
    audio_.SetMonitoringHooks(nullptr, nullptr);
}

void MonitorControl::TimerStarted() {
    const Settings& s = ctx_.settings;
    monitor::WatchSettings w;
    w.noAudioLevel = s.NoAudioLevel;
    w.noAudioPeriodSec = s.NoAudioPeriodSec;
    w.restoredPeriodSec = s.RestoredPeriodSec;
    w.fastRepeatSec = s.FastRepeatSec;
    w.fastRepeatCount = s.FastRepeatCount;
    w.slowRepeatMin = s.SlowRepeatMin;
    w.serverTimeoutSec = s.ServerTimeoutSec;
    // The watch starts its timing from the current tick.
    watch_.Start(w, TickCount());
}

void MonitorControl::Tick() {
    net::Transport& t = network_.transport();
    monitor::WatchSample s;
    s.t = TickCount();
    s.connected = live_.IsConnected();
    audio_.InputPeaks(s.left, s.right);
    s.kind = ctx_.settings.Protocol;
    const net::JUDPAudio* udp = t.udp();
    // With no UDP link, the server, buffering, stream and jitter fields keep their defaults.
    s.linkExists = udp != nullptr;
    if (udp) {
        s.serverSide = udp->IsServer();
        s.buffering = t.Buffering();
        if (const net::NetInputStream* in = t.stream()) {
            s.timedOut = in->timedOut();
            s.formatCheckFailed = in->formatCheckFailed();
        }
        const net::PeerMinimums m = udp->Minimums();
        s.jitterFound = m.found;
        s.peakJitterUs = m.peakJitterUs;
    }
    s.packetsAccepted = t.received().packetsAccepted.load();
    s.receiveIndicator = t.receiveIndicator();
    s.receiveErrorTick = t.receiveErrorTick();
    const streaming::StreamingSource& stream = network_.stream();
    s.streamLive = stream.Live();
    s.streamLost = stream.Lost();
    s.streamSendOk = stream.IndicatorOn();
    watch_.Tick(s, *this);

    // Received packets per second over the last second.
    const uint32_t packets = s.packetsAccepted;
    // The signed difference keeps the test right when TickCount wraps. Packets going from 4,800 to
    // 5,300 over 1,250 ms give 500 × 1000 / 1250 = 400 per second.
    if (static_cast<int32_t>(s.t - fpsTick_) >= static_cast<int32_t>(kFpsWindowMs)) {
        // The unsigned packet difference survives a counter wrap, and the product is taken in 64
        // bits so it cannot overflow.
        fps_ = static_cast<int>(static_cast<uint64_t>(packets - fpsPackets_) * 1000u /
                                (s.t - fpsTick_));
        fpsPackets_ = packets;
        fpsTick_ = s.t;
    }
    model_.SetInterpolatedTotal(network_.interpolatedPackets());
    model_.SetConnectionsLost(t.connectionsLost());
    const monitor::StatusFacts f = Facts();
    model_.Refresh(f);
    // In Tick the text is posted only when it differs from the model's current text.
    if (ctx_.settings.ServerView) {
        std::string text = model_.BuildText(f);
        if (text != model_.text())
            ctx_.loop.PostData(WM_APP_LIVE_VALUE, 0, 0, std::move(text));
    }
}

monitor::StatusFacts MonitorControl::Facts() const {
    const Settings& s = ctx_.settings;
    const net::Transport& t = network_.transport();
    const codecs::AudioSizes& sizes = codecs_.sizes();
    monitor::StatusFacts f;
    f.kind = s.Protocol;
    // A device override, when set, takes the place of the settings' device name.
    f.inputDevice = ctx_.inputDeviceOverride.empty() ? s.InputDeviceName : ctx_.inputDeviceOverride;
    f.outputDevice =
        ctx_.outputDeviceOverride.empty() ? s.OutputDeviceName : ctx_.outputDeviceOverride;
    f.networkRate = sizes.networkRate;
    f.codec = s.iEncoder;
    // The rate is kept in bits per second, so dividing by 1000 gives kbps.
    f.bitrateKbps = codecs_.rates().bitrate / 1000;
    f.channels = s.iChannels;
    f.receivedCodec = t.format().codec.load();
    f.receivedBitrateKbps = t.format().bitrateKbps.load();
    f.receivedChannels = t.format().receivedChannels.load();
    f.networkInputRate = t.format().networkInputRate.load();
    f.outputRate = sizes.outputRate;
    f.inputRate = sizes.inputRate;
    f.estimatedFps = fps_;
    f.lastConnectionIp = t.lastConnectionIp();
    if (IsStreamingKind(s.Protocol)) {
        // A streaming source has no peer that calls: the row names its server and whether
        // the stream reaches it.
        const bool backup = failover_.onBackup();
        // For a stream on its backup, the row shows the Failover text instead of the Server text.
        f.lastConnectionIp = (backup ? s.Failover : s.Server) + " " + network_.stream().StateText();
    }
    f.onBackup = failover_.onBackup();
    f.serverText = s.Server;
    f.failoverText = s.Failover;
    f.outputDelayMs = ctx_.active.outputDelayMs;
    f.inputDelayMs = ctx_.active.inputDelayMs;
    if (IsSipKind(s.Protocol))
        f.sipStateText = network_.sip().controller().StatusText();
    f.srt = SrtFactsOf(network_.srtLink());
    return f;
}

void MonitorControl::RefreshText() {
    if (!ctx_.settings.ServerView)
        return;
    // Unlike Tick, this posts the text even when it has not changed.
    ctx_.loop.PostData(WM_APP_LIVE_VALUE, 0, 0, model_.BuildText(Facts()));
}

void MonitorControl::Refresh() {
    model_.Refresh(Facts());
    RefreshText();
    // The failover indicators on the live screen follow.
    ctx_.displayChanges.Mark();
}

MonitorLights MonitorControl::Lights() const {
    const monitor::Indicators& ind = failover_.indicators();
    return {shownReceive_, ind.primary, ind.backup, ind.fifo};
}

void MonitorControl::UpdateStatusAndFailover() {
    Refresh();
}

void MonitorControl::FailoverControl(uintptr_t what, intptr_t by) {
    // kStreamReconnectDue is posted by this class's own reconnect timer, not by the watch, so it
    // bypasses the failover.
    if (what == kStreamReconnectDue) {
        ReconnectStream();
        return;
    }
    // The connected state is read before OnAlarm, which may switch servers, so StreamTimedOut sees
    // the state from before the alarm.
    const bool wasConnected = live_.IsConnected();
    failover_.OnAlarm(static_cast<int>(what), by, *this);
    if (what == monitor::kAlarmLinkTimeOut && IsStreamingKind(ctx_.settings.Protocol))
        StreamTimedOut(wasConnected);
}

void MonitorControl::StreamTimedOut(bool wasConnected) {
    streaming::StreamingSource& stream = network_.stream();
    // Switched off meanwhile, already planned, or the failover found a server that takes it.
    if (!wasConnected || reconnectPlanned_ || stream.Connecting() ||
        (stream.Live() && stream.IndicatorOn()))
        return;
    // LinkLost runs only when the codec is still connected; a reconnect is planned either way.
    if (live_.IsConnected()) {
        Log("stream lost: %s", stream.LastFailure().c_str());
        live_.LinkLost();
    }
    // A connection that held for a while starts the waits again from the shortest.
    if (streamUpSince_ != 0 && static_cast<int32_t>(TickCount() - streamUpSince_) >=
                                   static_cast<int32_t>(streaming::kLongestRetryMs))
        backoff_.Reset();
    // Cleared so that the next plan measures from the next successful reconnect.
    streamUpSince_ = 0;
    PlanStreamReconnect();
}

void MonitorControl::PlanStreamReconnect() {
    const uint32_t wait = backoff_.Next();
    // The flag lets ReconnectStream run when the timer fires; CancelStreamReconnect and
    // ReconnectStream clear it.
    reconnectPlanned_ = true;
    network_.stream().NoteRetry(TickCount() + wait);
    Log("stream reconnect in %u s (attempt %d)", wait / 1000, backoff_.attempts());
    // The callback kills its own timer, so it fires once, and posts the reconnect so that it runs
    // from the loop.
    ctx_.loop.SetTimer(streaming::kTimerStreamReconnect, wait, [this](uint32_t) {
        ctx_.loop.KillTimer(streaming::kTimerStreamReconnect);
        ctx_.loop.Post(WM_APP_FAILOVER, kStreamReconnectDue, 0);
    });
    Refresh();
}

void MonitorControl::ReconnectStream() {
    // A cleared flag means CancelStreamReconnect already ran, so the late timer message does
    // nothing.
    if (!reconnectPlanned_)
        return;  // the user switched meanwhile
    reconnectPlanned_ = false;
    network_.stream().ClearRetry();
    // If the station is no longer a streaming kind, or the codec is closing, the attempts end and
    // the backoff is reset.
    if (!IsStreamingKind(ctx_.settings.Protocol) || ctx_.loop.CloseRequested()) {
        backoff_.Reset();
        return;
    }
    // CancelStreamReconnect raises userSwitches_; a different value at the checks below means the
    // user switched during the connects.
    const uint32_t switches = userSwitches_;
    // The primary first (the user's choice), then the backup when there is one.
    Log("connecting to primary server");
    bool backup = false;
    bool on = live_.SwitchServer(false);
    if (!on && HasFailoverText() && switches == userSwitches_ && !ctx_.loop.CloseRequested()) {
        Log("connecting to backup server");
        backup = true;
        on = live_.SwitchServer(true);
    }
    // A connect off (or on) during the waits is the user's word; closing ends it all.
    if (switches != userSwitches_ || ctx_.loop.CloseRequested())
        return;
    if (on) {
        Log("stream back on the %s server after %d attempts", backup ? "backup" : "primary",
            backoff_.attempts());
        streamUpSince_ = TickCount();
        // 0 means "not up" for StreamTimedOut, so a tick that happens to read 0 is stored as 1.
        if (streamUpSince_ == 0)
            streamUpSince_ = 1;
        failover_.StreamReconnected(backup, *this);
        return;
    }
    // Neither server took the stream, so the next wait comes from the backoff.
    PlanStreamReconnect();
}

void MonitorControl::CancelStreamReconnect() {
    // Raising the counter makes a ReconnectStream that is already running stop after its current
    // connect.
    ++userSwitches_;
    ctx_.loop.KillTimer(streaming::kTimerStreamReconnect);
    reconnectPlanned_ = false;
    network_.stream().ClearRetry();
    backoff_.Reset();
    streamUpSince_ = 0;
}

void MonitorControl::PlayoutStatus(uintptr_t what, intptr_t value) {
    switch (what) {
        case 1:
            model_.BufferStatus(value);
            break;
        case 2:
            model_.BufferError(value);
            break;
        case 3: {
            net::Transport& t = network_.transport();
            // The count is raised from at least -1, so -1 becomes 0, 4 becomes 5, and -5 becomes
            // 0.
            const int lost = std::max(t.connectionsLost(), -1) + 1;
            t.SetConnectionsLost(lost);
            model_.PlayoutRestarted();
            model_.SetConnectionsLost(lost);
            break;
        }
        default:
            break;
    }
}

void MonitorControl::UserSwitchedConnection() {
    CancelStreamReconnect();
    // Cancelling comes first, so the failover learns of the switch with no reconnect pending.
    failover_.UserSwitched(*this);
}

void MonitorControl::PostAlarm(int event, intptr_t by) {
    ctx_.loop.Post(WM_APP_FAILOVER, static_cast<uintptr_t>(event), by);
}

void MonitorControl::PostExternalStatus(int code) {
    // Casting through intptr_t keeps negative codes such as -1 as their two's-complement bit
    // pattern in the unsigned parameter.
    ctx_.loop.Post(WM_APP_EXTERNAL_STATUS, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}

void MonitorControl::InputTimedOut(bool serverSide) {
    (void)serverSide;
    net::Transport& t = network_.transport();
    t.received().ssrc.store(0);
    ctx_.loop.Post(WM_APP_NO_ACTION);
    t.ResetReceiveSlots();
    // The line event first: on a server side it returns the stream to learning and would
    // clear the timed-out mark that tells the watch when input comes back.
    if (net::JUDPAudio* udp = t.udp())
        udp->LineEvent(net::kLineEventReset);
    // The timed-out and format-check marks are set after the line event for the reason given
    // above; learning restarts the stream's format detection.
    if (net::NetInputStream* in = t.stream()) {
        in->SetLearning(true);
        in->SetTimedOut(true);
        in->SetFormatCheckFailed(true);
    }
    // -1 clears the received codec until new input sets it again.
    t.format().codec.store(-1);
}

void MonitorControl::SetPlayoutLatencyTarget(int buffers) {
    if (audio::WaveEngine* engine = audio_.engine())
        engine->SetLatencyTarget(buffers);
}

void MonitorControl::MarkFormatCheckFailed() {
    if (net::NetInputStream* in = network_.transport().stream())
        in->SetFormatCheckFailed(true);
}

void MonitorControl::SetReceiveIndicator(int state) {
    network_.transport().SetReceiveIndicatorState(state);
}

void MonitorControl::ShowPeakJitter(int ms) {
    // The peak is kept for the next external status record, and SendExternalStatus sets it back to
    // 0.
    recordJitterMs_ = ms;
    model_.SetPeakJitter(ms);
}

bool MonitorControl::Connected() const {
    return live_.IsConnected();
}

bool MonitorControl::SwitchServer(bool backup) {
    const bool on = live_.SwitchServer(backup);
    if (!on)
        Log("connect to %s server failed", backup ? "backup" : "primary");
    return on;
}

bool MonitorControl::StartPrimaryWatch() {
    // An SRT link on its backup plays as soon as the backup answers: that is no news of the
    // primary, so the backup holds until the user switches (or it fails in turn).
    if (TransportOf(ctx_.settings.Protocol) == KindTransport::Srt) {
        Log("SRT: on the backup until switched by hand");
        return true;
    }
    // Only multicast receive kinds have a primary watch; other kinds return false.
    if (!IsMulticastReceiveKind(ctx_.settings.Protocol))
        return false;
    // A negative period counts as 0. 30 s becomes 30,000 ms.
    const int period = std::max(ctx_.settings.RestoredPeriodSec, 0);
    return primary_.Start(ctx_.settings.Server, static_cast<uint32_t>(period) * 1000u,
                          WM_APP_FAILOVER, monitor::kAlarmRestored,
                          monitor::kRestoredByPrimaryHeard);
}

void MonitorControl::Notification(int count) {
    Log("alarm notification %d", count);
}

monitor::StatusRecord MonitorControl::Record(int status) const {
    const Settings& s = ctx_.settings;
    const net::Transport& t = network_.transport();
    monitor::StatusRecord r;
    r.receivedCodec = t.format().codec.load();
    r.receivedBitrateKbps = t.format().bitrateKbps.load();
    r.receivedChannels = t.format().receivedChannels.load();
    r.outputDevice = s.OutputDevice;
    r.status = status;
    r.inputDevice = s.InputDevice;
    r.configName = ctx_.paths.configName;
    r.processId = static_cast<uint32_t>(::getpid());
    r.lastConnectionIp = model_.Row(monitor::kRowLastConnectionIp);
    r.codec = s.iEncoder;
    r.networkRate = codecs_.sizes().networkRate;
    r.bitrate = codecs_.rates().bitrate;
    r.channels = s.iChannels;
    r.receivedNetworkRate = t.format().networkInputRate.load();
    r.outputDeviceName =
        ctx_.outputDeviceOverride.empty() ? s.OutputDeviceName : ctx_.outputDeviceOverride;
    r.inputDeviceName =
        ctx_.inputDeviceOverride.empty() ? s.InputDeviceName : ctx_.inputDeviceOverride;
    if (const Station* st = AppliedStation(s))
        r.stationName = st->Name;
    r.sipUser = ctx_.active.sip.user;
    r.server = s.Server;
    if (IsSipKind(s.Protocol)) {
        const int state = network_.sip().state();
        if (state > kSipRegistered)
            r.server = network_.sip().controller().StatusText();
        r.callState =
            monitor::SipCallState(state, network_.sip().controller().registrationFailed());
    }
    r.peakJitterMs = recordJitterMs_;
    r.peers = t.udp() ? t.udp()->PeerCount() : 0;
    // An ASIO setting above 0 reports the driver name, or "default" when it is empty; otherwise
    // the record reports ALSA.
    r.audioDriver = s.iUseASIO > 0
                        ? (s.AsioDriverName.empty() ? std::string("default") : s.AsioDriverName)
                        : std::string("ALSA");
    return r;
}

void MonitorControl::SendExternalStatus(int code) {
    // A 0 right after a 0 is not sent again; every other code is sent each time.
    if (code == 0 && lastStatusSent_ == 0)
        return;
    lastStatusSent_ = code;
    // Code -2 is sent without a log line.
    if (code != -2)
        Log("send Ember status: %d", code);
    const monitor::StatusRecord r = Record(code);
    const uint32_t ssrc = network_.transport().received().ssrc.load();
    LogAt(3, "SSRC=%X", ssrc);
    LogAt(3, "Encoder=%d,bitrate=%d,chns=%d,devicenr=%d", r.codec, r.bitrate, r.channels,
          r.outputDevice);
    // Reset after the record is built, so each record carries the peak since the previous one.
    recordJitterMs_ = 0;
    switch (collector_.Send(ssrc, monitor::EncodeStatusRecord(r))) {
        case monitor::CollectorLink::Result::kSent:
            break;
        case monitor::CollectorLink::Result::kNoCollector:
            LogAt(3, "Can not find remote collector");
            break;
        case monitor::CollectorLink::Result::kBusy:
            LogAt(2, "remote collector busy: status %d dropped", code);
            break;
        case monitor::CollectorLink::Result::kOtherUser:
            Log("remote collector of another user: status %d not sent", code);
            break;
    }
}

std::string MonitorControl::StatusLine() const {
    const monitor::Indicators& i = failover_.indicators();
    return Format("alarm %d%s%s | P%d B%d F%d rx %d", failover_.alarmState(),
                  watch_.levelAlarmActive() ? " level" : "",
                  failover_.onBackup() ? " on backup" : "", i.primary, i.backup, i.fifo,
                  shownReceive_);
}

std::string MonitorControl::StatusJson() const {
    monitor::StatusReport r;
    r.alarmState = failover_.alarmState();
    r.levelAlarm = watch_.levelAlarmActive();
    r.onBackup = failover_.onBackup();
    r.receive = shownReceive_;
    r.indicators = failover_.indicators();
    r.notifications = failover_.notifications();
    if (IsStreamingKind(ctx_.settings.Protocol)) {
        const streaming::StreamingSource& stream = network_.stream();
        r.streaming = true;
        r.streamState = stream.StateText();
        // The wait until the planned retry is computed against the current tick.
        r.retryInSec = stream.RetryInSec(TickCount());
        r.reconnectAttempts = backoff_.attempts();
        r.lastFailure = stream.LastFailure();
    }
    r.srt = SrtFactsOf(network_.srtLink());
    MeterLevels(r.levels);
    return monitor::StatusReportJson(model_, r, Instance());
}

std::string MonitorControl::LevelsText() const {
    // Each meter starts at -120 dB, the value it keeps when it has no recent levels.
    double levels[4] = {-120, -120, -120, -120};
    MeterLevels(levels);
    return monitor::LevelsText(levels);
}

void MonitorControl::MeterLevels(double out[4]) const {
    // Levels older than a second belong to audio that stopped: silence.
    const uint32_t now = TickCount();
    const auto pair = [&](uintptr_t levels, uint32_t tick, double* o) {
        // A tick of 0 means no levels yet; one older than 1000 ms leaves the default. The unsigned
        // difference stays right across a tick wrap.
        if (tick == 0 || now - tick > 1000)
            return;
        // The high 16 bits hold the first channel and the low 16 bits the second.
        o[0] = monitor::MeterLevelDb(static_cast<int>((levels >> 16) & 0xFFFF));
        o[1] = monitor::MeterLevelDb(static_cast<int>(levels & 0xFFFF));
    };
    pair(ctx_.inputLevels, ctx_.inputLevelsTick, out);
    pair(ctx_.outputLevels, ctx_.outputLevelsTick, out + 2);
}

monitor::InstanceFacts MonitorControl::Instance() const {
    const Settings& s = ctx_.settings;
    const net::Transport& t = network_.transport();
    monitor::InstanceFacts in;
    in.name = ctx_.paths.configName;
    if (in.name.empty()) {
        // The settings folder's own name ("Tavo Vemo2" for the default one).
        std::string folder = ctx_.paths.settingsFolder;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole text is kept.
        // "/a/b/Tavo/" gives "Tavo".
        in.name = folder.substr(folder.rfind('/') + 1);
    }
    in.version = Format("%d.%d.%d", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR, TAVO_VERSION_PATCH);
    in.uptimeSec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - started_)
                                             .count());
    if (const Station* st = AppliedStation(s)) {
        in.station = st->Name;
        in.stationIndex = s.SelectedStation;
    }
    in.kind = std::string(KindWord(s.Protocol));
    const char* label = codecs::ConfigListName(s.iEncoder);
    // A codec with no list name is shown as "codec:" followed by its number.
    in.codec = label && *label ? label : Format("codec:%d", s.iEncoder);
    in.server = s.Server;
    in.sampleRate = codecs_.sizes().networkRate;
    in.channels = s.iChannels;
    in.connect = live_.IsConnected();
    in.connecting = live_.IsConnecting();
    in.transmit = live_.IsTransmitting();
    in.title = ctx_.active.eventName;
    if (const Recording* recording = ctx_.features.recording.get()) {
        in.play = recording->IsPlaying();
        const RecordingClock clock = recording->Clock();
        in.playLoaded = clock.playLoaded;
        if (clock.playLoaded) {
            in.playName = recording->PlayName();
            // A rate of 0 leaves both times unset rather than dividing by zero, and negative frame
            // counts count as 0. 96,000 frames at 48,000 Hz give 2 s.
            if (clock.playRate > 0) {
                in.playedSec =
                    static_cast<int>(std::max<int64_t>(clock.playedFrames, 0) / clock.playRate);
                in.playLengthSec =
                    static_cast<int>(std::max<int64_t>(clock.playFrames, 0) / clock.playRate);
            }
        }
    }
    {
        // The hold object lasts until the end of the block, so the recorder is read while the
        // handlers are held.
        const auto hold = audio_.HoldHandlers();
        const recording::Recorder& rec = audio_.recorder();
        in.record = rec.recordRequest();
        if (in.record) {
            in.recordingName = rec.naming().TakeName();
            in.recordingSec = rec.RecordedSeconds();
        }
    }
    const int alarm = failover_.alarmState();
    in.noAudio = watch_.levelAlarmActive();
    in.timeOut = alarm == kAlarmStateTimeOut;
    in.levelAlarm = alarm == kAlarmStateLevel;
    in.backup = failover_.onBackup();
    if (IsStreamingKind(s.Protocol)) {
        const streaming::StreamingSource& stream = network_.stream();
        // A stream is off air when it is connected, or waiting for a planned reconnect, and is not
        // both live and indicating.
        in.streamOffAir =
            (in.connect || reconnectPlanned_) && !(stream.Live() && stream.IndicatorOn());
    }
    const net::JUDPAudio* udp = t.udp();
    // With no UDP link, 0 packets sent is passed to the counter.
    in.packetsSent = sent_.Take(udp ? udp->PacketsSent() : 0);
    in.packetsReceived = received_.Take(t.received().packetsAccepted.load());
    in.packetsLost = rejected_.Take(t.received().packetsRejected.load());
    // A negative concealed count is reported as 0.
    in.packetsConcealed = static_cast<uint64_t>(std::max(network_.interpolatedPackets(), 0));
    in.playoutLatencyMs = audio_.TotalLatencyMs();
    return in;
}

}  // namespace tavo
