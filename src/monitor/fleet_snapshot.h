#pragma once
// One codec as the fleet monitoring sees it (the SNMP table and the Prometheus text read the
// same values): taken from the status request's JSON, so a remote interface needs nothing but
// the answer the codec already gives.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo::monitor {

// A level no meter shows: the reading stands for silence or an unknown level.
constexpr double kLevelFloorDbfs = -100.0;

struct FleetStatusRow {
    std::string type;
    std::string status;
};

struct FleetSnapshot {
    std::string instanceName;
    std::string version;
    uint64_t uptimeSec = 0;
    std::string station;
    std::string kind;
    std::string codec;
    std::string server;
    int sampleRate = 0;
    int channels = 0;
    bool connect = false;
    bool transmit = false;
    bool record = false;
    bool play = false;
    int alarmState = 0;  // 0 normal, 1 link time-out, 2 no-audio level alarm
    bool noAudio = false;
    bool timeOut = false;
    bool levelAlarm = false;
    bool backup = false;
    bool streamOffAir = false;
    std::string statusText;
    std::vector<FleetStatusRow> rows;
    // dBFS per channel (left, right), kLevelFloorDbfs when unknown; levelsKnown when the
    // status carried them.
    bool levelsKnown = false;
    std::array<double, 2> inputDbfs{kLevelFloorDbfs, kLevelFloorDbfs};
    std::array<double, 2> outputDbfs{kLevelFloorDbfs, kLevelFloorDbfs};
    uint64_t packetsSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t packetsConcealed = 0;
    int playoutLatencyMs = 0;
    std::string recordingName;
    int recordingSec = 0;
};

// The snapshot of a status answer; nullopt when the text is not a status answer (not JSON,
// or without its "Instance" block). Missing or mistyped values keep their defaults: the
// answer comes from another process and never stops the monitoring.
std::optional<FleetSnapshot> ParseFleetSnapshot(const std::string& statusJson);

// The alarms that send a notification when raised and when cleared.
enum class FleetAlarm { kNoAudio = 1, kTimeOut = 2, kBackup = 3, kStreamOffAir = 4 };

struct FleetAlarmChange {
    FleetAlarm alarm;
    bool raised;
};

bool AlarmActive(const FleetSnapshot& s, FleetAlarm alarm);
// What changed between two snapshots of one codec, in the order of FleetAlarm.
std::vector<FleetAlarmChange> AlarmChanges(const FleetSnapshot& before, const FleetSnapshot& after);
// "no audio", "time-out", "backup server", "stream off air".
const char* AlarmName(FleetAlarm alarm);

}  // namespace tavo::monitor
