/*
 * Reads a codec's status JSON into a FleetSnapshot and compares two snapshots for alarm changes.
 * Member and the Read overloads overwrite a field only when its key exists with the expected JSON
 * type, so anything missing or mistyped keeps the default from fleet_snapshot.h. Levels are
 * clamped into the range from kLevelFloorDbfs to 0.
 */
#include "monitor/fleet_snapshot.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tavo::monitor {
namespace {

using Json = nlohmann::json;

const Json* Member(const Json& j, const char* key) {
    // A non-object yields null. A Read on an array, a scalar or a failed parse therefore leaves
    // its output untouched.
    if (!j.is_object())
        return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

void Read(const Json& j, const char* key, std::string& out) {
    if (const Json* v = Member(j, key); v && v->is_string())
        out = v->get<std::string>();
}

void Read(const Json& j, const char* key, bool& out) {
    if (const Json* v = Member(j, key); v && v->is_boolean())
        out = v->get<bool>();
}

void Read(const Json& j, const char* key, int& out) {
    // Integers outside the 32-bit range are skipped rather than truncated: 3000000000 keeps the
    // default.
    if (const Json* v = Member(j, key); v && v->is_number_integer()) {
        const int64_t n = v->get<int64_t>();
        if (n >= INT32_MIN && n <= INT32_MAX)
            out = static_cast<int>(n);
    }
}

void Read(const Json& j, const char* key, uint64_t& out) {
    // A negative JSON integer is not unsigned and leaves the counter at its default, so -1 never
    // wraps to a huge count.
    if (const Json* v = Member(j, key); v && v->is_number_unsigned())
        out = v->get<uint64_t>();
}

// Examples: -120 gives -100, 3.5 gives 0, -12 gives -12, and a string, NaN or infinity gives -100.
double Level(const Json& v) {
    if (!v.is_number())
        return kLevelFloorDbfs;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < kLevelFloorDbfs)
        return kLevelFloorDbfs;
    return d > 0 ? 0 : d;
}

// One side of the levels: a number (both channels), an array [left, right] or an object whose
// values are the channels in order. Mono gives the right channel the left's level.
bool ReadLevels(const Json* side, std::array<double, 2>& out) {
    if (!side)
        return false;
    std::vector<double> found;
    if (side->is_number()) {
        found.push_back(Level(*side));
    } else if (side->is_array() || side->is_object()) {
        // An object is walked in nlohmann::json's iteration order, which is sorted by key:
        // {"L":-6,"R":-9} gives left -6, right -9. Non-numbers are skipped, so ["x",-6] gives -6
        // on both channels. Values past the second are ignored.
        for (const Json& v : *side)
            if (v.is_number())
                found.push_back(Level(v));
    }
    if (found.empty())
        return false;
    out[0] = found[0];
    out[1] = found.size() > 1 ? found[1] : found[0];
    return true;
}

}  // namespace

std::optional<FleetSnapshot> ParseFleetSnapshot(const std::string& statusJson) {
    // With exceptions off, bad text becomes a discarded value. That value is not an object, so
    // Member fails and the result is nullopt.
    const Json j = Json::parse(statusJson, nullptr, false);
    const Json* in = Member(j, "Instance");
    if (!in || !in->is_object())
        return std::nullopt;
    FleetSnapshot s;
    Read(*in, "Name", s.instanceName);
    Read(*in, "Version", s.version);
    Read(*in, "UptimeSec", s.uptimeSec);
    // A sub-block that is present but not an object is accepted here; its Reads simply find
    // nothing.
    if (const Json* st = Member(*in, "Station")) {
        Read(*st, "Name", s.station);
        Read(*st, "Kind", s.kind);
        Read(*st, "Codec", s.codec);
        Read(*st, "Server", s.server);
        Read(*st, "SampleRate", s.sampleRate);
        Read(*st, "Channels", s.channels);
    }
    if (const Json* sw = Member(*in, "Switches")) {
        Read(*sw, "Connect", s.connect);
        Read(*sw, "Transmit", s.transmit);
        Read(*sw, "Record", s.record);
        Read(*sw, "Play", s.play);
    }
    if (const Json* a = Member(*in, "Alarms")) {
        Read(*a, "NoAudio", s.noAudio);
        Read(*a, "TimeOut", s.timeOut);
        Read(*a, "LevelAlarm", s.levelAlarm);
        Read(*a, "Backup", s.backup);
        Read(*a, "StreamOffAir", s.streamOffAir);
    }
    if (const Json* p = Member(*in, "Packets")) {
        Read(*p, "Sent", s.packetsSent);
        Read(*p, "Received", s.packetsReceived);
        Read(*p, "Lost", s.packetsLost);
        Read(*p, "Concealed", s.packetsConcealed);
    }
    Read(*in, "PlayoutLatencyMs", s.playoutLatencyMs);
    if (const Json* r = Member(*in, "Recording")) {
        Read(*r, "Name", s.recordingName);
        Read(*r, "Seconds", s.recordingSec);
    }
    // AlarmState, StatusText, Rows and Levels are read from the top level, not from the Instance
    // block.
    Read(j, "AlarmState", s.alarmState);
    Read(j, "StatusText", s.statusText);
    if (const Json* rows = Member(j, "Rows"); rows && rows->is_array()) {
        for (const Json& r : *rows) {
            // Every array entry adds a row, even a malformed one, so a row's index matches its
            // position in the answer. Metrics looks rows up by that index.
            FleetStatusRow row;
            Read(r, "Type", row.type);
            Read(r, "Status", row.status);
            s.rows.push_back(std::move(row));
        }
    }
    if (const Json* levels = Member(j, "Levels")) {
        const bool input = ReadLevels(Member(*levels, "Input"), s.inputDbfs);
        const bool output = ReadLevels(Member(*levels, "Output"), s.outputDbfs);
        // One readable side is enough; the other side keeps the floor values.
        s.levelsKnown = input || output;
    }
    return s;
}

bool AlarmActive(const FleetSnapshot& s, FleetAlarm alarm) {
    switch (alarm) {
        case FleetAlarm::kNoAudio:
            return s.noAudio;
        case FleetAlarm::kTimeOut:
            return s.timeOut;
        case FleetAlarm::kBackup:
            return s.backup;
        case FleetAlarm::kStreamOffAir:
            return s.streamOffAir;
    }
    // A value outside the enum counts as not active.
    return false;
}

std::vector<FleetAlarmChange> AlarmChanges(const FleetSnapshot& before,
                                           const FleetSnapshot& after) {
    std::vector<FleetAlarmChange> changes;
    // The order is fixed and matches FleetAlarm. levelAlarm is not among them, so it sends no
    // notification.
    for (FleetAlarm a : {FleetAlarm::kNoAudio, FleetAlarm::kTimeOut, FleetAlarm::kBackup,
                         FleetAlarm::kStreamOffAir}) {
        const bool was = AlarmActive(before, a);
        const bool is = AlarmActive(after, a);
        if (was != is)
            changes.push_back({a, is});
    }
    return changes;
}

const char* AlarmName(FleetAlarm alarm) {
    switch (alarm) {
        case FleetAlarm::kNoAudio:
            return "no audio";
        case FleetAlarm::kTimeOut:
            return "time-out";
        case FleetAlarm::kBackup:
            return "backup server";
        case FleetAlarm::kStreamOffAir:
            return "stream off air";
    }
    return "alarm";
}

}  // namespace tavo::monitor
