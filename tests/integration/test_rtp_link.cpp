// Two real codec processes holding a two-way RTP link on loopback: one calls, one listens and
// follows the caller's format. Virtual tone inputs, WAV file outputs; the tone must arrive at
// both ends at its frequency and level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/studio_fixture.h"
#include "platform/wav_file.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

struct LinkCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
    double minRms;           // the tone is sent at -6 dBFS (11585 RMS)
    int receivedCodec = -1;  // what the listener detects, when not the codec itself
    int callerHz = 1500;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// Every codec of the RTP link, each carried both ways. Opus on plain RTP does not say which
// application coded it: the listener takes it as Opus Audio. The speech coder's pre-emphasis
// overloads at -6 dBFS above about 1.2 kHz, so its caller sends a lower tone.
const LinkCase kCases[] = {
    {"Mp2", 0, 9, 1, 9000},
    {"G711A", 7, 0, 1, 9000},
    {"G711U", 8, 0, 1, 9000},
    {"G722", 9, 0, 1, 8000},
    {"L16", 10, 0, 1, 10500},
    {"L16Stereo", 10, 0, 2, 10500},
    {"Ulcc", 11, 0, 1, 9000},
    {"Ulcc24", 12, 0, 2, 9000},
    {"UlccSpch", 16, 0, 1, 6000, -1, 700},
    {"Flac", 17, 0, 1, 10500},
    {"L24", 21, 0, 2, 10500},
    {"OpusLowDelay", 18, 6, 1, 7000, 20},
    {"OpusVoice", 19, 6, 1, 7000, 20},
    {"OpusAudio", 20, 8, 2, 8000},
    // AAC: the listener answers once its decoder told the variant, channels and bit rate. An
    // ADTS stream reads as AAC-LC whichever encoder made it.
    {"AacLc", 2, 8, 1, 10000},
    {"HeAac", 3, 6, 2, 9000},
    {"HeAacV2", 4, 6, 2, 9000},
    {"FdkAacLc", 22, 8, 1, 10000, 2},
    {"AacLd", 23, 8, 1, 10000},
    {"AacEld", 24, 8, 2, 10000},
};

class RtpLink : public test::StudioTest {
  protected:
    void WriteSide(const std::string& path, const std::string& server, int codec, int bitrateIndex,
                   int channels) {
        WriteStation(path, server, 0x20, codec, bitrateIndex, channels);
    }

    std::unique_ptr<test::ChildProcess> StartSide(const std::string& sup, const std::string& out,
                                                  int toneHz, const std::string& name) {
        return Start({"--input-device", "tone:" + std::to_string(toneHz), "--output-device",
                      "file:" + out, sup},
                     name);
    }

    // Separate ports per case (the cases may run in parallel processes), away from 5004.
    static int PortFor(const LinkCase& c) { return 25000 + c.codec * 40 + c.channels * 10; }

    // callerTarget: how the caller writes the listener's address, before the port.
    void RunLink(const LinkCase& c, const std::string& callerTarget);
};

void RtpLink::RunLink(const LinkCase& c, const std::string& callerTarget) {
    const int received = c.receivedCodec >= 0 ? c.receivedCodec : c.codec;
    const int port = PortFor(c);
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string listener = tmp / "cfg/listener.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    // The listener's station follows the input; it must take the caller's codec.
    WriteSide(listener, ":" + std::to_string(port), 254, 0, 1);
    WriteSide(caller, callerTarget + ":" + std::to_string(port), c.codec, c.bitrateIndex,
              c.channels);
    const std::string listenerOut = tmp / "listener.wav";
    const std::string callerOut = tmp / "caller.wav";
    const std::string listenerLog = tmp / "cfg/settings/listener/TavoLog.txt";
    const std::string callerLog = tmp / "cfg/settings/caller/TavoLog.txt";

    auto l = StartSide(listener, listenerOut, 1000, "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(listenerLog, "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "listener.stderr");
    auto k = StartSide(caller, callerOut, c.callerHz, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(callerLog, "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "caller.stderr");

    // The listener switches to the caller's codec and answers in it.
    EXPECT_TRUE(WaitFor([&] { return LogHas(listenerLog, "WM_APP+3"); }, 10s));
    const std::string codecText = "codec " + std::to_string(received) + " ";
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "listener.stderr", codecText); }, 10s));
    // Both sides receive for a while.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string rx = "rx codec " + std::to_string(received) + " ";
            return LogHas(tmp / "caller.stderr", rx) && LogHas(tmp / "listener.stderr", rx);
        },
        10s));
    std::this_thread::sleep_for(2500ms);
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));

    struct End {
        std::string file;
        double hz;
    } ends[] = {{listenerOut, static_cast<double>(c.callerHz)}, {callerOut, 1000}};
    for (const End& e : ends) {
        int channels = 0, rate = 0;
        std::vector<int32_t> tail = ReadWav(e.file, channels, rate, 1.0);
        ASSERT_GT(channels, 0) << e.file;
        for (int ch = 0; ch < channels; ++ch) {
            test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, e.hz, e.hz * 0.01) << e.file << " channel " << ch;
            EXPECT_GT(m.rms, c.minRms) << e.file << " channel " << ch;
            EXPECT_LT(m.rms, 13000) << e.file << " channel " << ch;
        }
    }
}

