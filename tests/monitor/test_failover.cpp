/*
 * Drives the failover logic through a table of alarm events and checks the host calls it makes,
 * its alarm state, whether it ends on the backup and the three indicators. FakeHost answers
 * Failover's questions from plain flags and records each switch, watch and notification call by
 * name, so a case can set the starting conditions and compare the exact call list. Further tests
 * cover a switch that fails, the recorder-late signal, a switch by hand and a reconnect that moved
 * the stream itself. PrimaryHearing is checked against arrival times, including a wrapping
 * millisecond clock, and PrimaryWatch against texts that name no group.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/failover.h"
#include "monitor/primary_watch.h"
#include "monitor/watch.h"
#include "support/captured_log.h"

namespace tavo::monitor {
namespace {

// Every switch, watch start, watch stop and notification is appended to calls by name, so tests
// compare the whole order of Failover's requests.
struct FakeHost : FailoverHost {
    bool connected = true;
    bool failoverText = true;
    bool fifoOn = false;
    bool switchSucceeds = true;
    bool watchStarts = true;
    std::vector<std::string> calls;

    bool Connected() const override { return connected; }
    bool HasFailoverText() const override { return failoverText; }
    bool FifoOn() const override { return fifoOn; }
    // connected follows switchSucceeds, so a failed switch leaves the host disconnected and later
    // Connected checks see that.
    bool SwitchServer(bool backup) override {
        calls.push_back(backup ? "to backup" : "to primary");
        connected = switchSucceeds;
        return connected;
    }
    bool StartPrimaryWatch() override {
        calls.push_back("watch primary");
        return watchStarts;
    }
    void StopPrimaryWatch() override { calls.push_back("stop watch"); }
    void Refresh() override {}
    void Notification(int) override { calls.push_back("notification"); }
};

// Renders the indicators as three digits in the order primary, backup, fifo; in the cases 2 is lit
// and 1 is not, so "121" means on the backup.
std::string Lit(const Indicators& i) {
    return std::to_string(i.primary) + std::to_string(i.backup) + std::to_string(i.fifo);
}

struct Event {
    int event;
    // The second argument OnAlarm receives; for kAlarmRestored it names what restored the link.
    intptr_t by;
};

struct FailoverCase {
    const char* name;
    bool connected, failoverText, fifoOn, watchStarts;
    std::vector<Event> events;
    std::vector<std::string> calls;
    int alarmState;
    bool onBackup;
    std::string indicators;  // primary, backup, fifo
};

// Lets gtest show a failing case by its name instead of its bytes.
void PrintTo(const FailoverCase& c, std::ostream* os) {
    *os << c.name;
}

class FailoverTable : public test::CapturedLogTest,
                      public ::testing::WithParamInterface<FailoverCase> {};

TEST_P(FailoverTable, EventsMoveTheConnectionAndTheIndicators) {
    const FailoverCase& c = GetParam();
    FakeHost host;
    host.connected = c.connected;
    host.failoverText = c.failoverText;
    host.fifoOn = c.fifoOn;
    host.watchStarts = c.watchStarts;
    Failover f;
    // Events go in in table order against one host, so each case tests a sequence, not single
    // events.
    for (const Event& e : c.events) f.OnAlarm(e.event, e.by, host);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(f.alarmState(), c.alarmState);
    EXPECT_EQ(f.onBackup(), c.onBackup);
    EXPECT_EQ(Lit(f.indicators()), c.indicators);
}

constexpr Event kLinkTimeOut{kAlarmLinkTimeOut, 0};
constexpr Event kLevel{kAlarmLevel, 0};
// The restores differ only in their reason, which Failover weighs differently when on the backup.
constexpr Event kPlayoutStarted{kAlarmRestored, kRestoredByPlayout};
constexpr Event kLevelBack{kAlarmRestored, kRestoredByLevel};
constexpr Event kPrimaryHeard{kAlarmRestored, kRestoredByPrimaryHeard};
constexpr Event kStreamBack{kAlarmRestored, kRestoredByStream};

// Each row gives the host flags connected, failoverText, fifoOn and watchStarts, then the events,
// the expected calls, alarm state, onBackup and indicators. For example the level alarm row
// expects "to backup" with no watch call, then ignores the playout start and primary heard, and
// only goes back with the level restored. Without failover text no switch is made and the fifo
// flag alone decides whether "112" shows; when not connected nothing happens at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailoverTable,
    ::testing::Values(FailoverCase{"LinkTimeOutGoesToTheBackupAndWatchesThePrimary",
                                   true,
                                   true,
                                   false,
                                   true,
                                   {kLinkTimeOut},
                                   {"to backup", "watch primary"},
                                   1,
                                   true,
                                   "121"},
                      FailoverCase{"ASecondLinkTimeOutDoesNotFailOverAgain",
                                   true,
                                   true,
                                   true,
                                   true,
                                   {kLinkTimeOut, kLinkTimeOut},
                                   {"to backup", "watch primary"},
                                   1,
                                   true,
                                   "121"},
                      // The mend: the backup's own playout start is no reason to go back.
                      FailoverCase{"TheBackupPlayingKeepsTheBackup",
                                   true,
                                   true,
                                   false,
                                   true,
                                   {kLinkTimeOut, kPlayoutStarted, kPlayoutStarted},
                                   {"to backup", "watch primary"},
                                   0,
                                   true,
                                   "121"},
                      FailoverCase{"ThePrimaryHeardAgainLeadsBack",
                                   true,
                                   true,
                                   false,
                                   true,
                                   {kLinkTimeOut, kPlayoutStarted, kPrimaryHeard},
                                   {"to backup", "watch primary", "stop watch", "to primary"},
                                   0,
                                   false,
                                   "211"},
                      FailoverCase{"ALevelAlarmReturnsOnlyWithTheLevel",
                                   true,
                                   true,
                                   false,
                                   true,
                                   {kLevel, kPlayoutStarted, kPrimaryHeard, kLevelBack},
                                   {"to backup", "to primary"},
                                   0,
                                   false,
                                   "211"},
                      FailoverCase{"AFailingBackupLightsTheFifo",
                                   true,
                                   true,
                                   true,
                                   true,
                                   {kLinkTimeOut, kPlayoutStarted, kLinkTimeOut},
                                   {"to backup", "watch primary"},
                                   1,
                                   true,
                                   "112"},
                      FailoverCase{"WithoutFailoverTextTheFifoLights",
                                   true,
                                   false,
                                   true,
                                   true,
                                   {kLevel},
                                   {},
                                   2,
                                   false,
                                   "112"},
                      FailoverCase{"WithoutFailoverTextOrFifoNothingLights",
                                   true,
                                   false,
                                   false,
                                   true,
                                   {kLevel},
                                   {},
                                   2,
                                   false,
                                   "211"},
                      FailoverCase{"NotConnectedNothingHappens",
                                   false,
                                   true,
                                   true,
                                   true,
                                   {kLinkTimeOut, kLevel},
                                   {},
                                   2,
                                   false,
                                   "211"},
                      FailoverCase{"AnUnwatchablePrimaryReturnsOnTheNextRestore",
                                   true,
                                   true,
                                   false,
                                   false,
                                   {kLinkTimeOut, kPlayoutStarted},
                                   {"to backup", "watch primary", "to primary"},
                                   0,
                                   false,
                                   "211"},
                      // A streaming source has no primary to watch: its sending again on
                      // the backup is the backup's health, not the primary's.
                      FailoverCase{"AStreamSendingOnTheBackupKeepsTheBackup",
                                   true,
                                   true,
                                   false,
                                   false,
                                   {kLinkTimeOut, kStreamBack, kLinkTimeOut},
                                   {"to backup", "watch primary"},
                                   1,
                                   true,
                                   "121"},
                      FailoverCase{"AStreamBackOnThePrimaryClearsTheAlarm",
                                   true,
                                   false,
                                   false,
                                   false,
                                   {kLinkTimeOut, kStreamBack},
                                   {},
                                   0,
                                   false,
                                   "211"},
                      FailoverCase{"NotificationsOnlyReachTheHook",
                                   true,
                                   true,
                                   false,
                                   true,
                                   {{kAlarmNotification, 0}, {kAlarmNotification, 0}},
                                   {"notification", "notification"},
                                   0,
                                   false,
                                   "211"}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed switch to the backup leaves the host disconnected, yet the failover still counts
// itself on the backup, so hearing the primary switches back.
TEST(Failover, ABackupThatCannotBeReachedReturnsToThePrimaryWhenItIsHeard) {
    FakeHost host;
    host.switchSucceeds = false;
    Failover f;
    f.OnAlarm(kAlarmLinkTimeOut, 0, host);
    EXPECT_FALSE(host.connected);
    EXPECT_EQ(Lit(f.indicators()), "121");  // they stay as set
    host.switchSucceeds = true;
    f.OnAlarm(kAlarmRestored, kRestoredByPrimaryHeard, host);
    EXPECT_TRUE(host.connected);
    EXPECT_EQ(host.calls.back(), "to primary");
}

TEST(Failover, TheRecorderLightsTheFifoOnlyWithoutAnAlarm) {
    FakeHost host;
    host.failoverText = false;
    Failover f;
    // With no alarm raised the recorder being late lights the fifo.
    f.RecorderLate(host);
    EXPECT_EQ(Lit(f.indicators()), "112");
    f.OnAlarm(kAlarmRestored, kRestoredByPlayout, host);
    f.OnAlarm(kAlarmLevel, 0, host);
    // The level alarm with no failover text does not move to the backup, so the playout restore,
    // which the backup case ignores, clears the alarm and the fifo.
    f.OnAlarm(kAlarmRestored, kRestoredByPlayout, host);  // not on backup: any restore counts
    EXPECT_EQ(Lit(f.indicators()), "211");
    f.OnAlarm(kAlarmLinkTimeOut, 0, host);
    // Now an alarm is active, so the late recorder leaves the indicators as they are.
    f.RecorderLate(host);
    EXPECT_EQ(Lit(f.indicators()), "211");
}

TEST(Failover, SwitchingTheConnectionByHandForgetsTheBackup) {
    FakeHost host;
    Failover f;
    f.OnAlarm(kAlarmLinkTimeOut, 0, host);
    // A switch by hand ends the watch on the primary and drops the backup state and the alarm.
    f.UserSwitched(host);
    EXPECT_EQ(host.calls.back(), "stop watch");
    EXPECT_FALSE(f.onBackup());
    EXPECT_EQ(f.alarmState(), 0);
    EXPECT_EQ(Lit(f.indicators()), "211");
}

// PrimaryHearing fires once arrivals have run for the period without any gap longer than one
// second. In "gap restarts the run" the step from 1000 to 2001 is 1001 ms, so the run restarts at
// 2001 and fires at 5001, index 6. In "clock wraps" the times pass 2^32, and from 0xFFFFFC18 to
// 2000 is 3000 ms, so index 5 fires.
TEST(PrimaryHearing, NeedsThePeriodWithoutAGapOverOneSecond) {
    const struct {
        const char* name;
        std::vector<uint32_t> arrivals;
        int firesAt;  // index of the arrival that fires, -1 none
    } cases[] = {
        {"steady", {0, 500, 1000, 1500, 2000, 2500, 3000, 3500}, 6},
        {"gap restarts the run", {0, 1000, 2001, 3000, 4000, 5000, 5001}, 6},
        {"exactly one second is no gap", {0, 1000, 2000, 3000}, 3},
        {"short run", {0, 400, 800}, -1},
        {"clock wraps", {0xFFFFFC18u, 0xFFFFFFFFu, 500, 1000, 1500, 2000}, 5},
    };
    for (const auto& c : cases) {
        PrimaryHearing h(3000);
        int fired = -1;
        // Only the first firing is kept; later arrivals may fire again without changing the
        // result.
        for (size_t i = 0; i < c.arrivals.size(); ++i)
            if (h.Datagram(c.arrivals[i]) && fired < 0)
                fired = static_cast<int>(i);
        EXPECT_EQ(fired, c.firesAt) << c.name;
        // Every datagram is counted, including those after the firing.
        EXPECT_EQ(h.count(), c.arrivals.size()) << c.name;
    }
}

TEST(PrimaryWatch, RefusesTextsWithoutAGroup) {
    platform::MessageLoop loop;
    PrimaryWatch w(loop);
    // Neither an empty text, a single address nor a list of only separators is accepted, and after
    // the refusals no watch runs.
    for (const char* text : {"", "10.0.0.1:5004", "host.example:5004", "[::1]:5004", ",,:"})
        EXPECT_FALSE(w.Start(text, 1000, 1, 2, 3)) << text;
    EXPECT_FALSE(w.Running());
}

TEST(StreamReconnect, SetsTheServerItReachedAndClearsTheAlarm) {
    FakeHost host;
    host.failoverText = false;
    Failover f;
    f.OnAlarm(kAlarmLinkTimeOut, 0, host);
    ASSERT_EQ(f.alarmState(), 1);
    // The reconnect reached the backup, so the failover records that as its state and clears the
    // alarm without asking the host to switch.
    f.StreamReconnected(true, host);
    EXPECT_EQ(f.alarmState(), 0);
    EXPECT_TRUE(f.onBackup());
    EXPECT_EQ(Lit(f.indicators()), "121");
    // Lost again on the backup: the alarm is raised anew (not swallowed as a repeat).
    f.OnAlarm(kAlarmLinkTimeOut, 0, host);
    EXPECT_EQ(f.alarmState(), 1);
    // A reconnect to the primary ends the backup state the same way, and the host's call list
    // stays empty throughout.
    f.StreamReconnected(false, host);
    EXPECT_EQ(f.alarmState(), 0);
    EXPECT_FALSE(f.onBackup());
    EXPECT_EQ(Lit(f.indicators()), "211");
    EXPECT_TRUE(host.calls.empty());  // the reconnect itself switched; the failover did not
}

}  // namespace
}  // namespace tavo::monitor
