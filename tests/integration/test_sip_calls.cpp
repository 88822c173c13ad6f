// N/ACIP calls between two real codec processes on loopback, without a registrar: one station
// answers every call by itself, the other calls it when it goes live. The SDP decides the
// formats; the tone must cross both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>

#include "core/settings.h"
#include "integration/studio_fixture.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// RTP ports of these tests: 31000-31999 (two per process, one process pair per case).
struct CallCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
    double minRms;  // the tone is sent at -6 dBFS (11585 RMS)
    int port;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

const CallCase kCallCases[] = {
    {"Mp2", 0, 9, 1, 9000, 31000},     {"AacLd", 23, 8, 1, 9000, 31020},
    {"AacEld", 24, 8, 2, 9000, 31040}, {"Ulcc", 11, 0, 1, 9000, 31060},
    {"L24", 21, 0, 2, 10500, 31080},
};

class SipCall : public test::StudioTest {
  protected:
    // A SIP station without an account; the answering side listens on the loopback address.
    void WriteSipStation(const std::string& path, const std::string& server, int codec,
                         int bitrateIndex, int channels, int rtpPort) {
        WriteStation(path, server, 34, codec, bitrateIndex, channels, [&](Settings& s) {
            s.Stations[0].RtpPort = rtpPort;
            s.Stations[0].UseGlobalRtp = 0;
            s.Stations[0].User.clear();
            s.NetInterface = "127.0.0.1";
        });
    }

    std::unique_ptr<test::ChildProcess> StartSide(const std::string& sup, const std::string& out,
                                                  int toneHz, const std::string& name) {
        return Start({"--input-device", "tone:" + std::to_string(toneHz), "--output-device",
                      "file:" + out, sup},
                     name);
    }

    // The SIP port a codec reported in its log, 0 while it has not.
    static int SipPortOf(const std::string& log) {
        static const std::regex kPort("SIP listening on UDP port ([0-9]+)");
        std::smatch m;
        const std::string text = test::ReadFileBytes(log);
        return std::regex_search(text, m, kPort) ? std::stoi(m[1]) : 0;
    }

    static std::string TailOf(const std::string& path) {
        const std::string text = test::ReadFileBytes(path);
        return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    }

    static void ExpectTone(const std::string& file, double hz, double minRms) {
        int channels = 0, rate = 0;
        std::vector<int32_t> tail = ReadWav(file, channels, rate, 1.0);
        ASSERT_GT(channels, 0) << file;
        for (int ch = 0; ch < channels; ++ch) {
            test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, hz, hz * 0.01) << file << " channel " << ch;
            EXPECT_GT(m.rms, minRms) << file << " channel " << ch;
            EXPECT_LT(m.rms, 13000) << file << " channel " << ch;
        }
    }
};

class SipCallTest : public SipCall, public ::testing::WithParamInterface<CallCase> {};

TEST_P(SipCallTest, DirectCallCarriesTheToneBothWays) {
    const CallCase& c = GetParam();
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string callee = tmp / "cfg/callee.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    const std::string calleeLog = tmp / "cfg/settings/callee/TavoLog.txt";
    const std::string callerLog = tmp / "cfg/settings/caller/TavoLog.txt";
    // The answering side offers nothing of its own: it takes the caller's format.
    WriteSipStation(callee, "autoanswer", 9, 0, 1, c.port);
    auto answering = StartSide(callee, tmp / "callee.wav", 1000, "callee");
    int sipPort = 0;
    ASSERT_TRUE(WaitFor([&] { return (sipPort = SipPortOf(calleeLog)) > 0; }))
        << test::ReadFileBytes(tmp / "callee.stderr");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "callee.stderr", "Auto answer any call"); }));

    WriteSipStation(caller, "studio@127.0.0.1:" + std::to_string(sipPort), c.codec, c.bitrateIndex,
                    c.channels, c.port + 10);
    auto calling = StartSide(caller, tmp / "caller.wav", 1500, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(callerLog, "SIP streaming to"); }, 15s) ||
                WaitFor([&] { return LogHas(tmp / "caller.stderr", "SIP streaming to"); }, 1s))
        << test::ReadFileBytes(callerLog) << test::ReadFileBytes(calleeLog);
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "callee.stderr", "SIP streaming to"); }, 10s))
        << test::ReadFileBytes(tmp / "callee.stderr");
    const std::string rx = "rx codec " + std::to_string(c.codec) + " ";
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(tmp / "caller.stderr", rx) && LogHas(tmp / "callee.stderr", rx); },
        10s))
        << test::ReadFileBytes(tmp / "caller.stderr") << test::ReadFileBytes(tmp / "callee.stderr");
    std::this_thread::sleep_for(2500ms);
    calling->Signal(SIGTERM);
    EXPECT_EQ(calling->WaitExit(10s), std::optional<int>(0)) << TailOf(tmp / "caller.stderr");
    // The call ends on the answering side too: by the caller's BYE, or first by its own hang-up
    // when the caller's media port closed before the BYE arrived.
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(calleeLog, "event=21") || LogHas(calleeLog, "SIP hangup"); }, 5s))
        << TailOf(calleeLog);
    answering->Signal(SIGTERM);
    EXPECT_EQ(answering->WaitExit(10s), std::optional<int>(0)) << TailOf(tmp / "callee.stderr");
    ExpectTone(tmp / "callee.wav", 1500, c.minRms);
    ExpectTone(tmp / "caller.wav", 1000, c.minRms);
}

// A station that waits for calls is told whom to call by the remote control: "D" names the
// callee at the station's SIP host and the transmit-again sequence places the call.
TEST_F(SipCall, RemoteControlNamesTheDestination) {
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string callee = tmp / "cfg/callee.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    const std::string calleeLog = tmp / "cfg/settings/callee/TavoLog.txt";
    const std::string callerLog = tmp / "cfg/settings/caller/TavoLog.txt";
    WriteSipStation(callee, "autoanswer", 9, 0, 1, 31100);
    auto answering = StartSide(callee, tmp / "callee.wav", 1000, "callee");
    int sipPort = 0;
    ASSERT_TRUE(WaitFor([&] { return (sipPort = SipPortOf(calleeLog)) > 0; }));

    WriteSipStation(caller, "waitforcall@127.0.0.1:" + std::to_string(sipPort), 9, 0, 1, 31110);
    auto calling = StartSide(caller, tmp / "caller.wav", 1500, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "caller.stderr", "SIP registered Ok"); }));
    EXPECT_FALSE(LogHas(callerLog, "SIP call"));

    const std::string destination = "studio@127.0.0.1:" + std::to_string(sipPort);
    auto [code, out] = Tavoctl({"send", "2", "D:" + destination, "--config", "caller"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(tmp / "caller.stderr", "SIP streaming to: " + destination); }, 15s))
        << TailOf(tmp / "caller.stderr");
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "callee.stderr", "rx codec 9 "); }, 10s));
    calling->Signal(SIGTERM);
    answering->Signal(SIGTERM);
    EXPECT_EQ(calling->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(answering->WaitExit(10s), std::optional<int>(0));
}

// A SIP station that is not connected at all: "D" names the callee, the station connects and
// the transmit-again sequence places the call there.
TEST_F(SipCall, RemoteControlConnectsAnIdleStationAndCalls) {
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string callee = tmp / "cfg/callee.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    const std::string calleeLog = tmp / "cfg/settings/callee/TavoLog.txt";
    WriteSipStation(callee, "autoanswer", 9, 0, 1, 31120);
    auto answering = StartSide(callee, tmp / "callee.wav", 1000, "callee");
    int sipPort = 0;
    ASSERT_TRUE(WaitFor([&] { return (sipPort = SipPortOf(calleeLog)) > 0; }));

    WriteSipStation(caller, "nobody@127.0.0.1:9", 9, 0, 1, 31130);
    {
        // Not live at start: no agent runs until the remote control names someone.
        auto s = std::make_unique<Settings>();
        ASSERT_EQ(LoadSettings(*s, caller), kLoadSettingsOk);
        s->GoLiveAtStart = 0;
        ASSERT_TRUE(SaveSettings(*s, caller));
    }
    auto calling = StartSide(caller, tmp / "caller.wav", 1500, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "caller.stderr", "[idle]"); }))
        << TailOf(tmp / "caller.stderr");
    EXPECT_FALSE(LogHas(tmp / "caller.stderr", "SIP registered"));

    const std::string destination = "studio@127.0.0.1:" + std::to_string(sipPort);
    auto [code, out] = Tavoctl({"send", "2", "D:" + destination, "--config", "caller"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(tmp / "caller.stderr", "SIP streaming to: " + destination); }, 15s))
        << TailOf(tmp / "caller.stderr");
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "callee.stderr", "rx codec 9 "); }, 10s));
    calling->Signal(SIGTERM);
    answering->Signal(SIGTERM);
    EXPECT_EQ(calling->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(answering->WaitExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Codecs, SipCallTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
