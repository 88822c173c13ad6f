// Passwords, sessions, the back-off of failed logins and the origin rule.
#include <gtest/gtest.h>

#include "web/auth.h"
#include "web/web_settings.h"

namespace tavo::web {
namespace {

// HashPassword returns a string starting with "$argon2id$" that does not contain the password.
// VerifyPassword accepts only the exact password. It refuses one character less, an empty
// password, an empty hash, and a hash with the right prefix but unreadable contents.
TEST(WebAuth, HashIsArgon2idAndVerifiesOnlyItsPassword) {
    const std::string hash = HashPassword("correct horse");
    ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("correct"), std::string::npos);
    EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
    EXPECT_FALSE(VerifyPassword(hash, "correct hors"));
    EXPECT_FALSE(VerifyPassword(hash, ""));
    EXPECT_FALSE(VerifyPassword("", "correct horse"));
    EXPECT_FALSE(VerifyPassword("$argon2id$garbage", "correct horse"));
    // Two hashes of one password differ (their salts).
    EXPECT_NE(HashPassword("correct horse"), hash);
}

// Create(now) returns a 64-character token. Use(token, now) succeeds while now is less than
// kSessionIdleMs after that token's last use, and moves the last use to now. Example: a is used at
// idle−1, so at 2·idle−2 it is only idle−1 old and lives. b was never used after 0, so at 2·idle−2
// it has expired. A truncated token or an empty one never matches.
TEST(WebAuth, SessionsEndAfterTwelveIdleHoursOrWhenEnded) {
    Sessions s;
    const std::string a = s.Create(0);
    const std::string b = s.Create(0);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(s.Use(a, kSessionIdleMs - 1));  // use restarts the idle time
    EXPECT_TRUE(s.Use(a, 2 * kSessionIdleMs - 2));
    EXPECT_FALSE(s.Use(b, 2 * kSessionIdleMs - 2));  // b idled out
    s.End(a);
    EXPECT_FALSE(s.Use(a, 2 * kSessionIdleMs - 1));
    EXPECT_FALSE(s.Use("", 0));
    EXPECT_FALSE(s.Use(a.substr(0, 63), 0));
    const std::string c = s.Create(0);
    s.EndAll();
    EXPECT_FALSE(s.Use(c, 1));
}

// BackOffMs is 0 for up to two failures and 1000 ms at the third. It doubles with each further
// failure (4→2000, 7→16000) and stays at five minutes for any large count, 100 or 1000.
TEST(WebAuth, FailedLoginsBackOffPerAddress) {
    EXPECT_EQ(LoginThrottle::BackOffMs(0), 0);
    EXPECT_EQ(LoginThrottle::BackOffMs(2), 0);
    EXPECT_EQ(LoginThrottle::BackOffMs(3), 1000);
    EXPECT_EQ(LoginThrottle::BackOffMs(4), 2000);
    EXPECT_EQ(LoginThrottle::BackOffMs(7), 16000);
    EXPECT_EQ(LoginThrottle::BackOffMs(100), 5 * 60 * 1000);
    EXPECT_EQ(LoginThrottle::BackOffMs(1000), 5 * 60 * 1000);

    LoginThrottle t;
    // Three failures at 1000 mean a 1000 ms wait counted from the last failure: 500 ms left at
    // 1500 and none at 2000. A fourth failure at 2000 doubles the wait to 2000 ms. Succeeded
    // clears the address's count.
    for (int i = 0; i < 3; ++i) t.Failed("192.0.2.1", 1000);
    EXPECT_EQ(t.WaitMs("192.0.2.1", 1000), 1000);
    EXPECT_EQ(t.WaitMs("192.0.2.1", 1500), 500);
    EXPECT_EQ(t.WaitMs("192.0.2.1", 2000), 0);
    EXPECT_EQ(t.WaitMs("192.0.2.2", 1000), 0);  // another address is not slowed
    t.Failed("192.0.2.1", 2000);
    EXPECT_EQ(t.WaitMs("192.0.2.1", 2000), 2000);
    t.Succeeded("192.0.2.1");
    EXPECT_EQ(t.WaitMs("192.0.2.1", 2000), 0);
}

// The Origin header must equal the scheme, "://" and the Host exactly, with https required when
// the last argument is true and http otherwise. A suffix after the port, an empty origin, "null"
// and an empty host all fail.
TEST(WebAuth, CookieSessionsMustComeFromThePageTheyWereServed) {
    EXPECT_TRUE(OriginMatches("http://codec.local:8080", "codec.local:8080", false));
    EXPECT_TRUE(OriginMatches("https://[::1]:8443", "[::1]:8443", true));
    EXPECT_FALSE(OriginMatches("http://codec.local:8080", "codec.local:8080", true));
    EXPECT_FALSE(OriginMatches("https://evil.example", "codec.local:8080", true));
    EXPECT_FALSE(OriginMatches("http://codec.local:8080.evil", "codec.local:8080", false));
    EXPECT_FALSE(OriginMatches("", "codec.local:8080", false));
    EXPECT_FALSE(OriginMatches("null", "codec.local:8080", false));
    EXPECT_FALSE(OriginMatches("http://", "", false));
}

// Only a whole cookie name matches among the ;-separated pairs. A longer name that starts or ends
// with the wanted one does not, and no match gives an empty value.
TEST(WebAuth, CookieValues) {
    EXPECT_EQ(CookieValue("tavo_session=abc", kSessionCookie), "abc");
    EXPECT_EQ(CookieValue("a=1; tavo_session=abc; b=2", kSessionCookie), "abc");
    EXPECT_EQ(CookieValue("xtavo_session=abc", kSessionCookie), "");
    EXPECT_EQ(CookieValue("tavo_sessionx=abc", kSessionCookie), "");
    EXPECT_EQ(CookieValue("", kSessionCookie), "");
    EXPECT_EQ(CookieValue(";;;", kSessionCookie), "");
}

struct ListenCase {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool v6;
};

// A port must be 1 to 65535 with nothing after it. IPv6 needs brackets, which are stripped, and
// sets v6. localhost becomes 127.0.0.1. Other host names, a missing host and a missing port are
// refused.
TEST(WebSettings, ListenAddresses) {
    const ListenCase cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
        {"0.0.0.0:80", true, "0.0.0.0", 80, false},
        {"[::]:8443", true, "::", 8443, true},
        {"[::1]:1", true, "::1", 1, true},
        {"localhost:65535", true, "127.0.0.1", 65535, false},
        {"127.0.0.1:0", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"8080", false, "", 0, false},
        {":8080", false, "", 0, false},
        {"codec.example:8080", false, "", 0, false},
        {"[::1]8080", false, "", 0, false},
        {"[::1:8080", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const ListenCase& c : cases) {
        const auto a = ParseListen(c.text);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
        EXPECT_EQ(a->v6, c.v6) << c.text;
    }
}

TEST(WebSettings, DefaultsAndOff) {
    WebSettings s = ReadWebSettings(StudioIni::Parse(""));
    EXPECT_TRUE(s.enabled);
    ASSERT_TRUE(s.listen);
    EXPECT_EQ(s.listen->host, "127.0.0.1");
    EXPECT_EQ(s.listen->port, 8080);
    EXPECT_TRUE(s.passwordHash.empty());

    s = ReadWebSettings(StudioIni::Parse("[Web]\nListen=\nPasswordHash=$argon2id$x\n"));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.passwordHash, "$argon2id$x");

    s = ReadWebSettings(
        StudioIni::Parse("[web]\nlisten = [::]:9000\nCertificate=/c.pem\nKey=/k.pem\n"));
    ASSERT_TRUE(s.listen);
    EXPECT_TRUE(s.listen->v6);
    EXPECT_EQ(s.certificate, "/c.pem");
    EXPECT_EQ(s.key, "/k.pem");
}

}  // namespace
}  // namespace tavo::web
