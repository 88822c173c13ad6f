// Monitoring between real codec processes: the collector channel as `tavoctl status --watch`
// sees it, the input time-outs of a calling and a listening side, the status request and the
// external connection items.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/studio_fixture.h"
#include "integration/udp_relay.h"
#include "platform/control_socket.h"
#include "platform/messages.h"
#include "platform/wav_file.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::UdpRelay;

constexpr int kRtp = 0x20;
constexpr int kFollowCaller = 254;
constexpr int kL16 = 10;
constexpr int kMp2 = 0;

uint32_t NowTick() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Tick of the first log line at or after `from` (a byte offset) that contains text; 0 if none.
uint32_t TickOf(const std::string& log, const std::string& text, size_t from = 0) {
    const size_t at = log.find(text, from);
    if (at == std::string::npos)
        return 0;
    const size_t lineStart = log.rfind('\n', at);
    return static_cast<uint32_t>(std::strtoul(
        log.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, 10));
}

// A UDP port on loopback that nobody holds now (the kernel's choice), so that copies of these
// tests running at once do not meet.
int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A far studio on loopback: a bound UDP socket that keeps what reaches it.
class UdpListener {
  public:
    UdpListener() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~UdpListener() { close(fd_); }
    int port() const { return port_; }
    // The datagrams that arrive within `wait`.
    std::vector<std::string> Take(std::chrono::milliseconds wait) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + wait;
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            ssize_t n;
            while ((n = recv(fd_, buf, sizeof buf, 0)) > 0)
                got.emplace_back(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(10ms);
        }
        return got;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// What an RTP packet says about the stream: payload type and, for MPEG audio, the frame
// header's bit rate (kbit/s), sample rate and channels; for L16 and FLAC the rate code of
// the "TA" extension. -1 where the packet does not tell.
struct RtpFormat {
    int payloadType = -1;
    int kbps = -1;
    int rate = -1;
    int channels = -1;
    int rateCode = -1;
};

RtpFormat FormatOf(const std::string& p) {
    RtpFormat f;
    if (p.size() < 12 || (static_cast<uint8_t>(p[0]) >> 6) != 2)
        return f;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
    f.payloadType = byte(1) & 0x7F;
    size_t at = 12 + 4 * (byte(0) & 0x0F);
    if ((byte(0) & 0x10) && at + 4 <= p.size()) {
        if (p[at] == 'T' && p[at + 1] == 'A' && at + 4 < p.size())
            f.rateCode = byte(at + 4) & 0x0F;
        at += 4 + 4 * ((byte(at + 2) << 8) | byte(at + 3));
    }
    if (f.payloadType != 14)
        return f;
    // MPEG-1 Layer II: a frame header behind the 4-byte MPEG audio header.
    static const int kKbps[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
    static const int kRates[3] = {44100, 48000, 32000};
    for (size_t i = at + 4; i + 4 <= p.size(); ++i) {
        if (byte(i) != 0xFF || (byte(i + 1) & 0xFE) != 0xFC)
            continue;
        const int bitrateIndex = byte(i + 2) >> 4;
        const int rateIndex = (byte(i + 2) >> 2) & 3;
        if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            continue;
        f.kbps = kKbps[bitrateIndex];
        f.rate = kRates[rateIndex];
        f.channels = (byte(i + 3) >> 6) == 3 ? 1 : 2;
        break;
    }
    return f;
}

class Monitoring : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    std::string Sup(const std::string& name) { return tmp / ("cfg/" + name + ".sup"); }
    std::string LogOf(const std::string& name) {
        return tmp / ("cfg/settings/" + name + "/TavoLog.txt");
    }

    // `tavoctl status --watch` writing its JSON lines to watch.out.
    void StartWatch() {
        watch_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string("exec '") + TAVOCTL_BIN +
                                         "' status --watch --timeout 90 > '" + (tmp / "watch.out") +
                                         "'"},
            env, tmp / "watch.stderr");
        ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoRemoteCollector"); }))
            << test::ReadFileBytes(tmp / "watch.stderr");
    }

    // Status codes of the records of one configuration, in order.
    std::vector<nlohmann::json> Records(const std::string& config) {
        std::vector<nlohmann::json> out;
        const std::string text = test::ReadFileBytes(tmp / "watch.out");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                break;
            nlohmann::json j =
                nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
            start = end + 1;
            if (!j.is_discarded() && j.value("ConfigName", "") == config)
                out.push_back(j);
        }
        return out;
    }
    std::vector<int> Statuses(const std::string& config) {
        std::vector<int> s;
        for (const nlohmann::json& j : Records(config)) s.push_back(j["Status"].get<int>());
        return s;
    }

    std::unique_ptr<test::ChildProcess> watch_;
};

// Listener and caller on one machine; the listener's records tell the collector what happens.
TEST_F(Monitoring, CollectorSeesTakeoverPlayoutTimeOutAndClose) {
    const int kPort = FreeUdpPort();
    constexpr int kServerTimeoutSec = 2;
    StartWatch();
    WriteStation(Sup("listener"), ":" + std::to_string(kPort), kRtp, kFollowCaller, 0, 1,
                 [](Settings& s) {
                     s.ServerTimeoutSec = kServerTimeoutSec;
                     s.LogLevel = 3;
                 });
    WriteStation(Sup("caller"), "127.0.0.1:" + std::to_string(kPort), kRtp, kL16, 0, 1);
    auto listener =
        Start({"--input-device", "null", "--output-device", "null", Sup("listener")}, "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "listener.stderr");
    auto caller =
        Start({"--input-device", "tone:1000", "--output-device", "null", Sup("caller")}, "caller");
    auto has = [&](int status) {
        for (int s : Statuses("listener"))
            if (s == status)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return has(1); }, 15s)) << test::ReadFileBytes(tmp / "watch.out");

    // The caller goes away: one record 0 after the server time-out, not before.
    const uint32_t killed = NowTick();
    caller->Signal(SIGKILL);
    caller->WaitExit(5s);
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "IsServer time out"); }, 10s));
    const uint32_t timedOut = TickOf(test::ReadFileBytes(LogOf("listener")), "IsServer time out");
    // The watch notes input at its 100 ms ticks: the last one may lie up to a tick (and the
    // kill's own delivery) before `killed`.
    EXPECT_GE(static_cast<int32_t>(timedOut - killed), kServerTimeoutSec * 1000 - 200);
    EXPECT_LT(static_cast<int32_t>(timedOut - killed), kServerTimeoutSec * 1000 + 3000);
    // More time-outs follow while nobody sends; they give no further record 0.
    std::this_thread::sleep_for(std::chrono::seconds(2 * kServerTimeoutSec + 1));
    listener->Signal(SIGTERM);
    EXPECT_EQ(listener->WaitExit(10s), std::optional<int>(0));
    ASSERT_TRUE(WaitFor([&] { return has(2); }, 5s));

    const std::vector<int> s = Statuses("listener");
    // In order, among others: -1 at start, 3 when the caller is taken, 1 at playout, 0 at the
    // time-out, 2 at the close.
    size_t at = 0;
    for (int want : {-1, 3, 1, 0, 2}) {
        while (at < s.size() && s[at] != want) ++at;
        EXPECT_LT(at, s.size()) << "status " << want << " missing or out of order";
    }
    int zerosAfterPlayout = 0;
    bool played = false;
    for (int v : s) {
        played = played || v == 1;
        zerosAfterPlayout += played && v == 0;
    }
    EXPECT_EQ(zerosAfterPlayout, 1);
    const std::vector<nlohmann::json> r = Records("listener");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back()["Version"], nlohmann::json::array({4, 6, 22}));
    EXPECT_EQ(r.back()["AudioDriver"], "ALSA");
    EXPECT_EQ(r.back()["ProcessId"].get<int>(), listener->pid());
}

// A paused path: the calling side times out after a second of waiting, and plays again when
// the path comes back.
TEST_F(Monitoring, CallerTimesOutAfterOneSecondAndInputComesBack) {
    const int kListenerPort = FreeUdpPort(), kRelayPort = FreeUdpPort(), kRelayOut = FreeUdpPort();
    UdpRelay relay(kRelayPort, kRelayOut, kListenerPort);
    ASSERT_TRUE(relay.Start());
    WriteStation(Sup("listener"), ":" + std::to_string(kListenerPort), kRtp, kFollowCaller, 0, 1,
                 [](Settings& s) { s.ServerTimeoutSec = 30; });
    WriteStation(Sup("caller"), "127.0.0.1:" + std::to_string(kRelayPort), kRtp, kL16, 0, 1);
    auto listener = Start(
        {"--input-device", "tone:1000", "--output-device", "null", Sup("listener")}, "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "End StartUDPAudio"); }));
    auto caller =
        Start({"--input-device", "tone:1500", "--output-device", "null", Sup("caller")}, "caller");
    // The caller plays the listener's answer.
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("caller"), " lat="); }, 15s))
        << test::ReadFileBytes(tmp / "caller.stderr");
    std::this_thread::sleep_for(1s);

    const size_t mark = test::ReadFileBytes(LogOf("caller")).size();
    const uint32_t paused = NowTick();
    relay.SetFaults(UdpRelay::kToCaller, UdpRelay::Faults{1.0, 0.0, 0});
    relay.SetFaults(UdpRelay::kToListener, UdpRelay::Faults{1.0, 0.0, 0});
    ASSERT_TRUE(WaitFor([&] {
        return test::ReadFileBytes(LogOf("caller")).find(" time out", mark) != std::string::npos;
    }));
    const std::string log = test::ReadFileBytes(LogOf("caller"));
    const uint32_t timedOut = TickOf(log, " time out", mark);
    // The store and the output queue play on for a while before the playout waits again.
    EXPECT_GE(static_cast<int32_t>(timedOut - paused), 1000);
    EXPECT_LT(static_cast<int32_t>(timedOut - paused), 4000);

    const size_t resumedMark = log.size();
    relay.SetFaults(UdpRelay::kToCaller, {});
    relay.SetFaults(UdpRelay::kToListener, {});
    EXPECT_TRUE(WaitFor(
        [&] {
            return test::ReadFileBytes(LogOf("caller")).find(" lat=", resumedMark) !=
                   std::string::npos;
        },
        10s))
        << "input did not come back";
    caller->Signal(SIGTERM);
    listener->Signal(SIGTERM);
    EXPECT_EQ(caller->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(listener->WaitExit(10s), std::optional<int>(0));
}

// External connection items as WM_COPYDATA, then a status request (-1): the record shows them.
TEST_F(Monitoring, ConnectionItemsShowInTheNextRecord) {
    StartWatch();
    WriteStation(Sup("codec"), ":" + std::to_string(FreeUdpPort()), kRtp, kMp2, 7, 1,
                 [](Settings& s) { s.GoLiveAtStart = 0; });
    auto codec =
        Start({"--input-device", "null", "--output-device", "null", Sup("codec")}, "codec");
    ASSERT_TRUE(WaitFor([&] { return !Records("codec").empty(); }))
        << test::ReadFileBytes(tmp / "codec.stderr");
    // The first record goes out before the codec listens for commands.
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudiocodec"); }))
        << test::ReadFileBytes(tmp / "codec.stderr");
    auto send = [&](int command, const std::string& text) {
        platform::ControlMessage m;
        m.msg = WM_COPYDATA;
        m.wParam = command;
        m.lParam = 1;
        m.data = text;
        platform::ControlMessage reply;
        return platform::SendControlMessage("TavoStudiocodec", m, 3000, &reply) &&
               reply.wParam == 1;
    };
    const struct {
        std::string text;
        int codec, channels, rate, bitrate;
    } cases[] = {
        {"A:G722,M:M", 9, 1, -1, -1},
        {"A:MP2,S:48000,M:S,B:128000", 0, 2, 48000, 128000},
        // Bad items change nothing and break nothing.
        {"S:0,B:12345678901234567890,:,\",A:,M", 0, 2, 48000, 128000},
        {std::string(60 * 1024, 'x'), 0, 2, 48000, 128000},
    };
    for (const auto& c : cases) {
        const size_t before = Records("codec").size();
        ASSERT_TRUE(send(2, c.text));
        ASSERT_TRUE(send(0, ""));  // transmit off again: command 2 waits for it
        ASSERT_TRUE(send(-1, ""));
        ASSERT_TRUE(WaitFor([&] {
            const auto r = Records("codec");
            return r.size() > before && r.back()["Status"] == -1;
        }));
        const nlohmann::json last = Records("codec").back();
        EXPECT_EQ(last["Codec"], c.codec) << c.text.substr(0, 40);
        EXPECT_EQ(last["Channels"], c.channels) << c.text.substr(0, 40);
        if (c.rate > 0) {
            EXPECT_EQ(last["SampleRate"], c.rate);
            EXPECT_EQ(last["Bitrate"], c.bitrate);
        }
    }
    // The status request of tavoctl answers with the status list.
    const auto [code, out] = Tavoctl({"status", "--config", "codec"});
    EXPECT_EQ(code, 0) << out;
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    ASSERT_EQ(j["Rows"].size(), 15u);
    EXPECT_EQ(j["Rows"][2]["Type"], "Outgoing codec");
    EXPECT_EQ(j["AlarmState"], 0);
    EXPECT_EQ(j["Indicators"]["Primary"], 2);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

// Command 2 names a new destination: the stream goes there, from an idle codec and from one
// whose link is up, and the format items change what it sends.
TEST_F(Monitoring, ConnectionCommandMovesTheStreamAndChangesItsFormat) {
    UdpListener first, second;
    ASSERT_GT(first.port(), 0);
    ASSERT_GT(second.port(), 0);
    const std::string firstAddress = "127.0.0.1:" + std::to_string(first.port());
    const std::string secondAddress = "127.0.0.1:" + std::to_string(second.port());
    // MP2 stereo at 128 kbit/s towards the first listener, idle at start.
    WriteStation(Sup("mover"), firstAddress, kRtp, kMp2, 7, 2,
                 [](Settings& s) { s.GoLiveAtStart = 0; });
    auto codec =
        Start({"--input-device", "tone:1000", "--output-device", "null", Sup("mover")}, "mover");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudiomover"); }))
        << test::ReadFileBytes(tmp / "mover.stderr");
    auto send = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"send"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--config", "mover"});
        const auto [code, out] = Tavoctl(all);
        EXPECT_EQ(code, 0) << out;
    };
    // The packets of the second half of a few seconds, once the stream has settled.
    auto settled = [](UdpListener& l) {
        l.Take(1500ms);
        return l.Take(1500ms);
    };
    auto expectFormat = [](const std::vector<std::string>& packets, const RtpFormat& want) {
        ASSERT_GT(packets.size(), 10u);
        for (const std::string& p : packets) {
            const RtpFormat f = FormatOf(p);
            EXPECT_EQ(f.payloadType, want.payloadType);
            if (f.payloadType != want.payloadType)
                return;
            EXPECT_EQ(f.kbps, want.kbps);
            EXPECT_EQ(f.rate, want.rate);
            EXPECT_EQ(f.channels, want.channels);
            EXPECT_EQ(f.rateCode, want.rateCode);
        }
    };
    const struct Step {
        const char* name;
        std::string text;
        UdpListener* to;
        UdpListener* quiet;
        RtpFormat format;
    } steps[] = {
        // Idle: the codec connects to the destination the text names.
        {"idle, new destination and format",
         "D:" + secondAddress + ",A:MP2,M:M,B:64000,S:32000",
         &second,
         &first,
         {14, 64, 32000, 1, -1}},
        // The link is up (transmit off keeps it): it moves.
        {"link up, moved back",
         "D:" + firstAddress + ",M:S,B:192000,S:48000",
         &first,
         &second,
         {14, 192, 48000, 2, -1}},
        // No destination: the link stays, the running audio restarts in the new format.
        // L16 on a plain RTP link sends at the capture rate.
        {"link up, new codec", "A:L16,M:M", &first, &second, {11, -1, -1, -1, 1}},
        {"link up, new destination named as it is",
         "D:" + firstAddress + ",A:L16,M:S",
         &first,
         &second,
         {10, -1, -1, -1, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        send({"2", step.text});
        expectFormat(settled(*step.to), step.format);
        // The other side got no audio: at most the empty packet that ends a link that moved.
        for (const std::string& p : step.quiet->Take(300ms)) EXPECT_LE(p.size(), 24u);
        // Transmit off: command 2 is taken only while not transmitting.
        send({"0"});
        std::this_thread::sleep_for(300ms);
        first.Take(200ms);
        second.Take(200ms);
    }
    EXPECT_TRUE(LogHas(LogOf("mover"), "moving the link to the new destination"));
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

// The sending codec watches its own input level: a file of 2 s tone, 20 s silence and 10 s
// tone raises the no-audio alarm when the encoder's peak follower has decayed below the level
// and the period has passed, repeats its notification three times, lights the fifo indicator
// and restores when the tone has been back for the restored period. A codec at the default
// level sends the same file and never raises it.
TEST_F(Monitoring, NoAudioAlarmFollowsTheLevelFollowerAndThePeriods) {
    constexpr int kRate = 48000;
    constexpr int kAmplitude = 16384;
    const std::string wav = tmp / "input.wav";
    {
        platform::WavWriter w;
        ASSERT_EQ(w.Open(wav, 1, kRate), 0);
        std::vector<int16_t> block(kRate);
        for (int second = 0; second < 32; ++second) {
            const bool tone = second < 2 || second >= 22;
            for (int i = 0; i < kRate; ++i)
                block[static_cast<size_t>(i)] =
                    tone ? static_cast<int16_t>(
                               std::lround(kAmplitude * std::sin(2 * M_PI * 1000.0 * i / kRate)))
                         : 0;
            ASSERT_TRUE(w.Write(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2));
        }
        w.Close();
    }
    // Sinks for the two streams (no port-unreachable answers to end the links).
    UdpListener sink60, sink170;
    const int kPort60 = sink60.port(), kPort170 = sink170.port();
    ASSERT_GT(kPort60, 0);
    ASSERT_GT(kPort170, 0);
    auto settings = [](int level) {
        return [level](Settings& s) {
            s.NoAudioLevel = level;
            s.NoAudioPeriodSec = 2;
            s.RestoredPeriodSec = 3;
            s.FastRepeatSec = 1;
            s.FastRepeatCount = 3;
            s.FifoOn = 1;
        };
    };
    WriteStation(Sup("alarm60"), "127.0.0.1:" + std::to_string(kPort60), kRtp, kL16, 0, 1,
                 settings(60));
    WriteStation(Sup("alarm170"), "127.0.0.1:" + std::to_string(kPort170), kRtp, kL16, 0, 1,
                 settings(170));
    auto codec60 = Start(
        {"--input-device", "file:" + wav, "--output-device", "null", Sup("alarm60")}, "alarm60");
    auto codec170 = Start(
        {"--input-device", "file:" + wav, "--output-device", "null", Sup("alarm170")}, "alarm170");
    auto status = [](const std::string& config) {
        platform::ControlMessage m, reply;
        m.msg = 0x8000 + 0x120;
        if (!platform::SendControlMessage("TavoStudio" + config, m, 2000, &reply))
            return nlohmann::json();
        return nlohmann::json::parse(reply.data, nullptr, false);
    };

    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("alarm60"), "level time out"); }, 25s))
        << test::ReadFileBytes(tmp / "alarm60.stderr");
    nlohmann::json during = status("alarm60");
    EXPECT_EQ(during["AlarmState"], 2);
    EXPECT_EQ(during["LevelAlarm"], true);
    EXPECT_EQ(during["Indicators"]["Fifo"], 2);
    EXPECT_EQ(during["Indicators"]["Primary"], 1);

    // The moment: the follower loses 1/65536 of its peak (rounded up) per silent sample from
    // the tone's peak; the alarm comes on the first timer call after the level has been below
    // the threshold for more than the period.
    const std::string log = test::ReadFileBytes(LogOf("alarm60"));
    const uint32_t begin = TickOf(log, "StartWavInOut FrameTime");
    ASSERT_NE(begin, 0u);
    int64_t peak = static_cast<int64_t>(kAmplitude) * 65536;
    const int64_t threshold = 2147483;  // 60 dB below full scale
    int64_t samples = 0;
    while (peak >= threshold) {
        peak -= (peak + 65535) >> 16;
        ++samples;
    }
    const double crossMs = 2000.0 + samples * 1000.0 / kRate;
    // A capture buffer reaches the encoder when it is full (at most 100 ms here).
    const double earliest = crossMs + 2000.0;
    const double latest = crossMs + 100.0 + 2000.0 + 200.0;
    const double fired = static_cast<int32_t>(TickOf(log, "level time out") - begin);
    EXPECT_GE(fired, earliest - 100.0) << "computed crossing at " << crossMs << " ms";
    EXPECT_LE(fired, latest + 100.0) << "computed crossing at " << crossMs << " ms";

    // Restored once the tone has been back for the restored period.
    uint32_t restored = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const nlohmann::json j = status("alarm60");
            if (j.is_object() && j["LevelAlarm"] == false) {
                restored = NowTick();
                return true;
            }
            return false;
        },
        25s));
    const double back = static_cast<int32_t>(restored - begin);
    EXPECT_GE(back, 22000.0 + 3000.0);
    EXPECT_LE(back, 22000.0 + 3000.0 + 800.0);
    const nlohmann::json after = status("alarm60");
    EXPECT_EQ(after["AlarmState"], 0);
    EXPECT_EQ(after["Indicators"]["Primary"], 2);
    EXPECT_EQ(after["Indicators"]["Fifo"], 1);

    // The notification with the alarm, then three fast ones about 19 timer calls apart.
    const std::string full = test::ReadFileBytes(LogOf("alarm60"));
    std::vector<uint32_t> notes;
    for (size_t at = full.find("alarm notification"); at != std::string::npos;
         at = full.find("alarm notification", at + 1))
        notes.push_back(TickOf(full, "alarm notification", at));
    ASSERT_EQ(notes.size(), 4u) << full.substr(full.find("level time out"));
    for (size_t i = 2; i < notes.size(); ++i) {
        EXPECT_GE(static_cast<int32_t>(notes[i] - notes[i - 1]), 1700);
        EXPECT_LE(static_cast<int32_t>(notes[i] - notes[i - 1]), 2300);
    }
    EXPECT_FALSE(LogHas(LogOf("alarm170"), "level time out"));
    EXPECT_EQ(status("alarm170")["AlarmState"], 0);
    for (auto* p : {codec60.get(), codec170.get()}) p->Signal(SIGTERM);
    EXPECT_EQ(codec60->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(codec170->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
