// The bytes a source puts on the wire: logins of both protocols in both formats, title
// updates, and the text rules behind them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/text.h"
#include "streaming/source_request.h"

namespace tavo::streaming {
namespace {

// Builds the User-Agent line, without its line end, from the build's version macros, so the
// expected bytes follow the version without being edited.
std::string Agent() {
    return Format("User-Agent: TavoStudio/%d.%d.%d", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR,
                  TAVO_VERSION_PATCH);
}

// The connection every byte test starts from; each test then changes only the field it is about,
// such as user, name, mount, host or password.
SourceParams Params(int protocol, int format) {
    SourceParams p;
    p.protocol = protocol;
    p.host = "radio.example";
    p.port = 8010;
    p.password = "pw";
    p.mount = "live";
    p.url = "https://u";
    p.genre = "Live Radio";
    p.format = format;
    p.bitrateKbps = 128;
    return p;
}

// One login row: protocol picks IcySourceLogin or HttpSourceRequest, legacy asks the HTTP one for
// the older SOURCE form, and expected is the whole request, byte for byte.
struct LoginCase {
    const char* name;
    int protocol;
    int format;
    const char* user;
    const char* streamName;
    const char* mount;
    bool legacy;
    std::string expected;  // "@AGENT@" stands for the User-Agent line
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces the first marker only; 7 is the marker's length. ICY rows carry no marker and come back
// unchanged, since their login has no User-Agent line.
std::string WithAgent(std::string text) {
    const size_t at = text.find("@AGENT@");
    if (at != std::string::npos)
        text.replace(at, 7, Agent());
    return text;
}

class LoginBytes : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginBytes, AreExact) {
    const LoginCase& c = GetParam();
    SourceParams p = Params(c.protocol, c.format);
    // User, stream name and mount come from the row, so the table can show empty and odd values;
    // everything else stays as Params set it.
    p.user = c.user;
    p.name = c.streamName;
    p.mount = c.mount;
    const std::string got =
        c.protocol == kProtocolIcy ? IcySourceLogin(p) : HttpSourceRequest(p, c.legacy);
    EXPECT_EQ(got, WithAgent(c.expected));
}

// "source:pw" and "dj:pw" in Base64.
const char* kSourceAuth = "Authorization: Basic c291cmNlOnB3\r\n";
// The row with user "dj" gets this line; rows with an empty user get kSourceAuth, so "source" is
// the name sent when none is set.
const char* kDjAuth = "Authorization: Basic ZGo6cHc=\r\n";

// The rows show the rules: a mount gains a leading slash and an empty one becomes "/", ice-name
// appears only when a name is set, the legacy form uses HTTP/1.0 and leaves out Expect, and ICY
// sends the password first, then icy- lines ended by bare line feeds, ignoring the user.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginBytes,
    ::testing::Values(
        LoginCase{"HttpMp2Plain", kProtocolHttp, kFormatMpeg, "", "", "live", false,
                  std::string("PUT /live HTTP/1.1\r\nHost: radio.example:8010\r\n") + kSourceAuth +
                      "@AGENT@\r\nContent-Type: audio/mpeg\r\nice-public: 0\r\n"
                      "ice-url: https://u\r\nice-genre: Live Radio\r\n"
                      "Expect: 100-continue\r\n\r\n"},
        LoginCase{"HttpAacUserNameEmptyMount", kProtocolHttp, kFormatAac, "dj", "Morning", "",
                  false,
                  std::string("PUT / HTTP/1.1\r\nHost: radio.example:8010\r\n") + kDjAuth +
                      "@AGENT@\r\nContent-Type: audio/aacp\r\nice-public: 0\r\n"
                      "ice-name: Morning\r\nice-url: https://u\r\nice-genre: Live Radio\r\n"
                      "Expect: 100-continue\r\n\r\n"},
        LoginCase{"HttpLegacySource", kProtocolHttp, kFormatMpeg, "", "", "/live", true,
                  std::string("SOURCE /live HTTP/1.0\r\nHost: radio.example:8010\r\n") +
                      kSourceAuth +
                      "@AGENT@\r\nContent-Type: audio/mpeg\r\nice-public: 0\r\n"
                      "ice-url: https://u\r\nice-genre: Live Radio\r\n\r\n"},
        LoginCase{"IcyMp2", kProtocolIcy, kFormatMpeg, "", "", "live", false,
                  "pw\nicy-name:\nicy-url:https://u\nicy-pub:0\nicy-genre:Live Radio\n"
                  "icy-br:128\ncontent-type:audio/mpeg\n\n"},
        LoginCase{"IcyAacNamed", kProtocolIcy, kFormatAac, "ignored", "Morning", "live", false,
                  "pw\nicy-name:Morning\nicy-url:https://u\nicy-pub:0\nicy-genre:Live Radio\n"
                  "icy-br:128\ncontent-type:audio/aacp\n\n"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// The mount gains its slash and "my live" becomes /my%20live, while &, / and % in the song are
// escaped so they cannot end or split the query; credentials go in the Authorization header as for
// the login.
TEST(TitleBytes, HttpUsesTheSourceCredentialsAndEncodesValues) {
    SourceParams p = Params(kProtocolHttp, kFormatMpeg);
    p.mount = "my live";
    EXPECT_EQ(TitleRequest(p, "Rock & Roll/100%"),
              std::string("GET /admin/metadata?mode=updinfo&mount=/my%20live"
                          "&song=Rock%20%26%20Roll%2F100%25 HTTP/1.0\r\n") +
                  kSourceAuth + "Host: radio.example:8010\r\n" + Agent() + "\r\n\r\n");
}

// ICY puts the password in the query, so its & and = must be escaped or they would start new
// parameters; the two-byte UTF-8 sequence goes out as two %XX bytes, and no Authorization line is
// sent.
TEST(TitleBytes, IcyGoesWithThePasswordInTheQuery) {
    SourceParams p = Params(kProtocolIcy, kFormatAac);
    p.password = "p&w=1";
    EXPECT_EQ(TitleRequest(p, "Caf\xC3\xA9"),
              "GET /admin.cgi?mode=updinfo&pass=p%26w%3D1&song=Caf%C3%A9 HTTP/1.0\r\n"
              "Host: radio.example:8010\r\n" +
                  Agent() + "\r\n\r\n");
}

// Without brackets the colons of an IPv6 literal could not be told from the one before the port.
TEST(TitleBytes, Ipv6HostIsBracketed) {
    SourceParams p = Params(kProtocolHttp, kFormatMpeg);
    p.host = "::1";
    EXPECT_NE(TitleRequest(p, "t").find("Host: [::1]:8010\r\n"), std::string::npos);
}

// keep lists characters left as they are on top of the unreserved ones, as the title path keeps
// "/" in the mount.
struct EncodeCase {
    const char* name;
    std::string in;
    const char* keep;
    const char* out;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class PercentEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncoding, Table) {
    EXPECT_EQ(PercentEncode(GetParam().in, GetParam().keep), GetParam().out);
}

// Letters, digits and -._~ pass through, reserved and control bytes including NUL become uppercase
// %XX, "/" is kept only when asked for, and the empty input gives an empty output.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentEncoding,
    ::testing::Values(EncodeCase{"Unreserved", "AZaz09-._~", "", "AZaz09-._~"},
                      EncodeCase{"Reserved", " &=?/#+%", "", "%20%26%3D%3F%2F%23%2B%25"},
                      EncodeCase{"KeepSlash", "/a b/", "/", "/a%20b/"},
                      EncodeCase{"Utf8", "\xE2\x82\xAC", "", "%E2%82%AC"},
                      EncodeCase{"ControlAndNul", std::string("a\r\n\0b", 5), "", "a%0D%0A%00b"},
                      EncodeCase{"Empty", "", "", ""}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// Covers inputs of 3k, 3k+1 and 3k+2 bytes, which get no padding, two '=' and one '=', and bytes
// above 0x7F, which must be encoded as unsigned values.
TEST(Base64, PadsLikeTheStandard) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("source:hackme"), "c291cmNlOmhhY2ttZQ==");
    EXPECT_EQ(Base64("\xFF\xFE"), "//4=");
}

// The limit is 256 bytes: a shorter title is unchanged, a longer one is cut to 256 bytes, and a
// character that would straddle the cut is dropped whole rather than split.
TEST(CutTitle, KeepsWholeUtf8Characters) {
    EXPECT_EQ(CutTitle(std::string(256, 'a')).size(), 256u);
    EXPECT_EQ(CutTitle(std::string(300, 'a')).size(), 256u);
    // 255 ASCII bytes and a two-byte character: the character would be cut, so it goes.
    EXPECT_EQ(CutTitle(std::string(255, 'a') + "\xC3\xA9" + "b"), std::string(255, 'a'));
    // A four-byte character at 253..256 goes whole.
    EXPECT_EQ(CutTitle(std::string(253, 'a') + "\xF0\x9F\x8E\xB5" + "b"), std::string(253, 'a'));
    // One that ends exactly at 256 stays.
    EXPECT_EQ(CutTitle(std::string(252, 'a') + "\xF0\x9F\x8E\xB5" + "b"),
              std::string(252, 'a') + "\xF0\x9F\x8E\xB5");
}

// Values go into header lines, where a CR or LF would end the line and start a header of the
// caller's making; spaces and colons are allowed.
TEST(HeaderSafe, RefusesLineEndsAndNul) {
    EXPECT_TRUE(HeaderSafe("a b:c"));
    EXPECT_FALSE(HeaderSafe("a\rb"));
    EXPECT_FALSE(HeaderSafe("a\nb"));
    EXPECT_FALSE(HeaderSafe(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tavo::streaming
