// Two codecs over SRT: an encrypted link carrying the tone both ways, a caller with the wrong
// passphrase refused on both sides, a relay through srt-live-transmit, and a flood of callers
// that leaves the established link alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <srt/srt.h>

#include "integration/srt_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassphrase = "correct horse battery";

class SrtLink : public test::SrtTest {
  protected:
    void SetPassphrase(Settings& s, const std::string& p) {
        s.Stations[0].Password = p;
        s.Password = p;
    }

    // The tone of `hz` in the last second of a played file, at the codec's own level.
    void ExpectPlayed(const std::string& wav, double hz, const std::string& name) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> tail = ReadWav(wav, channels, rate, 1.0);
        ASSERT_GT(channels, 0) << CodecDiagnostics(name);
        for (int ch = 0; ch < channels; ++ch) {
            const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, hz, hz * 0.01) << name << " channel " << ch << "\n"
                                                    << CodecDiagnostics(name);
            EXPECT_GT(m.rms, 9000) << name << " channel " << ch;
            EXPECT_LT(m.rms, 13000) << name << " channel " << ch;
        }
    }
};

TEST_F(SrtLink, EncryptedLinkCarriesTheToneBothWays) {
    const int port = test::kSrtBasePort + 20;
    WriteSrtStation("listener", ":" + std::to_string(port), 0, 9, 2,
                    [&](Settings& s) { SetPassphrase(s, kPassphrase); });
    WriteSrtStation("caller", "127.0.0.1:" + std::to_string(port), 0, 9, 2,
                    [&](Settings& s) { SetPassphrase(s, kPassphrase); });
    auto l = StartCodec("listener", 1000, tmp / "listener.wav");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "SRT listening on port"); }))
        << CodecDiagnostics("listener");
    auto k = StartCodec("caller", 1500, tmp / "caller.wav");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("caller"), "SRT connected to"); }, 15s))
        << CodecDiagnostics("caller") << CodecDiagnostics("listener");
    EXPECT_TRUE(WaitFor(
        [&] {
            return LogHas(ErrOf("caller"), "rx codec 0 ") &&
                   LogHas(ErrOf("listener"), "rx codec 0 ");
        },
        15s))
        << CodecDiagnostics("caller") << CodecDiagnostics("listener");
    std::this_thread::sleep_for(3s);
    // The link's figures reach tavoctl's status.
    auto [rc, json] = Tavoctl({"status", "--config", "caller"});
    EXPECT_EQ(rc, 0) << json;
    for (const char* part : {"\"Srt\"", "\"State\": \"connected\"", "\"RoundTripMs\"",
                             "\"Retransmitted\"", "\"SendKbps\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));
    ExpectPlayed(tmp / "listener.wav", 1500, "listener");
    ExpectPlayed(tmp / "caller.wav", 1000, "caller");
    // The passphrase is never written anywhere the user reads.
    for (const std::string& f :
         {LogOf("caller"), LogOf("listener"), ErrOf("caller"), ErrOf("listener")})
        EXPECT_EQ(test::ReadFileBytes(f).find(kPassphrase), std::string::npos) << f;
}

TEST_F(SrtLink, WrongPassphraseIsRefusedAndSaidOnBothSides) {
    const int port = test::kSrtBasePort + 21;
    WriteSrtStation("listener", ":" + std::to_string(port), 0, 9, 2,
                    [&](Settings& s) { SetPassphrase(s, kPassphrase); });
    WriteSrtStation("caller", "127.0.0.1:" + std::to_string(port), 0, 9, 2,
                    [&](Settings& s) { SetPassphrase(s, "not the right one"); });
    auto l = StartCodec("listener", 1000, "");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "SRT listening on port"); }))
        << CodecDiagnostics("listener");
    auto k = StartCodec("caller", 1500, "");
    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("caller"), "wrong passphrase"); }, 15s))
        << CodecDiagnostics("caller");
    // The listener names the address that tried.
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(LogOf("listener"), "refused a caller from [::ffff:127.0.0.1]:"); },
        15s))
        << CodecDiagnostics("listener");
    EXPECT_FALSE(LogHas(LogOf("caller"), "SRT connected to"));
    EXPECT_FALSE(LogHas(LogOf("listener"), "rx codec"));
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));
}

TEST_F(SrtLink, ShortPassphraseIsRefusedBeforeConnecting) {
    WriteSrtStation("caller", "127.0.0.1:" + std::to_string(test::kSrtBasePort + 22), 0, 9, 2,
                    [&](Settings& s) { SetPassphrase(s, "short"); });
    auto k = StartCodec("caller", 1500, "");
    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("caller"), "10 to 79 characters"); }))
        << CodecDiagnostics("caller");
    k->Signal(SIGTERM);
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));
    EXPECT_FALSE(LogHas(LogOf("caller"), "short\n"));
}

TEST_F(SrtLink, SrtLiveTransmitRelaysBetweenTwoCodecs) {
    TAVO_REQUIRE_PROGRAM(test::kSrtLiveTransmit);
    const int in = test::kSrtBasePort + 30;
    const int out = test::kSrtBasePort + 31;
    WriteSrtStation("receiver", ":" + std::to_string(out), 0, 9, 2);
    WriteSrtStation("sender", "127.0.0.1:" + std::to_string(in), 0, 9, 2);
    auto r = StartCodec("receiver", 1000, tmp / "receiver.wav");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("receiver"), "SRT listening on port"); }));
    // The relay waits for the sender, then calls the receiver.
    auto relay = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::kSrtLiveTransmit, "-q",
                                 "srt://:" + std::to_string(in) + "?mode=listener",
                                 "srt://127.0.0.1:" + std::to_string(out) + "?mode=caller"},
        env, tmp / "relay.stderr");
    ASSERT_TRUE(WaitForUdpListener(in));
    auto s = StartCodec("sender", 1500, "");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ErrOf("receiver"), "rx codec 0 "); }, 20s))
        << CodecDiagnostics("sender") << CodecDiagnostics("receiver")
        << test::ReadFileBytes(tmp / "relay.stderr");
    std::this_thread::sleep_for(3s);
    r->Signal(SIGTERM);
    s->Signal(SIGTERM);
    relay->Signal(SIGTERM);
    EXPECT_EQ(r->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(s->WaitExit(10s), std::optional<int>(0));
    relay->WaitExit(10s);
    ExpectPlayed(tmp / "receiver.wav", 1500, "receiver");
}

// Callers that come and go as fast as they can while a link stands: each is refused, the
// refusals are logged at a bounded rate, and the link plays on without a gap.
TEST_F(SrtLink, FloodOfCallersLeavesTheLinkAlone) {
    const int port = test::kSrtBasePort + 40;
    WriteSrtStation("listener", ":" + std::to_string(port), 0, 9, 2);
    WriteSrtStation("caller", "127.0.0.1:" + std::to_string(port), 0, 9, 2);
    auto l = StartCodec("listener", 1000, tmp / "listener.wav");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "SRT listening on port"); }));
    auto k = StartCodec("caller", 1500, "");
    ASSERT_TRUE(WaitFor([&] { return LogHas(ErrOf("listener"), "rx codec 0 "); }, 15s))
        << CodecDiagnostics("listener");
    std::this_thread::sleep_for(1s);

    ASSERT_EQ(srt_startup(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int refused = 0;
    const auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end) {
        const SRTSOCKET s = srt_create_socket();
        const int timeout = 500;
        srt_setsockflag(s, SRTO_CONNTIMEO, &timeout, sizeof timeout);
        if (srt_connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == SRT_ERROR)
            ++refused;
        srt_close(s);
    }
    srt_cleanup();
    EXPECT_GT(refused, 10);
    std::this_thread::sleep_for(2s);
    // The listener closes first: a caller that closed first would break the link it watches.
    l->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
    k->Signal(SIGTERM);
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));

    const std::string log = test::ReadFileBytes(LogOf("listener"));
    EXPECT_NE(log.find("refused a second caller from"), std::string::npos);
    EXPECT_NE(log.find("more refused)"), std::string::npos);
    // At most one refusal line per two seconds (and the first).
    size_t lines = 0;
    for (size_t at = log.find("refused a second caller"); at != std::string::npos;
         at = log.find("refused a second caller", at + 1))
        ++lines;
    EXPECT_LE(lines, 6u);
    EXPECT_EQ(log.find("link broken"), std::string::npos) << log;
    EXPECT_EQ(log.find(" time out"), std::string::npos) << log;
    // The link played on: the tone is there at the end, and nothing was concealed.
    ExpectPlayed(tmp / "listener.wav", 1500, "listener");
}