class RtpLinkTest : public RtpLink, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(RtpLinkTest, ToneCrossesBothWaysAndTheListenerFollowsTheCaller) {
    RunLink(GetParam(), "127.0.0.1");
}

// The same over IPv6: the listener learns an IPv6 caller and answers it there. (A bracketed
// literal would skip the local-port check and collide with the listener on one machine.)
TEST_F(RtpLink, Ipv6LoopbackCarriesTheToneBothWays) {
    RunLink(LinkCase{"Mp2v6", 0, 9, 2, 9000, -1, 1500}, "::1");
    EXPECT_TRUE(LogHas(tmp / "cfg/settings/caller/TavoLog.txt", "ipv6 dest"));
}

// The last status line of a headless codec, and one number from it ("received" → N).
std::string LastStatus(const std::string& stderrFile) {
    const std::string text = test::ReadFileBytes(stderrFile);
    const size_t end = text.find_last_of('\n');
    if (end == std::string::npos)
        return {};
    const size_t start = text.find_last_of('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}
long StatusNumber(const std::string& line, const std::string& label) {
    const size_t at = line.find(label + " ");
    return at == std::string::npos ? -1
                                   : std::strtol(line.c_str() + at + label.size() + 1, nullptr, 10);
}

// Transmit off stops the caller's packets without closing the link; transmit on sends again
// with a new SSRC, which the listener takes as its caller restarting.
TEST_F(RtpLink, TransmitSwitchesStopAndRestartTheSending) {
    const int port = 25900;
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string listener = tmp / "cfg/listener.sup";
    const std::string caller = tmp / "cfg/caller.sup";
    WriteSide(listener, ":" + std::to_string(port), 10, 0, 1);
    WriteSide(caller, "127.0.0.1:" + std::to_string(port), 10, 0, 1);
    const std::string listenerErr = tmp / "listener.stderr";
    const std::string callerErr = tmp / "caller.stderr";
    auto l = StartSide(listener, tmp / "listener.wav", 1000, "listener");
    ASSERT_TRUE(WaitFor(
        [&] { return LogHas(listenerErr, "link off") || LogHas(listenerErr, "rtp sent"); }));
    auto k = StartSide(caller, tmp / "caller.wav", 1500, "caller");
    ASSERT_TRUE(WaitFor([&] { return StatusNumber(LastStatus(listenerErr), "received") > 100; }));

    auto [off, offText] = Tavoctl({"send", "0", "--config", "caller"});
    ASSERT_EQ(off, 0) << offText;
    ASSERT_TRUE(WaitFor([&] { return LastStatus(callerErr).rfind("[connected]", 0) == 0; }));
    // Nothing more arrives once the switch is off (a packet may still be on its way).
    std::this_thread::sleep_for(1500ms);
    const long stopped = StatusNumber(LastStatus(listenerErr), "received");
    std::this_thread::sleep_for(1200ms);
    EXPECT_LE(StatusNumber(LastStatus(listenerErr), "received"), stopped + 1);

    auto [on, onText] = Tavoctl({"send", "1", "--config", "caller"});
    ASSERT_EQ(on, 0) << onText;
    EXPECT_TRUE(WaitFor([&] { return LastStatus(callerErr).rfind("[transmitting]", 0) == 0; }));
    EXPECT_TRUE(
        WaitFor([&] { return StatusNumber(LastStatus(listenerErr), "received") > stopped + 100; }));
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpLinkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
