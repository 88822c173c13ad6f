// Alarm notifications: one per change, at most one a second, the oldest dropped past a few.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "snmp/codec_snmp.h"
#include "snmp/trap_pacer.h"

namespace tavo::snmp {
namespace {

using monitor::FleetAlarm;
using monitor::FleetSnapshot;

FleetSnapshot With(bool noAudio, bool timeOut, bool backup, bool offAir) {
    FleetSnapshot s;
    s.instanceName = "studio-a";
    s.station = "Newsroom";
    s.statusText = "RTP IP:10.0.0.7\nNo input";
    s.noAudio = noAudio;
    s.timeOut = timeOut;
    s.backup = backup;
    s.streamOffAir = offAir;
    return s;
}

// Trace: alarms are noted at 1000 ms, so 1999 is too soon and 2000 is not. Clearing no audio at
// 2500 is held until 3000, a second after the trap at 2000.
TEST(TrapPacer, EachChangeOnceAndNotFasterThanOneASecond) {
    TrapPacer p;
    p.Note(With(false, false, false, false));
    // An all-clear first snapshot queues nothing.
    EXPECT_FALSE(p.Next(0));
    p.Note(With(true, false, true, false));  // two alarms at once
    p.Note(With(true, false, true, false));  // no change: nothing more
    std::optional<AlarmTrap> t = p.Next(1000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->alarm, FleetAlarm::kNoAudio);
    EXPECT_TRUE(t->raised);
    EXPECT_EQ(t->instanceName, "studio-a");
    EXPECT_EQ(t->station, "Newsroom");
    EXPECT_EQ(t->statusText, "no audio raised: RTP IP:10.0.0.7 No input");
    EXPECT_FALSE(p.Next(1999));
    t = p.Next(2000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->alarm, FleetAlarm::kBackup);
    p.Note(With(false, false, true, false));
    EXPECT_FALSE(p.Next(2500));
    t = p.Next(3000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->alarm, FleetAlarm::kNoAudio);
    EXPECT_FALSE(t->raised);
    EXPECT_EQ(t->statusText.rfind("no audio cleared", 0), 0u);
    // After the clear nothing waits, so even a much later time yields nothing.
    EXPECT_FALSE(p.Next(10000));
}

TEST(TrapPacer, AnAlarmAlreadyOnAtTheFirstSnapshotIsRaised) {
    TrapPacer p;
    FleetSnapshot s = With(false, false, false, true);
    // With no status text, the trap text has no colon or tail.
    s.statusText.clear();
    p.Note(s);
    // The first trap is released at 5 ms, with no earlier trap to space it from.
    const std::optional<AlarmTrap> t = p.Next(5);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->alarm, FleetAlarm::kStreamOffAir);
    EXPECT_EQ(t->statusText, "stream off air raised");
}

TEST(TrapPacer, AFlappingAlarmKeepsTheNewestChanges) {
    TrapPacer p;
    // Even i sets no audio, so all 40 snapshots change it, counting the first as a raise; only
    // kMaxWaiting are kept and the oldest are dropped.
    for (int i = 0; i < 40; ++i) p.Note(With(i % 2 == 0, false, false, false));
    EXPECT_EQ(p.waiting(), TrapPacer::kMaxWaiting);
    EXPECT_EQ(p.dropped(), 40u - TrapPacer::kMaxWaiting);
    std::optional<AlarmTrap> last;
    // One poll a second for 100 s drains everything kept.
    for (uint64_t ms = 0; ms < 100000; ms += 1000) {
        if (std::optional<AlarmTrap> t = p.Next(ms))
            last = t;
    }
    ASSERT_TRUE(last);
    // i = 39 is odd, so the newest change is a clear.
    EXPECT_FALSE(last->raised);  // the last snapshot had the alarm cleared
}

TEST(SubagentConfig, StudioIniTurnsItOnOffOrPointsItElsewhere) {
    const struct {
        const char* ini;
        bool on;
        const char* socket;
    } cases[] = {
        {"", true, ""},
        {"[Web]\nPort=8080\n", true, ""},
        {"[Snmp]\nAgentX=\n", false, ""},
        {"[snmp]\nagentx = /run/agentx/master\n", true, "/run/agentx/master"},
        {"[Snmp]\nAgentX=tcp:127.0.0.1:705\n", true, "tcp:127.0.0.1:705"},
    };
    // Config is on unless AgentX is given empty; section and key match in any case, and spaces
    // around '=' are ignored.
    for (const auto& c : cases) {
        const std::optional<SubagentConfig> config = SubagentConfigFrom(c.ini);
        ASSERT_EQ(config.has_value(), c.on) << c.ini;
        if (config) {
            EXPECT_EQ(config->agentxSocket, c.socket) << c.ini;
        }
    }
}

}  // namespace
}  // namespace tavo::snmp
