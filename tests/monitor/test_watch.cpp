#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/watch.h"
#include "support/captured_log.h"

namespace tavo::monitor {
namespace {

// Records what the watch asks for, in order.
struct FakeHost : WatchHost {
    std::vector<std::string> calls;
    void PostAlarm(int event, intptr_t by) override {
        calls.push_back("alarm " + std::to_string(event) + "/" + std::to_string(by));
    }
    void PostExternalStatus(int code) override {
        calls.push_back("status " + std::to_string(code));
    }
    void InputTimedOut(bool server) override {
        calls.push_back(server ? "timed out server" : "timed out");
    }
    void SetPlayoutLatencyTarget(int buffers) override {
        calls.push_back("latency target " + std::to_string(buffers));
    }
    void MarkFormatCheckFailed() override { calls.push_back("format check failed"); }
    void SetReceiveIndicator(int s) override { calls.push_back("indicator " + std::to_string(s)); }
    void ShowReceiveIndicator(int s) override { shownIndicator = s; }
    void ShowConnectionTime(uint32_t ms) override { connectionMs.push_back(ms); }
    void ShowPeakJitter(int ms) override { jitter.push_back(ms); }
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }
    int shownIndicator = -1;
    std::vector<uint32_t> connectionMs;
    std::vector<int> jitter;
};

TEST(LevelThreshold, FollowsTheDecibelsAndNeverOverflows) {
    const struct {
        int db;
        int32_t low, high;
    } cases[] = {
        {0, INT32_MAX, INT32_MAX},  // 2^31 does not fit: the largest int
        {6, 1076291388 - 2, 1076291388 + 2},
        {60, 2147483, 2147483},
        {90, 67908, 67909},  // the last level that is still checked
        {170, 0, 7},         // the default: far below the check's floor
        {-6, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        const int32_t t = LevelThreshold(c.db);
        EXPECT_GE(t, c.low) << c.db << " dB";
        EXPECT_LE(t, c.high) << c.db << " dB";
    }
}

TEST(MonitorWatch, PeriodsCountTimerCallsWithTheDivisor53) {
    MonitorWatch w;
    WatchSettings s;
    s.fastRepeatSec = 1;
    s.slowRepeatMin = 15;
    w.Start(s, 0);
    EXPECT_EQ(w.fastPeriod(), 18);
    EXPECT_EQ(w.slowPeriod(), 16981);
}

// A fake timer: 100 ms calls with the given levels.
class LevelWatch : public test::CapturedLogTest {
  protected:
    void Start() {
        settings.noAudioLevel = 60;
        settings.noAudioPeriodSec = 2;
        settings.restoredPeriodSec = 3;
        settings.fastRepeatSec = 1;
        settings.fastRepeatCount = 3;
        settings.slowRepeatMin = 1;
        watch.Start(settings, now);
    }
    // n timer calls; returns the time of the first call that posted `call`, 0 if none.
    uint32_t Run(int n, int32_t left, int32_t right, const std::string& call = "") {
        uint32_t first = 0;
        for (int i = 0; i < n; ++i) {
            now += 100;
            WatchSample s;
            s.t = now;
            s.connected = connected;
            s.left = left;
            s.right = right;
            const size_t before = host.Count(call);
            watch.Tick(s, host);
            if (!call.empty() && first == 0 && static_cast<size_t>(host.Count(call)) > before)
                first = now;
        }
        return first;
    }
    WatchSettings settings;
    MonitorWatch watch;
    FakeHost host;
    uint32_t now = 5000;
    bool connected = true;
    const int32_t loud = 100000000;
};

TEST_F(LevelWatch, SilenceRaisesTheAlarmAfterThePeriodThenRepeatsAndRestores) {
    Start();
    const uint32_t start = now;
    const uint32_t fired = Run(22, 0, loud, "alarm 3/0");
    // Time is added only while the condition lasts; the alarm fires on the call after the
    // accumulated time exceeds the period.
    EXPECT_EQ(fired - start, 2200u);
    EXPECT_TRUE(watch.levelAlarmActive());
    EXPECT_NE(LogContents().find("level time out"), std::string::npos);
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], "alarm 1/0");  // the notification comes first
    EXPECT_EQ(host.calls[1], "alarm 3/0");

    // Three fast notifications every 19 calls, then one per slow period (1132 calls + 1).
    host.calls.clear();
    Run(19 * 3, 0, 0);
    EXPECT_EQ(host.Count("alarm 1/0"), 3 - 0) << "fast notifications";
    host.calls.clear();
    Run(1132, 0, 0);
    EXPECT_EQ(host.Count("alarm 1/0"), 0);
    Run(1, 0, 0);
    EXPECT_EQ(host.Count("alarm 1/0"), 1);

    // Restored once both levels have been above the threshold for more than 3 s.
    host.calls.clear();
    const uint32_t back = now;
    const uint32_t restored = Run(50, loud, loud, "alarm 2/1");
    EXPECT_EQ(restored - back, 3200u);
    EXPECT_FALSE(watch.levelAlarmActive());
    EXPECT_EQ(watch.fastSent(), 0);
}

TEST_F(LevelWatch, ALevelDipRestartsTheRestoredPeriod) {
    Start();
    Run(25, 0, 0);
    ASSERT_TRUE(watch.levelAlarmActive());
    host.calls.clear();
    Run(20, loud, loud);
    Run(1, loud, watch.threshold());  // at the threshold is not above it
    EXPECT_EQ(Run(31, loud, loud, "alarm 2/1"), 0u);
    EXPECT_NE(Run(5, loud, loud, "alarm 2/1"), 0u);
}

TEST_F(LevelWatch, NoAlarmWhenOffLineOrAtTheDefaultLevelOrWhileLevelsStayUp) {
    const struct {
        const char* name;
        int db;
        bool connected;
        int32_t left, right;
    } cases[] = {
        {"default 170 dB", 170, true, 0, 0},
        {"not connected", 60, false, 0, 0},
        {"both at the threshold", 60, true, 2147483, 2147483},
    };
    for (const auto& c : cases) {
        MonitorWatch w;
        FakeHost h;
        WatchSettings s;
        s.noAudioLevel = c.db;
        s.noAudioPeriodSec = 1;
        w.Start(s, 0);
        for (uint32_t t = 100; t < 5000; t += 100) {
            WatchSample smp;
            smp.t = t;
            smp.connected = c.connected;
            smp.left = c.left;
            smp.right = c.right;
            w.Tick(smp, h);
        }
        EXPECT_EQ(h.Count("alarm 3/0"), 0) << c.name;
    }
}

TEST_F(LevelWatch, ACallThatIsNotLaterAddsNothing) {
    Start();
    for (int i = 0; i < 100; ++i) {
        WatchSample s;
        s.t = now;  // the clock did not move
        s.connected = true;
        watch.Tick(s, host);
    }
    EXPECT_EQ(watch.accumulatedMs(), 0u);
    EXPECT_EQ(host.Count("alarm 3/0"), 0);
}

// The input watch on a fake clock: buffering from the start.
struct InputCase {
    const char* name;
    int kind;
    bool serverSide;
    int serverTimeoutSec;
    uint32_t timeoutAfterMs;  // 0: no time-out within the run
    bool twoSecond;           // "2 Second time out" before the time-out
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class InputWatch : public test::CapturedLogTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputWatch, TimesOutAfterItsLimit) {
    LogConfig::SetLevel(4);
    const InputCase& c = GetParam();
    MonitorWatch w;
    FakeHost h;
    WatchSettings s;
    s.serverTimeoutSec = c.serverTimeoutSec;
    w.Start(s, 1000);
    uint32_t timedOutAt = 0;
    uint32_t formatAt = 0;
    for (uint32_t t = 1100; t <= 1000 + 9000; t += 100) {
        WatchSample smp;
        smp.t = t;
        smp.kind = c.kind;
        smp.linkExists = true;
        smp.serverSide = c.serverSide;
        smp.buffering = true;
        smp.formatCheckFailed = formatAt != 0;
        const int before = h.Count(c.serverSide ? "timed out server" : "timed out");
        w.Tick(smp, h);
        if (!formatAt && h.Count("format check failed"))
            formatAt = t;
        if (!timedOutAt && h.Count(c.serverSide ? "timed out server" : "timed out") > before)
            timedOutAt = t;
    }
    if (c.timeoutAfterMs == 0) {
        EXPECT_EQ(timedOutAt, 0u) << c.name;
    } else {
        EXPECT_EQ(timedOutAt - 1000, c.timeoutAfterMs + 100) << c.name;
        const std::string log = LogContents();
        EXPECT_NE(log.find(c.serverSide ? "IsServer time out" : " time out"), std::string::npos);
        // Indicator 0 and the collector's status 0 come first; the link time-out only on a
        // server side.
        EXPECT_EQ(h.Count("status 0") >= 1, true);
        EXPECT_EQ(h.Count("alarm 0/0") >= 1, c.serverSide) << c.name;
        // The server waits for a short store when the caller comes back.
        EXPECT_EQ(h.Count("latency target 6") >= 1, c.serverSide) << c.name;
    }
    EXPECT_EQ(formatAt != 0, c.twoSecond) << c.name;
    if (c.twoSecond) {
        EXPECT_EQ(formatAt - 1000, 2100u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, InputWatch,
                         ::testing::Values(InputCase{"CallingRtp", 32, false, 5, 1000, false},
                                           InputCase{"ServerRtp3s", 32, true, 3, 3000, true},
                                           InputCase{"ServerRtp1s", 32, true, 1, 1000, false},
                                           InputCase{"MulticastRcvCallingSide", 35, false, 4, 4000,
                                                     true},
                                           InputCase{"ServerNoLimit", 32, true, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that fills from arriving packets for longer than the calling side's second (a large
// jitter setting, or the latency target guessed before the first decode) is not a silent link;
// once the packets stop, the second counts from the last one. The format check still counts
// from the last playout.
TEST(InputWatchSteps, ArrivingPacketsKeepAFillingStoreFromTimingOut) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    WatchSample smp;
    smp.linkExists = true;
    smp.buffering = true;
    smp.kind = 32;
    uint32_t timedOutAt = 0;
    uint32_t formatAt = 0;
    for (smp.t = 100; smp.t <= 4000; smp.t += 100) {
        if (smp.t <= 1500)
            smp.packetsAccepted += 5;
        smp.formatCheckFailed = formatAt != 0;
        w.Tick(smp, h);
        if (!formatAt && h.Count("format check failed"))
            formatAt = smp.t;
        if (!timedOutAt && h.Count("timed out"))
            timedOutAt = smp.t;
    }
    EXPECT_EQ(timedOutAt, 2600u);
    EXPECT_EQ(formatAt, 2100u);
}

TEST(InputWatchSteps, TimeOutStepsComeInOrderAndInputBackRepeatsUntilCleared) {
    MonitorWatch w;
    FakeHost h;
    WatchSettings s;
    s.serverTimeoutSec = 1;
    w.Start(s, 0);
    WatchSample smp;
    smp.linkExists = true;
    smp.serverSide = true;
    smp.buffering = true;
    smp.kind = 0x21;  // a kind that reports its input back to the collector
    for (smp.t = 100; smp.t <= 1100; smp.t += 100) w.Tick(smp, h);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"latency target 6", "indicator 0", "status 0",
                                                 "alarm 0/0", "timed out server"}));
    // Input came back: timed-out mark set, playout running. Repeats on every call.
    h.calls.clear();
    smp.timedOut = true;
    smp.buffering = false;
    smp.t += 100;
    w.Tick(smp, h);
    smp.t += 100;
    w.Tick(smp, h);
    EXPECT_EQ(h.calls,
              (std::vector<std::string>{"status 1", "alarm 2/0", "status 1", "alarm 2/0"}));
    // RTP kinds report the playout start instead.
    h.calls.clear();
    smp.kind = 32;
    smp.t += 100;
    w.Tick(smp, h);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"alarm 2/0"}));
}

TEST(InputWatchSteps, NoLinkOrARunningPlayoutKeepsTheInputTimeFresh) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    WatchSample smp;
    for (smp.t = 100; smp.t <= 5000; smp.t += 100) {
        smp.linkExists = smp.t < 2500;  // playout running, then no link at all
        w.Tick(smp, h);
    }
    smp.linkExists = true;
    smp.buffering = true;
    smp.t += 100;
    w.Tick(smp, h);
    EXPECT_EQ(h.Count("timed out"), 0);
    smp.t += 1000;
    w.Tick(smp, h);
    EXPECT_EQ(h.Count("timed out"), 1);
}

// The streaming kinds send to a server: their link is the source connection, watched through
// the send results. Each case runs 100 ms calls and names the call that raises the time-out.
struct StreamWatchCase {
    const char* name;
    int kind;
    // The connection at call time t (ms): live, lost, last send accepted.
    bool (*live)(uint32_t t);
    bool (*lost)(uint32_t t);
    bool (*sendOk)(uint32_t t);
    uint32_t timeOutAt;  // 0: never
};

void PrintTo(const StreamWatchCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamWatch : public test::CapturedLogTest,
                    public ::testing::WithParamInterface<StreamWatchCase> {};

TEST_P(StreamWatch, RaisesTheTimeOutOnceForALostOrStalledServer) {
    const StreamWatchCase& c = GetParam();
    MonitorWatch w;
    FakeHost h;
    WatchSettings settings;
    settings.serverTimeoutSec = 0;  // a server side's 24 hours: the source is a calling side
    w.Start(settings, 0);
    WatchSample smp;
    smp.kind = c.kind;
    smp.connected = true;
    uint32_t timedOutAt = 0;
    for (smp.t = 100; smp.t <= 6000; smp.t += 100) {
        smp.streamLive = c.live(smp.t);
        smp.streamLost = c.lost(smp.t);
        smp.streamSendOk = c.sendOk(smp.t);
        w.Tick(smp, h);
        if (timedOutAt == 0 && h.Count("alarm 0/0") == 1)
            timedOutAt = smp.t;
    }
    EXPECT_EQ(timedOutAt, c.timeOutAt);
    EXPECT_EQ(h.Count("alarm 0/0"), c.timeOutAt ? 1 : 0);  // raised once per loss
    EXPECT_EQ(h.Count("status 0"), c.timeOutAt ? 1 : 0);
    // The receive side's steps are not the stream's.
    EXPECT_EQ(h.Count("timed out"), 0);
    EXPECT_EQ(h.Count("format check failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamWatch,
    ::testing::Values(
        StreamWatchCase{"SocketFailureIsATimeOutAtOnce", 0, [](uint32_t t) { return t < 2000; },
                        [](uint32_t t) { return t >= 2000; }, [](uint32_t t) { return t < 2000; },
                        2000},
        StreamWatchCase{"ShoutcastToo", 2, [](uint32_t t) { return t < 3000; },
                        [](uint32_t t) { return t >= 3000; }, [](uint32_t t) { return t < 3000; },
                        3000},
        // The queue is full from 2000 on: one second more and the server counts as gone.
        StreamWatchCase{"AStallLongerThanTheLimit", 0, [](uint32_t) { return true; },
                        [](uint32_t) { return false; }, [](uint32_t t) { return t < 2000; }, 3000},
        StreamWatchCase{"AShortStallIsNoTimeOut", 0, [](uint32_t) { return true; },
                        [](uint32_t) { return false; },
                        [](uint32_t t) { return t < 2000 || t > 2800; }, 0},
        // Off, or waiting for a reconnect: nothing to time out, however long.
        StreamWatchCase{"NoConnection", 0, [](uint32_t) { return false; },
                        [](uint32_t) { return false; }, [](uint32_t) { return false; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamWatchSteps, SendingAgainAfterTheTimeOutReportsItRestored) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    WatchSample smp;
    smp.kind = 0;
    smp.streamLost = true;
    smp.t = 100;
    w.Tick(smp, h);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"status 0", "alarm 0/0"}));
    // Disconnected and waiting, then live again on some server.
    h.calls.clear();
    smp.streamLost = false;
    for (smp.t = 200; smp.t <= 3000; smp.t += 100) w.Tick(smp, h);
    EXPECT_TRUE(h.calls.empty());
    smp.streamLive = true;
    smp.streamSendOk = true;
    for (; smp.t <= 4500; smp.t += 100) w.Tick(smp, h);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"alarm 2/3"}));
    // The connection clock runs while the stream is live.
    ASSERT_FALSE(h.connectionMs.empty());
    EXPECT_EQ(h.connectionMs.front(), 0u);
    EXPECT_GT(w.connectionTimeMs(), 0u);
}

TEST(ReceiveIndicator, AnErrorHoldsForASecondOverPresentInput) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    const struct {
        uint32_t t;
        int raw;
        uint32_t errorTick;
        int shown;
    } steps[] = {
        {100, 0, 0, 0},    {200, 1, 0, 1},    {300, 2, 250, 2},  {400, 1, 250, 2},
        {1200, 1, 250, 2}, {1300, 1, 250, 1}, {1400, 0, 250, 0},
    };
    for (const auto& st : steps) {
        WatchSample smp;
        smp.t = st.t;
        smp.receiveIndicator = st.raw;
        smp.receiveErrorTick = st.errorTick;
        w.Tick(smp, h);
        EXPECT_EQ(h.shownIndicator, st.shown) << "at " << st.t;
    }
}

TEST(ConnectionClock, RunsWhileThePlayoutRunsAndRestartsAfterBuffering) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    WatchSample smp;
    smp.linkExists = true;
    smp.buffering = true;
    for (smp.t = 100; smp.t <= 500; smp.t += 100) w.Tick(smp, h);
    EXPECT_TRUE(h.connectionMs.empty());
    smp.buffering = false;
    for (; smp.t <= 3600; smp.t += 100) w.Tick(smp, h);
    // 0 at the start (t 600), then about once a second.
    EXPECT_EQ(h.connectionMs, (std::vector<uint32_t>{0, 1100, 2200}));
    smp.buffering = true;
    w.Tick(smp, h);
    smp.buffering = false;
    smp.t += 100;
    w.Tick(smp, h);
    EXPECT_EQ(h.connectionMs.back(), 0u);
}

TEST(PeakJitter, ShownAtMostOnceASecondAndOnlyWhenChanged) {
    MonitorWatch w;
    FakeHost h;
    w.Start(WatchSettings{}, 0);
    WatchSample smp;
    smp.linkExists = true;
    smp.jitterFound = true;
    const struct {
        uint32_t t;
        uint32_t us;
    } steps[] = {{100, 4000},  {200, 9000},   {900, 9000},  {1100, 9000},
                 {1200, 9000}, {1300, 12000}, {2300, 12000}};
    for (const auto& st : steps) {
        smp.t = st.t;
        smp.peakJitterUs = st.us;
        w.Tick(smp, h);
    }
    EXPECT_EQ(h.jitter, (std::vector<int>{4, 9, 12}));  // 0 at the start is not news
    EXPECT_EQ(h.Count("status -2"), 3);
}

}  // namespace
}  // namespace tavo::monitor
