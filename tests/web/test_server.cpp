// The server in this process against a stand-in codec on a control socket: the limits,
// the deadlines, sessions and the password read again when it changes. Loopback only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/live_requests.h"
#include "core/studio_ini.h"
#include "monitor/status_report.h"
#include "platform/control_socket.h"
#include "platform/message_loop.h"
#include "support/temp_dir.h"
#include "web/auth.h"
#include "web/server.h"
#include "web/web_settings.h"
#include "web_client.h"

namespace tavo::web {
namespace {

using test::Connect;
using test::FreePort;
using test::Get;
using test::Http;
using test::HttpCall;
using test::Post;

// True when the peer has closed the connection within the time.
bool ClosedWithin(int fd, int ms) {
    // Waits in 50 ms poll slices until the deadline. Whatever arrives is read and thrown away. A
    // recv of 0 means an orderly close, and any error other than EAGAIN, such as a reset, also
    // counts as closed.
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(&p, 1, 50) > 0) {
            char b[256];
            const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return true;
        }
    }
    return false;
}

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
        className = "TavoWebTest" + std::to_string(::getpid());
        port = FreePort();
        ini = tmp / "studio.ini";
        codec = std::thread([this] { RunCodec(); });
        ASSERT_TRUE(WaitFor([this] { return platform::ControlEndpointExists(className); }));
    }

    // The server stops first, so it makes no more control calls. Only then does the codec's loop
    // quit and its thread join.
    void TearDown() override {
        server.Stop();
        loop.Quit(0);
        codec.join();
    }

    // The stand-in codec: a status with levels, two stations, and the switch refusals.
    void RunCodec() {
        loop.SetHandler([](const platform::Message&) {});
        platform::ControlServer control;
        // Every request is counted. Levels answer with four space-separated values. Status is JSON
        // whose Connected field follows the atomic. Connect accepts wParam 0 or 1 and sets
        // connected, and refuses anything else with wParam 0 and a reason. The stations list gives
        // wParam 1, lParam 2, and two entries when the request's wParam is 0, otherwise an empty
        // list.
        control.Listen(className, loop, [this](const platform::ControlMessage& m) {
            ++requests;
            platform::ControlMessage reply;
            reply.msg = m.msg;
            if (m.msg == monitor::kMsgLevelsRequest) {
                // With countLevels, the fifth request answers "-5.0 …". n % 190 returns the count
                // to 0 after 189.
                const int n = ++levelRequests;
                // Counting: each answer's first meter is one lower than the last one's.
                reply.data = countLevels ? "-" + std::to_string(n % 190) + ".0 -120.0 -120.0 -120.0"
                                         : "-6.0 -120.0 -120.0 -120.0";
            } else if (m.msg == monitor::kMsgStatusRequest) {
                ++statusRequests;
                reply.data = R"({"AlarmState": 0, "Levels": {"InputL": -6.0}, "Connected": )" +
                             std::string(connected ? "true" : "false") + "}";
            } else if (m.msg == kMsgConnect) {
                reply.wParam = m.wParam == 0 || m.wParam == 1;
                if (reply.wParam)
                    connected = m.wParam == 1;
                else
                    reply.data = "the switch takes on or off";
            } else if (m.msg == kMsgStationsList) {
                reply.wParam = 1;
                reply.lParam = 2;
                reply.data = m.wParam == 0 ? R"([{"index":0},{"index":1}])" : "[]";
            }
            return reply;
        });
        loop.Run();
        control.Close();
    }

    // The ini carries the port this fixture picked and either no hash or a fresh hash of the
    // password. The running server is expected to read the file again when it changes.
    void SetPassword(const std::string& password) {
        StudioIni i = StudioIni::Load(ini);
        i.Set(kWebSection, kListenKey, "127.0.0.1:" + std::to_string(port));
        if (password.empty())
            i.Remove(kWebSection, kPasswordHashKey);
        else
            i.Set(kWebSection, kPasswordHashKey, HashPassword(password));
        ASSERT_TRUE(i.Save(ini));
    }

    void Begin(const WebLimits& limits = {}) {
        std::string problem;
        ASSERT_EQ(server.Begin(className, ini, &problem, limits), WebServer::Start::kRunning)
            << problem;
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port); }

    // Login sends the page's Origin with the password. It returns the session cookie set by the
    // reply, or an empty string when none was set.
    std::string Login(const std::string& password) {
        HttpCall c;
        c.method = "POST";
        c.url = Url("/login");
        c.body = R"({"password": ")" + password + "\"}";
        c.headers = {Origin()};
        return test::SessionCookieOf(Http(c));
    }

    // Polls every 20 ms and checks once more after the deadline, so a condition that became true
    // at the last moment still counts.
    static bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    test::TempDir tmp;
    std::string className, ini;
    int port = 0;
    platform::MessageLoop loop;
    std::thread codec;
    std::atomic<int> requests{0};
    std::atomic<int> levelRequests{0}, statusRequests{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> countLevels{false};
    WebServer server;
};

// Holding the same loopback port first makes Begin return kFailed with a problem naming the
// address and "in use". After an empty Listen is saved, Begin reports kOff.
TEST_F(WebServerTest, APortInUseIsReportedAndNothingRuns) {
    SetPassword("pw");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    std::string problem;
    EXPECT_EQ(server.Begin(className, ini, &problem), WebServer::Start::kFailed);
    EXPECT_NE(problem.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << problem;
    EXPECT_NE(problem.find("in use"), std::string::npos) << problem;
    ::close(fd);

    StudioIni off = StudioIni::Load(ini);
    off.Set(kWebSection, kListenKey, "");
    ASSERT_TRUE(off.Save(ini));
    EXPECT_EQ(server.Begin(className, ini, &problem), WebServer::Start::kOff);
}

// With no hash every call gets 403 with a hint to set a password. Saving a password lets Basic
// auth use it at once without a restart. Changing it refuses the old password and ends the cookie
// session made with it.
TEST_F(WebServerTest, ANewPasswordCountsAtOnceAndEndsTheOldSessions) {
    SetPassword("");
    Begin();
    HttpCall status = Get(Url("/api/status"));
    EXPECT_EQ(Http(status).status, 403);
    EXPECT_NE(Http(status).body.find("tavoctl web password"), std::string::npos);

    SetPassword("first");
    status.user = "admin:first";
    EXPECT_EQ(Http(status).status, 200);
    const std::string cookie = Login("first");
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(Http(Get(Url("/api/status"), "", cookie)).status, 200);

    // The file's time may not move within its resolution: make sure the size does.
    SetPassword("second-and-longer");
    EXPECT_EQ(Http(status).status, 401);
    EXPECT_EQ(Http(Get(Url("/api/status"), "", cookie)).status, 401);
    status.user = "admin:second-and-longer";
    EXPECT_EQ(Http(status).status, 200);
}

// More than two codec requests show the stream is live before logout. Logout clears the cookie
// with Max-Age=0. It must also end the open stream well within the stream's 8 s limit, and the
// ended cookie then gets 401.
TEST_F(WebServerTest, LogoutEndsTheSessionAndItsStream) {
    SetPassword("pw");
    Begin();
    const std::string cookie = Login("pw");
    ASSERT_FALSE(cookie.empty());
    std::string events;
    std::thread stream([&] { events = Http(Get(Url("/api/events"), "", cookie, 8000)).body; });
    ASSERT_TRUE(WaitFor([&] { return requests.load() > 2; }));
    HttpCall logout = Post(Url("/logout"), "", {Origin()}, cookie);
    const auto r = Http(logout);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Has("Max-Age=0"));
    const auto start = std::chrono::steady_clock::now();
    stream.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(events.find("event: status\ndata: {"), std::string::npos) << events;
    EXPECT_NE(events.find("event: levels\ndata: {\"InputL\":-6.0,\"InputR\":-120.0,"
                          "\"OutputL\":-120.0,\"OutputR\":-120.0}\n\n"),
              std::string::npos)
        << events;
    EXPECT_EQ(Http(Get(Url("/api/status"), "", cookie)).status, 401);
}

// 32 streams fill the places. Over one second the codec sees at most 15 levels and 4 status
// requests, however many streams there are, so the streams share one fetch. One more client gets
// 503 "too many clients".
TEST_F(WebServerTest, MoreThan32ClientsAreTurnedAway) {
    SetPassword("pw");
    Begin();
    const std::string cookie = Login("pw");
    std::vector<std::thread> streams;
    std::atomic<int> ended{0};
    for (int i = 0; i < 32; ++i) {
        streams.emplace_back([&] {
            Http(Get(Url("/api/events"), "", cookie, 3000));
            ++ended;
        });
    }
    // The levels about ten times a second and the whole status twice, whatever the number
    // of streams.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int levelsBefore = levelRequests.load(), statusBefore = statusRequests.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(levelRequests.load() - levelsBefore, 15);
    EXPECT_LE(statusRequests.load() - statusBefore, 4);
    const auto r = Http(Get(Url("/api/status"), "", cookie));
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_NE(r.body.find("too many clients"), std::string::npos);
    for (auto& t : streams) t.join();
    // A parked stream learns that its client left at its next write: the places come back.
    EXPECT_TRUE(WaitFor([&] { return Http(Get(Url("/api/status"), "", cookie)).status == 200; }));
}

// The first meter of every levels event of a stream, in the order they came.
std::vector<int> LevelsCounts(const std::string& events) {
    // atoi reads the digits after "InputL":- and stops at the dot, so "-5.0" counts as 5. Each
    // search resumes one past the last match.
    std::vector<int> counts;
    const std::string key = "event: levels\ndata: {\"InputL\":-";
    for (size_t at = events.find(key); at != std::string::npos; at = events.find(key, at + 1))
        counts.push_back(std::atoi(events.c_str() + at + key.size()));
    return counts;
}

