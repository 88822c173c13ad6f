/*
 * Builds the MIB's plain values without net-snmp: fixed object identifiers, the column tables, a
 * stable row index per codec, conversion of snapshot fields into typed values, and a linear exact
 * and next lookup over the leaf lists that the subagent's request handler answers from. Leaf lists
 * come out in object-identifier order, so FindNext needs no sort.
 */
#include "snmp/mib_rows.h"

#include <algorithm>
#include <cmath>

namespace tavo::snmp {
namespace {

Oid Join(const Oid& base, std::initializer_list<uint32_t> more) {
    Oid o = base;
    o.insert(o.end(), more);
    return o;
}

// The largest positive 32-bit signed value, so an index always fits the int that row-index
// allocation takes.
constexpr uint32_t kIndexMax = 2147483647u;

// Clamps to the Gauge32 range instead of wrapping, so a huge uptime reads as the maximum, not a
// small number.
uint32_t Gauge(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Negative counts read as 0; an unsigned cast would turn -1 into a huge gauge.
uint32_t Gauge(int v) {
    return v < 0 ? 0u : static_cast<uint32_t>(v);
}

MibValue Text(const std::string& t) {
    MibValue v;
    v.kind = MibKind::kText;
    v.text = DisplayText(t);
    return v;
}

MibValue Truth(bool b) {
    MibValue v;
    v.kind = MibKind::kTruth;
    // TruthValue encoding: 1 is true, 2 is false, never 0.
    v.integer = b ? 1 : 2;
    return v;
}

MibValue Integer(int64_t i) {
    MibValue v;
    v.kind = MibKind::kInteger;
    v.integer = i;
    return v;
}

MibValue Gauge32(uint64_t n) {
    MibValue v;
    v.kind = MibKind::kGauge32;
    v.number = n;
    return v;
}

MibValue Counter(uint64_t n) {
    MibValue v;
    v.kind = MibKind::kCounter64;
    v.number = n;
    return v;
}

}  // namespace

const Oid kTavoStudioMib = {1, 3, 6, 1, 4, 1, 32473, 8286};
// These globals are built from kTavoStudioMib, which is defined above them in this file; that
// order guarantees it is initialised first.
const Oid kInstanceEntry = Join(kTavoStudioMib, {1, 1, 1});
const Oid kStatusEntry = Join(kTavoStudioMib, {1, 2, 1});
const Oid kAlarmKind = Join(kTavoStudioMib, {1, 3});
const Oid kAlarmRaised = Join(kTavoStudioMib, {0, 1});
const Oid kAlarmCleared = Join(kTavoStudioMib, {0, 2});
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

const std::vector<MibColumn>& InstanceColumns() {
    // Built on first call; the column numbers here must match the cases in InstanceValue, since
    // any other number falls to its default of empty text.
    static const std::vector<MibColumn> kColumns = {
        {2, "tavoInstanceName", MibKind::kText},
        {3, "tavoVersion", MibKind::kText},
        {4, "tavoUptime", MibKind::kGauge32},
        {5, "tavoStationName", MibKind::kText},
        {6, "tavoStationKind", MibKind::kText},
        {7, "tavoStationCodec", MibKind::kText},
        {8, "tavoStationServer", MibKind::kText},
        {9, "tavoSampleRate", MibKind::kGauge32},
        {10, "tavoChannels", MibKind::kGauge32},
        {11, "tavoConnect", MibKind::kTruth},
        {12, "tavoTransmit", MibKind::kTruth},
        {13, "tavoRecord", MibKind::kTruth},
        {14, "tavoPlay", MibKind::kTruth},
        {15, "tavoAlarmState", MibKind::kInteger},
        {16, "tavoNoAudio", MibKind::kTruth},
        {17, "tavoTimeOut", MibKind::kTruth},
        {18, "tavoLevelAlarm", MibKind::kTruth},
        {19, "tavoBackupInUse", MibKind::kTruth},
        {20, "tavoStreamOffAir", MibKind::kTruth},
        {21, "tavoStatusText", MibKind::kText},
        {22, "tavoInputLevelLeft", MibKind::kInteger},
        {23, "tavoInputLevelRight", MibKind::kInteger},
        {24, "tavoOutputLevelLeft", MibKind::kInteger},
        {25, "tavoOutputLevelRight", MibKind::kInteger},
        {26, "tavoPacketsSent", MibKind::kCounter64},
        {27, "tavoPacketsReceived", MibKind::kCounter64},
        {28, "tavoPacketsLost", MibKind::kCounter64},
        {29, "tavoPacketsConcealed", MibKind::kCounter64},
        {30, "tavoPlayoutLatency", MibKind::kGauge32},
        {31, "tavoRecordingName", MibKind::kText},
        {32, "tavoRecordingTime", MibKind::kGauge32},
    };
    return kColumns;
}

const std::vector<MibColumn>& StatusColumns() {
    static const std::vector<MibColumn> kColumns = {
        {kStatusTypeColumn, "tavoStatusType", MibKind::kText},
        {kStatusValueColumn, "tavoStatusValue", MibKind::kText},
    };
    return kColumns;
}

uint32_t InstanceIndexFor(const std::string& instanceName) {
    uint32_t h = 2166136261u;
    for (unsigned char c : instanceName) {
        h ^= c;
        h *= 16777619u;
    }
    // The remainder is 0 to 2^31-2, plus one gives 1 to 2^31-1: a hash of 2147483647 maps to 1,
    // one of 2147483646 to 2147483647, so 0 never appears.
    return h % kIndexMax + 1;
}

uint32_t NextInstanceIndex(uint32_t index) {
    // Wraps past the top back to 1, keeping the probe inside the valid range and off 0.
    return index >= kIndexMax ? 1 : index + 1;
}

int64_t LevelTenths(double dbfs) {
    // Non-finite values and anything at or below the monitor's floor become -1000, the same value
    // used when levels are unknown.
    if (!std::isfinite(dbfs) || dbfs <= monitor::kLevelFloorDbfs)
        return -1000;
    if (dbfs >= 0)
        return 0;
    // Rounds to tenths: -12.34 dBfs gives -123, -0.04 gives 0.
    return static_cast<int64_t>(std::lround(dbfs * 10));
}

std::string DisplayText(const std::string& text) {
    if (text.size() <= kMaxDisplayString)
        return text;
    size_t end = kMaxDisplayString;
    // Back to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

MibValue InstanceValue(const monitor::FleetSnapshot& s, uint32_t column) {
    switch (column) {
        case 2:
            return Text(s.instanceName);
        case 3:
            return Text(s.version);
        case 4:
            return Gauge32(Gauge(s.uptimeSec));
        case 5:
            return Text(s.station);
        case 6:
            return Text(s.kind);
        case 7:
            return Text(s.codec);
        case 8:
            return Text(s.server);
        case 9:
            return Gauge32(Gauge(s.sampleRate));
        case 10:
            return Gauge32(Gauge(s.channels));
        case 11:
            return Truth(s.connect);
        case 12:
            return Truth(s.transmit);
        case 13:
            return Truth(s.record);
        case 14:
            return Truth(s.play);
        case 15:
            // Values outside 0 to 2 are reported as 0.
            return Integer(s.alarmState >= 0 && s.alarmState <= 2 ? s.alarmState : 0);
        case 16:
            return Truth(s.noAudio);
        case 17:
            return Truth(s.timeOut);
        case 18:
            return Truth(s.levelAlarm);
        case 19:
            return Truth(s.backup);
        case 20:
            return Truth(s.streamOffAir);
        case 21:
            return Text(s.statusText);
        case 22:
            return Integer(s.levelsKnown ? LevelTenths(s.inputDbfs[0]) : -1000);
        case 23:
            return Integer(s.levelsKnown ? LevelTenths(s.inputDbfs[1]) : -1000);
        case 24:
            return Integer(s.levelsKnown ? LevelTenths(s.outputDbfs[0]) : -1000);
        case 25:
            return Integer(s.levelsKnown ? LevelTenths(s.outputDbfs[1]) : -1000);
        case 26:
            return Counter(s.packetsSent);
        case 27:
            return Counter(s.packetsReceived);
        case 28:
            return Counter(s.packetsLost);
        case 29:
            return Counter(s.packetsConcealed);
        case 30:
            return Gauge32(Gauge(s.playoutLatencyMs));
        case 31:
            // Recording name and time read as empty and 0 whenever no recording runs, whatever the
            // snapshot still holds.
            return Text(s.record ? s.recordingName : std::string());
        case 32:
            return Gauge32(s.record ? Gauge(s.recordingSec) : 0u);
        default:
            return Text("");
    }
}

std::vector<MibLeaf> InstanceLeaves(const monitor::FleetSnapshot& s, uint32_t index) {
    std::vector<MibLeaf> leaves;
    for (const MibColumn& c : InstanceColumns()) {
        // Each leaf sits at entry.column.index, so with one index the column order gives
        // identifier order.
        MibLeaf leaf{Join(kInstanceEntry, {c.column, index}), InstanceValue(s, c.column)};
        leaves.push_back(std::move(leaf));
    }
    return leaves;
}

std::vector<MibLeaf> StatusLeaves(const monitor::FleetSnapshot& s, uint32_t index) {
    std::vector<MibLeaf> leaves;
    for (const MibColumn& c : StatusColumns()) {
        // Column is the outer loop and row the inner, matching identifier order
        // entry.column.index.row; rows are numbered from 1, not from the vector's 0.
        for (size_t r = 0; r < s.rows.size(); ++r) {
            const std::string& t =
                c.column == kStatusTypeColumn ? s.rows[r].type : s.rows[r].status;
            leaves.push_back(
                {Join(kStatusEntry, {c.column, index, static_cast<uint32_t>(r + 1)}), Text(t)});
        }
    }
    return leaves;
}

const MibLeaf* FindExact(const std::vector<MibLeaf>& leaves, const Oid& oid) {
    for (const MibLeaf& l : leaves)
        if (l.oid == oid)
            return &l;
    return nullptr;
}

const MibLeaf* FindNext(const std::vector<MibLeaf>& leaves, const Oid& oid, bool inclusive,
                        size_t prefixLength) {
    // A request shorter than the prefix is matched only on the identifiers it has, so std::equal
    // never reads past its end.
    prefixLength = std::min(prefixLength, oid.size());
    const MibLeaf* best = nullptr;
    for (const MibLeaf& l : leaves) {
        if (l.oid.size() < prefixLength ||
            !std::equal(oid.begin(), oid.begin() + static_cast<std::ptrdiff_t>(prefixLength),
                        l.oid.begin()))
            continue;
        // Vector comparison is lexicographic, as identifier order is: inclusive takes a leaf equal
        // to oid, otherwise only one strictly after it; the smallest such leaf wins.
        const bool after = inclusive ? !(l.oid < oid) : oid < l.oid;
        if (after && (!best || l.oid < best->oid))
            best = &l;
    }
    return best;
}

std::string OidText(const Oid& oid) {
    std::string t;
    for (uint32_t n : oid) {
        if (!t.empty())
            t += '.';
        // Numbers joined with dots, with no leading dot.
        t += std::to_string(n);
    }
    return t;
}

}  // namespace tavo::snmp
