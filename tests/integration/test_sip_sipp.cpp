// Our codec's SIP agent against sipp and stund on loopback: a registrar that asks for digest
// authentication, callees that refuse the call, a caller that probes what the agent does inside
// a call, offers and headers the agent has to refuse or survive, and the NAT-type test that
// runs before a direct call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/sip_peers.h"
#include "integration/studio_fixture.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::SippOptions;
using test::SippPeer;

// Ports. Our codec's RTP: 31400-31599; sipp and stund: 30300-30479, a sipp taking 5 from its
// SIP port. Every case of a table has its own, as cases may run in parallel.
constexpr int kRegistrarPorts = 30300;  // 10 per case
constexpr int kStatusPorts = 30330;     // 10 per case
constexpr int kProbePort = 30360;
constexpr int kRefusedPorts = 30370;  // 10 per case
constexpr int kHostileMedia = 30395;  // named in the hostile offers; nobody listens there
constexpr int kStunPorts = 30400;     // stund's two ports; its callee from + 10
constexpr int kCancelPort = 30420;
constexpr int kFloodPort = 30430;
constexpr int kMoreStatusPorts = 30440;  // 10 per case from the fourth on
constexpr int kRtpRegistrar = 31400;  // 10 per case
constexpr int kRtpStatus = 31430;     // 10 per case
constexpr int kRtpProbe = 31460;
constexpr int kRtpRefused = 31470;  // 10 per case
constexpr int kRtpHostile = 31490;
constexpr int kRtpStun = 31500;
constexpr int kRtpCancel = 31510;
constexpr int kRtpFlood = 31520;
constexpr int kRtpMoreStatus = 31530;  // 10 per case from the fourth on

constexpr int kG722 = 9;

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

using test::IndexOf;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AgentSipp : public test::StudioTest {
  protected:
    void SetUp() override {
        for (const char* bin : {test::kSippBin, test::kStundBin}) TAVO_REQUIRE_PROGRAM(bin);
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    std::string Dir(const std::string& name) {
        const std::string d = tmp / name;
        ::mkdir(d.c_str(), 0700);
        return d;
    }

    // One SIP station on the loopback address; an empty user means no account.
    void WriteSipStation(const std::string& server, int rtpPort, const std::string& user = "",
                         const std::string& password = "", const std::string& stunServer = "") {
        WriteStation(tmp / "cfg/codec.sup", server, 34, kG722, 0, 1, [&](Settings& s) {
            s.Stations[0].RtpPort = rtpPort;
            s.Stations[0].UseGlobalRtp = 0;
            s.Stations[0].User = user;
            s.Stations[0].Password = password;
            s.Stations[0].StunServer = stunServer;
            s.NetInterface = "127.0.0.1";
        });
    }

    void StartCodec() {
        codec_ = Start({"--input-device", "tone:1000", "--output-device", "file:" + tmp / "out.wav",
                        tmp / "cfg/codec.sup"},
                       "codec");
        ASSERT_TRUE(codec_->started());
    }

    std::string CodecLogPath() { return tmp / "cfg/settings/codec/TavoLog.txt"; }
    // The log ends its lines with CR LF; without the CRs a message box's two lines read as
    // the text that was shown.
    std::string CodecLog() {
        std::string text = test::ReadFileBytes(CodecLogPath());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    bool CodecLogHas(const std::string& text) { return CodecLog().find(text) != std::string::npos; }
    std::string CodecStderr() { return test::ReadFileBytes(tmp / "codec.stderr"); }
    bool CodecRunning() { return !codec_->WaitExit(0ms).has_value(); }

    // The ends of both of the codec's outputs, for failure messages.
    std::string CodecOutput() {
        auto tail = [](const std::string& text) {
            return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
        };
        return "--- codec log:\n" + tail(CodecLog()) + "\n--- codec stderr:\n" +
               tail(CodecStderr());
    }

    // The codec's SIP port from its log, 0 when it does not say within the time.
    int WaitSipPort() {
        static const std::regex kPort("SIP listening on UDP port ([0-9]+)");
        int port = 0;
        WaitFor([&] {
            std::smatch m;
            const std::string text = CodecLog();
            if (std::regex_search(text, m, kPort))
                port = std::stoi(m[1]);
            return port > 0 || !CodecRunning();
        });
        return port;
    }

    // The status lines the headless codec printed so far.
    std::vector<std::string> StatusLines() {
        std::vector<std::string> out;
        const std::string text = CodecStderr();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] == '[' && line.find(" | ") != std::string::npos)
                out.push_back(line);
            at = end + 1;
        }
        return out;
    }
    std::string LastStatus() {
        const auto lines = StatusLines();
        return lines.empty() ? std::string() : lines.back();
    }
    // Until the newest status line holds every one of `parts`.
    bool WaitStatus(const std::vector<std::string>& parts,
                    std::chrono::milliseconds timeout = 10s) {
        return WaitFor(
            [&] {
                const std::string line = LastStatus();
                for (const auto& p : parts)
                    if (line.find(p) == std::string::npos)
                        return false;
                return !line.empty();
            },
            timeout);
    }
    bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return WaitFor([&] { return CodecLogHas(text); }, timeout);
    }

    // SIGTERM and a clean exit.
    void StopCodec() {
        codec_->Signal(SIGTERM);
        EXPECT_EQ(codec_->WaitExit(15s), std::optional<int>(0)) << CodecOutput();
    }

    std::unique_ptr<test::ChildProcess> codec_;
};

// ---------------------------------------------------------------------------------------------
// Registration with digest authentication

struct RegisterCase {
    const char* name;
    const char* scenario;
    const char* password;  // ours; registrar_digest.xml wants "secret"
    int refusal;           // the status that refuses us, 0 when the registration is taken
    int registrations;     // REGISTER transactions the registrar runs (sipp's -m)
};

void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

const RegisterCase kRegisterCases[] = {
    {"RightPassword", "registrar_digest.xml", "secret", 0, 1},
    // A registrar that keeps refusing: three failures, then the agent gives up at once.
    {"WrongPassword", "registrar_digest.xml", "guess-Kq7", 403, 3},
    // An unknown account: one answer is enough.
    {"UnknownUser", "registrar_status.xml", "secret", 404, 1},
};

class AgentRegistrar : public AgentSipp, public ::testing::WithParamInterface<RegisterCase> {};

// "waitforcall@host:port" registers with the host and places no call, so the registrar sees
// nothing but the registration and its end.
TEST_P(AgentRegistrar, RegistersWithDigestOrGivesUpAndUnregistersOnExit) {
    const RegisterCase& c = GetParam();
    const int index = IndexOf(kRegisterCases, c);
    const int port = kRegistrarPorts + 10 * index;
    SippOptions so;
    so.scenario = c.scenario;
    so.localPort = port;
    so.calls = c.registrations;
    // Each scenario reads the keys it needs.
    so.keys = {
        {"user", "alice"}, {"password", "secret"}, {"status_line", test::SipStatusLine(c.refusal)}};
    SippPeer registrar(Dir("sipp"), so);
    ASSERT_TRUE(registrar.WaitListening()) << registrar.Errors();

    WriteSipStation("waitforcall@127.0.0.1:" + std::to_string(port), kRtpRegistrar + 10 * index,
                    "alice", c.password);
    StartCodec();
    ASSERT_TRUE(WaitLog("SIP register")) << CodecOutput();

    if (c.refusal == 0) {
        ASSERT_TRUE(WaitStatus({"SIP registered Ok"})) << CodecOutput() << registrar.Trace();
        EXPECT_TRUE(CodecLogHas("Registered Ok,Sending subscriptions"));
        StopCodec();
        // The un-REGISTER went out and was answered before the agent stopped.
        const std::string log = CodecLog();
        const size_t unregister = log.find("Unregister");
        const size_t terminated = log.find("EXOSIP_REGISTRATION_TERMINATED");
        const size_t end = log.find("End of Connect Off");
        ASSERT_NE(unregister, std::string::npos) << log;
        EXPECT_NE(terminated, std::string::npos) << log;
        EXPECT_LT(unregister, terminated);
        EXPECT_LT(terminated, end);
    } else {
        ASSERT_TRUE(WaitLog("Error: Can not register.\nUsername or password wrong.", 15s))
            << CodecOutput() << registrar.Trace();
        EXPECT_EQ(Count(CodecLog(), "regfailure,status code: " + std::to_string(c.refusal)),
                  static_cast<size_t>(c.registrations))
            << CodecOutput();
        // Shown as off; the registrar is not asked again.
        EXPECT_TRUE(WaitStatus({"SIP offline"})) << CodecOutput();
        EXPECT_TRUE(CodecRunning());
    }
    EXPECT_EQ(registrar.WaitExit(10s), std::optional<int>(0))
        << registrar.Errors() << registrar.Trace();

    // Every REGISTER that answered a challenge carried our digest.
    int answered = 0;
    std::string last;
    for (const auto& m : registrar.Messages()) {
        if (m.sent || m.startLine.rfind("REGISTER ", 0) != 0)
            continue;
        last = m.text;
        // The codec names itself, and every REGISTER offers the methods it takes.
        EXPECT_TRUE(std::regex_search(
            m.text, std::regex("User-Agent: TAVO_Studio_[0-9]+\\.[0-9]+\\.[0-9]+")))
            << m.text;
        EXPECT_NE(m.text.find("Allow: INVITE, OPTIONS, ACK, BYE"), std::string::npos) << m.text;
        if (m.text.find("Authorization: Digest") == std::string::npos)
            continue;
        ++answered;
        EXPECT_NE(m.text.find("username=\"alice\""), std::string::npos) << m.text;
        EXPECT_NE(m.text.find("realm=\"tavo.test\""), std::string::npos) << m.text;
    }
    if (std::string(c.scenario) == "registrar_digest.xml") {
        EXPECT_GE(answered, c.registrations) << registrar.Trace();
    }
    if (c.refusal == 0) {
        // The last REGISTER ends the binding.
        EXPECT_TRUE(std::regex_search(last, std::regex("[Ee]xpires[:=][ \t]*0([^0-9]|$)"))) << last;
    }

    // The password shows in neither the log nor the console.
    EXPECT_EQ(CodecLog().find(c.password), std::string::npos);
    EXPECT_EQ(CodecStderr().find(c.password), std::string::npos);
    if (c.refusal != 0)
        StopCodec();
}

INSTANTIATE_TEST_SUITE_P(Passwords, AgentRegistrar, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Calls the callee refuses

struct RefusalCase {
    const char* name;
    int status;
    const char* notice;
    int event;  // the controller's event for it
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kRefusalCases[] = {
    {"Busy486", 486, "User busy", 9},
    {"NotFound404", 404, "User not found", 9},
    {"Decline603", 603, "User cancelled the call", 11},
    {"NotAcceptable606", 606, "User refused the requested format", 11},
    // Codes without a text of their own name themselves and the far end's reason (the callee
    // says "Refused" for codes it has no phrase for).
    {"ServerError500", 500, "Call failed: 500 Server Error", 10},
    {"Unavailable503", 503, "Call failed: 503 Refused", 10},
    {"BusyEverywhere600", 600, "Call failed: 600 Refused", 11},
};

// The log's tick (ms) of the first line holding `text`, -1 without one.
long LogTick(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    const size_t start = log.rfind('\n', at);
    return std::strtol(log.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
}

class AgentCalleeRefuses : public AgentSipp, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AgentCalleeRefuses, ShowsTheReasonAndReturnsToIdle) {
    const RefusalCase& c = GetParam();
    const int index = IndexOf(kRefusalCases, c);
    // The first three cases have the first range, the others the second.
    const int port = index < 3 ? kStatusPorts + 10 * index : kMoreStatusPorts + 10 * (index - 3);
    const int rtpPort = index < 3 ? kRtpStatus + 10 * index : kRtpMoreStatus + 10 * (index - 3);
    SippOptions so;
    so.scenario = "callee_status.xml";
    so.localPort = port;
    so.keys = {{"status_line", test::SipStatusLine(c.status)}};
    SippPeer callee(Dir("sipp"), so);
    ASSERT_TRUE(callee.WaitListening()) << callee.Errors();

    WriteSipStation("carol@127.0.0.1:" + std::to_string(port), rtpPort);
    StartCodec();
    ASSERT_TRUE(WaitLog("SIP notice: " + std::string(c.notice), 15s))
        << CodecOutput() << callee.Trace();
    EXPECT_TRUE(
        CodecLogHas("event=" + std::to_string(c.event) + ",statuscode=" + std::to_string(c.status)))
        << CodecOutput();
    // The answer ends the wait for the call at once.
    const std::string log = CodecLog();
    const long invited = LogTick(log, "invite to:");
    const long shown = LogTick(log, "SIP notice: ");
    ASSERT_GE(invited, 0) << CodecOutput();
    EXPECT_LT(shown - invited, 1000) << CodecOutput();
    EXPECT_EQ(log.find("No answer"), std::string::npos) << CodecOutput();
    // Idle again: registered, transmit off, no stream.
    EXPECT_TRUE(WaitStatus({"SIP registered Ok", "link off"})) << CodecOutput();
    EXPECT_EQ(LastStatus().rfind("[transmitting]", 0), std::string::npos) << LastStatus();

    EXPECT_EQ(callee.WaitExit(10s), std::optional<int>(0)) << callee.Errors() << callee.Trace();
    const std::string uri = "sip:carol@127.0.0.1:" + std::to_string(port) + " SIP/2.0";
    EXPECT_EQ(Join(callee.Flow()), Join({"< INVITE " + uri, "> SIP/2.0 100 Trying",
                                         "> " + test::SipStatusLine(c.status), "< ACK " + uri}))
        << callee.Trace();
    EXPECT_TRUE(CodecRunning()) << CodecOutput();
    StopCodec();
}

INSTANTIATE_TEST_SUITE_P(Statuses, AgentCalleeRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// In-call requests

// sipp calls our auto-answering station with G.722: re-INVITE refused with 603, OPTIONS in the
// dialog answered, a second INVITE busy while the call is up, the BYE answered.
TEST_F(AgentSipp, AnsweredCallRefusesReinviteAndSecondCallAndTakesOptionsAndBye) {
    WriteSipStation("autoanswer", kRtpProbe);
    StartCodec();
    const int sipPort = WaitSipPort();
    ASSERT_GT(sipPort, 0) << CodecOutput();
    ASSERT_TRUE(WaitStatus({"Auto answer any call"})) << CodecOutput();

    SippOptions so;
    so.scenario = "caller_probe.xml";
    so.localPort = kProbePort;
    so.remote = "127.0.0.1:" + std::to_string(sipPort);
    so.service = "studio";
    so.calls = 2;
    SippPeer caller(Dir("sipp"), so);
    EXPECT_EQ(caller.WaitExit(30s), std::optional<int>(0))
        << caller.Errors() << caller.Trace() << CodecOutput();

    // What the caller saw, requests inside the dialog cut to their method.
    std::vector<std::string> flow = caller.Flow();
    for (auto& line : flow)
        if (line.rfind("> ", 0) == 0 && line.find(" sip:studio@") == std::string::npos)
            line = line.substr(0, line.find(' ', 2));
    const std::string invite =
        "> INVITE sip:studio@127.0.0.1:" + std::to_string(sipPort) + " SIP/2.0";
    std::vector<std::string> expected = {
        invite,
        "< SIP/2.0 180 Ringing",
        "< SIP/2.0 200 OK",
        "> ACK",
        "> INVITE",
        "< SIP/2.0 603 Decline",
        "> ACK",
        "> OPTIONS",
        "< SIP/2.0 200 OK",
        invite,
        "< SIP/2.0 486 Busy Here",
        "> ACK sip:studio@127.0.0.1:" + std::to_string(sipPort) + " SIP/2.0",
        "> BYE",
        "< SIP/2.0 200 OK"};
    // A 100 Trying may come first; it says nothing here.
    flow.erase(std::remove(flow.begin(), flow.end(), "< SIP/2.0 100 Trying"), flow.end());
    EXPECT_EQ(Join(flow), Join(expected)) << caller.Trace();

    EXPECT_TRUE(WaitLog("event=21")) << CodecOutput();
    EXPECT_TRUE(CodecLogHas("Received call message, sent reply:0")) << CodecOutput();
    // The call went on through the probes: one answered call, one end.
    EXPECT_EQ(Count(CodecLog(), "event=21"), 1u) << CodecOutput();
    EXPECT_TRUE(WaitStatus({"Auto answer any call"})) << CodecOutput();
    // Taking the call restarts the audio chain in the call's format; that goes without errors.
    const std::string log = CodecLog();
    const size_t ack = log.find("event=12");
    EXPECT_EQ(Count(log, " ERROR\t"), 0u) << log.substr(ack == std::string::npos ? 0 : ack, 3000);
    StopCodec();
}

// ---------------------------------------------------------------------------------------------
// Offers without audio

struct OfferCase {
    const char* name;
    const char* mediaLine;  // {port} becomes a port nobody listens on
};

void PrintTo(const OfferCase& c, std::ostream* os) {
    *os << c.name;
}

const OfferCase kOfferCases[] = {
    {"VideoOnly", "m=video {port} RTP/AVP 96"},
    {"FaxOnly", "m=image {port} udptl t38"},
};

class AgentOfferWithoutAudio : public AgentSipp, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(AgentOfferWithoutAudio, IsRefusedAsMalformed) {
    const OfferCase& c = GetParam();
    const int index = IndexOf(kOfferCases, c);
    WriteSipStation("autoanswer", kRtpRefused + 10 * index);
    StartCodec();
    const int sipPort = WaitSipPort();
    ASSERT_GT(sipPort, 0) << CodecOutput();
    ASSERT_TRUE(WaitStatus({"Auto answer any call"})) << CodecOutput();

    const int port = kRefusedPorts + 10 * index;
    std::string mediaLine = c.mediaLine;
    mediaLine.replace(mediaLine.find("{port}"), 6, std::to_string(port + 3));
    SippOptions so;
    so.scenario = "caller_refused.xml";
    so.localPort = port;
    so.remote = "127.0.0.1:" + std::to_string(sipPort);
    so.service = "studio";
    so.keys = {{"media_line", mediaLine}};
    SippPeer caller(Dir("sipp"), so);
    EXPECT_EQ(caller.WaitExit(15s), std::optional<int>(0))
        << caller.Errors() << caller.Trace() << CodecOutput();
    EXPECT_TRUE(WaitLog("SIP notice: Malformed response received")) << CodecOutput();
    // Nothing rang and nothing streams; the station still answers calls.
    EXPECT_TRUE(WaitStatus({"Auto answer any call", "link off"})) << CodecOutput();
    EXPECT_EQ(CodecLog().find("SIP take call"), std::string::npos) << CodecOutput();
    StopCodec();
}

INSTANTIATE_TEST_SUITE_P(Offers, AgentOfferWithoutAudio, ::testing::ValuesIn(kOfferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A caller that gives up while the waiting station rings.

TEST_F(AgentSipp, CancelledCallStopsRingingAndTheStationWaitsAgain) {
    WriteSipStation("waitforcall", kRtpCancel);
    StartCodec();
    const int sipPort = WaitSipPort();
    ASSERT_GT(sipPort, 0) << CodecOutput();
    ASSERT_TRUE(WaitStatus({"SIP registered Ok"})) << CodecOutput();

    SippOptions so;
    so.scenario = "caller_cancel.xml";
    so.localPort = kCancelPort;
    so.remote = "127.0.0.1:" + std::to_string(sipPort);
    so.service = "studio";
    SippPeer caller(Dir("sipp"), so);
    EXPECT_TRUE(WaitStatus({"SIP incoming call:", "quitter"})) << CodecOutput();
    EXPECT_EQ(caller.WaitExit(15s), std::optional<int>(0))
        << caller.Errors() << caller.Trace() << CodecOutput();
    // The ringing ended with the cancel: back to waiting, nothing was taken.
    EXPECT_TRUE(WaitLog("event=13")) << CodecOutput();
    EXPECT_TRUE(WaitStatus({"SIP registered Ok", "link off"})) << CodecOutput();
    EXPECT_EQ(CodecLog().find("SIP take call"), std::string::npos) << CodecOutput();
    StopCodec();
}

// ---------------------------------------------------------------------------------------------
// Hostile requests, sent raw: sipp can not write a broken Content-Length.

// A caller over a plain socket that sends whatever text it is given.
class RawSipCaller {
  public:
    explicit RawSipCaller(int codecPort) : codecPort_(codecPort) {}
    bool ok() const { return sock_.ok(); }
    int port() const { return sock_.LocalPort(); }

    bool Send(const std::string& text) {
        return sock_.SendTo("127.0.0.1", static_cast<uint16_t>(codecPort_),
                            std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Answers to the `method` request of `callId` until a final one (kept) or the time is up;
    // the status of the final answer, 0 when none came.
    int WaitFinal(const std::string& callId, const std::string& method, std::string& final,
                  std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            const auto packet = sock_.Receive(std::max(left, 1ms), 65536);
            if (!packet)
                break;
            const std::string text(packet->begin(), packet->end());
            seen_ += text.substr(0, text.find("\r\n")) + "\n";
            const std::string cseq = Header(text, "CSeq");
            if (text.rfind("SIP/2.0 ", 0) != 0 || Header(text, "Call-ID") != callId ||
                cseq.substr(cseq.find(' ') + 1) != method)
                continue;
            const int status = std::atoi(text.c_str() + 8);
            if (status >= 200) {
                final = text;
                return status;
            }
        }
        return 0;
    }
    // The first line of every datagram received so far.
    const std::string& seen() const { return seen_; }

    static std::string Header(const std::string& message, const std::string& name) {
        const std::string key = "\r\n" + name + ":";
        const size_t at = message.find(key);
        if (at == std::string::npos)
            return {};
        size_t from = at + key.size();
        while (from < message.size() && message[from] == ' ') ++from;
        return message.substr(from, message.find("\r\n", from) - from);
    }

  private:
    int codecPort_;
    test::LoopbackUdp sock_;
    std::string seen_;
};

struct HostileCase {
    const char* name;
    std::string from;              // the From value; {me} is "127.0.0.1:our port"
    std::string contentLength;     // empty: the body's real length
    std::string body;              // empty: no body and no Content-Type
    int status;                    // the final answer wanted; 0 any, -1 none needed
    std::string answerMedia = {};  // a text the final answer's body must hold
};

std::string GoodOffer(int mediaPort) {
    return "v=0\r\no=probe 1 1 IN IP4 127.0.0.1\r\ns=probe\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " +
           std::to_string(mediaPort) + " RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\na=sendrecv\r\n";
}

std::string OfferWithMediaPort(const std::string& port) {
    return "v=0\r\no=p 1 1 IN IP4 127.0.0.1\r\ns=p\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           port + " RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n";
}

// One dynamic payload 97 with this rtpmap text.
std::string OfferWithRtpmap(const std::string& rtpmap) {
    return "v=0\r\no=p 1 1 IN IP4 127.0.0.1\r\ns=p\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(kHostileMedia) + " RTP/AVP 97\r\na=rtpmap:97 " + rtpmap + "\r\n";
}

std::string ManyPayloadTypes(int mediaPort) {
    std::string m = "m=audio " + std::to_string(mediaPort) + " RTP/AVP";
    std::string attributes;
    for (int pt = 96; pt < 128; ++pt) {
        m += " " + std::to_string(pt);
        attributes +=
            "a=rtpmap:" + std::to_string(pt) + " X" + std::string(200, 'x') + "/48000/2\r\n";
        attributes += "a=fmtp:" + std::to_string(pt) + " " + std::string(300, ';') + "\r\n";
    }
    return "v=0\r\no=probe 1 1 IN IP4 127.0.0.1\r\ns=probe\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + m +
           "\r\n" + attributes;
}

const std::string kPlainFrom = "\"probe\" <sip:probe@{me}>";

const HostileCase kHostileCases[] = {
    {"LongDisplayName", "\"" + std::string(2000, 'D') + "\" <sip:probe@{me}>", "",
     GoodOffer(kHostileMedia), 0},
    {"FromWithoutUser", "<sip:{me}>", "", GoodOffer(kHostileMedia), 0},
    {"FromWithoutUri", "\"nobody\"", "", GoodOffer(kHostileMedia), -1},
    {"NoBody", kPlainFrom, "0", "", 400},
    {"LettersForContentLength", kPlainFrom, "abc", GoodOffer(kHostileMedia), 0},
    {"ContentLengthBeyondTheBody", kPlainFrom, "99999", GoodOffer(kHostileMedia), -1},
    {"NegativeContentLength", kPlainFrom, "-20", GoodOffer(kHostileMedia), 0},
    // A media port outside 1-65535 (or 0, a refused stream) is refused like a missing audio line.
    {"MediaPortOutOfRange", kPlainFrom, "", OfferWithMediaPort("99999999999"), 400},
    {"MediaPortZero", kPlainFrom, "", OfferWithMediaPort("0"), 400},
    {"BrokenRtpmapAndConnection", kPlainFrom, "",
     "v=0\r\no=p\r\ns=p\r\nc=IN IP4 \r\nt=0 0\r\nm=audio " + std::to_string(kHostileMedia) +
         " RTP/AVP 9 96\r\na=rtpmap:96\r\na=rtpmap:9 G722\r\na=rtpmap:x /\r\n",
     0},
    {"ThirtyTwoLongPayloadTypes", kPlainFrom, "", ManyPayloadTypes(kHostileMedia), 0},
    // Rates and channel counts no coder runs at: the payload is unusable, the call takes G.722.
    {"L16AtOneHertz", kPlainFrom, "", OfferWithRtpmap("L16/1/1"), 200, "RTP/AVP 9\r\n"},
    {"L16AtTheLargestRate", kPlainFrom, "", OfferWithRtpmap("L16/2147483647"), 200,
     "RTP/AVP 9\r\n"},
    {"L24WithAThousandChannels", kPlainFrom, "", OfferWithRtpmap("L24/48000/1000"), 200,
     "RTP/AVP 9\r\n"},
    {"OpusAtEightKilohertz", kPlainFrom, "", OfferWithRtpmap("opus/8000/2"), 200, "RTP/AVP 9\r\n"},
};

// One codec takes every request in turn and must answer each and keep running: after each one
// an OPTIONS outside a call still gets its 200, and the status line keeps coming.
TEST_F(AgentSipp, HostileInvitesGetAnAnswerAndTheAgentKeepsRunning) {
    WriteSipStation("autoanswer", kRtpHostile);
    StartCodec();
    const int sipPort = WaitSipPort();
    ASSERT_GT(sipPort, 0) << CodecOutput();
    ASSERT_TRUE(WaitStatus({"Auto answer any call"})) << CodecOutput();
    RawSipCaller caller(sipPort);
    ASSERT_TRUE(caller.ok());
    const std::string me = "127.0.0.1:" + std::to_string(caller.port());
    const std::string target = "sip:studio@127.0.0.1:" + std::to_string(sipPort);
    int serial = 0;

    auto request = [&](const std::string& method, const std::string& uri, const std::string& from,
                       const std::string& to, const std::string& callId, int cseq,
                       const std::string& contentLength, const std::string& body) {
        std::string from2 = from;
        for (size_t at; (at = from2.find("{me}")) != std::string::npos;) from2.replace(at, 4, me);
        std::string text = method + " " + uri + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK-hostile-" + std::to_string(++serial) +
                "\r\n";
        text += "From: " + from2 + ";tag=hostile" + callId + "\r\n";
        text += "To: " + to + "\r\n";
        text += "Call-ID: " + callId + "\r\n";
        text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        text += "Contact: <sip:probe@" + me + ">\r\n";
        text += "Max-Forwards: 70\r\n";
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " +
                (contentLength.empty() ? std::to_string(body.size()) : contentLength) + "\r\n\r\n";
        return text + body;
    };
    // A 200 OPTIONS outside a call: the agent still reads and answers requests.
    auto stillAnswers = [&](const std::string& callId) {
        std::string final;
        caller.Send(request("OPTIONS", target, kPlainFrom, "<" + target + ">", callId, 1, "", ""));
        return caller.WaitFinal(callId, "OPTIONS", final, 3s);
    };

    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        const std::string callId = std::string("hostile-") + c.name;
        ASSERT_TRUE(caller.Send(request("INVITE", target, c.from, "<" + target + ">", callId, 1,
                                        c.contentLength, c.body)));
        std::string final;
        const int status = caller.WaitFinal(callId, "INVITE", final, 5s);
        if (c.status > 0) {
            EXPECT_EQ(status, c.status) << caller.seen() << CodecOutput();
        } else if (c.status == 0) {
            EXPECT_GE(status, 200) << caller.seen() << CodecOutput();
        }
        if (!c.answerMedia.empty()) {
            EXPECT_NE(final.find(c.answerMedia), std::string::npos) << final;
        }
        if (status >= 200 && status < 300) {
            // Answered: confirm and end the call as a caller would.
            const std::string to = RawSipCaller::Header(final, "To");
            std::string contact = RawSipCaller::Header(final, "Contact");
            contact = contact.substr(contact.find('<') + 1);
            contact = contact.substr(0, contact.find('>'));
            ASSERT_FALSE(contact.empty()) << final;
            caller.Send(request("ACK", contact, c.from, to, callId, 1, "", ""));
            caller.Send(request("BYE", contact, c.from, to, callId, 2, "", ""));
            std::string byeAnswer;
            EXPECT_EQ(caller.WaitFinal(callId, "BYE", byeAnswer, 5s), 200) << caller.seen();
            EXPECT_TRUE(WaitStatus({"Auto answer any call", "link off"})) << CodecOutput();
        } else if (status >= 300) {
            caller.Send(request("ACK", target, c.from, RawSipCaller::Header(final, "To"), callId, 1,
                                "", ""));
        }
        ASSERT_TRUE(CodecRunning()) << CodecOutput();
        EXPECT_EQ(stillAnswers(callId + "-options"), 200) << caller.seen() << CodecOutput();
    }

    // The main loop still runs: new status lines keep coming.
    const size_t lines = StatusLines().size();
    EXPECT_TRUE(WaitFor([&] { return StatusLines().size() >= lines + 2; }, 5s)) << CodecOutput();
    EXPECT_TRUE(WaitStatus({"Auto answer any call"})) << CodecOutput();
    StopCodec();
}

// ---------------------------------------------------------------------------------------------
// A scanner on the SIP port

// Resident memory of a process in KiB, 0 when unknown.
long ResidentKb(pid_t pid) {
    const std::string status = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// 5000 OPTIONS in 5 s are each answered at once and leave nothing behind; an INVITE sent right
// after them rings at once instead of waiting behind them.
TEST_F(AgentSipp, OptionsFloodKeepsMemoryAndACallRingsAtOnce) {
    WriteSipStation("waitforcall", kRtpFlood);
    StartCodec();
    const int sipPort = WaitSipPort();
    ASSERT_GT(sipPort, 0) << CodecOutput();
    ASSERT_TRUE(WaitStatus({"SIP registered Ok"})) << CodecOutput();
    const long before = ResidentKb(codec_->pid());
    ASSERT_GT(before, 0);

    SippOptions so;
    so.scenario = "options_flood.xml";
    so.localPort = kFloodPort;
    so.remote = "127.0.0.1:" + std::to_string(sipPort);
    so.service = "studio";
    so.calls = 5000;
    so.timeoutSeconds = 30;
    so.extraArgs = {"-r", "1000", "-rp", "1000"};
    SippPeer scanner(Dir("sipp"), so);
    EXPECT_EQ(scanner.WaitExit(40s), std::optional<int>(0)) << scanner.Errors() << CodecOutput();
    // Nothing is kept per request: what a queue of them or their transactions would hold
    // (several megabytes) does not show up.
    const long after = ResidentKb(codec_->pid());
    EXPECT_LT(after - before, 3 * 1024) << before << " KiB before, " << after << " KiB after";
    // The scanner's requests wrote one log line; the rest are counted, for once a minute.
    const std::string log = CodecLog();
    size_t answered = 0;
    for (size_t at = log.find("Received message, sent reply:0"); at != std::string::npos;
         at = log.find("Received message, sent reply:0", at + 1))
        ++answered;
    EXPECT_EQ(answered, 1u);

    RawSipCaller caller(sipPort);
    ASSERT_TRUE(caller.ok());
    const std::string me = "127.0.0.1:" + std::to_string(caller.port());
    const std::string target = "sip:studio@127.0.0.1:" + std::to_string(sipPort);
    const std::string body = GoodOffer(kFloodPort + 2);
    const std::string invite =
        "INVITE " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
        ";branch=z9hG4bK-after-flood\r\nFrom: <sip:probe@" + me + ">;tag=after\r\nTo: <" + target +
        ">\r\nCall-ID: after-flood\r\nCSeq: 1 INVITE\r\nContact: <sip:probe@" + me +
        ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(caller.Send(invite));
    // The station waits for the user, so no final answer comes: look for the ringing.
    std::string final;
    while (caller.seen().find("SIP/2.0 180") == std::string::npos &&
           std::chrono::steady_clock::now() - sent < 5s)
        caller.WaitFinal("after-flood", "INVITE", final, 20ms);
    const auto ringing = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    ASSERT_NE(caller.seen().find("SIP/2.0 180"), std::string::npos)
        << caller.seen() << CodecOutput();
    // The poll runs every 50 ms; a second leaves room for a busy machine, while a backlog of
    // the scanner's requests would take minutes.
    EXPECT_LT(ringing.count(), 1000);
    StopCodec();
}

// ---------------------------------------------------------------------------------------------
// NAT-type test before a direct call

TEST_F(AgentSipp, StunTestFindsNoNatAndTheDirectCallStillWorks) {
    test::StunServer stun(Dir("stund"), kStunPorts, kStunPorts + 1);
    ASSERT_TRUE(stun.WaitReady());
    const int calleePort = kStunPorts + 10;
    SippOptions so;
    so.scenario = "callee_answer.xml";
    so.localPort = calleePort;
    so.keys = {{"pt", "9"}, {"rtpmap", "G722/8000"}};
    SippPeer callee(Dir("sipp"), so);
    ASSERT_TRUE(callee.WaitListening()) << callee.Errors();

    WriteSipStation("carol@127.0.0.1:" + std::to_string(calleePort), kRtpStun, "", "",
                    "127.0.0.1:" + std::to_string(kStunPorts));
    StartCodec();
    ASSERT_TRUE(WaitStatus({"[transmitting]", "SIP streaming to"}, 20s))
        << CodecOutput() << callee.Trace();
    const std::string log = CodecLog();
    EXPECT_NE(log.find("Stunserver:127.0.0.1:" + std::to_string(kStunPorts)), std::string::npos)
        << log;
    EXPECT_NE(log.find("NATtype,presPort=1"), std::string::npos) << log;
    EXPECT_NE(log.find("No Nat detected"), std::string::npos) << log;
    EXPECT_EQ(log.find("Nat detected, masquerading"), std::string::npos) << log;
    // The test runs before the INVITE.
    EXPECT_LT(log.find("No Nat detected"), log.find("invite to:")) << log;

    // Without a NAT the offer names our own address and RTP port.
    const auto messages = callee.Messages();
    ASSERT_FALSE(messages.empty()) << callee.Trace();
    const std::string& offer = messages[0].text;
    EXPECT_NE(offer.find("c=IN IP4 127.0.0.1"), std::string::npos) << offer;
    EXPECT_NE(offer.find("m=audio " + std::to_string(kRtpStun) + " "), std::string::npos) << offer;

    StopCodec();
    EXPECT_EQ(callee.WaitExit(10s), std::optional<int>(0)) << callee.Errors() << callee.Trace();
    const std::vector<std::string> flow = callee.Flow();
    ASSERT_EQ(flow.size(), 6u) << callee.Trace();
    EXPECT_EQ(flow[4].substr(0, 6), "< BYE ");
}

}  // namespace
}  // namespace tavo