// A client asks for the stream and never reads, on a socket with the smallest receive buffer the
// system allows. Twelve 2.5 s streams must each still get at least 20 levels events that rise
// strictly. Skipped counts may total at most a quarter of the events: 3, 4, 6 skips one.
TEST_F(WebServerTest, EveryStreamGetsTheLevelsInOrderAndAStalledReaderHoldsNoneBack) {
    countLevels = true;
    SetPassword("pw");
    Begin();
    const std::string cookie = Login("pw");
    // A client that asks for the stream and then never reads, with the least room the
    // system gives its socket.
    const int stalled = Connect(port);
    ASSERT_GE(stalled, 0);
    const int small = 1;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));

    constexpr int kStreams = 12;
    std::vector<std::string> bodies(kStreams);
    std::vector<std::thread> streams;
    for (int i = 0; i < kStreams; ++i)
        streams.emplace_back(
            [&, i] { bodies[i] = Http(Get(Url("/api/events"), "", cookie, 2500)).body; });
    for (auto& t : streams) t.join();
    for (int i = 0; i < kStreams; ++i) {
        const std::vector<int> counts = LevelsCounts(bodies[i]);
        // At least ten a second, each one newer than the one before and none twice: the
        // streams share one fetch and none waits for another. (Under a heavy load a stream
        // may skip a few: it gets the newest levels, not a queue of old ones.)
        EXPECT_GE(counts.size(), 20u) << "stream " << i;
        int skipped = 0;
        for (size_t k = 1; k < counts.size(); ++k) {
            EXPECT_GT(counts[k], counts[k - 1]) << "stream " << i << " event " << k;
            skipped += counts[k] - counts[k - 1] - 1;
        }
        EXPECT_LE(skipped, static_cast<int>(counts.size()) / 4) << "stream " << i;
    }
    ::close(stalled);
}

// With a 1 s header deadline, one header byte about every 100 ms keeps the connection from ever
// going silent, yet it must be cut within 40 tries. Then, with a 60 s deadline and room for 40,
// 100 silent connections must let a real client in and the oldest must be closed within 2 s.
TEST_F(WebServerTest, SlowHeadersAreCutAndIdleConnectionsMakeRoom) {
    SetPassword("pw");
    WebLimits limits;
    limits.headerSeconds = 1;
    limits.maxConnections = 40;
    Begin(limits);
    // One header byte at a time, never finished: cut at the deadline although never silent.
    const int slow = Connect(port);
    ASSERT_GE(slow, 0);
    const char* line = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ASSERT_GT(::send(slow, line, std::strlen(line), MSG_NOSIGNAL), 0);
    bool cut = false;
    for (int i = 0; i < 40 && !cut; ++i) {
        ::send(slow, "a", 1, MSG_NOSIGNAL);
        cut = ClosedWithin(slow, 100);
    }
    EXPECT_TRUE(cut);
    ::close(slow);

    // Far more silent connections than places: the oldest give way, a real client gets in.
    limits.headerSeconds = 60;
    server.Stop();
    Begin(limits);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(Connect(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto r = Http(Get(Url("/api/status"), "admin:pw"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(ClosedWithin(idle.front(), 2000));
    for (int fd : idle) ::close(fd);
}

// A cookie POST with no Origin, or with a foreign one, gets 403 and never reaches the codec, so
// connected stays false. With the page's Origin it gets 200. Basic auth gets 401 with user root
// and 200 with admin, and the stations reply carries both entries.
TEST_F(WebServerTest, CookieCallsNeedTheirOriginAndBasicTheRightUser) {
    SetPassword("pw");
    Begin();
    const std::string cookie = Login("pw");
    HttpCall post = Post(Url("/api/connect"), R"({"on": true})", {}, cookie);
    EXPECT_EQ(Http(post).status, 403);
    post.headers = {"Origin: http://elsewhere.example"};
    EXPECT_EQ(Http(post).status, 403);
    EXPECT_FALSE(connected);
    post.headers = {Origin()};
    EXPECT_EQ(Http(post).status, 200);
    EXPECT_TRUE(connected);

    HttpCall basic = Get(Url("/api/stations"), "root:pw");
    EXPECT_EQ(Http(basic).status, 401);
    basic.user = "admin:pw";
    const auto stations = Http(basic);
    EXPECT_EQ(stations.status, 200);
    EXPECT_EQ(nlohmann::json::parse(stations.body).size(), 2u);
    // A reply never carries the password.
    EXPECT_EQ(stations.headers.find("pw"), std::string::npos);
}

}  // namespace
}  // namespace tavo::web
