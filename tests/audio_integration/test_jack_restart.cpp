// Two real codec processes linked over one JACK server (dummy driver, 48 kHz, 128 frames), in
// the default mode and in the low-latency mode. The server is ended under them and started
// again under its name: both codecs must join it again by themselves, with their ports wired
// as at the start, and the link must carry audio again, which the server's delay meter shows by
// measuring the loop caller's capture -> network -> listener's playout once more.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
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

constexpr int kRate = 48000;
constexpr int kPeriod = 128;
constexpr int kL16 = 10;
// The meter reports a few readings a second once the loop carries its signal.
constexpr size_t kReadings = 3;
// After the restart the loop is watched this long; its level is that of the last few seconds.
constexpr auto kSettleWatch = 20s;
constexpr uint32_t kLevelSpanMs = 5000;

struct RestartCase {
    const char* name;
    bool lowLatency;
    int port;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class JackRestartTest : public JackLinkFixture, public ::testing::WithParamInterface<RestartCase> {
  protected:
    // The client wired to a physical capture port: the caller uses the server's second pair and
    // the listener its first, so they are told apart after the restart, whichever came back
    // first and took the plain name.
    static std::string ClientOn(const audio::test::JackServer& server, const std::string& port) {
        for (const std::string& other : server.Connections(port))
            if (other.rfind("TavoStudio", 0) == 0)
                return other.substr(0, other.find(':'));
        return {};
    }

    // A meter wired into the loop, until it has measured it `kReadings` times.
    // With `watch`, the meter keeps measuring that long after its first readings and all its
    // readings are kept in `readings`.
    ::testing::AssertionResult MeasureLoop(audio::test::JackServer& server, const std::string& file,
                                           const LinkSide& caller, const LinkSide& listener,
                                           double& frames, std::chrono::milliseconds watch = 0ms,
                                           std::vector<Reading>* readings = nullptr) {
        DelayMeter meter(server.Name(), tmp / file);
        if (auto wired = WireMeter(server.Probe(), server.Probe(), caller.client, listener.client);
            !wired)
            return wired << "\n" << meter.Output();
        const bool measured = WaitFor(
            [&] {
                meter.Poll();
                return meter.readings().size() >= kReadings;
            },
            30s);
        if (!measured)
            return ::testing::AssertionFailure()
                   << "the meter measured no loop:\n"
                   << meter.Output() << "\ncaller log:\n"
                   << test::ReadFileBytes(caller.log) << "\nlistener log:\n"
                   << test::ReadFileBytes(listener.log);
        if (watch > 0ms) {
            const auto end = std::chrono::steady_clock::now() + watch;
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(100ms);
                meter.Poll();
            }
        }
        frames = meter.readings().back().frames;
        if (readings)
            *readings = meter.readings();
        return ::testing::AssertionSuccess();
    }
};

TEST_P(JackRestartTest, LinkComesBackAfterTheServerRestarts) {
    const RestartCase& c = GetParam();
    audio::test::JackServer server(kRate, 4, kPeriod);
    START_JACKD(server);
    if (!OnPath("jack_iodelay"))
        TAVO_SKIP_WITHOUT_PEER("jack_iodelay (package jackd2)");
    if (!OnPath("stdbuf"))
        TAVO_SKIP_WITHOUT_PEER("stdbuf (package coreutils)");

    LinkSide listener =
        WriteSide("listener", ":" + std::to_string(c.port), kL16, 2, server.Name(), c.lowLatency);
    LinkSide caller = WriteSide("caller", "127.0.0.1:" + std::to_string(c.port), kL16, 2,
                                server.Name(), c.lowLatency, 1);
    ASSERT_TRUE(StartSide(listener, server.Probe()));
    ASSERT_TRUE(StartSide(caller, server.Probe(), {listener.client}));
    double before = 0;
    ASSERT_TRUE(MeasureLoop(server, "iodelay-before.txt", caller, listener, before));

    ASSERT_TRUE(server.Restart()) << server.Output();
    // Both clients are back, each wired to its own pair again (inputs first, then outputs).
    ASSERT_TRUE(WaitFor(
        [&] {
            caller.client = ClientOn(server, "system:capture_3");
            listener.client = ClientOn(server, "system:capture_1");
            return !caller.client.empty() && !listener.client.empty() &&
                   !server.Connections(caller.client + ":out_1").empty() &&
                   !server.Connections(listener.client + ":out_1").empty();
        },
        20s))
        << "caller log:\n"
        << test::ReadFileBytes(caller.log) << "\nlistener log:\n"
        << test::ReadFileBytes(listener.log);
    EXPECT_EQ(server.Connections(caller.client + ":out_1"),
              std::vector<std::string>{"system:playback_3"});
    EXPECT_EQ(server.Connections(listener.client + ":out_1"),
              std::vector<std::string>{"system:playback_1"});
    double after = 0;
    std::vector<Reading> readings;
    ASSERT_TRUE(
        MeasureLoop(server, "iodelay-after.txt", caller, listener, after, kSettleWatch, &readings));

    // Where the loop ends up: the median of the last readings. It has settled from the first
    // reading after which none leaves that level by half a period or more.
    uint32_t backAt = 0;
    for (const LinkSide* side : {&caller, &listener})
        for (uint32_t t : LogTicks(side->log, "back, client joined again"))
            backAt = std::max(backAt, t);
    const uint32_t lastTick = readings.back().tick;
    std::vector<double> tail;
    for (const Reading& x : readings)
        if (lastTick - x.tick <= kLevelSpanMs)
            tail.push_back(x.frames);
    std::sort(tail.begin(), tail.end());
    const double level = tail[tail.size() / 2];
    uint32_t settledAt = readings.front().tick;
    std::ostringstream trace;
    for (const Reading& x : readings) {
        trace << static_cast<int32_t>(x.tick - backAt) << " ms: " << x.frames << "\n";
        if (std::abs(x.frames - level) >= kPeriod / 2.0)
            settledAt = x.tick + 1;
    }
    const double settleS = static_cast<int32_t>(settledAt - backAt) / 1000.0;
    const double firstS = static_cast<int32_t>(readings.front().tick - backAt) / 1000.0;
    std::printf(
        "%s: loop %.0f frames before the restart, %.0f after; settled %.1f s after both "
        "were back (first reading at %.1f s)\n",
        c.name, before, level, settleS, firstS);
    // How soon it settles depends on the machine's load, so it is reported, not bounded. In the
    // low-latency mode the loop comes back to its level within a packet: the store's target is
    // in whole packets, and whether a packet lands just before or just after the playout takes
    // one is a matter of the two clients' phase, which a restart deals anew.
    if (c.lowLatency) {
        EXPECT_LE(std::abs(level - before), kPeriod) << trace.str();
    }

    StopSide(caller);
    StopSide(listener);
    for (const LinkSide* side : {&caller, &listener}) {
        const std::string log = test::ReadFileBytes(side->log);
        EXPECT_EQ(LogTicks(side->log, "jack server shut down, joining").size(), 1u) << log;
        EXPECT_EQ(LogTicks(side->log, "back, client joined again").size(), 1u) << log;
        if (c.lowLatency) {
            EXPECT_NE(log.find("LowLatency on: 128 frames per packet"), std::string::npos);
        }
    }
}

const RestartCase kRestartCases[] = {
    {"DefaultMode", false, 26520},
    {"LowLatency", true, 26540},
};

INSTANTIATE_TEST_SUITE_P(Modes, JackRestartTest, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo
