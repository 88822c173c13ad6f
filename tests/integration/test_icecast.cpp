// The codec as a source of Debian's icecast2: HTTP and ICY logins in MP2 and AAC, the stream
// decoded by ffmpeg, the title in the server's statistics and in a listener's stream, failed
// logins, and a server that dies or stalls under a live codec.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "integration/icecast_server.h"
#include "integration/studio_fixture.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

struct StreamCase {
    const char* name;
    int protocol;  // 0 Icecast, 2 Shoutcast
    int codec;
    int bitrateIndex;
    int channels;
    const char* ffprobeCodec;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class IcecastTest : public test::StudioTest {
  protected:
    void SetUp() override {
        test::StudioTest::SetUp();
        TAVO_REQUIRE_PROGRAM(test::kIcecastBin);
        ::mkdir((tmp / "cfg").c_str(), 0700);
        server = std::make_unique<test::IcecastServer>(tmp.path());
        ASSERT_NE(server->port(), 0);
        ASSERT_TRUE(test::PortAnswers(server->port()))
            << test::ReadFileBytes(server->dir() + "stderr.txt");
    }
    void TearDown() override {
        codecs.clear();
        server.reset();
    }

    // A station of the kind on the test's server; starts the codec, which goes live at once.
    test::ChildProcess& StartCodec(const std::string& name, int protocol, int codec,
                                   int bitrateIndex, int channels,
                                   const std::string& password = test::kSourcePassword) {
        const std::string sup = tmp / ("cfg/" + name + ".sup");
        WriteStation(sup, "127.0.0.1:" + std::to_string(server->port()), protocol, codec,
                     bitrateIndex, channels, [&](Settings& s) {
                         Station& st = s.Stations[0];
                         st.Password = password;
                         st.Mount = "live";
                         st.Description = "Tavo test";
                     });
        codecs.push_back(
            Start({"--input-device", "tone:1000", "--output-device", "null", sup}, name));
        return *codecs.back();
    }
    std::string CodecLog(const std::string& name) {
        return test::ReadFileBytes(tmp / ("cfg/settings/" + name + "/TavoLog.txt"));
    }
    bool WaitLog(const std::string& name, const std::string& text,
                 std::chrono::milliseconds bound = 15s) {
        return WaitFor([&] { return CodecLog(name).find(text) != std::string::npos; }, bound);
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + "/live";
    }

    // Whether a listener that asks for metadata sees the title (it may first see older ones
    // with the audio the server keeps for new listeners).
    bool ListenerSees(const std::string& title) {
        const std::string wanted = "StreamTitle='" + title + "';";
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server->port()));
        std::string got;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string req = "GET /live HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n";
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            const auto end = std::chrono::steady_clock::now() + 8s;
            while (std::chrono::steady_clock::now() < end && got.size() < 2000000 &&
                   got.find(wanted) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                char buf[8192];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        return got.find(wanted) != std::string::npos;
    }

    // The tone a listener of the mount hears, decoded by ffmpeg (three seconds).
    static test::ToneMeasure HeardTone(const std::string& url, const std::string& wav) {
        auto [code, out] =
            test::RunCommand({"ffmpeg", "-v", "error", "-y", "-rw_timeout", "8000000", "-i", url,
                              "-t", "3", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", wav},
                             {});
        EXPECT_EQ(code, 0) << out;
        int channels = 0, rate = 0;
        const auto samples = ReadWav(wav, channels, rate);
        if (samples.empty() || rate <= 0)
            return {};
        return test::MeasureTone(samples, channels, 0, rate, rate / 2);
    }

    std::unique_ptr<test::IcecastServer> server;
    std::vector<std::unique_ptr<test::ChildProcess>> codecs;
};

class IcecastStreams : public IcecastTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(IcecastStreams, CarryToneAndTitle) {
    TAVO_REQUIRE_PROGRAM("/usr/bin/ffprobe");
    TAVO_REQUIRE_PROGRAM("/usr/bin/ffmpeg");
    const StreamCase& c = GetParam();
    StartCodec("src", c.protocol, c.codec, c.bitrateIndex, c.channels);
    ASSERT_TRUE(WaitLog("src", "Shout connected")) << CodecLog("src");
    const char* type = c.codec == 0 ? "audio/mpeg" : "audio/aacp";
    EXPECT_TRUE(WaitFor([&] {
        const std::string stats = server->Stats();
        return stats.find(std::string("<server_type>") + type) != std::string::npos &&
               stats.find("<title>Name this live event.</title>") != std::string::npos;
    })) << server->Stats()
        << CodecLog("src");

    // ffmpeg names the codec and decodes the tone.
    auto [probeCode, probe] =
        test::RunCommand({"ffprobe", "-v", "error", "-rw_timeout", "8000000", "-show_entries",
                          "stream=codec_name", "-of", "csv=p=0", Url()},
                         {});
    EXPECT_EQ(probeCode, 0) << probe;
    EXPECT_NE(probe.find(c.ffprobeCodec), std::string::npos) << probe;
    const std::string wav = tmp / "heard.wav";
    auto [code, out] =
        test::RunCommand({"ffmpeg", "-v", "error", "-y", "-rw_timeout", "8000000", "-i", Url(),
                          "-t", "3", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", wav},
                         {});
    ASSERT_EQ(code, 0) << out;
    int channels = 0, rate = 0;
    const auto samples = ReadWav(wav, channels, rate);
    const test::ToneMeasure m = test::MeasureTone(samples, channels, 0, rate, rate / 2);
    EXPECT_NEAR(m.frequency, 1000, 15);
    EXPECT_GT(m.rms, 2000);

    EXPECT_TRUE(ListenerSees("Name this live event."));
    auto [titleCode, titleOut] = Tavoctl({"title", "Zweite Sendung", "--config", "src"});
    EXPECT_EQ(titleCode, 0) << titleOut;
    EXPECT_TRUE(WaitFor([&] {
        return server->Stats().find("<title>Zweite Sendung</title>") != std::string::npos;
    })) << server->Stats()
        << CodecLog("src");
    EXPECT_TRUE(ListenerSees("Zweite Sendung"));
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "src.stderr", "stream live sent"); }));
    EXPECT_EQ(CodecLog("src").find(test::kSourcePassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, IcecastStreams,
                         ::testing::Values(StreamCase{"HttpMp2", 0, 0, 9, 1, "mp2"},
                                           StreamCase{"HttpAacLc", 0, 2, 8, 1, "aac"},
                                           StreamCase{"IcyMp2", 2, 0, 9, 2, "mp2"},
                                           StreamCase{"IcyHeAac", 2, 3, 6, 2, "aac"}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(IcecastTest, WrongPasswordFailsTheLogin) {
    StartCodec("http", 0, 0, 9, 1, "wrong");
    StartCodec("icy", 2, 0, 9, 1, "wrong");
    EXPECT_TRUE(WaitLog("http", "Shout server answer: 401")) << CodecLog("http");
    EXPECT_TRUE(WaitLog("icy", "Shout connect failed: Login failed")) << CodecLog("icy");
    EXPECT_EQ(CodecLog("http").find("Shout connected"), std::string::npos);
    EXPECT_EQ(CodecLog("icy").find("Shout connected"), std::string::npos);
}

TEST_F(IcecastTest, MountInUseIsRefused) {
    StartCodec("first", 0, 0, 9, 1);
    ASSERT_TRUE(WaitLog("first", "Shout connected")) << CodecLog("first");
    StartCodec("second", 0, 0, 9, 1);
    EXPECT_TRUE(WaitLog("second", "Shout server answer: 403")) << CodecLog("second");
    EXPECT_NE(CodecLog("second").find("Mountpoint in use"), std::string::npos)
        << CodecLog("second");
}

TEST_F(IcecastTest, ServerKilledMidStreamComesBackByItself) {
    TAVO_REQUIRE_PROGRAM("/usr/bin/ffmpeg");
    auto& codec = StartCodec("src", 0, 0, 9, 1);
    ASSERT_TRUE(WaitLog("src", "Shout connected")) << CodecLog("src");
    const test::ToneMeasure before = HeardTone(Url(), tmp / "before.wav");
    EXPECT_NEAR(before.frequency, 1000, 15);

    // The control socket is asked all along: tavoctl gives up (exit 1) when no answer comes
    // within its bound, which a loop blocked in a connect would cause.
    std::atomic<bool> probing{true};
    std::atomic<int> probes{0}, unanswered{0};
    std::thread prober([&] {
        while (probing) {
            if (Tavoctl({"status", "--config", "src"}).first != 0)
                ++unanswered;
            ++probes;
            std::this_thread::sleep_for(100ms);
        }
    });

    server->Kill();
    EXPECT_TRUE(WaitLog("src", "stream reconnect in 2 s (attempt 1)")) << CodecLog("src");
    // The status tells the truth: not connected, and when the next attempt comes.
    std::string status;
    // The stream's state, and the status list's row of the server.
    EXPECT_TRUE(WaitFor([&] {
        status = Tavoctl({"status", "--config", "src"}).second;
        return status.find("\"State\": \"not connected, retrying in ") != std::string::npos &&
               status.find(":" + std::to_string(server->port()) + " not connected, retrying in") !=
                   std::string::npos;
    })) << status;
    EXPECT_NE(CodecLog("src").find("stream lost: Socket error"), std::string::npos)
        << CodecLog("src");
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "src.stderr", "stream not connected"); }));
    // The attempts while the server is away fail and wait longer each time.
    EXPECT_TRUE(WaitLog("src", "stream reconnect in 4 s (attempt 2)")) << CodecLog("src");
    ASSERT_FALSE(codec.WaitExit(10ms).has_value());

    ASSERT_TRUE(server->Start());
    // Back within the wait planned last (at most 8 s here) plus the login.
    EXPECT_TRUE(WaitLog("src", "stream back on the primary server", 20s)) << CodecLog("src");
    EXPECT_EQ(Count(CodecLog("src"), "Shout connected"), 2u) << CodecLog("src");
    EXPECT_TRUE(WaitFor([&] {
        return server->Stats().find("<source mount=\"/live\">") != std::string::npos;
    })) << server->Stats();
    const test::ToneMeasure after = HeardTone(Url(), tmp / "after.wav");
    EXPECT_NEAR(after.frequency, 1000, 15);
    EXPECT_GT(after.rms, 2000);
    EXPECT_TRUE(WaitFor([&] {
        status = Tavoctl({"status", "--config", "src"}).second;
        return status.find("\"State\": \"live\"") != std::string::npos;
    })) << status;

    probing = false;
    prober.join();
    EXPECT_GT(probes.load(), 10);
    EXPECT_EQ(unanswered.load(), 0);
}

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(IcecastTest, StalledServerLeavesTheCodecResponsiveAndBounded) {
    auto& codec = StartCodec("src", 0, 0, 9, 2);
    ASSERT_TRUE(WaitLog("src", "Shout connected")) << CodecLog("src");
    server->Signal(SIGSTOP);
    // The queue fills within a few seconds of the stream; then blocks are dropped.
    EXPECT_TRUE(WaitLog("src", "Shout connect indicator: not connected", 20s)) << CodecLog("src");
    const long before = RssKiB(codec.pid());
    std::this_thread::sleep_for(3s);
    const long after = RssKiB(codec.pid());
    EXPECT_LT(after - before, 4096) << before << " KiB, then " << after << " KiB";
    // The control socket still answers, and the status line goes on.
    EXPECT_EQ(Tavoctl({"send", "-1", "--config", "src"}).first, 0);
    const size_t lines = Count(test::ReadFileBytes(tmp / "src.stderr"), "stream ");
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(Count(test::ReadFileBytes(tmp / "src.stderr"), "stream "), lines);
    // A stall past the queue and the time-out counts as a lost server: the stream is dropped
    // and tried again until the server takes it.
    EXPECT_TRUE(WaitLog("src", "stream lost: send queue full")) << CodecLog("src");
    server->Signal(SIGCONT);
    EXPECT_TRUE(WaitLog("src", "stream back on the primary server", 60s)) << CodecLog("src");
    EXPECT_TRUE(WaitFor([&] {
        return server->Stats().find("<source mount=\"/live\">") != std::string::npos;
    })) << server->Stats();
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// A server that takes the connection and never answers: the codec waits for it while staying
// responsive, and Connect off or closing ends the wait.
class SilentServerTest : public test::StudioTest {
  protected:
    void SetUp() override {
        test::StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 4), 0);  // the kernel completes the handshake; nobody reads
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        const std::string sup = tmp / "cfg/src.sup";
        WriteStation(sup, "127.0.0.1:" + std::to_string(port), 0, 0, 9, 1,
                     [](Settings& s) { s.Stations[0].Password = "pw"; });
        codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "src");
    }
    void TearDown() override {
        codec.reset();
        ::close(fd);
    }
    std::string CodecLog() { return test::ReadFileBytes(tmp / "cfg/settings/src/TavoLog.txt"); }
    bool WaitLog(const std::string& text) {
        return WaitFor([&] { return CodecLog().find(text) != std::string::npos; }, 15s);
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    int fd = -1;
    int port = 0;
    std::unique_ptr<test::ChildProcess> codec;
};

TEST_F(SilentServerTest, ConnectOffEndsTheWaitAndTheCodecStaysResponsive) {
    ASSERT_TRUE(WaitLog("Connection pending. Sleeping...,-10")) << CodecLog();
    // The loop runs during the wait: the control socket answers.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tavoctl({"stations", "list", "--config", "src"}).first, 0);
    EXPECT_EQ(Tavoctl({"connect", "off", "--config", "src"}).first, 0);
    EXPECT_TRUE(WaitLog("Shout connect ended while waiting")) << CodecLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(CodecLog().find("Shout connected"), std::string::npos);
}

TEST_F(SilentServerTest, ClosingEndsTheWait) {
    ASSERT_TRUE(WaitLog("Connection pending. Sleeping...,-10")) << CodecLog();
    // The signal watch starts after the start-up's own connect: a connect of the running codec.
    EXPECT_EQ(Tavoctl({"connect", "off", "--config", "src"}).first, 0);
    ASSERT_TRUE(WaitLog("Shout connect ended while waiting")) << CodecLog();
    EXPECT_EQ(Tavoctl({"connect", "on", "--config", "src"}).first, 0);
    ASSERT_TRUE(WaitFor([&] { return Count(CodecLog(), "Do shout init") == 2; })) << CodecLog();
    codec->Signal(SIGTERM);
    EXPECT_TRUE(codec->WaitExit(5s).has_value()) << CodecLog();
    EXPECT_EQ(Count(CodecLog(), "Shout connect ended while waiting"), 2u);
}

}  // namespace
}  // namespace tavo