// A caller whose primary answers nothing raises the link time-out and moves to its backup,
// as an RTP station does; the backup carries the tone.
TEST_F(SrtLink, DeadPrimaryMovesToTheBackup) {
    const int dead = test::kSrtBasePort + 50;
    const int backup = test::kSrtBasePort + 51;
    WriteSrtStation("backup", ":" + std::to_string(backup), 0, 9, 2);
    WriteSrtStation("caller", "127.0.0.1:" + std::to_string(dead), 0, 9, 2, [&](Settings& s) {
        s.Stations[0].Failover = "127.0.0.1:" + std::to_string(backup);
        s.Failover = s.Stations[0].Failover;
    });
    auto b = StartCodec("backup", 1000, tmp / "backup.wav");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("backup"), "SRT listening on port"); }));
    auto k = StartCodec("caller", 1500, tmp / "caller.wav");
    EXPECT_TRUE(
        WaitFor([&] { return LogHas(LogOf("caller"), "connecting to backup server"); }, 20s))
        << CodecDiagnostics("caller");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ErrOf("backup"), "rx codec 0 "); }, 20s))
        << CodecDiagnostics("caller") << CodecDiagnostics("backup");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ErrOf("caller"), "rx codec 0 "); }, 20s))
        << CodecDiagnostics("caller");
    std::this_thread::sleep_for(3s);
    // It stays there: nothing brings the dead primary back meanwhile.
    EXPECT_FALSE(LogHas(LogOf("caller"), "connecting to primary server"));
    b->Signal(SIGTERM);
    k->Signal(SIGTERM);
    EXPECT_EQ(b->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(k->WaitExit(10s), std::optional<int>(0));
    ExpectPlayed(tmp / "backup.wav", 1500, "backup");
}

// Bytes that are no transport stream, sent by a caller over SRT: refused with a notice, and
// the codec goes on listening.
TEST_F(SrtLink, DamagedStreamIsRefusedWithANotice) {
    const int port = test::kSrtBasePort + 60;
    WriteSrtStation("listener", ":" + std::to_string(port), 0, 9, 2);
    auto l = StartCodec("listener", 1000, "");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "SRT listening on port"); }));
    ASSERT_EQ(srt_startup(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const SRTSOCKET s = srt_create_socket();
    ASSERT_NE(srt_connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), SRT_ERROR)
        << srt_getlasterror_str();
    std::vector<char> junk(1316);
    uint32_t x = 12345;
    for (int m = 0; m < 200; ++m) {
        for (char& c : junk) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        // Now and then a sync byte where a packet would start, so the reader has to look.
        junk[0] = 0x47;
        srt_sendmsg2(s, junk.data(), static_cast<int>(junk.size()), nullptr);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "received stream refused"); }))
        << CodecDiagnostics("listener");
    srt_close(s);
    srt_cleanup();
    EXPECT_FALSE(LogHas(ErrOf("listener"), "rx codec"));
    l->Signal(SIGTERM);
    EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
