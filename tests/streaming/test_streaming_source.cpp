// The connect step, the wait for the server, sending and title updates of the streaming
// source, against stand-in servers on loopback and a real message loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/message_loop.h"
#include "streaming/fake_server.h"
#include "streaming/streaming_source.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::streaming {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// The shortest success answer a server can give: a status line and the blank line, with no
// headers.
constexpr const char* kOk = "HTTP/1.0 200 OK\r\n\r\n";

// Each search starts one byte after the last hit, so overlapping matches count too; used to count
// repeated log lines.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The password is distinctive so the tests can check that it never reaches the log; encoder 0
// gives the MPEG format and protocol HTTP, as FormatFollowsTheCodec shows.
StreamConfig Config(int port, int protocol = kProtocolHttp, int encoder = 0) {
    StreamConfig c;
    c.server = "127.0.0.1:" + std::to_string(port);
    c.password = "s3cret-pw";
    c.mount = "live";
    c.protocol = protocol;
    c.encoder = encoder;
    c.bitrateKbps = 64;
    return c;
}

// Accepts a source login with `answer`, then reads the stream.
FakeServer::Behaviour Answering(std::string answer) {
    // answer is captured by value, since the server's threads call the behaviour after Answering
    // has returned.
    return [answer](int fd, const std::string&, const std::atomic<bool>& running) {
        FakeServer::SendText(fd, answer);
        FakeServer::Drain(fd, running);
    };
}

// ---- settings of the connect step ----

class SourceSetupTest : public test::CapturedLogTest {};

// server is the text as entered; host and port are what SetUpSource must make of it for the given
// protocol.
struct ServerTextCase {
    const char* name;
    const char* server;
    int protocol;
    const char* host;
    int port;
};

void PrintTo(const ServerTextCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerTexts : public test::CapturedLogTest,
                    public ::testing::WithParamInterface<ServerTextCase> {};

// Only the parse is checked; SetUpSource contacts no server, and false selects server rather than
// failover.
TEST_P(ServerTexts, GiveHostAndPort) {
    StreamConfig c;
    c.server = GetParam().server;
    c.protocol = GetParam().protocol;
    const SourceSetup s = SetUpSource(c, false);
    ASSERT_TRUE(s.ok) << LogContents();
    EXPECT_EQ(s.params.host, GetParam().host);
    EXPECT_EQ(s.params.port, GetParam().port);
    EXPECT_EQ(s.params.protocol, GetParam().protocol);
}

// Rows show a missing or non-numeric port falling back to 8000, leading zeros of a dotted address
// dropped, brackets of an IPv6 literal removed, and protocols 0 and 2 kept as given.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerTexts,
    ::testing::Values(ServerTextCase{"HostAndPort", "radio.example:8010", 0, "radio.example", 8010},
                      ServerTextCase{"HostOnly", "radio.example", 0, "radio.example", 8000},
                      ServerTextCase{"IcyHostOnly", "radio.example", 2, "radio.example", 8000},
                      ServerTextCase{"Dotted", "010.0.0.1:9000", 2, "10.0.0.1", 9000},
                      ServerTextCase{"Ipv6", "[::1]:8100", 0, "::1", 8100},
                      ServerTextCase{"BadPortKeepsDefault", "radio.example:x", 0, "radio.example",
                                     8000}),
    [](const ::testing::TestParamInfo<ServerTextCase>& info) {
        return std::string(info.param.name);
    });

// Each line is searched from where the previous one was found, so a step that is missing or logged
// out of order fails the test, naming the line and the offset.
TEST_F(SourceSetupTest, LogsTheSettingsInTheirOrder) {
    StreamConfig c = Config(8010);
    c.user = "dj";
    c.description = "Morning";
    const SourceSetup s = SetUpSource(c, false);
    ASSERT_TRUE(s.ok);
    const std::string log = LogContents();
    size_t at = 0;
    for (const char* line : {"Do shout init", "Ready shout init", "Allocated shout", "host ok",
                             "protocol ok", "port ok", "password ok", "mount ok", "user ok",
                             "name ok", "format ok", "nonblocking ok"}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << log;
        at = found;
    }
    // No genre was set, so the setup filled in "Live Radio"; the password appears nowhere in the
    // log.
    EXPECT_EQ(s.params.genre, "Live Radio");
    EXPECT_EQ(s.params.format, kFormatMpeg);
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
}

// Config leaves user and description empty, so their steps are skipped and not logged, while the
// password step still runs.
TEST_F(SourceSetupTest, EmptyUserAndNameAreLeftOut) {
    const SourceSetup s = SetUpSource(Config(8010), false);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(LogContents().find("user ok"), std::string::npos);
    EXPECT_EQ(LogContents().find("name ok"), std::string::npos);
    EXPECT_NE(LogContents().find("password ok"), std::string::npos);
}

// An empty server shows exactly one message box and fails; with the backup flag the same config
// takes the failover text as host and succeeds.
TEST_F(SourceSetupTest, EmptyServerAsksForSetup) {
    StreamConfig c = Config(8010);
    c.server.clear();
    c.failover = "backup.example";
    EXPECT_FALSE(SetUpSource(c, false).ok);
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text, "Please setup\nserver first.");
    // The backup flag takes the failover text instead.
    const SourceSetup backup = SetUpSource(c, true);
    EXPECT_TRUE(backup.ok);
    EXPECT_EQ(backup.params.host, "backup.example");
}

// Encoders 0, 2, 3 and 4 are accepted, 0 as MPEG and the rest as AAC; the others fail without an
// "Error setting" line, so exactly four "format ok" lines are logged in all.
TEST_F(SourceSetupTest, FormatFollowsTheCodec) {
    for (int encoder : {0, 2, 3, 4}) {
        const SourceSetup s = SetUpSource(Config(8010, kProtocolHttp, encoder), false);
        ASSERT_TRUE(s.ok) << encoder;
        EXPECT_EQ(s.params.format, encoder == 0 ? kFormatMpeg : kFormatAac) << encoder;
    }
    // AAC-LD, AAC-ELD, Opus, PCM: no format, no line about it.
    for (int encoder : {1, 5, 8, 12}) {
        EXPECT_FALSE(SetUpSource(Config(8010, kProtocolHttp, encoder), false).ok) << encoder;
    }
    EXPECT_EQ(Count(LogContents(), "format ok"), 4u);
    EXPECT_EQ(LogContents().find("Error setting"), std::string::npos);
}

// set spoils one field of a good config; line is the log text its failure must produce.
struct BadValueCase {
    const char* name;
    void (*set)(StreamConfig&);
    const char* line;
};

void PrintTo(const BadValueCase& c, std::ostream* os) {
    *os << c.name;
}

class BadValues : public test::CapturedLogTest,
                  public ::testing::WithParamInterface<BadValueCase> {};

// The spoiled setting fails before the format step, so "format ok" must not appear.
TEST_P(BadValues, FailTheirSetting) {
    StreamConfig c = Config(8010);
    GetParam().set(c);
    EXPECT_FALSE(SetUpSource(c, false).ok);
    EXPECT_NE(LogContents().find(GetParam().line), std::string::npos) << LogContents();
    EXPECT_EQ(LogContents().find("format ok"), std::string::npos);
}

// A CR, LF or NUL in host, password, mount, user or name is refused before it can reach a request
// line; protocol 1 is refused as a value.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValues,
    ::testing::Values(BadValueCase{"HostLineFeed", [](StreamConfig& c) { c.server = "a\nb:8000"; },
                                   "Error setting hostname: Nonsensical arguments"},
                      BadValueCase{"Protocol", [](StreamConfig& c) { c.protocol = 1; },
                                   "Error setting protocol: "},
                      BadValueCase{"PasswordCr", [](StreamConfig& c) { c.password = "pw\r"; },
                                   "Error setting password: Nonsensical arguments"},
                      BadValueCase{"MountLineFeed",
                                   [](StreamConfig& c) { c.mount = "live\nX-Evil: 1"; },
                                   "Error setting mount: Nonsensical arguments"},
                      BadValueCase{"UserNul",
                                   [](StreamConfig& c) { c.user = std::string("dj\0x", 4); },
                                   "Error setting user: Nonsensical arguments"},
                      BadValueCase{"NameCrLf", [](StreamConfig& c) { c.description = "a\r\nb"; },
                                   "Error setting name: Nonsensical arguments"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) {
        return std::string(info.param.name);
    });

// ---- the connect wait ----

class SourceTest : public test::CapturedLogTest {
  protected:
    // The source is closed here, before the base class's tear-down, rather than later when members
    // are destroyed.
    void TearDown() override {
        source.reset();
        test::CapturedLogTest::TearDown();
    }
    // Declared before source, which is built from it: members are destroyed in reverse order, so
    // the loop outlives the source.
    platform::MessageLoop loop;
    std::unique_ptr<StreamingSource> source = std::make_unique<StreamingSource>(loop);
    int steps = 0;
};

// The connecting step counts polls and the server holds its answer until four have passed, so
// Connect must keep polling and keep the message loop running until the answer comes.
TEST_F(SourceTest, AnswerAtPollFiveConnectsWhileTimersRun) {
    std::atomic<int> polls{0};
    source->SetConnectingStep([&] { ++polls; });
    FakeServer server([&](int fd, const std::string&, const std::atomic<bool>& running) {
        while (running && polls.load() < 4) std::this_thread::sleep_for(5ms);
        FakeServer::SendText(fd, kOk);
        FakeServer::Drain(fd, running);
    });
    int ticks = 0;
    loop.SetTimer(1, 50, [&](uint32_t) { ++ticks; });
    // Connect returns 0 on success and 1 on failure, as every test below expects.
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 0) << LogContents();
    EXPECT_TRUE(source->Live());
    EXPECT_TRUE(source->IndicatorOn());
    const std::string log = LogContents();
    const size_t busy = Count(log, "Connection pending. Sleeping...,-10");
    // At least the four polls the server waited for; the upper bound allows for scheduling delay.
    EXPECT_GE(busy, 4u) << log;
    EXPECT_LE(busy, 6u) << log;  // a loaded machine may deliver the answer a poll later
    EXPECT_EQ(Count(log, "Connection pending. Sleeping...,-7"), 1u);
    EXPECT_NE(log.find("shout_open ok,ret=-10"), std::string::npos);
    EXPECT_NE(log.find("Shout connected"), std::string::npos);
    // The timer went on during the wait (four polls of 200 ms).
    EXPECT_GE(ticks, 8);
    loop.KillTimer(1);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // rfind with position 0 is a prefix test: the first request must begin with the PUT line.
    EXPECT_EQ(requests[0].rfind("PUT /live HTTP/1.1\r\n", 0), 0u);
}

