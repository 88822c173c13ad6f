// The low-latency mode between two sound cards that do not share a clock: two JACK servers with
// the dummy driver, one at 48000 Hz and one at 48010 Hz, one codec on each, an L16 link on
// loopback with a store of 10 ms (four packets). The listener's store fills or empties by a
// packet every 12.8 s; its drift control must take a packet out (or add one) whenever the store
// holds a whole packet more (or less) than its target, so the latency stays within a packet of
// where it started.
//
// The delay meter can not span two servers, so a click meter measures the loop: clicks played
// into the caller's input on one server, heard on the listener's output on the other, both
// stamped on the machine's monotonic clock. This measures the whole loop as a listener hears
// it, independent of the codec's own accounting of its store.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_integration/jack_link_tools.h"
#include "audio_integration/jack_server.h"
#include "integration/studio_fixture.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using namespace jack_link;

constexpr int kPeriod = 128;
constexpr int kL16 = 10;
constexpr int kPort = 26580;
// A click every half second.
constexpr int kClickInterval = 24000;
// The first seconds are the link and the drift control finding their level.
constexpr uint32_t kSettleMs = 5000;
// How long after a logged concealment or resync the loop may be away from its level.
constexpr uint32_t kEventLagMs = 2000;

struct TwoClockCase {
    const char* name;
    int callerRate;
    int listenerRate;
    int seconds;
};

void PrintTo(const TwoClockCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoClockJackLinkTest : public JackLinkFixture,
                             public ::testing::WithParamInterface<TwoClockCase> {};

TEST_P(TwoClockJackLinkTest, DriftControlHoldsTheLatencyWithinAPacket) {
    TwoClockCase c = GetParam();
    // The long run of bench/latency/two_clocks.sh sets its own length.
    if (const char* seconds = std::getenv("TAVO_TWO_CLOCK_SECONDS");
        seconds && std::atoi(seconds) > 0)
        c.seconds = std::atoi(seconds);
    audio::test::JackServer callerServer(c.callerRate, 2, kPeriod, false);
    START_JACKD(callerServer);
    audio::test::JackServer listenerServer(c.listenerRate, 2, kPeriod, false);
    START_JACKD(listenerServer);
    if (!OnPath("jack_lsp") || !OnPath("jack_wait"))
        TAVO_SKIP_WITHOUT_PEER("jack_lsp and jack_wait (package jackd2)");

    LinkSide listener =
        WriteSide("listener", ":" + std::to_string(kPort), kL16, 1, listenerServer.Name(), true);
    LinkSide caller = WriteSide("caller", "127.0.0.1:" + std::to_string(kPort), kL16, 1,
                                callerServer.Name(), true);
    ASSERT_TRUE(StartSide(listener, listenerServer.Name()));
    ASSERT_TRUE(StartSide(caller, callerServer.Name()));

    ClickMeter clicks(callerServer.Name(), caller.client + ":in_1", listenerServer.Name(),
                      listener.client + ":out_1", kClickInterval, tmp.path());
    ASSERT_TRUE(WaitFor([&] { return clicks.Wired(); }, 15s)) << clicks.Output();
    const uint32_t wiredAt = TickNow();
    std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
    const std::vector<ClickMeter::Click> all = clicks.Latencies();
    SCOPED_TRACE(clicks.Output().substr(0, 2000));
    StopSide(caller);
    StopSide(listener);

    // Latencies in frames of the listener's clock, after the settling. A server's estimate of
    // its clock takes seconds to find it again after the server stalled, and is then off by
    // thousands of frames while the link itself is back at once: a click whose two stamps
    // disagree by half a packet or more is the meter's, not a reading of the link.
    std::vector<Reading> r;
    int meterOff = 0;
    std::ostringstream trace;
    for (const ClickMeter::Click& x : all) {
        const double frames = x.estimated * c.listenerRate / 1e6;
        const double ranFrames = x.ran * c.listenerRate / 1e6;
        trace << x.tick << " " << frames << " " << ranFrames << "\n";
        if (static_cast<int32_t>(x.tick - wiredAt) < static_cast<int32_t>(kSettleMs))
            continue;
        if (std::abs(frames - ranFrames) >= kPeriod / 2.0)
            ++meterOff;
        else
            r.push_back({x.tick, frames});
    }
    if (std::getenv("TAVO_JACK_LINK_TRACE"))
        std::printf("%s\n", trace.str().c_str());
    const std::vector<uint32_t> conceals = LogTicks(listener.log, "concealed");
    const std::vector<uint32_t> drops = LogTicks(listener.log, "Skp buff");
    const std::vector<uint32_t> adds = LogTicks(listener.log, "add dummy buff");
    const std::vector<uint32_t> resyncs = LogTicks(listener.log, "Resync,bufcntr=");
    std::ostringstream events;
    events << "listener: " << conceals.size() << " concealments, " << drops.size()
           << " packets taken out, " << adds.size() << " added, " << resyncs.size()
           << " resyncs; caller made up skipped cycles "
           << LogTicks(caller.log, "server skipped").size() << " times; the meter was off its "
           << "clock for " << meterOff << " clicks";
    SCOPED_TRACE(events.str());
    // Two clicks a second reach the listener once the link carries audio.
    ASSERT_GE(r.size() + meterOff, static_cast<size_t>(c.seconds)) << trace.str();
    ASSERT_FALSE(r.empty()) << trace.str();

    std::vector<double> sorted;
    for (const Reading& x : r) sorted.push_back(x.frames);
    std::sort(sorted.begin(), sorted.end());
    const double level = sorted[sorted.size() / 2];
    const double low = sorted.front();
    const double high = sorted.back();
    std::printf(
        "two clocks %s: loop %.2f ms (%.0f frames), from %.0f to %.0f frames, %zu clicks; "
        "%s\n",
        c.name, level * 1000.0 / c.listenerRate, level, low, high, r.size(), events.str().c_str());

    // Within a packet of the level, save shortly after what a machine too loaded to run a
    // cycle in time makes either side log: a concealed period or a resync of the listener, a
    // cycle the server left a codec out of. How often that happens is the machine's doing, so
    // it is reported, not bounded; a click away without such a cause is the drift control's.
    std::vector<uint32_t> excuses = conceals;
    excuses.insert(excuses.end(), resyncs.begin(), resyncs.end());
    for (const LinkSide* side : {&caller, &listener})
        for (const char* what : {"server skipped", "capture lost"})
            for (uint32_t t : LogTicks(side->log, what)) excuses.push_back(t);
    int away = 0;
    int faults = 0;
    std::string faultText;
    for (const Reading& x : r) {
        if (std::abs(x.frames - level) <= kPeriod)
            continue;
        ++away;
        const bool excused = std::any_of(excuses.begin(), excuses.end(), [&](uint32_t t) {
            const auto dt = static_cast<int32_t>(x.tick - t);
            return dt >= 0 && dt <= static_cast<int32_t>(kEventLagMs);
        });
        if (!excused && faults++ < 10)
            faultText += std::to_string(x.frames) + " at " + std::to_string(x.tick) + "\n";
    }
    EXPECT_EQ(faults, 0) << "clicks more than a packet from " << level << " frames (" << away
                         << " of " << r.size() << " away in all):\n"
                         << faultText << trace.str();
    std::printf("%d of %zu clicks more than a packet from the level\n", away, r.size());
    // The clocks differ by a packet every 12.8 s: without the drift control the loop would
    // have moved by several packets; it took packets out (a faster caller) or added them.
    const int expectedSteps = c.seconds * std::abs(c.listenerRate - c.callerRate) / kPeriod;
    if (expectedSteps >= 3) {
        EXPECT_GE(static_cast<int>(drops.size() + adds.size()), expectedSteps / 2);
    }
}

const TwoClockCase kTwoClockCases[] = {
    {"CallerFaster", 48010, 48000, 60},
    {"ListenerFaster", 48000, 48010, 60},
};

INSTANTIATE_TEST_SUITE_P(Clocks, TwoClockJackLinkTest, ::testing::ValuesIn(kTwoClockCases),
                         [](const ::testing::TestParamInfo<TwoClockCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo
