#pragma once
// The 100 ms watch over the link and the programme: the no-audio level alarm with its repeat
// notifications, the input time-outs (for a streaming source: its sends to the server), the
// connection clock and the peak jitter. Pure logic on the times and values it is given, so it
// runs the same on the timer and on a fake clock.
#include <cstdint>

#include "core/station_kind.h"

namespace tavo::monitor {

// 0x8006 (WM_APP+6) and the meaning of its wParam.
enum AlarmEvent : int {
    kAlarmLinkTimeOut = 0,
    kAlarmNotification = 1,
    kAlarmRestored = 2,
    kAlarmLevel = 3,
};
// lParam of a restored event: who saw the programme come back. The playout posts 0 when it
// starts; the watch names itself so that a receiver on its backup server can tell the end of a
// level alarm from the backup's own start.
enum RestoredBy : intptr_t {
    kRestoredByPlayout = 0,
    kRestoredByLevel = 1,
    kRestoredByPrimaryHeard = 2,
    // A streaming source that was lost or stalled sends again (on whichever server it is).
    kRestoredByStream = 3,
};

struct WatchSettings {
    int noAudioLevel = 170;  // -dB
    int noAudioPeriodSec = 5;
    int restoredPeriodSec = 6;
    int fastRepeatSec = 1;
    int fastRepeatCount = 10;
    int slowRepeatMin = 15;
    int serverTimeoutSec = 1;
};

// Level threshold as a 32-bit sample magnitude; 0 dB gives the largest int instead of
// overflowing.
int32_t LevelThreshold(int noAudioLevel);

// What one timer call reads (levels and flags written elsewhere without a lock).
struct WatchSample {
    uint32_t t = 0;  // ms tick of the timer call
    bool connected = false;
    int32_t left = 0;  // input peak levels of the encoder; R = L for mono
    int32_t right = 0;
    bool linkExists = false;  // the socket layer object exists
    bool serverSide = false;  // the socket layer learns its peer
    int kind = Stored(StationKind::Rtp);
    bool timedOut = false;   // the received stream's timed-out mark
    bool buffering = false;  // the playout waits for input
    bool formatCheckFailed = false;
    bool jitterFound = false;
    uint32_t peakJitterUs = 0;
    uint32_t packetsAccepted = 0;   // packets the receive path has accepted so far
    int receiveIndicator = 0;       // as the receive path last set it (0, 1, 2)
    uint32_t receiveErrorTick = 0;  // when it last set 2; 0 never
    // The streaming kinds (below 0x20) send to a server instead of receiving: their link is
    // the source connection.
    bool streamLive = false;    // logged in, socket good
    bool streamLost = false;    // was live, and the socket failed
    bool streamSendOk = false;  // the last coded block went into the send queue
};

// What the watch does to the rest of the codec.
class WatchHost {
  public:
    virtual ~WatchHost() = default;
    virtual void PostAlarm(int event, intptr_t by) = 0;  // 0x8006
    virtual void PostExternalStatus(int code) = 0;       // 0x8016
    // The input time-out's work beyond the log line: clear the received SSRC and the receive
    // slots, post 0x8004, mark the stream learning and timed-out, raise line event -1, received
    // codec -1 and format-check-failed.
    virtual void InputTimedOut(bool serverSide) = 0;
    // The store fill the playout waits for before it starts again (server side time-out).
    virtual void SetPlayoutLatencyTarget(int buffers) = 0;
    virtual void MarkFormatCheckFailed() = 0;
    // Sets the receive path's indicator value (0 on time-outs).
    virtual void SetReceiveIndicator(int state) = 0;
    // Display changes.
    virtual void ShowReceiveIndicator(int state) = 0;
    virtual void ShowConnectionTime(uint32_t ms) = 0;
    virtual void ShowPeakJitter(int ms) = 0;
};

class MonitorWatch {
  public:
    // Timer start: thresholds and periods from the settings, everything cleared, the previous
    // call time `now`.
    void Start(const WatchSettings& settings, uint32_t now);
    void Tick(const WatchSample& s, WatchHost& host);

    // State, for the display and tests.
    int32_t threshold() const { return threshold_; }
    int fastPeriod() const { return fastPeriod_; }
    int slowPeriod() const { return slowPeriod_; }
    bool levelAlarmActive() const { return levelAlarm_; }
    uint32_t accumulatedMs() const { return accumulated_; }
    int fastSent() const { return fastSent_; }
    int shownReceiveIndicator() const { return shownIndicator_; }
    uint32_t connectionTimeMs() const { return connectionMs_; }

  private:
    void LevelCheck(const WatchSample& s, WatchHost& host);
    void InputWatch(const WatchSample& s, WatchHost& host);
    void StreamWatch(const WatchSample& s, WatchHost& host);
    void ReceiveIndicator(const WatchSample& s, WatchHost& host);
    void ClockAndJitter(const WatchSample& s, WatchHost& host);

    WatchSettings settings_;
    int32_t threshold_ = 0;
    int fastPeriod_ = 0;
    int slowPeriod_ = 0;
    bool levelAlarm_ = false;
    uint32_t accumulated_ = 0;
    int fastSent_ = 0;
    int ticksSinceNotification_ = 0;
    uint32_t previous_ = 0;
    uint32_t lastInput_ = 0;
    uint32_t packetsSeen_ = 0;  // packetsAccepted at the last call
    uint32_t lastPacket_ = 0;   // when packetsAccepted last grew
    int shownIndicator_ = -1;
    bool streamTimedOut_ = false;  // the stream's time-out was raised and it has not sent since
    bool clockRunning_ = false;
    uint32_t connectionMs_ = 0;
    uint32_t lastAddition_ = 0;
    int shownJitterMs_ = -1;
    uint32_t lastJitterShow_ = 0;
    bool jitterShownOnce_ = false;
};

}  // namespace tavo::monitor
