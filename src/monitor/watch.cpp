#include "monitor/watch.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/log.h"
#include "core/station_kind.h"

namespace tavo::monitor {
namespace {

constexpr int32_t kLevelCheckFloor = 65536;
constexpr uint32_t kCallingTimeoutMs = 1000;
constexpr uint32_t kNoLimitMs = 24u * 3600u * 1000u;
constexpr uint32_t kFormatCheckMs = 2000;
constexpr int kServerTimeoutLatency = 6;  // buffers
constexpr uint32_t kClockStepMs = 1000;
constexpr uint32_t kJitterShowMs = 1000;
constexpr uint32_t kErrorHoldMs = 1000;
// The periods count timer calls with this divisor (not the 100 ms period): a fast period of
// 1 s lasts about 19 calls.
constexpr int kPeriodDivisor = 53;
constexpr int kReceivePresent = 1;
constexpr int kReceiveError = 2;

bool Later(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

// Kinds whose return of input is not reported to the collector (the RTP-like kinds report the
// playout).
bool ReportsInputBack(int kind) {
    return !IsRtpLikeKind(kind);
}

}  // namespace

int32_t LevelThreshold(int noAudioLevel) {
    const double v = std::ldexp(1.0, 31) * std::pow(10.0, -noAudioLevel / 20.0);
    if (!(v < static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

void MonitorWatch::Start(const WatchSettings& settings, uint32_t now) {
    settings_ = settings;
    threshold_ = LevelThreshold(settings.noAudioLevel);
    fastPeriod_ =
        static_cast<int>(static_cast<int64_t>(settings.fastRepeatSec) * 1000 / kPeriodDivisor);
    slowPeriod_ =
        static_cast<int>(static_cast<int64_t>(settings.slowRepeatMin) * 60000 / kPeriodDivisor);
    levelAlarm_ = false;
    accumulated_ = 0;
    fastSent_ = 0;
    ticksSinceNotification_ = 0;
    previous_ = now;
    lastInput_ = now;
    packetsSeen_ = 0;
    lastPacket_ = now;
    shownIndicator_ = -1;
    streamTimedOut_ = false;
    clockRunning_ = false;
    connectionMs_ = 0;
    lastAddition_ = now;
    shownJitterMs_ = 0;
    jitterShownOnce_ = false;
    lastJitterShow_ = now;
}

void MonitorWatch::Tick(const WatchSample& s, WatchHost& host) {
    LevelCheck(s, host);
    previous_ = s.t;
    InputWatch(s, host);
    ReceiveIndicator(s, host);
    ClockAndJitter(s, host);
}

void MonitorWatch::LevelCheck(const WatchSample& s, WatchHost& host) {
    if (threshold_ <= kLevelCheckFloor || !s.connected || !Later(s.t, previous_))
        return;
    const uint32_t dt = s.t - previous_;
    const auto periodMs = [](int sec) { return static_cast<uint64_t>(sec < 0 ? 0 : sec) * 1000u; };
    if (!levelAlarm_) {
        if (s.left >= threshold_ && s.right >= threshold_) {
            accumulated_ = 0;
        } else if (accumulated_ > periodMs(settings_.noAudioPeriodSec)) {
            Log("level time out");
            host.PostAlarm(kAlarmNotification, 0);
            host.PostAlarm(kAlarmLevel, 0);
            levelAlarm_ = true;
            accumulated_ = 0;
        } else {
            accumulated_ += dt;
        }
        return;
    }
    ++ticksSinceNotification_;
    if (fastSent_ < settings_.fastRepeatCount) {
        if (ticksSinceNotification_ > fastPeriod_) {
            host.PostAlarm(kAlarmNotification, 0);
            ++fastSent_;
            ticksSinceNotification_ = 0;
        }
    } else if (ticksSinceNotification_ > slowPeriod_) {
        host.PostAlarm(kAlarmNotification, 0);
        ticksSinceNotification_ = 0;
    }
    if (s.left > threshold_ && s.right > threshold_) {
        if (accumulated_ > periodMs(settings_.restoredPeriodSec)) {
            host.PostAlarm(kAlarmRestored, kRestoredByLevel);
            levelAlarm_ = false;
            fastSent_ = 0;
            ticksSinceNotification_ = 0;
            accumulated_ = 0;
        } else {
            accumulated_ += dt;
        }
    } else {
        accumulated_ = 0;
    }
}

void MonitorWatch::StreamWatch(const WatchSample& s, WatchHost& host) {
    if (!s.streamLive && !s.streamLost) {
        // No connection (off, connecting, or waiting to reconnect): nothing to time out.
        lastInput_ = s.t;
        return;
    }
    if (s.streamLive && s.streamSendOk) {
        lastInput_ = s.t;
        if (streamTimedOut_) {
            streamTimedOut_ = false;
            host.PostAlarm(kAlarmRestored, kRestoredByStream);
        }
        return;
    }
    if (streamTimedOut_)
        return;  // raised once per loss
    if (Later(lastInput_, s.t))
        lastInput_ = s.t;
    // A failed socket is a lost server at once; a full send queue (the server takes nothing)
    // is given the calling side's limit on top of the seconds the queue holds.
    if (s.streamLost || s.t - lastInput_ > kCallingTimeoutMs) {
        Log("time out");
        streamTimedOut_ = true;
        host.PostExternalStatus(0);
        host.PostAlarm(kAlarmLinkTimeOut, 0);
    }
}

void MonitorWatch::InputWatch(const WatchSample& s, WatchHost& host) {
    if (IsStreamingKind(s.kind)) {
        StreamWatch(s, host);
        return;
    }
    if (s.packetsAccepted != packetsSeen_) {
        packetsSeen_ = s.packetsAccepted;
        lastPacket_ = s.t;
    }
    if (!s.linkExists) {
        lastInput_ = s.t;
        return;
    }
    if (s.timedOut && !s.buffering) {
        // Input came back. The mark stays until the next format detection, so this repeats.
        if (ReportsInputBack(s.kind))
            host.PostExternalStatus(1);
        host.PostAlarm(kAlarmRestored, kRestoredByPlayout);
        lastInput_ = s.t;
        return;
    }
    if (!s.buffering) {
        lastInput_ = s.t;
        return;
    }
    const bool serverLimit = s.serverSide || IsReceiveOnlyKind(s.kind);
    uint64_t limit = serverLimit
                         ? static_cast<uint64_t>(std::max(settings_.serverTimeoutSec, 0)) * 1000u
                         : kCallingTimeoutMs;
    if (limit == 0)
        limit = kNoLimitMs;
    if (Later(lastInput_, s.t))
        lastInput_ = s.t;
    const uint32_t waited = s.t - lastInput_;
    // Packets still arriving fill the store: a long prebuffer (a large jitter setting, or a
    // latency target still guessed from this side's own codec) is not a link without input and
    // must not reset the stream it is filling from.
    const uint32_t silent = Later(lastPacket_, lastInput_) ? s.t - lastPacket_ : waited;
    if (silent > limit) {
        if (s.serverSide) {
            LogAt(3, "IsServer time out");
            // A short wait gets the stream back quickly when the caller returns.
            host.SetPlayoutLatencyTarget(kServerTimeoutLatency);
        } else {
            Log("time out");
        }
        lastInput_ = s.t;
        host.SetReceiveIndicator(0);
        host.PostExternalStatus(0);
        if (s.serverSide)
            host.PostAlarm(kAlarmLinkTimeOut, 0);
        host.InputTimedOut(s.serverSide);
    } else if (waited > kFormatCheckMs && !s.formatCheckFailed) {
        LogAt(1, "2 Second time out");
        host.MarkFormatCheckFailed();
        host.SetReceiveIndicator(0);
    }
}

void MonitorWatch::ReceiveIndicator(const WatchSample& s, WatchHost& host) {
    int state = s.receiveIndicator;
    // An error stays visible for a second even when packets are accepted right after it.
    if (state == kReceivePresent && s.receiveErrorTick != 0 &&
        !Later(s.t, s.receiveErrorTick + kErrorHoldMs))
        state = kReceiveError;
    if (state != shownIndicator_) {
        shownIndicator_ = state;
        host.ShowReceiveIndicator(state);
    }
}

void MonitorWatch::ClockAndJitter(const WatchSample& s, WatchHost& host) {
    if (s.linkExists) {
        const int ms = s.jitterFound ? static_cast<int>(s.peakJitterUs / 1000) : 0;
        if (ms != shownJitterMs_ &&
            (!jitterShownOnce_ || !Later(lastJitterShow_ + kJitterShowMs, s.t))) {
            shownJitterMs_ = ms;
            jitterShownOnce_ = true;
            lastJitterShow_ = s.t;
            host.ShowPeakJitter(ms);
            host.PostExternalStatus(-2);
        }
    }
    const bool running = IsStreamingKind(s.kind) ? s.streamLive : s.linkExists && !s.buffering;
    if (!running) {
        clockRunning_ = false;
        return;
    }
    if (!clockRunning_) {
        clockRunning_ = true;
        connectionMs_ = 0;
        lastAddition_ = s.t;
        host.ShowConnectionTime(0);
        return;
    }
    if (Later(s.t, lastAddition_ + kClockStepMs)) {
        connectionMs_ += s.t - lastAddition_;
        lastAddition_ = s.t;
        host.ShowConnectionTime(connectionMs_);
    }
}

}  // namespace tavo::monitor
