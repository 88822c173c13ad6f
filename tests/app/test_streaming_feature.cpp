// The streaming source as the application drives it: the connect step of a streaming kind,
// the headless status, and the live event's title from tavoctl.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/codec_control.h"
#include "app/instance.h"
#include "app/network_control.h"
#include "app/streaming_feature.h"
#include "app/streaming_requests.h"
#include "app/window_proc.h"
#include "core/log.h"
#include "core/notice.h"
#include "streaming/fake_server.h"
#include "support/captured_log.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// One table row: the raw text from the dialog and the event name expected from it.
struct NameCase {
    const char* name;
    std::string in;
    std::string out;
};

// gtest prints a parameter through this on failure; only the case name is printed, so
// 300-character inputs are not dumped.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogNames : public ::testing::TestWithParam<NameCase> {};

// The table shows the cut: up to 254 characters are kept whole, and 255 or more are cut to 253.
// Characters are counted rather than bytes, and a NUL ends the name.
TEST_P(DialogNames, FollowTheDialogsCut) {
    EXPECT_EQ(EventNameFromDialog(GetParam().in), GetParam().out);
}

// Repeating this 254 times gives 508 bytes but only 254 characters, so it is kept whole; 300
// repeats are cut to 253.
const std::string kE = "\xC3\xA9";  // one character, two bytes
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The last argument turns each case name into the test name, so names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogNames,
    ::testing::Values(NameCase{"Short", "Evening news", "Evening news"},
                      NameCase{"Exactly254Kept", std::string(254, 'a'), std::string(254, 'a')},
                      NameCase{"Over254KeepsFirst253", std::string(255, 'a'),
                               std::string(253, 'a')},
                      NameCase{"CountsCharactersNotBytes", Repeat(kE, 254), Repeat(kE, 254)},
                      NameCase{"MultibyteCut", Repeat(kE, 300), Repeat(kE, 253)},
                      NameCase{"EndsAtNul", std::string("ab\0cd", 5), "ab"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

class RecordingStreaming : public Streaming {
  public:
    bool IsActive() const override { return false; }
    void Stop() override {}
    void StationChanged() override {}
    void TitleChanged() override { ++titles; }
    int titles = 0;
};

TEST(EventTitleMessage, ComesThroughTheControlSocketAndReachesTheStream) {
    auto ctx = std::make_unique<AppContext>();
    ctx->features = test::StandInFeatures();
    auto streaming = std::make_unique<RecordingStreaming>();
    RecordingStreaming* seen = streaming.get();
    ctx->features.streaming = std::move(streaming);
    // Posted messages go through WindowProc, so DispatchPending below runs the title change that
    // HandleControlMessage queued.
    ctx->loop.SetHandler([&](const platform::Message& m) { WindowProc(*ctx, m); });
    platform::ControlMessage m;
    m.msg = kMsgEventTitle;
    m.data = "Evening news";
    // Acceptance is an echo of the message with wParam 1; the event name and the title count only
    // change after dispatch.
    const platform::ControlMessage reply = HandleControlMessage(*ctx, m);
    EXPECT_EQ(reply.msg, kMsgEventTitle);
    EXPECT_EQ(reply.wParam, 1);
    ctx->loop.DispatchPending();
    EXPECT_EQ(ctx->active.eventName, "Evening news");
    EXPECT_EQ(seen->titles, 1);
    // A NUL byte could not come from the dialog: refused, nothing posted.
    m.data = std::string("a\0b", 3);
    // wParam 0 marks the refusal, and DispatchPending returning 0 shows nothing was queued.
    EXPECT_EQ(HandleControlMessage(*ctx, m).wParam, 0);
    EXPECT_EQ(ctx->loop.DispatchPending(), 0u);
}

// Protocol 0 with mount "live" and a password. ComputeBitrate runs after the encoder and bitrate
// index are set. NetworkControl is built on first use, after each test's own settings changes.
class StreamingConnect : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        test::CapturedLogTest::SetUp();
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        codecs = std::make_unique<CodecsControl>(ctx->settings, ctx->active);
        Settings& s = ctx->settings;
        s.Protocol = 0;
        s.iEncoder = 0;
        s.BitrateIndex = 9;
        s.Password = "app-secret";
        s.Mount = "live";
        ctx->active.eventName = "Name this live event.";
        codecs->ComputeBitrate();
    }
    void TearDown() override {
        // Torn down in reverse: the network holds the context and codecs, and the codecs hold the
        // context's settings.
        network.reset();
        codecs.reset();
        ctx.reset();
        test::CapturedLogTest::TearDown();
    }
    NetworkControl& Network() {
        if (!network)
            network = std::make_unique<NetworkControl>(*ctx, *codecs);
        return *network;
    }

    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<CodecsControl> codecs;
    std::unique_ptr<NetworkControl> network;
};

TEST_F(StreamingConnect, GoesLiveAndShowsTheStreamInTheStatus) {
    // Answers each connection with a bare 200 response, then reads until stopped; requests() keeps
    // what it received.
    test::FakeServer server([](int fd, const std::string&, const std::atomic<bool>& running) {
        test::FakeServer::SendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
        test::FakeServer::Drain(fd, running);
    });
    ctx->settings.Server = "127.0.0.1:" + std::to_string(server.port());
    // 0 means connected; on failure the captured log is printed to show why.
    EXPECT_EQ(Network().Connect(false), 0) << LogContents();
    EXPECT_TRUE(Network().LinkUp());
    EXPECT_NE(Network().StatusText().find("stream live sent 0 bytes"), std::string::npos)
        << Network().StatusText();
    Network().Disconnect();
    EXPECT_FALSE(Network().LinkUp());
    EXPECT_NE(LogContents().find("Shout stopped"), std::string::npos);
    // The password text must never reach the log.
    EXPECT_EQ(LogContents().find("app-secret"), std::string::npos);
    ASSERT_FALSE(server.requests().empty());
    // rfind from position 0 tests a prefix: the first request must start with a PUT to the mount.
    EXPECT_EQ(server.requests()[0].rfind("PUT /live HTTP/1.1\r\n", 0), 0u);
}

TEST_F(StreamingConnect, EmptyServerAndUnstreamableCodecFail) {
    // With no server set, Connect returns 1 and shows exactly one box.
    EXPECT_EQ(Network().Connect(false), 1);
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text, "Please setup\nserver first.");
    ctx->settings.Server = "127.0.0.1:9";
    ctx->settings.iEncoder = 20;  // Opus
    // This encoder fails before "format ok" is logged, and the failure is not reported as an
    // unknown kind.
    EXPECT_EQ(Network().Connect(false), 1);
    EXPECT_EQ(LogContents().find("format ok"), std::string::npos);
    EXPECT_EQ(LogContents().find("is not a known station kind"), std::string::npos);
}

// A kind number no row names (a settings file from elsewhere) connects nothing and says so.
TEST_F(StreamingConnect, AnUnknownKindConnectsNothingAndSaysWhy) {
    ctx->settings.Protocol = 0x60;
    ctx->settings.Server = "127.0.0.1:9";
    // The kind 0x60 appears in decimal, 96, in the logged reason.
    EXPECT_EQ(Network().Connect(false), 1);
    EXPECT_FALSE(Network().LinkUp());
    EXPECT_NE(LogContents().find("connect: 96 is not a known station kind"), std::string::npos)
        << LogContents();
}

}  // namespace
}  // namespace tavo
