// Two real codec processes on one JACK server (dummy driver, 48 kHz, 128-frame period) hold an
// L16 stereo RTP link on loopback. The server's delay meter (jack_iodelay) plays into the
// caller's first input and listens to the listener's first output, so it measures the whole
// loop: capture, coding, the receive store and the playout. Both codecs run on the server's one
// clock, so the loop keeps its latency: every period it loses is a hole in the programme.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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
constexpr int kLinkPeriod = 128;
constexpr int kL16 = 10;
// A reading further than this from the level before it is a step of the loop.
constexpr double kStepFrames = kLinkPeriod / 2.0;
// How long after an event the meter may report the change it made.
constexpr uint32_t kMeterLagMs = 3000;

struct JackLinkCase {
    const char* name;
    int jitter10ms;
    int seconds;
};

void PrintTo(const JackLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class JackLinkTest : public JackLinkFixture, public ::testing::WithParamInterface<JackLinkCase> {};

TEST_P(JackLinkTest, LoopLatencyStaysWithinOnePeriod) {
    const JackLinkCase& c = GetParam();
    audio::test::JackServer server(kRate, 2, kLinkPeriod);
    START_JACKD(server);
    if (!OnPath("jack_iodelay"))
        TAVO_SKIP_WITHOUT_PEER("jack_iodelay (package jackd2)");
    if (!OnPath("stdbuf"))
        TAVO_SKIP_WITHOUT_PEER("stdbuf (package coreutils)");
    jack_client_t* probe = server.Probe();

    const int port = 26200 + c.jitter10ms * 10;
    LinkSide listener =
        WriteSide("listener", ":" + std::to_string(port), kL16, c.jitter10ms, server.Name(), false);
    LinkSide caller = WriteSide("caller", "127.0.0.1:" + std::to_string(port), kL16, c.jitter10ms,
                                server.Name(), false);
    const std::string& listenerLog = listener.log;
    const std::string& callerLog = caller.log;
    ASSERT_TRUE(StartSide(listener, probe));
    ASSERT_TRUE(StartSide(caller, probe, {listener.client}));

    XrunWatch xruns(server.Name());
    ASSERT_TRUE(xruns.Running());
    DelayMeter meter(server.Name(), tmp / "iodelay.txt");
    ASSERT_TRUE(WireMeter(probe, probe, caller.client, listener.client)) << meter.Output();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        meter.Poll();
    }
    meter.Poll();
    const std::vector<uint32_t> xrunTicks = xruns.Ticks();
    StopSide(caller);
    StopSide(listener);

    const std::vector<Reading>& r = meter.readings();
    std::ostringstream trace;
    for (const Reading& x : r) trace << x.tick << " " << x.frames << "\n";
    if (std::getenv("TAVO_JACK_LINK_TRACE"))
        std::printf("%s\njackd:\n%s\n", trace.str().c_str(), server.Output().c_str());
    // What a loaded machine did to the link, for the reader of a failure.
    std::ostringstream load;
    load << xrunTicks.size()
         << " server overruns; caller: " << LogTicks(callerLog, "server skipped").size()
         << " times made up skipped cycles, " << LogTicks(callerLog, "Resync,bufcntr=").size()
         << " resyncs; listener: " << LogTicks(listenerLog, "server skipped").size()
         << " times made up skipped cycles, " << LogTicks(listenerLog, "Resync,bufcntr=").size()
         << " resyncs";
    SCOPED_TRACE(load.str());
    // The meter reads several times a second once the link carries its signal.
    ASSERT_GE(r.size(), static_cast<size_t>(c.seconds)) << meter.Output();

    // The first reading that the next two confirm is the loop's latency. A reading away from
    // the level by half a period or more that the next reading confirms is a step of the loop
    // (a lone odd reading is the meter catching a change half-way). A step is the link's fault
    // unless the listener's playout logged, shortly before the meter saw it, what moves the
    // loop by design: a gap (a record came late on a stalled machine) or a dummy buffer (it
    // grows), a skipped buffer of the drift control (it shrinks), or a resync (either way).
    auto near = [](double a, double b) { return std::abs(a - b) < kStepFrames; };
    size_t first = 0;
    while (first + 2 < r.size() && !(near(r[first].frames, r[first + 1].frames) &&
                                     near(r[first].frames, r[first + 2].frames)))
        ++first;
    ASSERT_LT(first + 2, r.size()) << "the loop never settled:\n" << trace.str();
    std::vector<uint32_t> grows = LogTicks(listenerLog, "playout gap of");
    for (uint32_t t : LogTicks(listenerLog, "add dummy buff")) grows.push_back(t);
    const std::vector<uint32_t> shrinks = LogTicks(listenerLog, "Skp buff");
    const std::vector<uint32_t> resyncs = LogTicks(listenerLog, "Resync,bufcntr=");
    auto logged = [](const std::vector<uint32_t>& ticks, uint32_t at) {
        return std::any_of(ticks.begin(), ticks.end(), [at](uint32_t t) {
            return static_cast<int32_t>(at - t) >= 0 &&
                   static_cast<int32_t>(at - t) <= static_cast<int32_t>(kMeterLagMs);
        });
    };
    double level = r[first].frames;
    int faults = 0;
    int excused = 0;
    std::string stepText;
    for (size_t i = first + 1; i + 1 < r.size(); ++i) {
        if (near(r[i].frames, level) || !near(r[i + 1].frames, r[i].frames))
            continue;
        const bool grew = r[i].frames > level;
        const bool fault =
            !logged(resyncs, r[i].tick) && !logged(grew ? grows : shrinks, r[i].tick);
        if (fault && faults++ < 10)
            stepText += std::to_string(level) + " -> " + std::to_string(r[i].frames) + " at " +
                        std::to_string(r[i].tick) + "\n";
        excused += !fault;
        level = r[i].frames;
    }
    std::string events;
    for (const char* what : {"playout gap of", "add dummy buff", "Skp buff",
                             "Resync,bufcntr=", "server skipped", "capture lost"}) {
        for (uint32_t t : LogTicks(listenerLog, what))
            events += "listener " + std::to_string(t) + " " + what + "\n";
        for (uint32_t t : LogTicks(callerLog, what))
            events += "caller " + std::to_string(t) + " " + what + "\n";
    }
    EXPECT_EQ(faults, 0) << "the loop latency stepped " << faults << " times (" << excused
                         << " more behind the playout's gaps and corrections):\n"
                         << stepText << "readings (tick frames):\n"
                         << trace.str() << "codec events:\n"
                         << events;
}

const JackLinkCase kLinkCases[] = {
    {"Jitter30ms", 3, 60},
    {"Jitter10ms", 1, 20},
};

INSTANTIATE_TEST_SUITE_P(Settings, JackLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<JackLinkCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo
