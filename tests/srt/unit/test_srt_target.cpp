// The SRT station's texts: the server text's three forms, the passphrase rule, the latency.
#include <gtest/gtest.h>

#include "srt/srt_target.h"

namespace tavo::srt {
namespace {

// One server text, whether it must parse, and, when it does, the mode, host and port expected.
struct ServerCase {
    const char* text;
    bool ok;
    SrtMode mode;
    const char* host;
    int port;
};

// Accepts host[:port] as caller, ":port" as listener, and a "rendezvous:" prefix in any letter
// case. IPv6 hosts need brackets and a missing port becomes kSrtDefaultPort. Ports must lie in 1
// to 65535, so ":0" and ":65536" fail, as does "::1:9000" without brackets.
TEST(SrtServerText, FormsAndRefusals) {
    const ServerCase cases[] = {
        {"studio.example:9001", true, SrtMode::Caller, "studio.example", 9001},
        {"  10.0.0.2:5000 ", true, SrtMode::Caller, "10.0.0.2", 5000},
        {"studio", true, SrtMode::Caller, "studio", kSrtDefaultPort},
        {"[::1]:7000", true, SrtMode::Caller, "::1", 7000},
        {"[fe80::1]", true, SrtMode::Caller, "fe80::1", kSrtDefaultPort},
        {":9000", true, SrtMode::Listener, "", 9000},
        {"rendezvous:10.1.1.1:6000", true, SrtMode::Rendezvous, "10.1.1.1", 6000},
        {"RENDEZVOUS:peer", true, SrtMode::Rendezvous, "peer", kSrtDefaultPort},
        {"", false, SrtMode::Caller, "", 0},
        {":", false, SrtMode::Listener, "", 0},
        {":0", false, SrtMode::Listener, "", 0},
        {":65536", false, SrtMode::Listener, "", 0},
        {"host:port", false, SrtMode::Caller, "", 0},
        {"host:-1", false, SrtMode::Caller, "", 0},
        {"::1:9000", false, SrtMode::Caller, "", 0},
        {"[::1", false, SrtMode::Caller, "", 0},
        {"[::1]x", false, SrtMode::Caller, "", 0},
        {"rendezvous::9000", false, SrtMode::Rendezvous, "", 0},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.text);
        SrtTarget t;
        std::string why;
        ASSERT_EQ(ParseSrtServer(c.text, t, why), c.ok) << why;
        if (!c.ok) {
            // A refusal must always come with a reason in `why`.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
    }
}

TEST(SrtPassphrase, EmptyOrTenToSeventyNine) {
    EXPECT_EQ(PassphraseProblem(""), "");
    EXPECT_EQ(PassphraseProblem(std::string(10, 'p')), "");
    EXPECT_EQ(PassphraseProblem(std::string(79, 'p')), "");
    // 9 and 80 lie just outside the allowed 10 to 79 characters, while 1 and 200 lie well outside.
    for (size_t n : {1u, 9u, 80u, 200u}) {
        const std::string problem = PassphraseProblem(std::string(n, 'z'));
        EXPECT_NE(problem.find("10 to 79"), std::string::npos) << n;
        // The message never repeats the passphrase itself.
        EXPECT_EQ(problem.find(std::string(n, 'z')), std::string::npos) << n;
    }
}

// The setting is multiplied by ten and raised to at least 20 ms: 3 gives 30 and 20 gives 200,
// while 2, 0 and -5 all give the 20 ms floor.
TEST(SrtLatency, JitterSettingInTensOfMillisecondsAtLeastTwenty) {
    EXPECT_EQ(SrtLatencyMs(0), 20);
    EXPECT_EQ(SrtLatencyMs(1), 20);
    EXPECT_EQ(SrtLatencyMs(2), 20);
    EXPECT_EQ(SrtLatencyMs(3), 30);
    EXPECT_EQ(SrtLatencyMs(20), 200);
    EXPECT_EQ(SrtLatencyMs(-5), 20);
}

}  // namespace
}  // namespace tavo::srt
