// Two real codec processes linked over one JACK server (dummy driver, 48 kHz, 128 frames), in
// the default mode and in the low-latency mode. The server is ended under them and started
// again under its name: both codecs must join it again by themselves, with their ports wired
// as at the start, and the link must carry audio again, which the server's delay meter shows by
// measuring the loop caller's capture -> network -> listener's playout once more.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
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
    ::testing::AssertionResult MeasureLoop(audio::test::JackServer& server, const std::string& file,
                                           const LinkSide& caller, const LinkSide& listener,
                                           double& frames) {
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
        frames = meter.readings().back().frames;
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
    ASSERT_TRUE(MeasureLoop(server, "iodelay-after.txt", caller, listener, after));
    std::printf("%s: loop %.0f frames before the restart, %.0f after\n", c.name, before, after);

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