// The server is gone at the end of the block, so nothing listens on the port; the connect is
// refused at once and no pending poll is logged.
TEST_F(SourceTest, RefusedPortFailsAtOnce) {
    int port = 0;
    {
        FakeServer gone(Answering(kOk));
        port = gone.port();
    }
    const auto start = std::chrono::steady_clock::now();
    // 1 is failure, and it must come in under a second.
    EXPECT_EQ(source->Connect(Config(port), false, "t"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const std::string log = LogContents();
    EXPECT_NE(log.find("shout_open error=Couldn't connect"), std::string::npos) << log;
    EXPECT_NE(log.find("shout_open ok,ret=-2"), std::string::npos) << log;
    EXPECT_EQ(log.find("Connection pending"), std::string::npos);
    EXPECT_FALSE(source->Active());
}

// An .invalid name never resolves; the source logs one -2 pending line and the lookup failure and
// gives up long before the forty polls of a silent server.
TEST_F(SourceTest, FailedLookupFailsWithoutWaitingForPolls) {
    StreamConfig c = Config(8000);
    c.server = "no-such-host.invalid:8000";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Connect(c, false, "t"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_NE(LogContents().find("Connection pending. Sleeping...,-2"), std::string::npos)
        << LogContents();
    EXPECT_NE(LogContents().find("name lookup failed"), std::string::npos);
}

struct LoginCase {
    const char* name;
    int protocol;
    const char* answer;  // nullptr: the server closes without a word
    bool live;
    const char* logged;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class Logins : public SourceTest, public ::testing::WithParamInterface<LoginCase> {};

// Each server answer, or a close with no answer, must end the wait with the right result within
// three seconds, log the reason and keep the password out of the log.
TEST_P(Logins, EndTheWait) {
    const LoginCase& c = GetParam();
    FakeServer server([&](int fd, const std::string&, const std::atomic<bool>& running) {
        if (!c.answer)
            return;
        FakeServer::SendText(fd, c.answer);
        FakeServer::Drain(fd, running);
    });
    // ICY logins go to the port above the server's.
    const int port = c.protocol == kProtocolIcy ? server.port() - 1 : server.port();
    const auto start = std::chrono::steady_clock::now();
    // Encoder 2 gives the AAC format.
    EXPECT_EQ(source->Connect(Config(port, c.protocol, 2), false, "t"), c.live ? 0 : 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(LogContents().find(c.logged), std::string::npos) << LogContents();
    EXPECT_EQ(LogContents().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(source->Live(), c.live);
}

// 100 Continue counts as success like 200; 401 and 403 fail with the server's reason logged; a
// close and non-HTTP bytes fail with their own reasons; ICY succeeds on OK2 and fails on any other
// line.
INSTANTIATE_TEST_SUITE_P(
    Table, Logins,
    ::testing::Values(
        LoginCase{"HttpOk", kProtocolHttp, kOk, true, "Shout connected"},
        LoginCase{"HttpContinue", kProtocolHttp, "HTTP/1.1 100 Continue\r\n\r\n", true,
                  "Shout server answer: 100 Continue"},
        LoginCase{"HttpUnauthorised", kProtocolHttp, "HTTP/1.0 401 Authentication Required\r\n\r\n",
                  false, "Shout server answer: 401 Authentication Required"},
        LoginCase{"HttpMountInUse", kProtocolHttp, "HTTP/1.0 403 Mountpoint in use\r\n\r\n", false,
                  "Shout server answer: 403 Mountpoint in use"},
        LoginCase{"HttpClosed", kProtocolHttp, nullptr, false, "connection closed"},
        LoginCase{"HttpGarbage", kProtocolHttp, "\x16\x03\x01garbage\r\n\r\n", false,
                  "not an HTTP answer"},
        LoginCase{"IcyOk", kProtocolIcy, "OK2\r\nicy-caps:11\r\n\r\n", true, "Shout connected"},
        LoginCase{"IcyInvalidPassword", kProtocolIcy, "invalid password\r\n", false,
                  "Shout server answer: invalid password"},
        LoginCase{"IcyClosed", kProtocolIcy, nullptr, false, "Login failed"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// The server refuses PUT with 405; the source then opens a second connection with the older SOURCE
// request, which gets 200, so Connect still succeeds.
TEST_F(SourceTest, OldServerGetsSourceAfterRefusingPut) {
    FakeServer server([](int fd, const std::string& request, const std::atomic<bool>& running) {
        if (request.rfind("PUT ", 0) == 0) {
            FakeServer::SendText(fd, "HTTP/1.0 405 Method Not Allowed\r\n\r\n");
            return;
        }
        FakeServer::SendText(fd, kOk);
        FakeServer::Drain(fd, running);
    });
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 0) << LogContents();
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("PUT /live HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind("SOURCE /live HTTP/1.0\r\n", 0), 0u);
}

// chunk gives the bytes the server repeats; none of them ever completes an answer.
struct EndlessCase {
    const char* name;
    std::string (*chunk)();
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
    *os << c.name;
}

class EndlessAnswers : public SourceTest, public ::testing::WithParamInterface<EndlessCase> {};

// The server repeats the chunk every millisecond for up to five seconds; the source must stop at
// its answer limit and fail within four, not read until the server stops.
TEST_P(EndlessAnswers, AreCutOffAndRefused) {
    const std::string chunk = GetParam().chunk();
    FakeServer server([&](int fd, const std::string&, const std::atomic<bool>& running) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (running && std::chrono::steady_clock::now() < end &&
               ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
            std::this_thread::sleep_for(1ms);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // The answer may already be there when the socket opens, or come during the polls.
    const std::string log = LogContents();
    EXPECT_TRUE(log.find("Connection pending. Sleeping...,-3") != std::string::npos ||
                log.find("shout_open error=Login failed") != std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndlessAnswers,
    ::testing::Values(
        EndlessCase{"HeaderLines",
                    [] { return std::string("HTTP/1.0 200 OK\r\n") + "X-Pad: 1234567\r\n"; }},
        EndlessCase{"NoLineEnds", [] { return std::string(512, 'a'); }},
        EndlessCase{"BinaryGarbage",
                    [] {
                        std::string s(512, '\0');
                        // As 37 is odd, i * 37 takes every byte value once in each run of 256
                        // positions.
                        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 37);
                        return s;
                    }},
        EndlessCase{"HugeStatusLine",
                    [] { return std::string("HTTP/1.0 200 ") + std::string(600, 'O'); }}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.name); });

// The server reads but never answers: forty pending polls of 200 ms make the 8 s floor, with 100
// ms of slack for timers, before the source gives up with "no answer from the server".
TEST_F(SourceTest, SilentServerFailsAfterFortyPolls) {
    FakeServer server([](int fd, const std::string&, const std::atomic<bool>& running) {
        FakeServer::Drain(fd, running);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 20s);
    EXPECT_EQ(Count(LogContents(), "Connection pending. Sleeping...,-10"), 40u);
    EXPECT_NE(LogContents().find("no answer from the server"), std::string::npos);
    EXPECT_FALSE(source->Active());
}

// At 300 ms a second Connect from inside the wait is refused with 1 and opens no connection, so
// the server sees one; at 700 ms Disconnect ends the first wait, which then returns 1.
TEST_F(SourceTest, DisconnectDuringTheWaitEndsIt) {
    FakeServer server([](int fd, const std::string&, const std::atomic<bool>& running) {
        FakeServer::Drain(fd, running);
    });
    // A second connect while one waits is refused and leaves the first waiting.
    int secondResult = -1;
    loop.SetTimer(1, 300, [&](uint32_t) {
        loop.KillTimer(1);
        secondResult = source->Connect(Config(server.port()), false, "t");
    });
    loop.SetTimer(2, 700, [&](uint32_t) {
        loop.KillTimer(2);
        source->Disconnect();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(secondResult, 1);
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_NE(LogContents().find("Shout connect refused"), std::string::npos);
    EXPECT_NE(LogContents().find("Shout connect ended while waiting"), std::string::npos);
    EXPECT_FALSE(source->Active());
}

TEST_F(SourceTest, QuitDuringTheWaitEndsIt) {
    FakeServer server([](int fd, const std::string&, const std::atomic<bool>& running) {
        FakeServer::Drain(fd, running);
    });
    // Quitting the loop inside the wait ends Connect with 1 instead of waiting out the polls.
    loop.SetTimer(1, 300, [&](uint32_t) { loop.Quit(0); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Connect(Config(server.port()), false, "t"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(LogContents().find("Shout connect ended while waiting"), std::string::npos);
}

// ---- sending ----

// Blocks of 1000 bytes: a four-byte sequence number, then the number's low byte repeated.
std::vector<uint8_t> Block(uint32_t n) {
    // Every byte is set to n's low byte, then the first four are overwritten with n in host byte
    // order, read back the same way below.
    std::vector<uint8_t> b(1000, static_cast<uint8_t>(n));
    std::memcpy(b.data(), &n, 4);
    return b;
}

// The server answers, then stops reading until reading is set, so the sends fill the socket
// buffers and then the source's queue.
TEST_F(SourceTest, StalledServerDropsWholeBlocksAndMemoryStaysBounded) {
    std::atomic<bool> reading{false};
    std::string received;
    std::mutex receivedMutex;
    FakeServer server([&](int fd, const std::string&, const std::atomic<bool>& running) {
        FakeServer::SendText(fd, kOk);
        while (running && !reading) std::this_thread::sleep_for(5ms);
        while (running) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[8192];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            std::lock_guard<std::mutex> lock(receivedMutex);
            received.append(buf, static_cast<size_t>(n));
        }
    });
    ASSERT_EQ(source->Connect(Config(server.port()), false, "t"), 0) << LogContents();
    // Far more than the socket buffers and the queue hold.
    uint32_t n = 0;
    int dropped = 0;
    // 20000 blocks of 1000 bytes, about 20 MB.
    for (; n < 20000; ++n) {
        const std::vector<uint8_t> b = Block(n);
        if (!source->SendToServer(b.data(), b.size()))
            ++dropped;
    }
    // With the queue full a block is refused whole, and the indicator goes off with "send queue
    // full" as the reason.
    EXPECT_GT(dropped, 0);
    EXPECT_FALSE(source->IndicatorOn());
    EXPECT_EQ(source->LastFailure(), "send queue full");
    // One line per change of the indicator, not one per dropped block.
    const size_t offLines = Count(LogContents(), "Shout connect indicator: not connected");
    EXPECT_GE(offLines, 1u);
    EXPECT_LT(offLines, static_cast<size_t>(dropped));
    reading = true;
    // Sends go on once the server reads again.
    bool again = false;
    // Up to 400 tries 5 ms apart, about two seconds, for the queue to take a block again; n keeps
    // rising so the order check still holds.
    for (int i = 0; i < 400 && !again; ++i, ++n) {
        std::this_thread::sleep_for(5ms);
        const std::vector<uint8_t> b = Block(n);
        again = source->SendToServer(b.data(), b.size());
    }
    EXPECT_TRUE(again);
    EXPECT_TRUE(source->IndicatorOn());
    source->Disconnect();
    // Gives the server thread time to read what was still queued before the check.
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(receivedMutex);
    // Whatever arrived is whole blocks in rising order.
    ASSERT_EQ(received.size() % 1000, 0u);
    uint32_t last = 0;
    for (size_t at = 0; at < received.size(); at += 1000) {
        uint32_t seq = 0;
        std::memcpy(&seq, received.data() + at, 4);
        ASSERT_TRUE(at == 0 || seq > last) << at;
        ASSERT_EQ(static_cast<uint8_t>(received[at + 999]), static_cast<uint8_t>(seq)) << at;
        last = seq;
    }
}

TEST_F(SourceTest, ServerGoneFailsTheSendsWithoutReconnecting) {
    // The server answers OK, then closes after 100 ms, so later sends meet a closed socket.
    FakeServer server([](int fd, const std::string&, const std::atomic<bool>&) {
        FakeServer::SendText(fd, kOk);
        std::this_thread::sleep_for(100ms);
    });
    ASSERT_EQ(source->Connect(Config(server.port()), false, "t"), 0);
    bool failed = false;
    // Up to 500 sends 2 ms apart, about a second, for the close to show as a failed send.
    for (uint32_t n = 0; n < 500 && !failed; ++n) {
        const std::vector<uint8_t> b = Block(n);
        failed = !source->SendToServer(b.data(), b.size());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(source->IndicatorOn());
    EXPECT_EQ(source->LastFailure(), "Socket error");
    // The source says it is gone, for the watch and the status; the connection object stays
    // until the disconnect.
    EXPECT_FALSE(source->Live());
    EXPECT_TRUE(source->Lost());
    EXPECT_TRUE(source->Active());
    EXPECT_EQ(source->StateText(), "not connected (server lost)");
    const std::vector<uint8_t> b = Block(1);
    EXPECT_FALSE(source->SendToServer(b.data(), b.size()));
    EXPECT_TRUE(source->Lost());
    // No second login (the other connection is the title update).
    const auto r = server.requests();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string& q) { return q.rfind("PUT ", 0) == 0; }),
              1);
    // A retry four seconds ahead makes the text, once disconnected, read the wait in whole
    // seconds; ClearRetry brings it back to "off".
    source->NoteRetry(TickCount() + 4000);
    source->Disconnect();
    EXPECT_FALSE(source->Lost());
    EXPECT_FALSE(source->Active());
    EXPECT_EQ(source->StateText(), "not connected, retrying in 4 s");
    source->ClearRetry();
    EXPECT_EQ(source->StateText(), "off");
}

// ---- titles ----

// Runs the loop until `done` or the bound.
template <typename F>
bool RunUntil(platform::MessageLoop& loop, F done, std::chrono::milliseconds bound = 3s) {
    // Runs the loop in 20 ms slices and checks done between them; the final done() is returned so
    // the caller can assert it.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < end) loop.RunFor(20);
    return done();
}

TEST_F(SourceTest, TitleGoesOutAtConnectAndOnUpdate) {
    // Title requests get 200 and are closed at once; only the login connection is kept open and
    // read.
    FakeServer server([](int fd, const std::string& request, const std::atomic<bool>& running) {
        FakeServer::SendText(fd, kOk);
        if (request.rfind("PUT", 0) == 0)
            FakeServer::Drain(fd, running);
    });
    // The source is off, so nothing goes out, and the server's first request is the login.
    source->UpdateTitle("not sent while off");
    ASSERT_EQ(source->Connect(Config(server.port()), false, "First show"), 0);
    // The second request is the title given to Connect.
    ASSERT_TRUE(RunUntil(loop, [&] { return server.requests().size() >= 2; }));
    source->UpdateTitle("Second & last");
    ASSERT_TRUE(RunUntil(loop, [&] { return server.requests().size() >= 3; }));
    ASSERT_TRUE(RunUntil(loop, [&] { return Count(LogContents(), "Shout metadata sent") == 2; }));
    const auto r = server.requests();
    // The title goes in a GET with the source's Authorization line; neither the password nor the
    // song query appears in the log.
    EXPECT_EQ(r[1].rfind("GET /admin/metadata?mode=updinfo&mount=/live&song=First%20show ", 0), 0u)
        << r[1];
    EXPECT_NE(r[1].find("Authorization: Basic "), std::string::npos);
    EXPECT_EQ(
        r[2].rfind("GET /admin/metadata?mode=updinfo&mount=/live&song=Second%20%26%20last ", 0),
        0u);
    EXPECT_EQ(LogContents().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(LogContents().find("song="), std::string::npos);
}

TEST_F(SourceTest, IcyTitleRefusedAtConnectIsSentAgainAfterTheFirstSecond) {
    std::atomic<int> titles{0};
    // The ICY login comes in on the port above; the title goes to the base port.
    FakeServer base([&](int fd, const std::string&, const std::atomic<bool>&) {
        // The first title is refused with 400, the later ones get 200; the connection closes when
        // the behaviour returns.
        FakeServer::SendText(fd, ++titles == 1 ? "HTTP/1.0 400 Bad Request\r\n\r\n" : kOk);
    });
    FakeServer login(
        [](int fd, const std::string&, const std::atomic<bool>& running) {
            FakeServer::SendText(fd, "OK2\r\nicy-caps:11\r\n\r\n");
            FakeServer::Drain(fd, running);
        },
        base.port() + 1);
    // The port above the base one may be in use, and the test cannot run without it.
    if (login.port() == 0)
        TAVO_SKIP_BECAUSE("the port above the stand-in server is taken");
    // Given the base port, the source logs in on the port above and sends titles to the base one.
    ASSERT_EQ(source->Connect(Config(base.port(), kProtocolIcy, 2), false, "Show"), 0);
    ASSERT_TRUE(RunUntil(
        loop, [&] { return LogContents().find("Shout metadata failed") != std::string::npos; }));
    // Less than a second of audio: not yet.
    std::vector<uint8_t> b(1000, 0);
    // At 64 kbps the audio is 8000 bytes a second, so four blocks of 1000 bytes are half a second:
    // too early to send the refused title again.
    for (int i = 0; i < 4; ++i) source->SendToServer(b.data(), b.size());
    loop.RunFor(300);
    EXPECT_EQ(titles.load(), 1);
    // Eight more make 12000 bytes, a second and a half, past the first second, so the title goes
    // out again.
    for (int i = 0; i < 8; ++i) source->SendToServer(b.data(), b.size());
    ASSERT_TRUE(RunUntil(loop, [&] { return Count(LogContents(), "Shout metadata sent") == 1; }));
    EXPECT_EQ(titles.load(), 2);
    const auto r = base.requests();
    ASSERT_EQ(r.size(), 2u);
    // The ICY title carries the password in its query, yet the log must still not show it.
    EXPECT_EQ(r[1].rfind("GET /admin.cgi?mode=updinfo&pass=s3cret-pw&song=Show HTTP/1.0\r\n", 0),
              0u);
    EXPECT_EQ(LogContents().find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace tavo::streaming
