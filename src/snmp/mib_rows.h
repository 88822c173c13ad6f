#pragma once
// The rows TAVO-STUDIO-MIB gives one codec, as plain values: object identifiers, columns and
// their values from a fleet snapshot. No net-snmp here, so the rows are tested on their own.
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/fleet_snapshot.h"

namespace tavo::snmp {

using Oid = std::vector<uint32_t>;

// Placeholder enterprise arc: 32473 is the number set aside for documentation; the module
// moves under the project's own number once one is registered.
extern const Oid kTavoStudioMib;  // 1.3.6.1.4.1.32473.8286
extern const Oid kInstanceEntry;  // tavoInstanceEntry
extern const Oid kStatusEntry;    // tavoStatusEntry
extern const Oid kAlarmKind;      // tavoAlarmKind (a notification's variable)
extern const Oid kAlarmRaised;    // tavoAlarmRaised
extern const Oid kAlarmCleared;   // tavoAlarmCleared
extern const Oid kSnmpTrapOid;    // snmpTrapOID.0

enum class MibKind { kText, kTruth, kInteger, kGauge32, kCounter64 };

struct MibColumn {
    uint32_t column;
    const char* name;  // the object's name in the MIB
    MibKind kind;
};

// The readable columns of tavoInstanceEntry (2 to 32) and of tavoStatusEntry (2 and 3).
const std::vector<MibColumn>& InstanceColumns();
const std::vector<MibColumn>& StatusColumns();
constexpr uint32_t kStatusTypeColumn = 2;
constexpr uint32_t kStatusValueColumn = 3;
constexpr size_t kMaxDisplayString = 255;

struct MibValue {
    MibKind kind = MibKind::kText;
    std::string text;     // kText: at most 255 bytes, cut at a character's start
    int64_t integer = 0;  // kTruth (1 true, 2 false), kInteger
    uint64_t number = 0;  // kGauge32, kCounter64
};

struct MibLeaf {
    Oid oid;
    MibValue value;
};

// A stable number from the settings name, 1 to 2^31-1 (FNV-1a): a codec keeps its row across
// restarts. A clash with another codec is settled by the index allocation (the next number).
uint32_t InstanceIndexFor(const std::string& instanceName);
uint32_t NextInstanceIndex(uint32_t index);

// Every value of one codec, in object-identifier order: its instance row, then its status
// rows (instance index, then row from 1).
std::vector<MibLeaf> InstanceLeaves(const monitor::FleetSnapshot& s, uint32_t index);
std::vector<MibLeaf> StatusLeaves(const monitor::FleetSnapshot& s, uint32_t index);
MibValue InstanceValue(const monitor::FleetSnapshot& s, uint32_t column);

// A level in tenths of a dB, -1000 (silence or unknown) to 0.
int64_t LevelTenths(double dbfs);
// Text for a DisplayString: at most 255 bytes, never ending inside a UTF-8 character.
std::string DisplayText(const std::string& text);

// The leaf a GET names; null when none.
const MibLeaf* FindExact(const std::vector<MibLeaf>& leaves, const Oid& oid);
// The first leaf after oid (or at it when inclusive) that lies under the first `prefixLength`
// identifiers of oid; null when none.
const MibLeaf* FindNext(const std::vector<MibLeaf>& leaves, const Oid& oid, bool inclusive,
                        size_t prefixLength);

// "1.3.6.1..." for log lines and tests.
std::string OidText(const Oid& oid);

}  // namespace tavo::snmp
