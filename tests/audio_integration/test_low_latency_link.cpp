// The low-latency mode end to end: two real codec processes on one JACK server (dummy driver,
// 48 kHz) with [Audio] LowLatency=1 in their studio.ini hold an RTP link on loopback, one
// packet per server period. The server's delay meter plays into the caller's first input and
// listens to the listener's first output, so it measures capture, coding, the network, the
// receive store and the direct playout together. The loop must stay within its bound and keep
// its latency: on one clock the only steps are those the playout logs (a concealed period and
// the packet it takes out again, a resync).
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_integration/jack_link_tools.h"
#include "audio_integration/jack_server.h"
#include "core/settings.h"
#include "integration/studio_fixture.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using namespace jack_link;

constexpr int kRate = 48000;
constexpr uint32_t kMeterLagMs = 3000;
// Readings of the first seconds are the meter finding its signal.
constexpr uint32_t kSettleMs = 3000;

struct LowLatencyCase {
    const char* name;
    int codec;
    int period;
    int seconds;
    // Mouth-to-ear through both codecs and the meter's own loop, in milliseconds.
    double boundMs;
};

void PrintTo(const LowLatencyCase& c, std::ostream* os) {
    *os << c.name;
}

class LowLatencyJackLinkTest : public JackLinkFixture,
                               public ::testing::WithParamInterface<LowLatencyCase> {};

TEST_P(LowLatencyJackLinkTest, LoopStaysWithinItsBoundAndSteady) {
    LowLatencyCase c = GetParam();
    // The ten-minute run in bench/ is this test, longer.
    if (const char* seconds = std::getenv("TAVO_LOW_LATENCY_SECONDS");
        seconds && std::atoi(seconds) > 0)
        c.seconds = std::atoi(seconds);
    audio::test::JackServer server(kRate, 2, c.period);
    START_JACKD(server);
    if (!OnPath("jack_iodelay"))
        TAVO_SKIP_WITHOUT_PEER("jack_iodelay (package jackd2)");
    if (!OnPath("stdbuf"))
        TAVO_SKIP_WITHOUT_PEER("stdbuf (package coreutils)");
    jack_client_t* probe = server.Probe();

    const int port = 26400 + c.codec * 4 + c.period / 64;
    // One packet in the store.
    LinkSide listener =
        WriteSide("listener", ":" + std::to_string(port), c.codec, 0, server.Name(), true);
    LinkSide caller =
        WriteSide("caller", "127.0.0.1:" + std::to_string(port), c.codec, 0, server.Name(), true);
    const std::string& listenerLog = listener.log;
    const std::string& callerLog = caller.log;
    ASSERT_TRUE(StartSide(listener, probe));
    ASSERT_TRUE(StartSide(caller, probe, {listener.client}));

    XrunWatch xruns(server.Name());
    ASSERT_TRUE(xruns.Running());
    DelayMeter meter(server.Name(), tmp / "iodelay.txt");
    ASSERT_TRUE(WireMeter(probe, probe, caller.client, listener.client)) << meter.Output();
    const uint32_t wiredAt = TickNow();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        meter.Poll();
    }
    meter.Poll();
    const size_t overruns = xruns.Ticks().size();
    StopSide(caller);
    StopSide(listener);

    // Both sides ran the mode, each packet one period.
    const std::string on = "LowLatency on: " + std::to_string(c.period) + " frames per packet";
    EXPECT_TRUE(LogHas(callerLog, on)) << test::ReadFileBytes(callerLog);
    EXPECT_TRUE(LogHas(listenerLog, on)) << test::ReadFileBytes(listenerLog);

    std::vector<double> frames;
    std::ostringstream trace;
    for (const Reading& x : meter.readings()) {
        trace << x.tick << " " << x.frames << "\n";
        if (static_cast<int32_t>(x.tick - wiredAt) >= static_cast<int32_t>(kSettleMs))
            frames.push_back(x.frames);
    }
    if (std::getenv("TAVO_JACK_LINK_TRACE"))
        std::printf("%s\n", trace.str().c_str());
    const std::vector<uint32_t> conceals = LogTicks(listenerLog, "concealed");
    const std::vector<uint32_t> drops = LogTicks(listenerLog, "Skp buff");
    const std::vector<uint32_t> resyncs = LogTicks(listenerLog, "Resync,bufcntr=");
    std::ostringstream load;
    load << overruns << " server overruns; listener: " << conceals.size() << " concealments, "
         << drops.size() << " packets taken out, " << resyncs.size()
         << " resyncs; caller: " << LogTicks(callerLog, "server skipped").size()
         << " times made up skipped cycles";
    SCOPED_TRACE(load.str());
    ASSERT_GE(frames.size(), static_cast<size_t>(c.seconds / 2)) << meter.Output();

    // The loop's level is the median reading; it is within the bound.
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const double level = sorted[sorted.size() / 2];
    const double levelMs = level * 1000.0 / kRate;
    std::printf("low-latency loop, %s: %.3f ms (%.0f frames), %zu readings\n", c.name, levelMs,
                level, frames.size());
    EXPECT_LE(levelMs, c.boundMs) << trace.str();

    // Steady: readings away from the level by half a period or more are steps of the loop; a
    // step the listener logged no cause for (shortly before the meter saw it) is a fault.
    const double half = c.period / 2.0;
    std::vector<uint32_t> excuses = conceals;
    excuses.insert(excuses.end(), drops.begin(), drops.end());
    excuses.insert(excuses.end(), resyncs.begin(), resyncs.end());
    int faults = 0;
    int away = 0;
    std::string stepText;
    for (const Reading& x : meter.readings()) {
        if (static_cast<int32_t>(x.tick - wiredAt) < static_cast<int32_t>(kSettleMs) ||
            std::abs(x.frames - level) < half)
            continue;
        ++away;
        const bool excused = std::any_of(excuses.begin(), excuses.end(), [&](uint32_t t) {
            const auto dt = static_cast<int32_t>(x.tick - t);
            return dt >= 0 && dt <= static_cast<int32_t>(kMeterLagMs);
        });
        if (!excused && faults++ < 10)
            stepText += std::to_string(x.frames) + " at " + std::to_string(x.tick) + "\n";
    }
    EXPECT_EQ(faults, 0) << "readings away from " << level << " frames without a cause (" << away
                         << " away in all):\n"
                         << stepText << trace.str();
    // Most of the time the loop is at its level, whatever the machine's load did.
    EXPECT_LE(away * 10, static_cast<int>(frames.size())) << trace.str();
}

const LowLatencyCase kCases[] = {
    {"L16_128", 10, 128, 60, 10.0},
    {"ULCC_128", 11, 128, 60, 10.0},
};

INSTANTIATE_TEST_SUITE_P(Codecs, LowLatencyJackLinkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LowLatencyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo
