// A real headless codec with its web server on loopback, used as an operator would with curl:
// every call and error, the password set by tavoctl, cookies and their origin, TLS, two
// instances, a port in use, and a load of idle and dribbling connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/studio_ini.h"
#include "integration/studio_fixture.h"
#include "platform/control_socket.h"
#include "web_client.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Connect;
using test::FreePort;
using test::Get;
using test::Http;
using test::HttpCall;
using test::Post;

// Reads the resident set size of process `pid` from its /proc status file, in KiB: the "VmRSS:"
// line, e.g. "VmRSS:    12345 kB", gives 12345, because std::stol skips the leading blanks and
// stops at " kB".
long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 matches only at the start of the line, so this is a prefix test.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    // Reached when the file can't be read or has no VmRSS line.
    return -1;
}

// Fixture for codec processes whose web server is on loopback; its helpers start an instance, set
// its web password through tavoctl, build URLs and parse JSON bodies.
class WebCodec : public test::StudioTest {
  protected:
    // A codec of three stations, listening for the web on `port`, not yet with a password.
    std::unique_ptr<test::ChildProcess> StartCodec(const std::string& name, int webPort,
                                                   const std::string& cert = {},
                                                   const std::string& key = {}) {
        // Each instance gets its own settings file named after it, so several can run in one test.
        const std::string sup = tmp / (name + ".sup");
        // The callback turns station 0 into three: stations 1 and 2 start as copies of it and then
        // get their own names, and only station 1 gets another server.
        WriteStation(sup, ":0", 32, 10, 0, 1, [](Settings& s) {
            s.GoLiveAtStart = 0;
            s.Stations[0].Name = "Quiet";
            // The whole station is copied before renaming, so every other field matches station 0.
            s.Stations[1] = s.Stations[0];
            s.Stations[1].Name = "Far studio";
            s.Stations[1].Server = "127.0.0.1:9";
            s.Stations[2] = s.Stations[0];
            s.Stations[2].Name = "Backup";
            // Without raising the count, the two copies would not be listed.
            s.StationCount = 3;
        });
        ::mkdir((tmp / "settings").c_str(), 0700);
        ::mkdir((tmp / ("settings/" + name)).c_str(), 0700);
        // studio.ini goes under settings/<name>/, created just above; mkdir's result is ignored,
        // so an existing directory does no harm.
        StudioIni ini;
        ini.Set("Web", "Listen", "127.0.0.1:" + std::to_string(webPort));
        // Certificate and Key are written only together, and only when a certificate is given.
        if (!cert.empty()) {
            ini.Set("Web", "Certificate", cert);
            ini.Set("Web", "Key", key);
        }
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void, and this one returns the process.
        EXPECT_TRUE(ini.Save(tmp / ("settings/" + name + "/studio.ini")));
        // The test tone as input gives the level meters a signal; the tests later read this
        // instance's error output from tmp/<name>.stderr.
        auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, name);
        // Waits for the instance's control endpoint, so tavoctl calls made right after can reach
        // the codec.
        EXPECT_TRUE(WaitFor([&] { return platform::ControlEndpointExists("TavoStudio" + name); }));
        return codec;
    }

    // tavoctl web password, the password on standard input as a script would give it.
    void SetPassword(const std::string& name, const std::string& password) {
        // The password goes in as $0 and is read by printf, never spliced into the script text, so
        // spaces or quotes in it stay intact; printf puts it on tavoctl's standard input with a
        // newline.
        auto [code, out] =
            test::RunCommand({"sh", "-c", "printf \"%s\\n\" \"$0\" | \"$1\" web password \"$2\"",
                              password, TAVOCTL_BIN, tmp / (name + ".sup")},
                             env);
        ASSERT_EQ(code, 0) << out;
        // tavoctl must name the studio.ini it wrote and must not echo the password.
        EXPECT_NE(out.find("studio.ini"), std::string::npos) << out;
        EXPECT_EQ(out.find(password), std::string::npos) << out;
    }

    // `tls` switches only the scheme; the host is always 127.0.0.1.
    std::string Url(int port, const std::string& path, bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }

    // Parsing with exceptions off yields a discarded value on a non-JSON body instead of throwing,
    // which the is_object and is_array checks below rely on.
    static nlohmann::json Json(const test::HttpResult& r) {
        return nlohmann::json::parse(r.body, nullptr, false);
    }
};

TEST_F(WebCodec, EveryCallAndItsErrorsAsTavoctlGivesThem) {
    const int port = FreePort();
    auto codec = StartCodec("studio", port);
    const auto url = [&](const std::string& p) { return Url(port, p); };
    // Waits until the server answers the page, because the codec may still be starting.
    ASSERT_TRUE(WaitFor([&] { return Http(Get(url("/"))).status == 200; }));

    // No password yet: the page answers, every call says how to set one.
    auto r = Http(Get(url("/api/status"), "admin:anything"));
    // Before any password exists, even supplied credentials get 403, not 401, with a body naming
    // the tavoctl command.
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("tavoctl web password"), std::string::npos) << r.body;
    EXPECT_EQ(Http(Post(url("/login"), R"({"password": "x"})")).status, 403);
    EXPECT_TRUE(Http(Get(url("/"))).Has("Content-Security-Policy: default-src 'self'"));

    SetPassword("studio", "s3cret pass");
    const std::string user = "admin:s3cret pass";
    // Taken at once by the running codec.
    EXPECT_EQ(Http(Get(url("/api/status"), "admin:wrong")).status, 401);
    EXPECT_EQ(Http(Get(url("/api/status"))).status, 401);
    r = Http(Get(url("/api/status"), user));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.Has("Cache-Control: no-store"));
    EXPECT_TRUE(r.Has("X-Frame-Options: DENY"));
    nlohmann::json status = Json(r);
    // The status object always carries 15 rows here.
    EXPECT_EQ(status["Rows"].size(), 15u) << r.body;
    EXPECT_TRUE(status.contains("AlarmState"));
    ASSERT_TRUE(status.contains("Levels"));
    // The same object tavoctl prints.
    auto [statusCode, statusOut] = Tavoctl({"status", "--config", "studio"});
    ASSERT_EQ(statusCode, 0);
    // Only the first row is compared with tavoctl's output.
    EXPECT_EQ(nlohmann::json::parse(statusOut)["Rows"][0], status["Rows"][0]);
    // The live screen the page shows, in the instance block.
    EXPECT_EQ(status["Instance"]["State"], "idle") << r.body;
    EXPECT_EQ(status["Instance"]["Station"]["Index"], 0) << r.body;
    EXPECT_EQ(status["Instance"]["Play"]["Loaded"], false) << r.body;

    // Prometheus text, behind the same Basic authentication.
    EXPECT_EQ(Http(Get(url("/metrics"))).status, 401);
    r = Http(Get(url("/metrics"), user));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.Has("Content-Type: text/plain; version=0.0.4")) << r.headers;
    EXPECT_NE(r.body.find("tavo_up{instance_name=\"studio\"} 1\n"), std::string::npos) << r.body;
    // Going by these calls, Post takes the URL, body, extra headers, cookie and Basic credentials.
    EXPECT_EQ(Http(Post(url("/metrics"), "{}", {}, {}, user)).status, 405);

    r = Http(Get(url("/api/stations"), user));
    ASSERT_EQ(r.status, 200);
    auto [listCode, listOut] = Tavoctl({"stations", "list", "--config", "studio"});
    ASSERT_EQ(listCode, 0);
    EXPECT_EQ(Json(r), nlohmann::json::parse(listOut));

    // The switches and choices.
    r = Http(Post(url("/api/station"), R"({"select": "far studio"})", {}, {}, user));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json(r)["index"], 1);
    // The selection shows up in the list only after the codec applies it, hence the wait.
    EXPECT_TRUE(WaitFor([&] {
        auto list = Json(Http(Get(url("/api/stations"), user)));
        return list.is_array() && list[1]["selected"] == true;
    }));
    r = Http(Post(url("/api/station"), R"({"select": 2})", {}, {}, user));
    EXPECT_EQ(r.status, 200) << r.body;
    // Only three stations exist, so index 7 is refused with 409 and a message naming it.
    r = Http(Post(url("/api/station"), R"({"select": 7})", {}, {}, user));
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(Json(r)["error"].get<std::string>().find("no station 7"), std::string::npos);
    r = Http(Post(url("/api/station"), R"({"select": "Nowhere"})", {}, {}, user));
    EXPECT_EQ(r.status, 409);
    // Switching off something already off still succeeds.
    for (const char* call : {"/api/connect", "/api/transmit", "/api/record", "/api/play"}) {
        EXPECT_EQ(Http(Post(url(call), R"({"on": false})", {}, {}, user)).status, 200) << call;
    }
    EXPECT_EQ(Http(Post(url("/api/connect"), R"({"on": true})", {}, {}, user)).status, 200);
    // The connect shows up as "[connected]" in the codec's error output.
    EXPECT_TRUE(WaitFor([&] {
        return test::ReadFileBytes(tmp / "studio.stderr").find("[connected]") != std::string::npos;
    }));
    EXPECT_EQ(Http(Post(url("/api/connect"), R"({"on": false})", {}, {}, user)).status, 200);
    r = Http(Post(url("/api/title"), R"({"title": "Morning show"})", {}, {}, user));
    EXPECT_EQ(r.status, 200) << r.body;
    // Station index 2 comes from the numeric select above; both must show in the status.
    EXPECT_TRUE(WaitFor([&] {
        const nlohmann::json now = Json(Http(Get(url("/api/status"), user)));
        return now.is_object() && now["Instance"]["Title"] == "Morning show" &&
               now["Instance"]["Station"]["Index"] == 2;
    }));

    // The errors.
    EXPECT_EQ(Http(Get(url("/api/nothing"), user)).status, 404);
    EXPECT_EQ(Http(Get(url("/nothing.js"))).status, 404);
    r = Http(Get(url("/api/connect"), user));
    EXPECT_EQ(r.status, 405);
    EXPECT_TRUE(r.Has("Allow: POST"));
    EXPECT_EQ(Http(Post(url("/api/status"), "{}", {}, {}, user)).status, 405);
    // Bodies that aren't JSON, have the wrong value type or carry an unknown key are all rejected
    // with 400.
    EXPECT_EQ(Http(Post(url("/api/connect"), "{on: true}", {}, {}, user)).status, 400);
    EXPECT_EQ(Http(Post(url("/api/connect"), R"({"on": "yes"})", {}, {}, user)).status, 400);
    EXPECT_EQ(Http(Post(url("/api/connect"), R"({"on": true, "x": 1})", {}, {}, user)).status, 400);
    // A body of 70 KiB is refused as too large.
    r = Http(Post(url("/api/title"), std::string(70 * 1024, 'a'), {}, {}, user));
    EXPECT_EQ(r.status, 413);

    // The page's way in: a session cookie, and POSTs only from the page's own origin.
    EXPECT_EQ(Http(Post(url("/login"), R"({"password": "nope"})")).status, 401);
    r = Http(Post(url("/login"), R"({"password": "s3cret pass"})"));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.Has("HttpOnly"));
    EXPECT_TRUE(r.Has("SameSite=Strict"));
    // Over plain HTTP the session cookie has no Secure flag.
    EXPECT_FALSE(r.Has("Secure"));
    const std::string cookie = test::SessionCookieOf(r);
    // A GET with only the cookie needs no Origin header.
    EXPECT_EQ(Http(Get(url("/api/status"), "", cookie)).status, 200);
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port);
    // A cookie POST is refused without an Origin header, and refused with a foreign one; only the
    // page's own origin passes.
    EXPECT_EQ(Http(Post(url("/api/title"), R"({"title": "a"})", {}, cookie)).status, 403);
    EXPECT_EQ(
        Http(Post(url("/api/title"), R"({"title": "a"})", {"Origin: http://evil.example"}, cookie))
            .status,
        403);
    EXPECT_EQ(Http(Post(url("/api/title"), R"({"title": "a"})", {origin}, cookie)).status, 200);

    // The event stream: the status at once, then levels ten times a second; the tone moves them.
    EXPECT_EQ(Http(Post(url("/api/transmit"), R"({"on": true})", {origin}, cookie)).status, 200);
    // Gives the transmit time to start before the stream is read.
    std::this_thread::sleep_for(1s);
    // The stream is read for 2500 ms; at ten level events a second that is about 25, and at least
    // 15 are required.
    const std::string events = Http(Get(url("/api/events"), "", cookie, 2500)).body;
    const size_t statusAt = events.find("event: status\ndata: {");
    EXPECT_NE(statusAt, std::string::npos) << events.substr(0, 300);
    size_t levels = 0;
    for (size_t at = events.find("event: levels"); at != std::string::npos;
         at = events.find("event: levels", at + 1))
        ++levels;
    EXPECT_GE(levels, 15u);
    // The tone must show up as a measured input level in the events.
    EXPECT_NE(events.find("\"InputL\":-6.0"), std::string::npos) << events.substr(0, 600);

    // Logout needs the same origin as other cookie POSTs; afterwards the cookie no longer works.
    r = Http(Post(url("/logout"), "", {origin}, cookie));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Http(Get(url("/api/status"), "", cookie)).status, 401);

    // The password never reached the log.
    EXPECT_EQ(test::ReadFileBytes(tmp / "settings/studio/TavoLog.txt").find("s3cret"),
              std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(tmp / "studio.stderr").find("s3cret"), std::string::npos);
    // The codec must exit within 20 s of SIGTERM.
    codec->Signal(SIGTERM);
    EXPECT_TRUE(codec->WaitExit(20s).has_value());
}

// A self-signed certificate valid for one day; the IP subjectAltName lets the client verify it
// against 127.0.0.1.
TEST_F(WebCodec, TlsOnlyWithASelfSignedCertificate) {
    const std::string cert = tmp / "cert.pem", key = tmp / "key.pem";
    auto [sslCode, sslOut] = test::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        env);
    ASSERT_EQ(sslCode, 0) << sslOut;
    const int port = FreePort();
    auto codec = StartCodec("tls", port, cert, key);
    SetPassword("tls", "pw");
    HttpCall call = Get(Url(port, "/api/status", true), "admin:pw");
    // The client trusts the self-signed certificate by using it as its CA file.
    call.caFile = cert;
    ASSERT_TRUE(WaitFor([&] { return Http(call).status == 200; }));
    HttpCall login = Post(Url(port, "/login", true), R"({"password": "pw"})");
    login.caFile = cert;
    const auto r = Http(login);
    EXPECT_EQ(r.status, 200);
    // Over TLS the session cookie gets the Secure flag.
    EXPECT_TRUE(r.Has("; Secure"));
    // Plain HTTP on that port gets no HTTP answer at all.
    EXPECT_EQ(Http(Get(Url(port, "/api/status"), "admin:pw")).status, 0);
    EXPECT_EQ(Http(Get(Url(port, "/"))).status, 0);
    // The TLS server still answers after the plain attempts.
    EXPECT_EQ(Http(call).status, 200);
}

TEST_F(WebCodec, EachInstanceServesFromItsOwnStudioIniAndAPortInUseIsNamed) {
    const int portA = FreePort();
    auto a = StartCodec("one", portA);
    SetPassword("one", "pw-one");
    ASSERT_TRUE(WaitFor(
        [&] { return Http(Get(Url(portA, "/api/status"), "admin:pw-one")).status == 200; }));
    // The second asks for the first one's port: it says so and runs on without the server.
    auto b = StartCodec("two", portA);
    const std::string address = "127.0.0.1:" + std::to_string(portA);
    EXPECT_TRUE(WaitFor([&] {
        const std::string err = test::ReadFileBytes(tmp / "two.stderr");
        return err.find(address) != std::string::npos && err.find("in use") != std::string::npos;
    }));
    auto [code, out] = Tavoctl({"status", "--config", "two"});
    EXPECT_EQ(code, 0) << out;
    // The port stays with instance one and its password.
    EXPECT_EQ(Http(Get(Url(portA, "/api/status"), "admin:pw-one")).status, 200);
    EXPECT_EQ(Http(Get(Url(portA, "/api/status"), "admin:pw-two")).status, 401);
}

TEST_F(WebCodec, IdleAndDribblingConnectionsLeaveTheCodecAndAClientAnswered) {
    const int port = FreePort();
    auto codec = StartCodec("load", port);
    SetPassword("load", "pw");
    ASSERT_TRUE(
        WaitFor([&] { return Http(Get(Url(port, "/api/status"), "admin:pw")).status == 200; }));
    auto login = Http(Post(Url(port, "/login"), R"({"password": "pw"})"));
    const std::string cookie = test::SessionCookieOf(login);
    ASSERT_FALSE(cookie.empty());
    // Memory use is measured before the load, for the growth check at the end.
    const long rssBefore = RssKiB(codec->pid());

    std::vector<int> idle;
    // Up to 500 idle connections are opened; at least 400 must succeed.
    for (int i = 0; i < 500; ++i) {
        const int fd = Connect(port);
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_GE(idle.size(), 400u);
    std::atomic<bool> stop{false};
    // Sends one byte per second, first a request prefix and then endless 'a's in a header that
    // never ends; the stop flag is checked every 100 ms, so the join below doesn't wait long.
    std::thread dribble([&] {
        const int fd = Connect(port);
        const std::string request = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        size_t i = 0;
        while (!stop && fd >= 0) {
            const char c = i < request.size() ? request[i] : 'a';
            // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE; any failed send ends
            // the thread.
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                break;
            ++i;
            for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
        }
        if (fd >= 0)
            ::close(fd);
    });

    // For fifteen seconds, past the header deadline: the logged-in page and tavoctl answer,
    // and the codec's status line goes on.
    const size_t linesBefore = test::ReadFileBytes(tmp / "load.stderr").size();
    int answered = 0, asked = 0;
    // Each request has a 3000 ms limit, with 400 ms between requests, and every one must succeed.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        ++asked;
        if (Http(Get(Url(port, "/api/status"), "", cookie, 3000)).status == 200)
            ++answered;
        std::this_thread::sleep_for(400ms);
    }
    EXPECT_EQ(answered, asked);
    auto [code, out] = Tavoctl({"status", "--config", "load"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_GT(test::ReadFileBytes(tmp / "load.stderr").size(), linesBefore + 200);
    const long rssAfter = RssKiB(codec->pid());
    // Growth is limited to 64 * 1024 KiB, i.e. 64 MiB.
    EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << rssBefore << " KiB before, " << rssAfter;
    // The dribble thread is stopped and joined before the idle sockets are closed and the codec is
    // told to exit.
    stop = true;
    dribble.join();
    for (int fd : idle) ::close(fd);
    codec->Signal(SIGTERM);
    EXPECT_TRUE(codec->WaitExit(20s).has_value());
}

}  // namespace
}  // namespace tavo
