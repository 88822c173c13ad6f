/*
 * Moves the connection between the primary and the backup server and keeps the indicator states,
 * acting on the connection only through the FailoverHost passed to each call. OnAlarm dispatches
 * the events: a link time-out or a level alarm goes to FailOver, a restore goes to Restore, and a
 * notification only counts. FailOver records in cause_ why it left the primary, and Restore later
 * checks that cause, together with watchingPrimary_, to decide whether a restore is the one that
 * leads back.
 */
#include "monitor/failover.h"

#include "core/log.h"
#include "monitor/watch.h"

namespace tavo::monitor {

void Failover::OnAlarm(int event, intptr_t by, FailoverHost& host) {
    switch (event) {
        case kAlarmLinkTimeOut:
            // A repeated link time-out while the state is already 1 does not fail over again; the
            // host is still refreshed.
            if (alarmState_ != 1) {
                alarmState_ = 1;
                FailOver(BackupCause::kLinkTimeOut, host);
            }
            host.Refresh();
            break;
        case kAlarmNotification:
            ++notifications_;
            host.Notification(notifications_);
            break;
        case kAlarmRestored:
            Restore(by, host);
            break;
        case kAlarmLevel:
            alarmState_ = 2;
            FailOver(BackupCause::kLevelAlarm, host);
            break;
        default:
            break;
    }
}

void Failover::FailOver(BackupCause cause, FailoverHost& host) {
    // With the connection off, nothing moves and the indicators keep their state.
    if (!host.Connected())
        return;
    // Already on the backup there is nowhere further to go; a new failure can only light the fifo
    // indicator.
    if (onBackup_) {
        if (host.FifoOn())
            LightFifo(host);
        return;
    }
    // Without a failover text there is no backup server, so only the fifo indicator can show the
    // failure.
    if (!host.HasFailoverText()) {
        host.Refresh();
        if (host.FifoOn())
            LightFifo(host);
        return;
    }
    // Primary unlit, backup lit, fifo unlit (1 unlit, 2 lit).
    indicators_ = {1, 2, 1};
    onBackup_ = true;
    cause_ = cause;
    Log("connecting to backup server");
    host.SwitchServer(true);
    // Only a link time-out starts the primary watch. If it cannot start, watchingPrimary_ stays
    // false, and Restore then accepts any restore that is not from the stream.
    if (cause == BackupCause::kLinkTimeOut) {
        watchingPrimary_ = host.StartPrimaryWatch();
        if (!watchingPrimary_)
            Log("primary server cannot be watched: the next restore returns to it");
    }
    host.Refresh();
}

void Failover::LightFifo(FailoverHost& host) {
    if (!host.Connected())
        return;
    indicators_ = {1, 1, 2};
    host.Refresh();
}

void Failover::RecorderLate(FailoverHost& host) {
    if (alarmState_ == 0)
        LightFifo(host);
}

void Failover::Restore(intptr_t by, FailoverHost& host) {
    if (onBackup_) {
        // A stream that sends again on the backup says nothing about the primary.
        const bool awaited = (cause_ == BackupCause::kLevelAlarm && by == kRestoredByLevel) ||
                             (cause_ == BackupCause::kLinkTimeOut && by != kRestoredByStream &&
                              (by == kRestoredByPrimaryHeard || !watchingPrimary_));
        if (!awaited) {
            // The backup plays: its link is fine, so a later failure of it lights the fifo
            // indicator; the connection and the indicators stay on the backup.
            alarmState_ = 0;
            return;
        }
    }
    alarmState_ = 0;
    indicators_ = {2, 1, 1};
    if (onBackup_) {
        onBackup_ = false;
        cause_ = BackupCause::kNone;
        if (watchingPrimary_) {
            host.StopPrimaryWatch();
            watchingPrimary_ = false;
        }
        // A backup that could not be reached left the connection off: the primary is tried
        // all the same.
        Log("connecting to primary server");
        host.SwitchServer(false);
    }
    host.Refresh();
}

void Failover::StreamReconnected(bool backup, FailoverHost& host) {
    alarmState_ = 0;
    onBackup_ = backup;
    cause_ = backup ? BackupCause::kLinkTimeOut : BackupCause::kNone;
    // Indicators{} holds the defaults: primary lit, the others unlit.
    indicators_ = backup ? Indicators{1, 2, 1} : Indicators{};
    host.Refresh();
}

void Failover::UserSwitched(FailoverHost& host) {
    // The watch is stopped before its flag is cleared. The notification count is kept.
    if (watchingPrimary_)
        host.StopPrimaryWatch();
    alarmState_ = 0;
    onBackup_ = false;
    cause_ = BackupCause::kNone;
    watchingPrimary_ = false;
    indicators_ = {};
}

}  // namespace tavo::monitor
