#pragma once
// Which alarm notifications a codec sends and when: one for each raise and each clear, never
// more than one a second; changes that come faster wait their turn (a few, then the oldest go).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "monitor/fleet_snapshot.h"

namespace tavo::snmp {

struct AlarmTrap {
    monitor::FleetAlarm alarm = monitor::FleetAlarm::kNoAudio;
    bool raised = false;
    std::string instanceName;
    std::string station;
    std::string statusText;  // "no audio raised", with the status text behind a colon
};

class TrapPacer {
  public:
    static constexpr uint64_t kMinGapMs = 1000;
    static constexpr size_t kMaxWaiting = 16;

    // A new snapshot: every alarm that changed since the last one waits to be sent. The first
    // snapshot is compared with a codec without alarms.
    void Note(const monitor::FleetSnapshot& s);
    // The notification due at nowMs (milliseconds of a steady clock), if any; taking it counts
    // as sending it.
    std::optional<AlarmTrap> Next(uint64_t nowMs);
    size_t waiting() const { return waiting_.size(); }
    // Notifications dropped because too many waited.
    uint64_t dropped() const { return dropped_; }

  private:
    monitor::FleetSnapshot last_;
    std::deque<AlarmTrap> waiting_;
    bool sentAny_ = false;
    uint64_t lastSentMs_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace tavo::snmp
