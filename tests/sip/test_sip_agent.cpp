// The SIP agent and its controller over real sockets on loopback: two or three controllers in
// one process call each other directly (no registrar). Each side's waiting loops "dispatch
// messages" by polling the other sides, so a whole call runs on this thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/adapter.h"
#include "monitor/status_record.h"
#include "sip/nacip_agent.h"
#include "sip/sip_controller.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::sip {
namespace {

using codecs::kFlac;
using codecs::kG722;
using codecs::kL16;

// One row of the parse table: the server text and default server given to ParseSipServerText, and
// the To URI, registrar URI and port expected of the result.
struct ServerTextCase {
    const char* text;
    const char* defaultServer;
    const char* toUri;
    const char* registrarUri;
    int port;
};

// A text without a user gets "anonymous", and one without a port gets 5060. For example "studio2"
// with the default "reg.example:5080" becomes user studio2 at the default server, so both URIs
// carry reg.example:5080 and the port is 5080. A port beyond 65535, such as 70000, is dropped like
// a non-number.
TEST(SipServerTextTest, ToAndRegistrarUris) {
    const ServerTextCase cases[] = {
        {"alice@sip.example:5070", "", "sip:alice@sip.example:5070", "sip:sip.example:5070", 5070},
        {"alice@sip.example", "", "sip:alice@sip.example", "sip:sip.example", 5060},
        {"192.0.2.7", "", "sip:anonymous@192.0.2.7", "sip:192.0.2.7", 5060},
        {"192.0.2.7:5999", "", "sip:anonymous@192.0.2.7:5999", "sip:192.0.2.7:5999", 5999},
        {"studio2", "reg.example:5080", "sip:studio2@reg.example:5080", "sip:reg.example:5080",
         5080},
        // An IPv6 host keeps its brackets in the URIs.
        {"bob@[2001:db8::1]:5062", "", "sip:bob@[2001:db8::1]:5062", "sip:[2001:db8::1]:5062",
         5062},
        {"[2001:db8::1]", "", "sip:anonymous@[2001:db8::1]", "sip:[2001:db8::1]", 5060},
        // A port that is no number is no port.
        {"bob@host:50x", "", "sip:bob@host", "sip:host", 5060},
        {"bob@host:70000", "", "sip:bob@host", "sip:host", 5060},
    };
    for (const ServerTextCase& c : cases) {
        // Labels any failure with the row's text, so a failing row among many can be told apart.
        SCOPED_TRACE(c.text);
        const SipTarget t = ParseSipServerText(c.text, c.defaultServer);
        EXPECT_EQ(ToUriFor(t), c.toUri);
        EXPECT_EQ(RegistrarUriFor(t), c.registrarUri);
        EXPECT_EQ(t.port, c.port);
    }
}

TEST(SipServerTextTest, UserAgentAndFailureTexts) {
    // The product name is followed by the three version numbers joined with dots. CallFailureText
    // has a text for some codes, such as 486 and 606, and gives an empty one for others, such as
    // 500.
    EXPECT_EQ(UserAgentText(4, 6, 22), "TAVO_Studio_4.6.22");
    EXPECT_STREQ(CallFailureText(486), "User busy");
    EXPECT_STREQ(CallFailureText(606), "User refused the requested format");
    EXPECT_STREQ(CallFailureText(500), "");
}

// A refusal without a text of its own names its code and the far end's reason, as one line of
// plain text.
TEST(SipServerTextTest, RefusalsWithoutATextNameCodeAndReason) {
    // Each row holds the status and reason the far end sent and the single line expected. In the
    // 600 row the CR, LF, ESC and DEL bytes and the trailing space are gone while "[2J" stays. The
    // 415 row cuts a 300-byte reason to 100 bytes. The 580 rows cut before the two-byte é when
    // only one of its bytes would fit within 100 (99 + 2), and keep it when both fit (98 + 2 =
    // 100).
    struct Case {
        int status;
        std::string reason;
        std::string shown;
    } cases[] = {
        {486, "Busy Here", "User busy"},
        {606, "Whatever", "User refused the requested format"},
        {500, "Server Internal Error", "Call failed: 500 Server Internal Error"},
        {503, "", "Call failed: 503"},
        {600, "Busy\r\nEverywhere\x1b[2J\x7f ", "Call failed: 600 BusyEverywhere[2J"},
        {415, std::string(300, 'x'), "Call failed: 415 " + std::string(100, 'x')},
        // Cut before a character that would not fit whole.
        {580, std::string(99, 'a') + "\xc3\xa9", "Call failed: 580 " + std::string(99, 'a')},
        {580, std::string(98, 'a') + "\xc3\xa9!",
         "Call failed: 580 " + std::string(98, 'a') + "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // Traces each row by its status, since the reasons can be long or hold control bytes.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(CallFailedText(c.status, c.reason), c.shown);
    }
}

// One codec's SIP side: the configuration, the controller and what it asked of the codec.
struct Side : SipControllerHooks {
    // The controller is built from config and from this object as its hooks. config is declared
    // before controller, so it is already constructed when this initializer hands it over;
    // swapping the two fields would pass an unconstructed config.
    explicit Side(ReRuntime& runtime) : controller(config, *this, runtime) {}

    // The poll timer is never used: the tests drive Poll themselves through Wait,
    // DispatchOneMessage and PollUntil.
    void StartPollTimer(std::function<void()>) override {}
    void StopPollTimer() override {}
    // Instead of handling a message of its own, a side polls every side in others. This way, while
    // one controller waits on this thread, the far ends still read and answer its requests. With
    // others empty, nothing answers during the wait.
    void DispatchOneMessage() override {
        for (Side* s : others) s->controller.Poll();
    }
    // Polls its own controller and the others about every 10 ms until ms has passed, so Wait(100)
    // runs roughly ten rounds. It never returns early.
    void Wait(int ms) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            controller.Poll();
            DispatchOneMessage();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The display hooks do nothing; only the hooks below leave a trace.
    void RefreshDisplay() override {}
    void StepConnecting() override {}
    void BlinkConnection() override {}
    // Each codec-facing hook adds one line to calls with a fixed prefix ("notice ", "box ",
    // "stream address:port", "stop", and so on). The tests then match these lines whole with
    // Called.
    void ShowTextNotice(const std::string& text) override { calls.push_back("notice " + text); }
    void ShowMessageBox(const std::string&, const std::string& text) override {
        calls.push_back("box " + text);
    }
    // The stream always counts as started, so a call never fails on the codec side.
    bool StartStream(const std::string& address, int port) override {
        calls.push_back("stream " + address + ":" + std::to_string(port));
        return true;
    }
    void StopStream() override { calls.push_back("stop"); }
    void UnlightTransmit() override { calls.push_back("unlit"); }
    // Never on air, so no call is held back by a running transmission.
    bool OnAir() const override { return false; }
    void GoOffAir() override { calls.push_back("off air"); }
    void TakeOverCallFormat() override { calls.push_back("format"); }
    void SipDisplayChanged() override {}
    // True once closing is set, or once closeAt has been set away from its default and reached. A
    // default closeAt means no timed close.
    bool CloseRequested() const override {
        return closing || (closeAt != std::chrono::steady_clock::time_point{} &&
                           std::chrono::steady_clock::now() >= closeAt);
    }

    // Matches whole lines only, so "notice User busy" does not match a longer notice.
    bool Called(const std::string& what) const {
        for (const std::string& c : calls)
            if (c == what)
                return true;
        return false;
    }

    NacipConfig config;
    SipController controller;
    // Not owned: these point at sides the test holds in unique_ptrs, which must outlive any wait
    // that polls them.
    std::vector<Side*> others;
    // Kept in the order the hooks were called; lines are never removed.
    std::vector<std::string> calls;
    bool closing = false;
    std::chrono::steady_clock::time_point closeAt{};  // closing from then on, when set
};

// All sides of a test share runtime_. LogContents from the base class lets the tests look for
// lines the agent logged.
class SipAgentTest : public test::CapturedLogTest {
  protected:
    std::unique_ptr<Side> MakeSide(const std::string& server, int codec, int channels,
                                   int rtpPort) {
        auto side = std::make_unique<Side>(runtime_);
        NacipConfig& c = side->config;
        c.serverText = server;
        c.localIp = "127.0.0.1";
        c.userAgent = "TAVO_Studio_1.2.3";
        c.localRtpPort = rtpPort;
        c.formats.sendCodec = codec;
        c.formats.sendSampleRate = codec == kG722 ? 16000 : 48000;
        c.formats.sendChannels = channels;
        side->controller.ReadServerKeywords(server);
        return side;
    }

    // Polls every side until the condition holds (bounded).
    static bool PollUntil(const std::vector<Side*>& sides, const std::function<bool()>& done) {
        // Polls every given side, then checks, in 10 ms steps for up to 5 s. After the deadline
        // done() is asked once more, so a condition reached in the last round still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            for (Side* s : sides) s->controller.Poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    static std::string AddressOf(Side& side) {
        return "studio@127.0.0.1:" + std::to_string(side.controller.agent()->listenPort());
    }

    ReRuntime runtime_;
};

TEST_F(SipAgentTest, DirectCallIsAnsweredTakesTheCallersFormatAndEndsWithBye) {
    // The answering side sends G.722 mono with RTP on 31900; the caller below sends L16 stereo
    // with RTP on 31910.
    auto answering = MakeSide("autoanswer", kG722, 1, 31900);
    // Returns 0 on success; a side without an account is ready at once.
    ASSERT_EQ(answering->controller.ConnectStation(), 0);
    // No account: nothing to register, ready at once.
    EXPECT_EQ(answering->controller.state(), kSipRegistered);
    EXPECT_EQ(answering->controller.StatusText(), "SIP: registered Ok\nAuto answer any call");

    auto calling = MakeSide(AddressOf(*answering), kL16, 2, 31910);
    ASSERT_EQ(calling->controller.ConnectStation(), 0);
    // Linking the sides lets each one's waits poll the other; without these links TransmitOn would
    // wait for an answer nobody reads.
    calling->others = {answering.get()};
    answering->others = {calling.get()};

    // TransmitOn runs the whole call setup on this thread, with the far end served through the
    // caller's waits. The answering controller reaches streaming only after further polls, hence
    // the PollUntil below.
    ASSERT_TRUE(calling->controller.TransmitOn());
    EXPECT_EQ(calling->controller.state(), kSipStreaming);
    // The caller streams to the RTP port the answering side named, 31900.
    EXPECT_TRUE(calling->Called("stream 127.0.0.1:31900"));
    ASSERT_TRUE(PollUntil({answering.get(), calling.get()},
                          [&] { return answering->controller.state() == kSipStreaming; }));
    EXPECT_TRUE(answering->Called("stream 127.0.0.1:31910"));
    EXPECT_TRUE(answering->Called("format"));
    // The answering side sends what the caller offered; both agreed on the payload type.
    EXPECT_EQ(answering->config.formats.sendCodec, kL16);
    EXPECT_EQ(answering->config.formats.sendChannels, 2);
    EXPECT_EQ(calling->config.formats.receiveCodec, kL16);
    EXPECT_EQ(answering->controller.agent()->sdp().sendPayloadType, 97);
    EXPECT_EQ(calling->controller.agent()->sdp().receiveSelection().payloadType, 97);
    EXPECT_EQ(answering->controller.peerName(), "Unknown");
    EXPECT_EQ(calling->controller.StatusText(), "SIP streaming to:\n" + calling->config.serverText);

    // Each side holds the handler tag of the running call, and nothing once it has ended.
    EXPECT_EQ(calling->controller.agent()->callTagsHeld(), 1u);
    EXPECT_EQ(answering->controller.agent()->callTagsHeld(), 1u);
    // HangUp sends the BYE and waits for its answer on this thread. So the caller is back to
    // registered when it returns, and the log already holds the answered-BYE event.
    calling->controller.HangUp();
    EXPECT_EQ(calling->controller.state(), kSipRegistered);
    EXPECT_NE(LogContents().find("EXOSIP_BYE_ANSWERED"), std::string::npos);
    // The answering side learns of the BYE only when it is polled.
    ASSERT_TRUE(PollUntil({answering.get()},
                          [&] { return answering->controller.state() == kSipRegistered; }));
    EXPECT_TRUE(answering->Called("stop"));
    EXPECT_TRUE(answering->Called("unlit"));
    EXPECT_EQ(calling->controller.agent()->callTagsHeld(), 0u);
    EXPECT_EQ(answering->controller.agent()->callTagsHeld(), 0u);
}

TEST_F(SipAgentTest, SecondCallerIsBusyAndAnOfferWithoutAudioIsMalformed) {
    // All three stations send G.722 mono, each with its own RTP port.
    auto answering = MakeSide("autoanswer", kG722, 1, 31920);
    ASSERT_EQ(answering->controller.ConnectStation(), 0);
    auto first = MakeSide(AddressOf(*answering), kG722, 1, 31930);
    auto second = MakeSide(AddressOf(*answering), kG722, 1, 31940);
    ASSERT_EQ(first->controller.ConnectStation(), 0);
    ASSERT_EQ(second->controller.ConnectStation(), 0);
    first->others = {answering.get()};
    // second's waits poll first as well, so the running call's caller keeps being served while
    // second is refused.
    second->others = {answering.get(), first.get()};
    answering->others = {first.get(), second.get()};

    ASSERT_TRUE(first->controller.TransmitOn());
    ASSERT_TRUE(PollUntil({answering.get()},
                          [&] { return answering->controller.state() == kSipStreaming; }));
    // One call at a time: the second caller hears busy and is idle again.
    EXPECT_FALSE(second->controller.TransmitOn());
    EXPECT_TRUE(second->Called("notice User busy"));
    EXPECT_EQ(second->controller.state(), kSipRegistered);
    EXPECT_EQ(answering->controller.state(), kSipStreaming);

    // The first call must end before second tries again, or it would hear busy again.
    first->controller.HangUp();
    ASSERT_TRUE(PollUntil({answering.get()},
                          [&] { return answering->controller.state() == kSipRegistered; }));

    // A codec without a description offers no audio: the far end refuses it with 400.
    second->config.formats.sendCodec = kFlac;
    EXPECT_FALSE(second->controller.TransmitOn());
    EXPECT_TRUE(second->Called("notice Malformed response received"));
    EXPECT_TRUE(answering->Called("notice Malformed response received"));
    EXPECT_EQ(second->controller.state(), kSipRegistered);
    EXPECT_EQ(answering->controller.state(), kSipRegistered);
}

// A caller's local address, as its server text and SDP write it.
struct AddressCase {
    // The test name suffix, the address to call, and the SDP connection line both bodies must
    // contain.
    const char* name;
    const char* address;
    const char* sdpConnection;
};

// GoogleTest prints a parameter through this overload, which shows only its name.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

std::string UriHostText(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

class SipAgentAddressTest : public SipAgentTest,
                            public ::testing::WithParamInterface<AddressCase> {};

// Stations without a local address listen on every address of the machine. A call to any of
// them leaves from, and is answered on, the address the caller used: each side's SDP names it.
TEST_P(SipAgentAddressTest, StationsWithoutLocalAddressUseTheCalledAddress) {
    const AddressCase& c = GetParam();
    auto answering = MakeSide("autoanswer", kG722, 1, 31980);
    // Without a local address the station listens on every address of the machine.
    answering->config.localIp.clear();
    ASSERT_EQ(answering->controller.ConnectStation(), 0);
    // ListenPortOn gives 0 when no socket listens on that address. The test is then skipped, for
    // example on a machine without IPv6 loopback.
    const int port = answering->controller.agent()->ListenPortOn(c.address);
    if (port == 0)
        TAVO_SKIP_BECAUSE("this machine has no address " << c.address);

    auto calling =
        MakeSide("studio@" + UriHostText(c.address) + ":" + std::to_string(port), kG722, 1, 31990);
    // The caller too has no local address, so it must take its own from the address it calls.
    calling->config.localIp.clear();
    ASSERT_EQ(calling->controller.ConnectStation(), 0);
    calling->others = {answering.get()};
    answering->others = {calling.get()};

    ASSERT_TRUE(calling->controller.TransmitOn());
    // The caller streams to the answering side's RTP port 31980 on the very address it called.
    EXPECT_TRUE(calling->Called(std::string("stream ") + c.address + ":31980"));
    ASSERT_TRUE(PollUntil({answering.get(), calling.get()},
                          [&] { return answering->controller.state() == kSipStreaming; }));
    EXPECT_TRUE(answering->Called(std::string("stream ") + c.address + ":31990"));
    // Both the answer and the offer must name the called address in their connection line; the
    // text is printed on failure.
    const std::string& answer = answering->controller.agent()->sdp().body();
    EXPECT_NE(answer.find(c.sdpConnection), std::string::npos) << answer;
    const std::string& offer = calling->controller.agent()->sdp().body();
    EXPECT_NE(offer.find(c.sdpConnection), std::string::npos) << offer;
    calling->controller.HangUp();
    ASSERT_TRUE(PollUntil({answering.get()},
                          [&] { return answering->controller.state() == kSipRegistered; }));
}

// Each name also becomes the instance's test name through the lambda below.
const AddressCase kAddressCases[] = {
    {"Ipv4Loopback", "127.0.0.1", "c=IN IP4 127.0.0.1"},
    {"Ipv6Loopback", "::1", "c=IN IP6 ::1"},
};

INSTANTIATE_TEST_SUITE_P(Addresses, SipAgentAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain UDP socket on loopback that sends SIP requests and reads the status codes of what
// comes back.
class SipProbe {
  public:
    SipProbe() {
        // Binding to port 0 lets the kernel choose a free port, read back with getsockname for the
        // Via header. The results of bind and getsockname are not checked.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SipProbe() { ::close(fd_); }

    // An out-of-dialog request with a Call-ID of its own.
    void Send(const std::string& method, int to, int n) {
        const std::string id = std::to_string(n);
        const std::string text =
            method + " sip:studio@127.0.0.1:" + std::to_string(to) + " SIP/2.0\r\n" +
            "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";branch=z9hG4bK-p" + id +
            "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p" + id +
            "\r\nTo: <sip:studio@127.0.0.1>\r\nCall-ID: probe-" + id + "@127.0.0.1\r\nCSeq: 1 " +
            method + "\r\nContent-Length: 0\r\n\r\n";
        // The request goes to the given port on 127.0.0.1.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(to));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // Status codes of the answers that arrive until `count` came or the time is up.
    std::map<int, int> Statuses(int count, std::chrono::milliseconds timeout) {
        // Counts answers per status code; 20 answers of 200 give {200: 20}.
        std::map<int, int> got;
        int total = 0;
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        while (total < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll lets the loop check the deadline often; a poll without data just goes
            // round again.
            if (::poll(&p, 1, 20) != 1)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Only datagrams that begin with a status line count. atoi reads the code after
            // "SIP/2.0 ", so "SIP/2.0 503 ..." counts as 503. n > 12 makes sure the code's bytes
            // were received.
            if (n > 12 && std::string(buf, 8) == "SIP/2.0 ") {
                ++got[std::atoi(buf + 8)];
                ++total;
            }
        }
        return got;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// OPTIONS are answered without waiting for the poll; UPDATEs wait for it, at most
// kQueueLimit of them, and the rest are refused at once. One poll answers all that waited.
TEST_F(SipAgentTest, OptionsAreAnsweredAtOnceAndWaitingRequestsAreBounded) {
    // A station waiting for calls with no other sides linked, so nothing polls it except the
    // explicit Poll below.
    auto station = MakeSide("waitforcall", kG722, 1, 31995);
    ASSERT_EQ(station->controller.ConnectStation(), 0);
    const int port = station->controller.agent()->listenPort();
    SipProbe probe;

    // All 20 OPTIONS get 200 with no Poll at all.
    for (int i = 0; i < 20; ++i) probe.Send("OPTIONS", port, i);
    EXPECT_EQ(probe.Statuses(20, std::chrono::seconds(5)), (std::map<int, int>{{200, 20}}));

    const int limit = static_cast<int>(NacipAgent::kQueueLimit);
    // Sends kQueueLimit + 10 UPDATEs: the 10 beyond the limit must come back as 503 right away.
    for (int i = 0; i < limit + 10; ++i) probe.Send("UPDATE", port, 100 + i);
    EXPECT_EQ(probe.Statuses(10, std::chrono::seconds(5)), (std::map<int, int>{{503, 10}}));
    // No further answer within 200 ms shows the queued UPDATEs are still waiting for the poll.
    EXPECT_TRUE(probe.Statuses(1, std::chrono::milliseconds(200)).empty());

    // One Poll answers every queued UPDATE with 200.
    station->controller.Poll();
    EXPECT_EQ(probe.Statuses(limit, std::chrono::seconds(5)), (std::map<int, int>{{200, limit}}));
}

// A registrar on loopback that accepts every REGISTER (200 with the request's headers), or only
// the first `answers` of them, and keeps every datagram it got.
class AcceptingRegistrar {
  public:
    // status: the answer to every REGISTER.
    explicit AcceptingRegistrar(int answers = -1, std::string status = "200 OK")
        : answers_(answers), status_(std::move(status)) {
        // Binds port 0 on loopback and reads back the chosen port before the thread starts.
        // answers_ and status_ are already set from the initializer list by then.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~AcceptingRegistrar() {
        // Run sees stop_ within one 20 ms poll, so join returns soon; the socket is closed only
        // after the thread has ended.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> Received() const {
        // The registrar thread appends while a test reads, so Received returns a copy taken under
        // the lock.
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }

  private:
    void Run() {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            // Every datagram is kept, including the bare keep-alives "\r\n\r\n" that the tests
            // count.
            const std::string text(buf, static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> hold(lock_);
                received_.push_back(text);
            }
            // Only REGISTER requests are answered. answers_ at 0 means silence, and a negative
            // value never reaches 0 because only positive counts are decremented. With answers 1,
            // the first REGISTER is answered and later ones are kept but unanswered.
            if (text.rfind("REGISTER ", 0) != 0 || answers_ == 0)
                continue;
            if (answers_ > 0)
                --answers_;
            // The answer copies the Via, From, Call-ID, CSeq and Contact lines and adds a tag to
            // To, so the agent can match it to its request.
            std::string answer = "SIP/2.0 " + status_ + "\r\n";
            // Headers start after the request line. The loop stops at the blank line that ends
            // them (end == at) or when no further CRLF is found.
            size_t at = text.find("\r\n") + 2;
            while (at < text.size()) {
                const size_t end = text.find("\r\n", at);
                if (end == std::string::npos || end == at)
                    break;
                const std::string line = text.substr(at, end - at);
                for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:", "Contact:"})
                    if (line.rfind(name, 0) == 0)
                        answer += line + "\r\n";
                if (line.rfind("To:", 0) == 0)
                    answer += line + ";tag=reg1\r\n";
                at = end + 2;
            }
            answer += "Content-Length: 0\r\n\r\n";
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // After the constructor only the registrar thread reads or changes this, so it takes no lock.
    int answers_ = -1;  // the registrar's thread only
    const std::string status_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Mutable so that the const Received can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> received_;
};

TEST_F(SipAgentTest, RegisteredAgentKeepsTheBindingAliveAndReleasesItOnExit) {
    AcceptingRegistrar registrar;
    // The user and password make this side register with the registrar before it is ready.
    auto side = MakeSide("alice@127.0.0.1:" + std::to_string(registrar.port()), kG722, 1, 31970);
    side->config.user = "alice";
    side->config.password = "secret";
    ASSERT_EQ(side->controller.ConnectStation(), 0);
    EXPECT_EQ(side->controller.state(), kSipRegistered);
    EXPECT_FALSE(side->controller.registrationFailed());
    EXPECT_EQ(
        monitor::SipCallState(side->controller.state(), side->controller.registrationFailed()), 5);
    ASSERT_FALSE(registrar.Received().empty());
    // The first REGISTER asks for a binding of 1800 seconds.
    EXPECT_NE(registrar.Received()[0].find(";expires=1800"), std::string::npos)
        << registrar.Received()[0];

    // Shortened so that keep-alives arrive within PollUntil's 5 s. A keep-alive is a datagram that
    // is exactly "\r\n\r\n".
    side->controller.agent()->SetKeepAliveInterval(100);
    auto keepAlives = [&] {
        int count = 0;
        for (const std::string& d : registrar.Received()) count += d == "\r\n\r\n" ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(PollUntil({side.get()}, [&] { return keepAlives() >= 2; }));

    // Exit releases the binding: its last datagram is a REGISTER with expires=0, and its answer is
    // logged as the termination event.
    side->controller.Exit();
    const std::vector<std::string> got = registrar.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("REGISTER ", 0), 0u);
    EXPECT_NE(got.back().find("expires=0"), std::string::npos) << got.back();
    EXPECT_NE(LogContents().find("EXOSIP_REGISTRATION_TERMINATED"), std::string::npos);
    // The password must never appear in the log.
    EXPECT_EQ(LogContents().find("secret"), std::string::npos);
}

// A refused registration leaves the controller offline and the collector's record says so
// with call state 4, until the next registration starts.
TEST_F(SipAgentTest, RefusedRegistrationShowsInTheRecordsCallState) {
    // Every REGISTER gets 404, so ConnectStation fails with 1 and leaves the station offline with
    // the box about the username or password.
    AcceptingRegistrar registrar(-1, "404 Not Found");
    auto side = MakeSide("alice@127.0.0.1:" + std::to_string(registrar.port()), kG722, 1, 31980);
    side->config.user = "alice";
    side->config.password = "secret";
    EXPECT_EQ(side->controller.ConnectStation(), 1);
    EXPECT_EQ(side->controller.state(), kSipOffline);
    EXPECT_TRUE(side->controller.registrationFailed());
    EXPECT_TRUE(side->Called("box Can not register.\nUsername or password wrong."));
    // The encoded record carries call state 4 at the call-state offset for a refused registration.
    monitor::StatusRecord r;
    r.callState =
        monitor::SipCallState(side->controller.state(), side->controller.registrationFailed());
    const monitor::StatusRecordBytes bytes = monitor::EncodeStatusRecord(r);
    EXPECT_EQ(bytes[monitor::record_offset::kCallState], 4);

    // A new registration is in progress again, not failed.
    ASSERT_EQ(side->controller.Register(), 0);
    EXPECT_FALSE(side->controller.registrationFailed());
    EXPECT_EQ(
        monitor::SipCallState(side->controller.state(), side->controller.registrationFailed()), 1);
    // Ends the registration attempt before the registrar is destroyed.
    side->controller.Exit();
}

TEST_F(SipAgentTest, ExitStopsTheAgentAndAnEmptyServerTextConnectsNothing) {
    // No account, so ConnectStation only sets up the agent; port 9 is never contacted here.
    auto calling = MakeSide("studio@127.0.0.1:9", kG722, 1, 31950);
    ASSERT_EQ(calling->controller.ConnectStation(), 0);
    calling->controller.Exit();
    EXPECT_EQ(calling->controller.state(), kSipOffline);
    // Exit drops the agent entirely.
    EXPECT_EQ(calling->controller.agent(), nullptr);
    EXPECT_NE(LogContents().find("End of Connect Off"), std::string::npos);

    auto unset = MakeSide("", kG722, 1, 31960);
    // An empty server text fails with 1 and logs a request to set up the station.
    EXPECT_EQ(unset->controller.ConnectStation(), 1);
    EXPECT_EQ(unset->controller.state(), kSipOffline);
    EXPECT_NE(LogContents().find("Please setup"), std::string::npos);
}

// A close request ends the waits: the call towards a far end that never answers ends at once
// without "No answer", and an un-REGISTER the registrar never answers is given only a short
// grace.
TEST_F(SipAgentTest, CloseRequestEndsTheCallAndUnregisterWaits) {
    // This registrar answers nothing, so the call towards it is never answered.
    AcceptingRegistrar silent(0);
    auto calling = MakeSide("nobody@127.0.0.1:" + std::to_string(silent.port()), kG722, 1, 31880);
    ASSERT_EQ(calling->controller.ConnectStation(), 0);
    auto start = std::chrono::steady_clock::now();
    // A timed close 300 ms in must end TransmitOn long before its full wait runs out, and without
    // the "No answer" notice.
    calling->closeAt = start + std::chrono::milliseconds(300);
    EXPECT_FALSE(calling->controller.TransmitOn());
    const auto callMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_LT(callMs, 2000) << "the call wait runs up to 20 s";
    EXPECT_FALSE(calling->Called("notice No answer"));
    EXPECT_NE(LogContents().find("Call wait ended: closing"), std::string::npos);
    // Cleared so that this side's Exit runs without a close request.
    calling->closeAt = {};
    calling->controller.Exit();

    // Only the first REGISTER, the registration itself, is answered; the un-REGISTER on exit never
    // is.
    AcceptingRegistrar registrar(1);
    auto side = MakeSide("alice@127.0.0.1:" + std::to_string(registrar.port()), kG722, 1, 31890);
    side->config.user = "alice";
    side->config.password = "secret";
    ASSERT_EQ(side->controller.ConnectStation(), 0);
    // With a close requested, Exit gives the unanswered un-REGISTER only a short grace, so no
    // termination event is logged.
    side->closing = true;
    start = std::chrono::steady_clock::now();
    side->controller.Exit();
    // A short grace instead of the 3 s of the un-REGISTER wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(LogContents().find("Connect off answers not waited for: closing"), std::string::npos);
    EXPECT_EQ(LogContents().find("EXOSIP_REGISTRATION_TERMINATED"), std::string::npos);
    // The binding is still released: the un-REGISTER went out, only its answer was not awaited.
    const auto unregistered = [&] {
        for (const std::string& d : registrar.Received())
            if (d.rfind("REGISTER ", 0) == 0 && d.find("expires=0") != std::string::npos)
                return true;
        return false;
    };
    // The registrar thread may not have stored the un-REGISTER yet, so Received is checked up to
    // 100 times, 10 ms apart (about 1 s).
    for (int i = 0; i < 100 && !unregistered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(unregistered());
}

}  // namespace
}  // namespace tavo::sip
