/*
 * Turns a stream of snapshots into paced alarm notifications. Note compares each snapshot with the
 * one before it and queues one trap per raised or cleared alarm, carrying the snapshot's names and
 * a one-line status text. Next releases the oldest queued trap once kMinGapMs have passed since
 * the previous release.
 */
#include "snmp/trap_pacer.h"

namespace tavo::snmp {

void TrapPacer::Note(const monitor::FleetSnapshot& s) {
    for (const monitor::FleetAlarmChange& c : monitor::AlarmChanges(last_, s)) {
        AlarmTrap t;
        t.alarm = c.alarm;
        t.raised = c.raised;
        t.instanceName = s.instanceName;
        t.station = s.station;
        t.statusText =
            std::string(monitor::AlarmName(c.alarm)) + (c.raised ? " raised" : " cleared");
        std::string text = s.statusText;
        for (char& ch : text)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        if (!text.empty())
            t.statusText += ": " + text;
        // A full queue drops its oldest trap to keep the newest, and counts the loss in dropped_.
        if (waiting_.size() >= kMaxWaiting) {
            waiting_.pop_front();
            ++dropped_;
        }
        waiting_.push_back(std::move(t));
    }
    last_ = s;
}

std::optional<AlarmTrap> TrapPacer::Next(uint64_t nowMs) {
    if (waiting_.empty() || (sentAny_ && nowMs - lastSentMs_ < kMinGapMs))
        return std::nullopt;
    AlarmTrap t = std::move(waiting_.front());
    waiting_.pop_front();
    sentAny_ = true;
    lastSentMs_ = nowMs;
    return t;
}

}  // namespace tavo::snmp
