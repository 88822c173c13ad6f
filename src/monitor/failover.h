#pragma once
// Alarm state and the move between the primary and the backup server: the alarm events of the
// watch and the playout fail over, light the fifo indicator or restore the primary. On the
// backup only the end of what caused the failover leads back (the level check's restore after
// a level alarm; the primary heard again after a link time-out): the backup's own playout
// start is no reason to return to a primary that is still silent.
#include <cstdint>

namespace tavo::monitor {

// 1 unlit, 2 lit.
struct Indicators {
    int primary = 2;
    int backup = 1;
    int fifo = 1;
};

enum class BackupCause { kNone, kLinkTimeOut, kLevelAlarm };

class FailoverHost {
  public:
    virtual ~FailoverHost() = default;
    virtual bool Connected() const = 0;
    virtual bool HasFailoverText() const = 0;
    virtual bool FifoOn() const = 0;
    // Disconnect (when connected) and connect again to the primary or the backup server; true
    // when the connection is on afterwards.
    virtual bool SwitchServer(bool backup) = 0;
    // Listen to the primary on a socket of its own while the backup plays; false when it
    // cannot be watched.
    virtual bool StartPrimaryWatch() = 0;
    virtual void StopPrimaryWatch() = 0;
    virtual void Refresh() = 0;  // status list and status text
    virtual void Notification(int count) = 0;
};

class Failover {
  public:
    // 0x8006: wParam event, lParam who restored (see watch.h).
    void OnAlarm(int event, intptr_t by, FailoverHost& host);
    // The fifo recorder holds audio older than its delay (only while the alarm state is 0).
    void RecorderLate(FailoverHost& host);
    // A lost streaming connection came back by a reconnect of its own, on the backup server or
    // the primary: no alarm, the indicators show which.
    void StreamReconnected(bool backup, FailoverHost& host);
    // The user switched the connection on or off: primary, no alarm of the previous link.
    void UserSwitched(FailoverHost& host);

    int alarmState() const { return alarmState_; }
    bool onBackup() const { return onBackup_; }
    BackupCause cause() const { return cause_; }
    const Indicators& indicators() const { return indicators_; }
    int notifications() const { return notifications_; }
    bool watchingPrimary() const { return watchingPrimary_; }

  private:
    void FailOver(BackupCause cause, FailoverHost& host);
    void LightFifo(FailoverHost& host);
    void Restore(intptr_t by, FailoverHost& host);

    int alarmState_ = 0;
    bool onBackup_ = false;
    BackupCause cause_ = BackupCause::kNone;
    bool watchingPrimary_ = false;
    Indicators indicators_;
    int notifications_ = 0;
};

}  // namespace tavo::monitor
